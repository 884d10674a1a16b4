#include "audio/SongSynth.h"

#include "audio/AudioOutput.h"
#include "platform/DetachedThread.h"
#include "platform/mci/MediaKind.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dlfcn.h>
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

// FluidSynth reads a SoundFont's samples on a team of OpenMP threads, one
// per processor, where it is built with OpenMP; libgomp ends the whole
// process (status 1) when it cannot start one. The loader's own team is
// cut to the loader alone: no thread to fail. Looked up at run time, as
// FluidSynth brings libgomp in (or does not).
void oneThreadForSamples()
{
    using SetThreads = void (*)(int);
    static const auto set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set)
        set(1); // this thread's own setting: the loader's team
}

// Never destroyed: a load or a synthesiser's release may still run on a
// thread of its own while the process exits.
std::mutex &fluidGlobals()
{
    static auto *lock = new std::mutex;
    return *lock;
}

} // namespace

MciError readSong(int fd, int rate, std::unique_ptr<MidiSong> &out)
{
    struct Closes {
        int fd;
        ~Closes() { ::close(fd); }
    } closes{fd}; // a bad_alloc too
    std::vector<std::uint8_t> bytes;
    const MciError err = readWhole(fd, bytes);
    if (err)
        return err;
    auto song = std::make_unique<MidiSong>();
    // Refused too: a song longer than the signed 32-bit millisecond count
    // positions and lengths are reported in (24.8 days), which MidiFile's
    // own unsigned bound lets through.
    if (!song->file.parse(bytes.data(), bytes.size())
        || song->file.lengthMs() > double(std::numeric_limits<std::int32_t>::max()))
        return MCIERR_INVALID_FILE;
    song->frames.reserve(song->file.events().size());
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

// What the loader thread shares with the synthesiser's owner: either may be
// the last to let it go.
struct SongSynth::Shared {
    std::mutex mutex;
    std::condition_variable loaded;
    std::atomic<int> state{kLoading};
    std::unique_ptr<Fluid> fluid; // written by the loader before state says ready, then the producers'
};

SongSynth::SongSynth(std::vector<std::string> soundFonts)
    : soundFonts_(std::move(soundFonts))
    , shared_(std::make_shared<Shared>())
    , left_(kStep)
    , right_(kStep)
{
}

SongSynth::~SongSynth() = default;

void SongSynth::load(int rate)
{
    std::call_once(started_, [&] {
        asked_ = true;
        bool started = false;
        try {
            started = platform::startDetached(
                [shared = shared_, fonts = soundFonts_, rate] { loadNow(shared, fonts, rate); });
        } catch (const std::bad_alloc &) { // the names' copy
        }
        if (!started)
            finish(*shared_, nullptr, kNoMemory); // nobody is left waiting for a load that never began
    });
}

MciError SongSynth::failure() const
{
    return shared_->state.load() == kNoMemory ? MCIERR_OUT_OF_MEMORY : MCIERR_NO_SOUNDFONT;
}

void SongSynth::finish(Shared &shared, std::unique_ptr<Fluid> fluid, State outcome)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.fluid = std::move(fluid);
    shared.state = outcome;
    shared.loaded.notify_all();
}

bool SongSynth::ready() const
{
    return shared_->state.load() == kReady;
}

bool SongSynth::loading() const
{
    return shared_->state.load() == kLoading;
}

bool SongSynth::waitLoaded(Clock::time_point until)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->loaded.wait_until(lock, until, [&] { return shared_->state != kLoading; });
    return shared_->state == kReady;
}

// Every way out ends in finish(): whoever waits for the load learns how it
// ended, whatever ran out on the way.
void SongSynth::loadNow(const std::shared_ptr<Shared> &shared, const std::vector<std::string> &fonts, int rate)
{
    std::unique_ptr<Fluid> kept;
    State outcome = kNone;
    try {
        silenceFluidSynthLog();
        oneThreadForSamples();
        // FluidSynth keeps globals of its own: the default modulators the
        // first synthesiser sets up (one made meanwhile does not wait for
        // them, and its notes come out slightly different) and the cache of
        // loaded SoundFont samples. Two engines' loads never overlap.
        auto f = std::make_unique<Fluid>(); // one not kept is freed once the lock is let go
        std::lock_guard<std::mutex> fluidLock(fluidGlobals());
        {
            std::lock_guard<std::mutex> sdlLock(sdlAudioLock()); // it lists SDL's devices
            f->settings = new_fluid_settings();
        }
        if (f->settings) {
            fluid_settings_setnum(f->settings, "synth.sample-rate", rate);
            fluid_settings_setnum(f->settings, "synth.gain", kSynthGain);
            fluid_settings_setint(f->settings, "synth.threadsafe-api", 0); // one producer at a time calls it
            fluid_settings_setint(f->settings, "synth.lock-memory", 0);
            f->synth = new_fluid_synth(f->settings);
        }
        // FluidSynth gives no settings or no synthesiser for lack of memory
        // alone; a SoundFont it refuses may be either that or a file that is
        // not one, told apart no further.
        outcome = f->synth ? kNone : kNoMemory;
        if (f->synth) {
            const std::vector<std::string> candidates = fonts.empty() ? systemSoundFonts() : fonts;
            for (const std::string &path : candidates) {
                std::error_code ec;
                if (std::filesystem::is_regular_file(path, ec)
                    && fluid_synth_sfload(f->synth, path.c_str(), 1) != FLUID_FAILED) {
                    outcome = kReady;
                    kept = std::move(f);
                    break;
                }
            }
        }
    } catch (const std::bad_alloc &) {
        outcome = kNoMemory;
    }
    finish(*shared, std::move(kept), outcome);
}

