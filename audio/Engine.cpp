#include "audio/Engine.h"

#include "audio/FrameRing.h"
#include "audio/MidiFile.h"
#include "audio/Mp3Stream.h"
#include "platform/MediaKind.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fluidsynth.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace audio {

using namespace platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kBlock = 4096;                    // frames mixed per pass
constexpr std::size_t kRingFrames = 32768;      // decoded ahead per device: 0.74 s
constexpr int kChunk = 4096;                    // frames decoded or synthesised per step
constexpr std::size_t kMaxMidiBytes = 16u << 20; // far above any real song, and MidiFile's event bound
constexpr double kSynthGain = 0.8; // FluidSynth's 0.2 is far quieter than MP3s; the limiter keeps the peaks
constexpr auto kStallLimit = 2s;  // an output that runs and asks for nothing this long has stopped
constexpr auto kRetryEvery = 3s;  // between attempts to open an output after one was lost
constexpr auto kWakePlaying = 100ms, kWakeIdle = 250ms; // rings hold 740 ms

enum OutputState { kNoOutput, kOutputOpen, kOutputLost, kOutputClosing };
enum SynthState { kSynthLoading, kSynthReady, kSynthNone };

// A device's playing state, packed in one word so that a command of the UI
// thread and the mixer's progress never half-overwrite each other: each
// changes it by compare-and-swap, and the mixer's change fails when a
// command came between.
struct Play {
    static constexpr int kHeardBits = 44; // 12 years of frames
    std::int64_t heard = 0;               // frames handed to the output since the start
    MciMode mode = MciMode::Stopped;
    bool atEnd = false;
    std::uint16_t epoch = 0; // changed when the ring's content is no longer what comes next

    static Play of(std::uint64_t w) {
        Play p;
        p.heard = std::int64_t(w & ((std::uint64_t(1) << kHeardBits) - 1));
        p.mode = MciMode((w >> kHeardBits) & 7);
        p.atEnd = (w >> (kHeardBits + 3)) & 1;
        p.epoch = std::uint16_t(w >> (kHeardBits + 4));
        return p;
    }
    std::uint64_t word() const {
        return (std::uint64_t(heard) & ((std::uint64_t(1) << kHeardBits) - 1)) |
               (std::uint64_t(mode) << kHeardBits) | (std::uint64_t(atEnd) << (kHeardBits + 3)) |
               (std::uint64_t(epoch) << (kHeardBits + 4));
    }
};

template <class Change>
void update(std::atomic<std::uint64_t> &state, Change &&change) {
    std::uint64_t w = state.load(std::memory_order_acquire);
    for (;;) {
        Play p = Play::of(w);
        change(p);
        if (state.compare_exchange_weak(w, p.word(), std::memory_order_acq_rel))
            return;
    }
}

std::uint32_t saturated(std::int64_t ms) {
    return std::uint32_t(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

// Opens an element for reading; regular files only (a FIFO would block).
MciError openElement(const std::string &path, int &fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP)
                   ? MCIERR_FILE_NOT_FOUND
                   : MCIERR_FILE_READ;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return MCIERR_FILE_READ;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return MCI_OK;
}

MciError readWhole(int fd, std::vector<std::uint8_t> &bytes) {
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
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return MCI_OK;
}

// Lengths round up and positions down, so a position short of the last
// frame is always below the length and the last frame reaches it.
std::int64_t ceilMs(std::int64_t frames, int rate) { return (frames * 1000 + rate - 1) / rate; }
std::int64_t floorMs(std::int64_t frames, int rate) { return frames * 1000 / rate; }

void silenceFluidSynthLog() {
    static const bool done = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)done;
}

bool isSoundFontName(const std::string &path) {
    const std::string_view ext = extensionOf(path);
    return ext.size() == 4 && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'f' && ext[3] == '2';
}

