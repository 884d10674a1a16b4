/*
 * Measures how clean a recorded tone is and groups silences into gaps, with no state kept between
 * calls. Stereo samples are averaged into one value a frame, and the sine check, the tone level
 * and the RMS work on such a mono signal. The level and RMS shorten a range that runs past the
 * signal's end, while the sine check skips a window that does not fit whole. Gap grouping works on
 * silence times alone.
 */
#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>

namespace bench {

std::vector<double> mixdown(const Recording &r)
{
    // Samples are interleaved in pairs; an odd one left at the end is dropped.
    std::vector<double> mono(r.samples.size() / 2);
    for (std::size_t f = 0; f < mono.size(); ++f)
        mono[f] = (double(r.samples[2 * f]) + double(r.samples[2 * f + 1])) / 2;
    return mono;
}

namespace {

// Fits y = a sin + b cos + c over [first, first + n) by the normal equations
// (3 x 3, solved by Cramer's rule) and returns the largest residual.
double fitResidual(const std::vector<double> &y, std::size_t first, std::size_t n, double w)
{
    // Five sums and the count fill the symmetric matrix; ys, yc and y1 are its right-hand side.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
    for (std::size_t i = first; i < first + n; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s;
        sc += s * c;
        s1 += s;
        cc += c * c;
        c1 += c;
        ys += y[i] * s;
        yc += y[i] * c;
        y1 += y[i];
    }
    const double N = double(n);
    const auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    const double D = det(ss, sc, s1, sc, cc, c1, s1, c1, N);
    // A nearly singular system has no usable fit and reads as no departure: at w = 0 the sine
    // column is all zeros.
    if (std::abs(D) < 1e-12)
        return 0;
    const double a = det(ys, sc, s1, yc, cc, c1, y1, c1, N) / D;
    const double b = det(ss, ys, s1, sc, yc, c1, s1, y1, N) / D;
    const double c = det(ss, sc, ys, sc, cc, yc, s1, c1, y1) / D;
    double worst = 0;
    for (std::size_t i = first; i < first + n; ++i)
        worst = std::max(worst, std::abs(y[i] - (a * std::sin(w * double(i)) + b * std::cos(w * double(i)) + c)));
    return worst;
}

} // namespace

double sineDeparture(const std::vector<double> &signal, int rate, double hz, double amplitude, double from, double to,
                     double window, double step)
{
    // The fit has three unknowns, so a window holds at least three frames.
    const auto n = std::size_t(std::max(3.0, window * rate));
    const double w = 2 * M_PI * hz / rate;
    double worst = 0;
    // Needs a positive step to end; the small slack keeps rounding from losing the last centre.
    for (double centre = from; centre <= to + 1e-9; centre += step) {
        const double first = centre * rate - double(n) / 2;
        // The sign is tested before the cast, as a negative value cannot become a size_t.
        if (first < 0 || std::size_t(first) + n > signal.size())
            continue;
        worst = std::max(worst, fitResidual(signal, std::size_t(first), n, w));
    }
    return amplitude > 0 ? worst / amplitude : 0;
}

double toneLevel(const std::vector<double> &signal, int rate, double hz, std::size_t first, std::size_t frames)
{
    const std::size_t end = std::min(signal.size(), first + frames);
    if (end <= first)
        return 0;
    const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < end; ++i) {
        const double s0 = signal[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude at hz; a sine of amplitude A gives a magnitude near A * n / 2, hence
    // the scaling by 2 / n below.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(end - first);
}

std::vector<Gap> gaps(const std::vector<Silence> &silences, double sound)
{
    std::vector<Gap> out;
    for (const Silence &s : silences) {
        // With sound = 0.25, silences at 1.0-1.2 and 1.3-1.4 become one gap, 1.0-1.4, with 0.3
        // silent.
        if (!out.empty() && s.start - out.back().end < sound) {
            out.back().end = s.start + s.length;
            out.back().silent += s.length;
            ++out.back().silences;
        } else {
            out.push_back({s.start, s.start + s.length, s.length, 1});
        }
    }
    return out;
}

double rms(const std::vector<double> &signal, std::size_t first, std::size_t frames)
{
    const std::size_t end = std::min(signal.size(), first + frames);
    if (end <= first)
        return 0;
    double sum = 0;
    for (std::size_t i = first; i < end; ++i)
        sum += signal[i] * signal[i];
    return std::sqrt(sum / double(end - first));
}

} // namespace bench
