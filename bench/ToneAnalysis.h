#pragma once
// What the seamless benchmark reads from a recorded tone: how far it departs
// from a sine (a hole, a dropped or repeated sample, a step in level all
// show as a departure), and how strong one frequency is in a stretch (to
// tell which entry is heard).
#include "NullSink.h"

#include <cstddef>
#include <vector>

namespace bench {

// The two channels of a recording averaged, one value a frame.
std::vector<double> mixdown(const Recording &recording);

// The largest departure of `signal` from a sine of `hz` fitted (amplitude,
// phase and offset, by least squares) over windows of `window` seconds whose
// centres step by `step` seconds from `from` to `to` (seconds into the
// signal), as a fraction of `amplitude`. 0 when no window fits in.
double sineDeparture(const std::vector<double> &signal, int rate, double hz, double amplitude, double from, double to,
                     double window = 0.01, double step = 0.001);

// The amplitude of `hz` over `frames` frames from `first` (Goertzel): a
// full-scale sine of that frequency gives about its own amplitude.
double toneLevel(const std::vector<double> &signal, int rate, double hz, std::size_t first, std::size_t frames);

// Silences close together taken as one gap: a change-over that falls
// silent, sounds for a moment and falls silent again is heard as one hole.
struct Gap {
    double start, end; // steadySeconds()
    double silent;     // the silences' lengths summed
    int silences;
};
// Groups `silences` (in order): one that begins less than `sound` seconds
// after the last one ended joins its gap.
std::vector<Gap> gaps(const std::vector<Silence> &silences, double sound = 0.25);

// The RMS of `frames` frames from `first`.
double rms(const std::vector<double> &signal, std::size_t first, std::size_t frames);

} // namespace bench