std::vector<std::string> systemSoundFonts() {
    std::vector<std::string> found{"/usr/share/sounds/sf2/default-GM.sf2"};
    for (const char *dir : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        std::error_code ec;
        std::vector<std::string> more;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
            std::string name = entry.path().string();
            if (isSoundFontName(name))
                more.push_back(std::move(name));
        }
        std::sort(more.begin(), more.end());
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

struct MidiSong {
    MidiFile file;
    std::vector<std::int64_t> frames; // output frame of each event
    std::int64_t endFrame = 0;
};

void sendEvent(fluid_synth_t *synth, const MidiFile &file, const MidiEvent &e) {
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, e.data1); break;
    case 0x90: fluid_synth_noteon(synth, ch, e.data1, e.data2); break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, e.data1, e.data2); break;
    case 0xB0: fluid_synth_cc(synth, ch, e.data1, e.data2); break;
    case 0xC0: fluid_synth_program_change(synth, ch, e.data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, e.data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, ch, e.data1 | (e.data2 << 7)); break;
    case 0xF0:
        if (e.sysexLength > 0)
            fluid_synth_sysex(synth, file.sysexData().data() + e.sysex, int(e.sysexLength), nullptr, nullptr,
                              nullptr, 0);
        break;
    default: break;
    }
}


} // namespace

float volumeToGain(std::uint32_t volume) {
    if (volume == 0)
        return 0.0f;
    volume = std::min<std::uint32_t>(volume, 1000);
    const double db = -60.0 * double(1000 - volume) / 999.0;
    return float(std::pow(10.0, db / 20.0));
}

struct Engine::Synth {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    ~Synth() {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

struct Engine::Device {
    std::uint16_t id = 0;
    bool sequencer = false;
    std::unique_ptr<Mp3Stream> mp3;  // an MPEG audio element
    std::unique_ptr<MidiSong> song;  // a sequencer element
    std::unique_ptr<FrameRing> ring; // with an element: its sound, decoded ahead
    std::atomic<std::uint64_t> state{Play{}.word()};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> snapGain{false}; // set while not playing: no ramp to the new gain

    // The mixer's.
    float appliedGain = 1.0f; // the gain the last block ended at
    bool flowing = false;     // sound has come since it last started playing

    // The decoder's.
    std::uint16_t epoch = 0; // of the ring's content
    bool ended = false;      // the ring holds the element's end
    std::int64_t made = 0;   // song: frames synthesised from its start
    std::size_t cursor = 0;  // song: its next event

    bool hasElement() const { return mp3 || song; }

    std::int64_t lengthMs(int rate) const {
        if (mp3)
            return ceilMs(mp3->lengthFrames(), mp3->sourceRate());
        if (song)
            return ceilMs(song->endFrame, rate);
        return 0;
    }

    std::int64_t positionMs(int rate) const {
        const Play p = Play::of(state.load(std::memory_order_acquire));
        const std::int64_t length = lengthMs(rate);
        if (p.atEnd)
            return length;
        // While sound remains the position stays below the length, even when
        // the length is only an estimate that the sound has outrun.
        const std::int64_t pos = floorMs(p.heard, rate);
        return pos < length ? pos : std::max<std::int64_t>(length - 1, 0);
    }
};

// What the mixer walks: published whole by the UI thread, never changed.
struct Engine::MixList {
    std::vector<Device *> devices;
};

// A device closed, or a list replaced, waiting until no mixer pass that
// began before can still be looking at it.
struct Engine::Retired {
    std::unique_ptr<Device> device;
    std::unique_ptr<const MixList> list;
    std::uint64_t mixing = 0; // mixing_ when it was retired
};

Engine::Engine(EngineOptions options)
    : options_(std::move(options)), pulled_(!options_.sdlOutput),
      rate_(options_.outputRate > 0 ? options_.outputRate : kOutputRate) {
    mixScratch_.resize(kBlock * 2);
    decodeScratch_.resize(kChunk * 2);
    left_.resize(kChunk);
    right_.resize(kChunk);
    mixList_.store(new MixList());
}

// The threads, and with them the SoundFont's load, begin with the first
// element opened, not with the program: a window that has not played yet
// keeps neither the synthesiser (some 15 MB) nor the CPU its load takes at
// start-up.
void Engine::start() {
    if (started_)
        return;
    started_ = true;
    loader_ = std::thread(&Engine::loadSoundFont, this);
    decoder_ = std::thread(&Engine::decoderLoop, this);
}

Engine::~Engine() {
    // The output first: no mixer pass runs after it has gone.
    std::unique_ptr<AudioOutput> output;
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        output = std::move(output_);
        outputState_ = kOutputClosing;
    }
    output.reset();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        quit_ = true;
    }
    wakeDecoder_.notify_all();
    if (started_) {
        decoder_.join(); // it frees what was closed
        loader_.join();
    }
    devices_.clear();
    delete mixList_.load();
    synth_.reset();
}

