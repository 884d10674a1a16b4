#pragma once
// The media-control service that the media player component and the MP3
// volume bar talk to: a device is a small integer id, and every command
// returns an error code (0 = success) with a French text for each code, so
// the window holds no engine object and shows any failure as it comes.
//
// The product implements it with the audio engine (audio/Engine.h); tests
// implement it with a scripted device so that positions, lengths, failures
// and the passing of time are under their control.
//
// Every call is made from the UI thread. Paths are UTF-8.

#include <cstdint>
#include <string>

namespace platform {

using MciError = std::uint32_t;

// Error codes. 0 is success; each failure the engine can meet has its own
// code and French text (Mci::errorString).
enum : MciError {
    MCI_OK = 0,
    MCIERR_FILE_NOT_FOUND = 1,       // the element does not exist
    MCIERR_FILE_READ = 2,            // exists but cannot be read (permissions, I/O)
    MCIERR_INVALID_FILE = 3,         // not a valid file of its kind (corrupt, not audio)
    MCIERR_NO_DEVICE_FOR_TYPE = 4,   // no device handles this extension
    MCIERR_NO_SOUNDFONT = 5,         // a MIDI element needs a SoundFont and none is installed
    MCIERR_NO_AUDIO_OUTPUT = 6,      // no sound output could be opened
    MCIERR_INVALID_DEVICE_ID = 7,    // no open device has this id
    MCIERR_UNSUPPORTED_FUNCTION = 8, // the device cannot do this (e.g. volume of the sequencer)
    MCIERR_NO_ELEMENT = 9,           // command needs an element and the device has none
    MCIERR_OPEN_PENDING = 10,        // openResult: the element is still being opened (no text)
    MCIERR_OPEN_TIMEOUT = 11,        // the element's file did not answer in time (a stalled share)
    MCIERR_OUT_OF_MEMORY = 12,       // no memory, or no thread, for what the element needs
};

enum class MciDeviceType {
    AutoSelect, // choose the device from the element's extension
    Sequencer,  // the MIDI sequencer, with or without element
};

enum class MciMode { NotReady, Stopped, Playing, Paused, Seeking, Open };

class Mci {
public:
    virtual ~Mci() = default;

    // MCI_OPEN. AutoSelect: `element` must name a file whose extension has
    // a device (.mp3 -> MPEG audio; .mid/.midi/.rmi -> sequencer, ignoring
    // case). Sequencer: `element` may be empty (device without element:
    // opens at once, needs neither SoundFont nor audio output).
    // Returns at once: the element's file is read away from the caller's
    // thread. An error found without touching the file (no element, no
    // device for the extension) is returned here; on success `id` receives
    // a new id > 0 and the device exists, stopped at position 0, while its
    // element may still be opening (see openResult). A service may also
    // finish the open before returning, or fail it here.
    virtual MciError open(MciDeviceType type, const std::string &element, std::uint16_t &id) = 0;
    // Whether the device's open has finished: MCI_OK once its element is
    // open (its length known), the open's error once it failed (the device
    // stays until closed), MCIERR_OPEN_PENDING while the file is still
    // being read. An open whose file does not answer within 5 s fails with
    // MCIERR_OPEN_TIMEOUT. While opening, position and length are 0 and
    // commands change only the device's mode (a play takes effect once the
    // element is open).
    virtual MciError openResult(std::uint16_t id) = 0;
    // Closing never waits for an open in progress.
    virtual MciError close(std::uint16_t id) = 0;

    // A MIDI element is likely to be opened soon: the sequencer gets ready
    // for it (loads its SoundFont) away from the caller's thread, so that
    // the open will not wait for it. Returns at once.
    virtual void prepareSequencer() = 0;

    // MCI_PLAY from the current position to the end; returns at once.
    virtual MciError play(std::uint16_t id) = 0;
    virtual MciError pause(std::uint16_t id) = 0;       // MCI_PAUSE
    virtual MciError resume(std::uint16_t id) = 0;      // MCI_RESUME
    virtual MciError stop(std::uint16_t id) = 0;        // MCI_STOP
    virtual MciError seekToStart(std::uint16_t id) = 0; // stopped at 0
    virtual MciError seekToEnd(std::uint16_t id) = 0;   // stopped, position == length

    // MCI_STATUS, milliseconds, never above INT32_MAX (a longer element is
    // counted as that long). A device without element has length 0.
    virtual MciError position(std::uint16_t id, std::uint32_t &ms) = 0;
    virtual MciError length(std::uint16_t id, std::uint32_t &ms) = 0;
    virtual MciError mode(std::uint16_t id, MciMode &mode) = 0;

    // MCI_SETAUDIO / MCI_DGV_SETAUDIO_VOLUME: 1..1000, 1000 = unity gain.
    // Fails for the sequencer, for id 0 and for unknown ids.
    virtual MciError setAudioVolume(std::uint16_t id, std::uint32_t volume) = 0;

    // Whether the element's file stopped reading midway for good:
    // MCIERR_FILE_READ once a read error has lasted (the element then ends
    // at the last frame read, its length cut there, and plays on to that
    // end), MCIERR_OUT_OF_MEMORY once memory ran out making its sound (the
    // same way), MCI_OK otherwise, while a read error is still being retried
    // too. A move to the start reads the file anew and clears it.
    virtual MciError readError(std::uint16_t id)
    {
        (void)id;
        return MCI_OK;
    }

    // The French text of a code; empty when the code has none.
    virtual std::string errorString(MciError code) = 0;

    // One element flowing into the next with nothing between them. Whether
    // this service can do it (playAfter works):
    virtual bool chains() const { return false; }
    // `next` (open, stopped at its start) starts playing at the very frame
    // where `current` plays to its end, in the same sound, as if told to
    // play then. Only an end reached by playing starts it (not a stop or a
    // move to the end). `next` 0 cancels; so does closing either device or
    // any command to `next`. MCIERR_OPEN_PENDING while `next` is still
    // opening (nothing is chained then).
    virtual MciError playAfter(std::uint16_t current, std::uint16_t next)
    {
        (void)current;
        (void)next;
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
};

// The MIDI output volume word: low 16 bits the left channel, high 16 bits
// the right, 0 silent, 65535 full. Starts at full on both channels.
class MidiOut {
public:
    virtual ~MidiOut() = default;
    // Returns 0 on success (then *word holds the volume), non-zero otherwise.
    virtual std::uint32_t midiOutGetVolume(std::uint32_t device, std::uint32_t *word) = 0;
    // Returns 0 on success, non-zero when the volume cannot be applied.
    virtual std::uint32_t midiOutSetVolume(std::uint32_t device, std::uint32_t word) = 0;
};

} // namespace platform
