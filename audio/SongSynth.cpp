/*
 * Turns a MIDI file into events timed in output frames and renders them with FluidSynth as limited
 * stereo float. readSong builds the timed song; load starts a thread that makes the synthesiser
 * and tries SoundFonts until one loads, and waitLoaded reports the outcome. After that, synthesise
 * alternates between sending the events due at the cursor and rendering up to the next one. One
 * synthesiser serves several songs in turn, so owner_ records whose state it holds, and a change
 * of owner replays the song's earlier settings first.
 */
#include "audio/SongSynth.h"

#include "audio/AudioOutput.h"
#include "platform/mci/MediaKind.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fluidsynth.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace audio {

using namespace platform;

namespace {

constexpr std::size_t kMaxMidiBytes = 16u << 20; // far above any real song, and MidiFile's event bound
constexpr double kSynthGain = 0.8; // FluidSynth's 0.2 is far quieter than MP3s; the limiter keeps the peaks
constexpr int kStep = 4096;        // frames synthesised per FluidSynth call at most

// Reads by offset, so the descriptor's file position does not matter. An empty file succeeds with
// no bytes and is left to the parser to judge.
MciError readWhole(int fd, std::vector<std::uint8_t> &bytes)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return MCIERR_FILE_READ;
    if (std::size_t(st.st_size) > kMaxMidiBytes)
        return MCIERR_INVALID_FILE;
    bytes.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return MCIERR_FILE_READ;
        // The file got shorter after fstat: keep what came, and let the resize below drop the
        // unread tail.
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return MCI_OK;
}

void silenceFluidSynthLog()
{
    // A static's initialiser runs once even when several loader threads arrive together.
    static const bool done = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)done;
}

bool isSoundFontName(const std::string &path)
{
    // The extension counts its dot, hence four characters; OR with 0x20 lowers an ASCII letter, so
    // 'S' (0x53) becomes 's' (0x73).
    const std::string_view ext = extensionOf(path);
    return ext.size() == 4 && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'f' && ext[3] == '2';
}

std::vector<std::string> systemSoundFonts()
{
    std::vector<std::string> found{"/usr/share/sounds/sf2/default-GM.sf2"};
    for (const char *dir : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        std::error_code ec;
        std::vector<std::string> more;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
            std::string name = entry.path().string();
            if (isSoundFontName(name))
                more.push_back(std::move(name));
        }
        // Directory order is unspecified; sorting makes the choice of font repeatable. A directory
        // that cannot be opened only sets `ec` and adds nothing.
        std::sort(more.begin(), more.end());
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

void sendEvent(fluid_synth_t *synth, const MidiFile &file, const MidiEvent &e)
{
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, e.data1); break;
    case 0x90: fluid_synth_noteon(synth, ch, e.data1, e.data2); break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, e.data1, e.data2); break;
    case 0xB0: fluid_synth_cc(synth, ch, e.data1, e.data2); break;
    case 0xC0: fluid_synth_program_change(synth, ch, e.data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, e.data1); break;
    // Two 7-bit halves, low one first: 0x00 and 0x40 give 8192, the wheel's centre.
    case 0xE0: fluid_synth_pitch_bend(synth, ch, e.data1 | (e.data2 << 7)); break;
    case 0xF0:
        if (e.sysexLength > 0)
            fluid_synth_sysex(synth, file.sysexData().data() + e.sysex, int(e.sysexLength), nullptr, nullptr, nullptr,
                              0);
        break;
    default: break;
    }
}

// One lock for the whole process, not one per SongSynth, because what it guards is shared by every
// synthesiser.
std::mutex &fluidGlobals()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// The descriptor is closed right after the read, before either error return, and `out` is set only
// on success.
MciError readSong(int fd, int rate, std::unique_ptr<MidiSong> &out)
{
    std::vector<std::uint8_t> bytes;
    const MciError err = readWhole(fd, bytes);
    ::close(fd);
    if (err)
        return err;
    auto song = std::make_unique<MidiSong>();
    // Refused too: a song longer than the signed 32-bit millisecond count
    // positions and lengths are reported in (24.8 days), which MidiFile's
    // own unsigned bound lets through.
    if (!song->file.parse(bytes.data(), bytes.size())
        || song->file.lengthMs() > double(std::numeric_limits<std::int32_t>::max()))
        return MCIERR_INVALID_FILE;
    // Runs parallel to the events: frames[i] belongs to events()[i], and seek and synthesise index
    // both with the same cursor.
    song->frames.reserve(song->file.events().size());
    // The small term absorbs floating-point error: 10 ms at 44100 Hz is frame 441, even if the
    // product comes out a hair below. The end is rounded up instead, so 10.01 ms (441.441) ends at
    // 442.
    for (const MidiEvent &e : song->file.events())
        song->frames.push_back(std::int64_t(std::floor(e.ms * rate / 1000.0 + 1e-6)));
    song->endFrame = std::max<std::int64_t>(0, std::int64_t(std::ceil(song->file.lengthMs() * rate / 1000.0 - 1e-6)));
    out = std::move(song);
    return MCI_OK;
}