Engine::Device *Engine::find(std::uint16_t id) const {
    const auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second.get();
}

// ---- UI thread ------------------------------------------------------------------

MciError Engine::open(MciDeviceType type, const std::string &element, std::uint16_t &id) {
    id = 0;
    auto d = std::make_unique<Device>();
    if (type == MciDeviceType::AutoSelect) {
        if (element.empty())
            return MCIERR_NO_ELEMENT;
        switch (mediaKindOf(element)) {
        case MediaKind::Mpeg: d->sequencer = false; break;
        case MediaKind::Midi: d->sequencer = true; break;
        case MediaKind::None: return MCIERR_NO_DEVICE_FOR_TYPE;
        }
    } else {
        d->sequencer = true;
    }

    if (!element.empty()) {
        start(); // an element to sound: the first use (the window's own device at start has none)
        int fd = -1;
        if (MciError err = openElement(element, fd))
            return err;
        if (d->sequencer) {
            if (MciError err = openSong(fd, *d))
                return err;
        } else if (MciError err = Mp3Stream::open(fd, rate_, d->mp3)) {
            return err;
        } else {
            d->mp3->setReadHook(&options_.beforeRead);
        }
        if (MciError err = openOutput())
            return err;
        d->ring = std::make_unique<FrameRing>(kRingFrames);
    }

    do {
        ++lastId_;
    } while (lastId_ == 0 || devices_.count(lastId_));
    d->id = lastId_;
    Device *added = d.get();
    devices_.emplace(d->id, std::move(d));
    Retired old{nullptr, publishMixList()};
    old.mixing = mixing_.load();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (added->ring)
            added_.push_back(added);
        retired_.push_back(std::move(old));
        wake_ = true;
    }
    wakeDecoder_.notify_one();
    id = lastId_;
    return MCI_OK;
}

MciError Engine::openSong(int fd, Device &d) {
    std::vector<std::uint8_t> bytes;
    const MciError err = readWhole(fd, bytes);
    ::close(fd);
    if (err)
        return err;
    auto song = std::make_unique<MidiSong>();
    if (!song->file.parse(bytes.data(), bytes.size()))
        return MCIERR_INVALID_FILE;
    song->frames.reserve(song->file.events().size());
    for (const MidiEvent &e : song->file.events())
        song->frames.push_back(std::int64_t(std::floor(e.ms * rate_ / 1000.0 + 1e-6)));
    song->endFrame = std::max<std::int64_t>(
        0, std::int64_t(std::ceil(song->file.lengthMs() * rate_ / 1000.0 - 1e-6)));
    waitForSoundFont(); // what remains of the load begun at the engine's start
    if (!synthReady())
        return MCIERR_NO_SOUNDFONT;
    d.song = std::move(song);
    return MCI_OK;
}

// Publishes a mix list of the devices now in the table; returns the old one.
std::unique_ptr<const Engine::MixList> Engine::publishMixList() {
    auto list = std::make_unique<MixList>();
    for (const auto &entry : devices_)
        if (entry.second->ring)
            list->devices.push_back(entry.second.get());
    return std::unique_ptr<const MixList>(mixList_.exchange(list.release()));
}

// Opens finish before open() returns, for now.
MciError Engine::openResult(std::uint16_t id) { return find(id) ? MCI_OK : MCIERR_INVALID_DEVICE_ID; }

void Engine::prepareSequencer() { start(); }

MciError Engine::close(std::uint16_t id) {
    const auto it = devices_.find(id);
    if (it == devices_.end())
        return MCIERR_INVALID_DEVICE_ID;
    Retired doomed{std::move(it->second), nullptr};
    devices_.erase(it);
    if (synthOwner_ == doomed.device.get())
        synthOwner_ = nullptr;
    doomed.list = publishMixList();
    doomed.mixing = mixing_.load();
    {
        // The decoder stops filling it and frees it (its scan is told to stop).
        std::lock_guard<std::mutex> lock(queueMutex_);
        retired_.push_back(std::move(doomed));
        wake_ = true;
    }
    wakeDecoder_.notify_one();
    return MCI_OK;
}

