#pragma once
// What libpulse reserves for each connection to the sound server. Out of
// the box every context makes a memory pool of 64 MiB and, over memfd with
// PulseAudio, maps two of the server's pools too: some 256 MiB of address
// space for one playback stream, which needs a few hundred kilobytes a
// second. libpulse takes the pool's kind and size from its client
// configuration alone (client.conf's enable-shm and shm-size-bytes; no
// call and no environment variable sets them), so the program hands it a
// configuration of its own, held in memory: its bound first, then every
// file libpulse would have read, in libpulse's order, so that whatever the
// user or the system sets there still applies and wins. The pool stays
// shared with the server: with shared memory off, our stream and a
// PulseAudio server fell, now and then, into trading tiny writes tens of
// thousands of times a second (up to two cores between them).

#include <optional>
#include <string>
#include <vector>

namespace audio {

// The pool each connection gets: 64 slots of 64 KiB, room for two seconds
// of the mix at 192 kHz (float stereo) on its way to the server. A block
// that finds the pool full comes from the heap instead.
inline constexpr std::size_t kPulsePoolBytes = 4u << 20;

// Where libpulse looks for its client configuration.
struct PulseConfigPlaces {
    std::optional<std::string> clientConfig; // $PULSE_CLIENTCONFIG: this file alone
    std::optional<std::string> configPath;   // $PULSE_CONFIG_PATH: the user's folder in place of the home's
    std::string home;                        // the user's home ($HOME, or the password database's)
    std::string global = "/etc/pulse/client.conf";
    static PulseConfigPlaces ofProcess();
};

// The files libpulse reads, in its order: the first of the user's
// client.conf and the system's that exists, then the *.conf files of its
// ".d" folder in name order. Empty when it would read none.
std::vector<std::string> pulseConfigFiles(const PulseConfigPlaces &places);

// A client configuration that bounds the pool and then includes `files`, whose settings come later and so win. Empty
// when a name cannot be written as an include (a line break, a comment sign): then the program leaves libpulse's
// configuration as it is.
std::string boundedPulseConfig(const std::vector<std::string> &files);

// Gives every later libpulse context of this process (and of the tools it
// runs, while it lives) the bounded configuration, through
// $PULSE_CLIENTCONFIG naming a memory file that stays open for the
// process's life. Call once, before any thread starts
// (it sets an environment variable). False when it left things as they
// were (no memory file, no /proc, a name it cannot include).
bool boundPulsePools();

} // namespace audio
