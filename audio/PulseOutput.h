#pragma once
// The output over the sound server's own protocol (libpulse's asynchronous
// API), which PulseAudio serves and PipeWire too, through pipewire-pulse.
// The server holds a buffer of a length chosen at open; the mix is pulled
// on libpulse's mainloop thread whenever the server has room for more.

#include "audio/AudioOutput.h"

#include <chrono>
#include <memory>
#include <string>

namespace audio {

struct PulseOptions {
    // How much of the mix the server holds ahead of the speaker. Longer
    // costs fewer wake-ups; a change heard at once needs flush() or
    // rewrite() over it. setBufferLength() changes it later.
    std::chrono::milliseconds buffer{200};
    // The server asks for more once this much has been played, so the
    // mainloop wakes about 1 s / refill times a second while running
    // (a quarter of the buffer when the buffer is changed later). A start, or a
    // restart after an underrun or a flush, waits for this much at most.
    std::chrono::milliseconds refill{50};
    // The whole open (connection, device's rate, stream ready) gives up
    // after this.
    std::chrono::milliseconds openLimit{2000};
    // Server address as libpulse takes it; empty: the usual lookup
    // ($PULSE_SERVER, the session's runtime directory). Never spawns one.
    std::string server;
};

// Why an open gave no output.
enum class PulseOpenFailure {
    None,     // opened
    NoServer, // nothing listens where the server would be, or it refuses us
    NoDevice, // a server answered, but has no sink that takes the stream
    TimedOut, // a server was reached but did not finish within the limit
};

// An output on the server's default sink, at `rate` or (0) at the mix's
// rate for the sink's own (mixRateFor); null, with `why` set when given, when none can be opened.
std::unique_ptr<AudioOutput> openPulseOutput(AudioOutput::Pull pull, void *user, int rate,
                                             const PulseOptions &options = {}, PulseOpenFailure *why = nullptr);

} // namespace audio