// The frame of every transport command: find the device, check that it has
// an element where the command needs one, change its state, then let the
// decoder and the output follow.
template <class Change>
MciError Engine::transport(std::uint16_t id, bool needsElement, Change &&change) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (needsElement && !d->hasElement())
        return MCIERR_NO_ELEMENT;
    const MciError result = change(*d);
    wakeDecoder();
    syncOutput();
    return result;
}

MciError Engine::play(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.atEnd || now.mode == MciMode::Playing)
            return MCI_OK; // at the end nothing is left to play: it stays stopped there
        if (d.sequencer)
            takeSynth(d);
        update(d.state, [](Play &p) {
            if (!p.atEnd)
                p.mode = MciMode::Playing;
        });
        return MCI_OK;
    });
}

MciError Engine::pause(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        update(d.state, [&](Play &p) {
            if (p.mode != MciMode::Playing)
                return;
            p.mode = MciMode::Paused;
            if (d.sequencer)
                ++p.epoch; // the synthesiser ran ahead: resume from what was heard
        });
        return MCI_OK;
    });
}

MciError Engine::resume(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        const Play now = Play::of(d.state.load());
        if (now.mode == MciMode::Stopped)
            return MCIERR_UNSUPPORTED_FUNCTION; // only a pause can be resumed
        if (now.mode == MciMode::Paused) {
            if (d.sequencer)
                takeSynth(d);
            update(d.state, [](Play &p) {
                if (p.mode == MciMode::Paused)
                    p.mode = MciMode::Playing;
            });
        }
        return MCI_OK;
    });
}

MciError Engine::stop(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        update(d.state, [&](Play &p) {
            if (d.sequencer && p.mode != MciMode::Stopped)
                ++p.epoch;
            p.mode = MciMode::Stopped;
        });
        return MCI_OK;
    });
}

MciError Engine::seekToStart(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        update(d.state, [](Play &p) {
            p.mode = MciMode::Stopped;
            p.heard = 0;
            p.atEnd = false;
            ++p.epoch; // the decoder starts the element again
        });
        if (synthOwner_ == &d)
            synthOwner_ = nullptr;
        return MCI_OK;
    });
}

MciError Engine::seekToEnd(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        update(d.state, [&](Play &p) {
            if (d.sequencer && p.mode != MciMode::Stopped)
                ++p.epoch;
            p.mode = MciMode::Stopped;
            p.atEnd = true;
        });
        return MCI_OK;
    });
}

MciError Engine::position(std::uint16_t id, std::uint32_t &ms) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->positionMs(rate_));
    return MCI_OK;
}

MciError Engine::length(std::uint16_t id, std::uint32_t &ms) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = saturated(d->lengthMs(rate_));
    return MCI_OK;
}

MciError Engine::mode(std::uint16_t id, MciMode &mode) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    mode = Play::of(d->state.load()).mode;
    return MCI_OK;
}

MciError Engine::setAudioVolume(std::uint16_t id, std::uint32_t volume) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (d->sequencer)
        return MCIERR_UNSUPPORTED_FUNCTION;
    d->gain = volumeToGain(volume); // a playing device ramps to it over its next block
    if (Play::of(d->state.load()).mode != MciMode::Playing)
        d->snapGain = true; // one that is not starts at it, without a ramp
    return MCI_OK;
}