// Holds the FluidSynth handles, either of which may be null after a failed load. The synthesiser
// is deleted before the settings it was made from.
struct SongSynth::Fluid {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    ~Fluid()
    {
        std::lock_guard<std::mutex> lock(fluidGlobals()); // its samples leave the shared cache
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

SongSynth::SongSynth(std::vector<std::string> soundFonts)
    : soundFonts_(std::move(soundFonts))
    , left_(kStep)
    , right_(kStep)
{
}

SongSynth::~SongSynth()
{
    // Not joinable when load was never called; otherwise the thread still uses this object's
    // members and must end first.
    if (loader_.joinable())
        loader_.join();
}

void SongSynth::load(int rate)
{
    std::call_once(started_, [&] { loader_ = std::thread(&SongSynth::loadNow, this, rate); });
}

bool SongSynth::waitLoaded()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Only loadNow leaves kLoading, so without a call to load this waits forever.
    loaded_.wait(lock, [&] { return state_ != kLoading; });
    return state_ == kReady;
}

void SongSynth::loadNow(int rate)
{
    silenceFluidSynthLog();
    // FluidSynth keeps globals of its own: the default modulators the first
    // synthesiser sets up (one made meanwhile does not wait for them, and
    // its notes come out slightly different) and the cache of loaded
    // SoundFont samples. Two engines' loads never overlap.
    auto f = std::make_unique<Fluid>(); // one not kept is freed once the lock is let go
    // ~Fluid locks this same non-recursive mutex, so `f` must stay declared before the guard;
    // destroyed while it was held, it would deadlock.
    std::lock_guard<std::mutex> fluidLock(fluidGlobals());
    {
        std::lock_guard<std::mutex> sdlLock(sdlAudioLock()); // it lists SDL's devices
        f->settings = new_fluid_settings();
    }
    if (f->settings) {
        fluid_settings_setnum(f->settings, "synth.sample-rate", rate);
        fluid_settings_setnum(f->settings, "synth.gain", kSynthGain);
        fluid_settings_setint(f->settings, "synth.threadsafe-api", 0); // the decoder thread alone calls it
        fluid_settings_setint(f->settings, "synth.lock-memory", 0);
        f->synth = new_fluid_synth(f->settings);
    }
    bool loaded = false;
    if (f->synth) {
        // A caller's list replaces the system's fonts entirely; there is no falling back from one
        // to the other.
        const std::vector<std::string> candidates = soundFonts_.empty() ? systemSoundFonts() : soundFonts_;
        for (const std::string &path : candidates) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec)
                && fluid_synth_sfload(f->synth, path.c_str(), 1) != FLUID_FAILED) {
                loaded = true;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The synthesiser is stored before the state changes, since ready() reads the state without
    // the mutex and its caller then uses fluid_.
    if (loaded)
        fluid_ = std::move(f);
    state_ = loaded ? kReady : kNone;
    loaded_.notify_all();
}

void SongSynth::seek(const MidiSong &song, SongCursor &cursor, std::int64_t frame)
{
    cursor.made = frame;
    // Finds the first event at or after `frame`, which needs ascending frames. With events at 0,
    // 100, 100 and 300, seeking to 100 gives index 1, so both events at 100 are still to be sent.
    cursor.next = std::size_t(std::lower_bound(song.frames.begin(), song.frames.end(), frame) - song.frames.begin());
}

void SongSynth::forget(const void *owner)
{
    // Another owner's state is left alone; a cleared owner makes the next synthesise rebuild.
    if (owner_ == owner)
        owner_ = nullptr;
}

// Gives the synthesiser the song's state at the cursor: reset, then
// programs and controllers as the song has set them.
void SongSynth::bringTo(const MidiSong &song, const SongCursor &cursor)
{
    fluid_synth_t *synth = fluid_->synth;
    fluid_synth_system_reset(synth);
    const auto &events = song.file.events();
    for (std::size_t i = 0; i < cursor.next && i < events.size(); ++i) {
        const int kind = events[i].status & 0xF0;
        // Notes and key pressure are skipped, or every past note would start at once. A note begun
        // before the cursor therefore stays silent.
        if (kind != 0x80 && kind != 0x90 && kind != 0xA0)
            sendEvent(synth, song.file, events[i]);
    }
    limiter_.reset();
}

int SongSynth::synthesise(const void *owner, const MidiSong &song, SongCursor &cursor, float *out, int frames)
{
    if (owner_ != owner) {
        bringTo(song, cursor);
        owner_ = owner;
    }
    fluid_synth_t *synth = fluid_->synth;
    const auto &events = song.file.events();
    std::int64_t frame = cursor.made;
    // Capped at kStep, the size of left_ and right_: a request for 10000 frames gives at most
    // 4096, and callers must use the returned count. At the song's end this gives 0.
    const std::int64_t stop = std::min<std::int64_t>(frame + std::min(frames, kStep), song.endFrame);
    int done = 0;
    for (;;) {
        // Events take effect between renders: from frame 1000 with 512 asked and an event at 1200,
        // it renders 200 frames, sends the event, then renders 312. Those due exactly at `stop`
        // are sent before leaving.
        while (cursor.next < events.size() && song.frames[cursor.next] <= frame)
            sendEvent(synth, song.file, events[cursor.next++]);
        if (frame >= stop)
            break;
        const std::int64_t next = cursor.next < events.size() ? std::min(song.frames[cursor.next], stop) : stop;
        const int len = int(next - frame);
        fluid_synth_write_float(synth, len, left_.data(), done, 1, right_.data(), done, 1);
        done += len;
        frame = next;
    }
    for (int i = 0; i < done; ++i) {
        out[2 * i] = left_[std::size_t(i)];
        out[2 * i + 1] = right_[std::size_t(i)];
    }
    limiter_.process(out, done);
    cursor.made = frame;
    return done;
}

} // namespace audio