void SongSynth::seek(const MidiSong &song, SongCursor &cursor, std::int64_t frame)
{
    cursor.made = frame;
    cursor.released = false;
    cursor.next = std::size_t(std::lower_bound(song.frames.begin(), song.frames.end(), frame) - song.frames.begin());
}

void SongSynth::forget(const void *owner)
{
    if (owner_ == owner)
        owner_ = nullptr;
    if (rebuildFor_ == owner)
        rebuildFor_ = nullptr;
}

// Gives the synthesiser the song's state at the cursor: reset, then
// programs and controllers as the song has set them, a batch at a time.
// True once the state is complete.
bool SongSynth::bringTo(const MidiSong &song, const SongCursor &cursor, std::size_t &budget, Clock::time_point until)
{
    fluid_synth_t *synth = shared_->fluid->synth;
    if (!rebuilding_) {
        fluid_synth_system_reset(synth);
        limiter_.reset();
        rebuilt_ = 0;
        rebuilding_ = true;
    }
    const auto &events = song.file.events();
    const std::size_t end = std::min(cursor.next, events.size());
    for (; rebuilt_ < end; ++rebuilt_) {
        if (budget == 0 || ((budget & 63) == 0 && Clock::now() >= until))
            return false;
        const int kind = events[rebuilt_].status & 0xF0;
        if (kind != 0x80 && kind != 0x90 && kind != 0xA0) {
            sendEvent(synth, song.file, events[rebuilt_]);
            --budget;
        }
    }
    rebuilding_ = false;
    return true;
}

int SongSynth::synthesise(const void *owner, const MidiSong &song, SongCursor &cursor, float *out, int frames)
{
    std::size_t budget = kEventsPerBatch;
    const auto until = Clock::now() + kBatchTime;
    const auto spent = [&] { return budget == 0 || ((budget & 63) == 0 && Clock::now() >= until); };
    if (owner_ != owner) {
        if (rebuildFor_ != owner) {
            rebuildFor_ = owner;
            rebuilding_ = false;
        }
        if (!bringTo(song, cursor, budget, until))
            return 0; // the state is not complete yet: the next call goes on with it
        owner_ = owner;
        rebuildFor_ = nullptr;
    }
    fluid_synth_t *synth = shared_->fluid->synth;
    const auto &events = song.file.events();
    std::int64_t frame = cursor.made;
    const std::int64_t stop = std::min<std::int64_t>(frame + std::min(frames, kStep), song.endFrame);
    int done = 0;
    bool batchFull = false;
    for (;;) {
        while (cursor.next < events.size() && song.frames[cursor.next] <= frame) {
            if (spent()) {
                batchFull = true; // the rest of this instant goes to the next call
                break;
            }
            sendEvent(synth, song.file, events[cursor.next++]);
            --budget;
        }
        if (batchFull || frame >= stop)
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

int SongSynth::synthesiseTail(const void *owner, SongCursor &cursor, float *out, int frames)
{
    if (owner_ != owner)
        return 0;
    fluid_synth_t *synth = shared_->fluid->synth;
    if (!cursor.released) {
        cursor.released = true;
        for (int ch = 0; ch < 16; ++ch) {
            fluid_synth_cc(synth, ch, 64, 0);  // sustain pedal up
            fluid_synth_cc(synth, ch, 123, 0); // all notes off: each goes into its release
        }
    }
    const int n = std::min(frames, kStep);
    fluid_synth_write_float(synth, n, left_.data(), 0, 1, right_.data(), 0, 1);
    for (int i = 0; i < n; ++i) {
        out[2 * i] = left_[std::size_t(i)];
        out[2 * i + 1] = right_[std::size_t(i)];
    }
    limiter_.process(out, n);
    cursor.made += n;
    return n;
}

} // namespace audio