std::string Engine::errorString(MciError code) {
    switch (code) {
    case MCIERR_FILE_NOT_FOUND:
        return "Le fichier spécifié est introuvable. Vérifiez que le chemin d'accès et le nom du fichier sont corrects.";
    case MCIERR_FILE_READ:
        return "Impossible de lire le fichier spécifié. Vérifiez que le fichier est toujours présent et que vous "
               "avez le droit de le lire.";
    case MCIERR_INVALID_FILE:
        return "Le fichier spécifié n'est pas un fichier audio valide : il est endommagé ou son format n'est pas "
               "reconnu.";
    case MCIERR_NO_DEVICE_FOR_TYPE:
        return "Aucun périphérique MCI ne prend en charge ce type de fichier.";
    case MCIERR_NO_SOUNDFONT:
        return "Aucune banque de sons (SoundFont) n'est installée : impossible de lire les fichiers MIDI.";
    case MCIERR_NO_AUDIO_OUTPUT:
        return "Aucune sortie audio n'est disponible. Vérifiez que le périphérique audio est branché et que le "
               "service de son fonctionne.";
    case MCIERR_INVALID_DEVICE_ID:
        return "Identificateur de périphérique non valide. Utilisez l'identificateur renvoyé à l'ouverture du "
               "périphérique.";
    case MCIERR_UNSUPPORTED_FUNCTION:
        return "Le périphérique MCI ne prend pas en charge cette fonction.";
    case MCIERR_NO_ELEMENT:
        return "Cette commande nécessite un fichier ouvert sur le périphérique, et aucun ne l'est.";
    case MCIERR_OPEN_TIMEOUT:
        return "Le fichier spécifié ne répond pas : sa lecture n'a pas abouti en 5 secondes. Vérifiez que le disque "
               "ou le partage réseau où il se trouve est accessible.";
    default:
        return {};
    }
}

std::uint32_t Engine::midiOutGetVolume(std::uint32_t, std::uint32_t *word) {
    if (!word)
        return 1;
    *word = midiVolume_;
    return 0;
}

std::uint32_t Engine::midiOutSetVolume(std::uint32_t, std::uint32_t word) {
    midiVolume_ = word; // read by the mixer at its next block
    return 0;
}

void Engine::waitForExactLength(std::uint16_t id) {
    if (Device *d = find(id); d && d->mp3)
        d->mp3->waitForScan();
}

void Engine::waitForSoundFont() {
    start();
    std::unique_lock<std::mutex> lock(synthMutex_);
    synthLoaded_.wait(lock, [&] { return synthState_ != kSynthLoading; });
}

bool Engine::synthReady() const { return synthState_.load() == kSynthReady; }

EngineStats Engine::stats() const {
    EngineStats s;
    s.callbacks = callbacks_.load();
    s.underrunFrames = underrunFrames_.load();
    s.outputsOpened = outputsOpened_.load();
    return s;
}

void Engine::takeSynth(Device &d) {
    // One synthesiser: the sequencer element that plays takes it over from
    // another one, which stops where it is.
    if (synthOwner_ && synthOwner_ != &d)
        update(synthOwner_->state, [](Play &p) {
            if (p.mode != MciMode::Stopped) {
                p.mode = MciMode::Stopped;
                ++p.epoch;
            }
        });
    synthOwner_ = &d;
}

void Engine::wakeDecoder() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        wake_ = true;
    }
    wakeDecoder_.notify_one();
}

std::unique_ptr<AudioOutput> Engine::makeOutput() {
    return options_.output ? options_.output(&Engine::pull, this) : openSdlOutput(&Engine::pull, this);
}

MciError Engine::openOutput() {
    // Once one has been open, the decoder thread keeps an output (or keeps
    // trying to); the UI thread opens only the first.
    if (pulled_ || outputState_ != kNoOutput)
        return MCI_OK;
    std::lock_guard<std::mutex> lock(outputMutex_);
    std::unique_ptr<AudioOutput> output = makeOutput();
    if (!output)
        return MCIERR_NO_AUDIO_OUTPUT;
    output_ = std::move(output);
    outputRunning_ = false;
    ++outputsOpened_;
    outputState_ = kOutputOpen;
    return MCI_OK;
}

void Engine::syncOutput() {
    if (outputState_ != kOutputOpen)
        return;
    const bool playing = std::any_of(devices_.begin(), devices_.end(), [](const auto &entry) {
        return Play::of(entry.second->state.load()).mode == MciMode::Playing;
    });
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (outputState_ == kOutputOpen)
        runOutput(playing);
}

void Engine::runOutput(bool running) {
    if (running == outputRunning_)
        return;
    // A paused output costs the mixer nothing while nothing plays.
    output_->setRunning(running);
    outputRunning_ = running;
    seenCallbacks_ = callbacks_.load();
    lastCallback_ = Clock::now();
}

