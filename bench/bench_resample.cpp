// Figures for MP3s whose rate is not the mix's: what one stream costs
// decoded alone and decoded and resampled, at every MPEG rate and both
// usual output rates; and the whole process playing a 22.05 kHz and a
// 48 kHz file in real time, against `mpg123 -t` decoding the same file.
// Usage: bench_resample [--quick]
//   --quick: 10 s of real-time playback instead of 60
// Needs lame and mpg123 (scripts/setup --tests).

#include "BenchSupport.h"
#include "SpeechLikeMp3.h"
#include "audio/Engine.h"
#include "audio/Mp3Stream.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace platform;

namespace {

constexpr int kSeconds = 60;
constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Thread CPU to read a whole MP3 through Mp3Stream at `outputRate`, in
// 4096-frame reads as the decoder thread makes them.
double streamCpu(const std::string &path, int outputRate)
{
    std::unique_ptr<audio::Mp3Stream> stream;
    if (audio::Mp3Stream::open(::open(path.c_str(), O_RDONLY | O_CLOEXEC), outputRate, stream) != MCI_OK)
        return -1;
    stream->waitForScan(); // its cost is not the stream's
    std::vector<float> buffer(2 * 4096);
    const double c0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
    while (stream->read(buffer.data(), 4096) == 4096) {}
    return cpuNow(CLOCK_THREAD_CPUTIME_ID) - c0;
}

// Process CPU, as a share of one core, of playing `path` in real time for
// `seconds` through SDL's dummy output mixing at `outputRate`, with the
// window's 100 ms status tick.
double playingCpuPercent(const std::string &path, int outputRate, double seconds)
{
    audio::EngineOptions options;
    options.outputRate = outputRate;
    audio::Engine engine(options);
    engine.waitForSoundFont(); // loading it is not part of playing
    std::uint16_t id = 0;
    if (engine.open(MciDeviceType::AutoSelect, path, id) != MCI_OK)
        return -1;
    engine.waitForExactLength(id);
    engine.play(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double c0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID), w0 = wallNow();
    std::uint32_t value = 0;
    MciMode mode{};
    while (wallNow() - w0 < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.position(id, value);
        engine.length(id, value);
        engine.mode(id, mode);
    }
    return 100.0 * (cpuNow(CLOCK_PROCESS_CPUTIME_ID) - c0) / (wallNow() - w0);
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double playSeconds = quick ? 10 : kSeconds;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // SDL's dummy output, not the desktop's sound server: no server answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/ondrivel-bench/native", 1);
    char pattern[] = "/tmp/ondrivel-bench-resample-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const auto fileAt = [&](int rate) { return dir + "/speech-" + std::to_string(rate) + ".mp3"; };
    std::printf("bench_resample: encoding %d s of speech-like sound with lame at each MPEG rate...\n", kSeconds);
    std::fflush(stdout);
    for (const int rate : kMpegRates)
        if (!encodeSpeechLikeMp3(fileAt(rate), kSeconds, rate)) {
            std::fprintf(stderr, "bench_resample: could not make the MP3s (is lame installed?)\n");
            return 1;
        }

    // 1. One stream: decoding alone, and decoding and resampling.
    std::printf("\nOne stream, %d s of mono MP3, times real time on one core (medians of 3):\n"
                "  %-8s %12s %16s %16s %14s\n",
                kSeconds, "rate", "decode alone", "+ soxr to 44.1", "+ soxr to 48", "soxr's share");
    for (const int rate : kMpegRates) {
        double took[3] = {};
        const int outputs[3] = {rate, 44100, 48000};
        for (int k = 0; k < 3; ++k) {
            std::vector<double> runs;
            for (int r = 0; r < 3; ++r)
                runs.push_back(streamCpu(fileAt(rate), outputs[k]));
            took[k] = median(runs);
        }
        const auto times = [&](double cpu) { return cpu > 0 ? kSeconds / cpu : 0.0; };
        const auto cell = [&](int k) {
            return outputs[k] == rate ? std::string("(none)") : std::to_string(int(times(took[k]) + 0.5)) + " x";
        };
        const double resample = std::max(took[1], took[2]) - took[0];
        std::printf("  %-8d %10.0f x %16s %16s %11.2f %%\n", rate, times(took[0]), cell(1).c_str(), cell(2).c_str(),
                    100.0 * resample / kSeconds);
    }
    std::printf("  method: Mp3Stream::read in 4096-frame blocks, thread CPU; soxr's share: the larger resampled\n"
                "  figure's extra CPU over decoding alone, as a share of one core in real time\n");

    // 2. The whole process playing in real time, against mpg123 -t.
    std::printf("\nPlaying %.0f s in real time (SDL dummy output, 100 ms status tick), whole process CPU "
                "against `mpg123 -q -t` on the same %d s file (goal: at most 3 x):\n",
                playSeconds, kSeconds);
    for (const int rate : {22050, 48000}) {
        const double bare = 100.0 * childCpu({"mpg123", "-q", "-t", fileAt(rate)}) / kSeconds;
        for (const int output : {44100, 48000}) {
            const double playing = playingCpuPercent(fileAt(rate), output, playSeconds);
            std::printf("  %5d Hz file, mixed at %d: %.3f %% of one core; mpg123 -t %.3f %%: ratio %.2f\n", rate,
                        output, playing, bare, bare > 0 ? playing / bare : 0);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