void Engine::render(float *out, int frames) {
    start();
    while (frames > 0) {
        const int n = std::min(frames, kBlock);
        waitForSound(n);
        mix(out, n);
        out += 2 * n;
        frames -= n;
    }
}

// Pulled mixing stands for an output that never runs dry: wait until every
// playing device's ring holds the frames (or its end).
void Engine::waitForSound(int frames) {
    const auto ready = [&] {
        return std::all_of(devices_.begin(), devices_.end(), [&](const auto &entry) {
            const Play p = Play::of(entry.second->state.load());
            return p.mode != MciMode::Playing || !entry.second->ring ||
                   entry.second->ring->ready(p.epoch, std::size_t(frames));
        });
    };
    if (ready())
        return;
    wakeDecoder();
    std::unique_lock<std::mutex> lock(progressMutex_);
    progress_.wait_for(lock, 30s, ready);
}

// ---- Mixer ----------------------------------------------------------------------

void Engine::pull(void *self, float *out, int frames) { static_cast<Engine *>(self)->mix(out, frames); }

void Engine::mix(float *out, int frames) {
    mixing_.fetch_add(1); // odd: a pass is looking at the list
    const MixList *list = mixList_.load();
    while (frames > 0) {
        const int n = std::min(frames, kBlock);
        std::fill(out, out + 2 * n, 0.0f);
        for (Device *d : list->devices)
            mixDevice(*d, out, n);
        mixLimiter_.process(out, n);
        out += 2 * n;
        frames -= n;
    }
    mixing_.fetch_add(1, std::memory_order_release);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
}

void Engine::mixDevice(Device &d, float *out, int frames) {
    std::uint64_t w = d.state.load(std::memory_order_acquire);
    const Play p = Play::of(w);
    if (p.mode != MciMode::Playing) {
        d.flowing = false;
        return;
    }
    float *buf = mixScratch_.data();
    bool drained = false;
    const int got = int(d.ring->read(p.epoch, buf, std::size_t(frames), drained));
    if (d.mp3) {
        if (d.snapGain.exchange(false))
            d.appliedGain = d.gain;
        const float target = d.gain;
        const float from = d.appliedGain;
        if (from == target) {
            for (int i = 0; i < 2 * got; ++i)
                out[i] += buf[i] * target;
        } else { // ramp across the block: no click when the volume moves
            const float step = (target - from) / float(frames);
            for (int f = 0; f < got; ++f) {
                const float g = from + step * float(f + 1);
                out[2 * f] += buf[2 * f] * g;
                out[2 * f + 1] += buf[2 * f + 1] * g;
            }
        }
        d.appliedGain = target;
    } else {
        const std::uint32_t word = midiVolume_;
        const float gl = float(word & 0xFFFF) / 65535.0f;
        const float gr = float(word >> 16) / 65535.0f;
        for (int f = 0; f < got; ++f) {
            out[2 * f] += buf[2 * f] * gl;
            out[2 * f + 1] += buf[2 * f + 1] * gr;
        }
    }
    // A song's end is known to the frame; an MP3's shows when a read comes
    // back short of it.
    const bool ended = drained && (d.song || got < frames);
    if (!ended && got < frames && d.flowing)
        underrunFrames_.fetch_add(std::uint64_t(frames - got), std::memory_order_relaxed);
    d.flowing = d.flowing || got > 0;
    if (got == 0 && !ended)
        return;
    Play next = p;
    next.heard += got;
    if (ended) {
        next.atEnd = true;
        next.mode = MciMode::Stopped;
    }
    d.state.compare_exchange_strong(w, next.word()); // a command since the load wins
}

// ---- Decoder thread -------------------------------------------------------------

void Engine::decoderLoop() {
    for (;;) {
        std::vector<Device *> added;
        std::vector<Retired> retired;
        bool quit = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            added.swap(added_);
            retired.swap(retired_);
            quit = quit_;
            wake_ = false;
        }
        working_.insert(working_.end(), added.begin(), added.end());
        for (Retired &r : retired) {
            if (Device *d = r.device.get()) {
                working_.erase(std::remove(working_.begin(), working_.end(), d), working_.end());
                if (synthDevice_ == d)
                    synthDevice_ = nullptr;
            }
            dying_.push_back(std::move(r));
        }
        if (quit)
            break;
        reap(false);

        bool playing = false;
        bool made = false;
        for (Device *d : working_)
            made = produce(*d, playing) || made;
        superviseOutput(playing);
        if (pulled_) {
            { std::lock_guard<std::mutex> lock(progressMutex_); }
            progress_.notify_all();
        }
        if (made)
            continue; // go round again at once: rings may still have room
        std::unique_lock<std::mutex> lock(queueMutex_);
        wakeDecoder_.wait_for(lock, playing ? kWakePlaying : kWakeIdle, [&] { return wake_ || quit_; });
    }
    reap(true);
}

// Frees what the mixer can no longer see: a pass that began before the
// retirement has ended (or none was running then).
void Engine::reap(bool all) {
    const std::uint64_t mixing = mixing_.load();
    std::erase_if(dying_, [&](const Retired &r) { return all || r.mixing % 2 == 0 || r.mixing != mixing; });
}

bool Engine::produce(Device &d, bool &playing) {
    const Play p = Play::of(d.state.load(std::memory_order_acquire));
    playing = playing || p.mode == MciMode::Playing;
    if (p.epoch != d.epoch)
        restartDevice(d, d.state.load(std::memory_order_acquire));
    if (d.ended)
        return false;
    if (d.mp3)
        return fillMp3(d);
    // The one synthesiser serves the song that plays, only while it plays.
    if (p.mode != MciMode::Playing || !synthReady())
        return false;
    return fillSong(d);
}

// A new epoch: what the ring holds is not what comes next any more. The
// mixer consumes nothing of the new epoch until the ring starts it, so the
// heard position read here stays put meanwhile.
void Engine::restartDevice(Device &d, std::uint64_t state) {
    const Play p = Play::of(state);
    d.ring->restart(p.epoch);
    d.epoch = p.epoch;
    d.ended = false;
    if (d.mp3)
        d.mp3->rewind(); // only a move to the start changes an MP3's epoch
    if (d.song) {
        d.made = p.heard;
        d.cursor = std::size_t(std::lower_bound(d.song->frames.begin(), d.song->frames.end(), p.heard) -
                               d.song->frames.begin());
        if (synthDevice_ == &d)
            synthDevice_ = nullptr; // its state is rebuilt at the heard position
    }
}

bool Engine::fillMp3(Device &d) {
    bool made = false;
    while (!d.ended && d.ring->space() >= std::size_t(kChunk)) {
        float *buf = decodeScratch_.data();
        const int got = d.mp3->read(buf, kChunk);
        d.ring->write(buf, std::size_t(got));
        if (got < kChunk) {
            d.ring->markEnd();
            d.ended = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break; // a command came: follow it first
    }
    return made;
}

bool Engine::fillSong(Device &d) {
    bringSynthTo(d);
    fluid_synth_t *synth = synth_->synth;
    const MidiSong &song = *d.song;
    const auto &events = song.file.events();
    bool made = false;
    while (!d.ended && d.ring->space() >= std::size_t(kChunk)) {
        std::int64_t frame = d.made;
        const std::int64_t stop = std::min<std::int64_t>(frame + kChunk, song.endFrame);
        int done = 0;
        for (;;) {
            while (d.cursor < events.size() && song.frames[d.cursor] <= frame)
                sendEvent(synth, song.file, events[d.cursor++]);
            if (frame >= stop)
                break;
            const std::int64_t next = d.cursor < events.size() ? std::min(song.frames[d.cursor], stop) : stop;
            const int len = int(next - frame);
            fluid_synth_write_float(synth, len, left_.data(), done, 1, right_.data(), done, 1);
            done += len;
            frame = next;
        }
        float *buf = decodeScratch_.data();
        for (int i = 0; i < done; ++i) {
            buf[2 * i] = left_[std::size_t(i)];
            buf[2 * i + 1] = right_[std::size_t(i)];
        }
        synthLimiter_.process(buf, done);
        d.ring->write(buf, std::size_t(done));
        d.made = frame;
        if (frame >= song.endFrame) { // known exactly: no extra block of silence
            d.ring->markEnd();
            d.ended = true;
        }
        made = true;
        if (Play::of(d.state.load()).epoch != d.epoch)
            break;
    }
    return made;
}

// Gives the synthesiser the state of `d`'s song at the frame it goes on
// from: reset, then programs and controllers as the song has set them.
void Engine::bringSynthTo(Device &d) {
    if (synthDevice_ == &d)
        return;
    fluid_synth_t *synth = synth_->synth;
    fluid_synth_system_reset(synth);
    const MidiFile &file = d.song->file;
    for (std::size_t i = 0; i < d.cursor && i < file.events().size(); ++i) {
        const MidiEvent &e = file.events()[i];
        const int kind = e.status & 0xF0;
        if (kind != 0x80 && kind != 0x90 && kind != 0xA0)
            sendEvent(synth, file, e);
    }
    synthLimiter_.reset();
    synthDevice_ = &d;
}

// Keeps the output running while something plays, and replaces it when it
// is lost or has stopped asking for sound; while none can be opened, tries
// again every few seconds. Playing devices keep their place meanwhile: the
// position only counts what was handed out.
void Engine::superviseOutput(bool playing) {
    if (pulled_ || outputState_ == kNoOutput)
        return;
    const auto now = Clock::now();
    std::unique_lock<std::mutex> lock(outputMutex_);
    if (outputState_ == kOutputOpen) {
        runOutput(playing);
        bool gone = output_->lost();
        if (!gone && outputRunning_) {
            const std::uint64_t seen = callbacks_.load();
            if (seen != seenCallbacks_) {
                seenCallbacks_ = seen;
                lastCallback_ = now;
            } else if (now - lastCallback_ >= kStallLimit) {
                gone = true;
            }
        }
        if (!gone)
            return;
        std::unique_ptr<AudioOutput> old = std::move(output_);
        outputState_ = kOutputLost;
        outputRunning_ = false;
        retryAt_ = now;
        lock.unlock();
        old.reset(); // closing waits for its thread: not under the lock
        lock.lock();
    }
    if (outputState_ != kOutputLost || Clock::now() < retryAt_)
        return;
    lock.unlock();
    std::unique_ptr<AudioOutput> fresh = makeOutput();
    lock.lock();
    if (outputState_ != kOutputLost)
        return; // the engine is closing
    if (!fresh) {
        retryAt_ = Clock::now() + kRetryEvery;
        return;
    }
    output_ = std::move(fresh);
    outputState_ = kOutputOpen;
    outputRunning_ = false;
    ++outputsOpened_;
    runOutput(playing);
}

// ---- SoundFont loader -----------------------------------------------------------

void Engine::loadSoundFont() {
    silenceFluidSynthLog();
    auto s = std::make_unique<Synth>();
    s->settings = new_fluid_settings();
    if (s->settings) {
        fluid_settings_setnum(s->settings, "synth.sample-rate", rate_);
        fluid_settings_setnum(s->settings, "synth.gain", kSynthGain);
        fluid_settings_setint(s->settings, "synth.threadsafe-api", 0); // the decoder thread alone calls it
        fluid_settings_setint(s->settings, "synth.lock-memory", 0);
        // The first new_fluid_synth sets up FluidSynth's global default
        // modulators, and a second one running meanwhile does not wait for
        // them: another engine's loader would build its synthesiser on half
        // of them (its notes then come out slightly different).
        static std::mutex creating;
        std::lock_guard<std::mutex> lock(creating);
        s->synth = new_fluid_synth(s->settings);
    }
    bool loaded = false;
    if (s->synth) {
        const std::vector<std::string> candidates =
            options_.soundFonts.empty() ? systemSoundFonts() : options_.soundFonts;
        for (const std::string &path : candidates) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec) &&
                fluid_synth_sfload(s->synth, path.c_str(), 1) != FLUID_FAILED) {
                loaded = true;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(synthMutex_);
    if (loaded)
        synth_ = std::move(s);
    synthState_ = loaded ? kSynthReady : kSynthNone;
    synthLoaded_.notify_all();
}

} // namespace audio
