#include "audio/Engine.h"

#include "audio/MidiFile.h"
#include "audio/Mp3Stream.h"
#include "platform/MediaKind.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio {

using namespace platform;

namespace {

constexpr int kBlock = 4096;                        // frames mixed per pass
constexpr std::size_t kMaxMidiBytes = 64u << 20;    // no real song comes near
constexpr double kSynthGain = 0.8; // FluidSynth's 0.2 is far quieter than MP3s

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
    std::atomic<MciMode> mode{MciMode::Stopped};
    std::atomic<bool> atEnd{false};
    std::atomic<std::int64_t> heard{0}; // output frames handed to the output since the start
    std::atomic<float> gain{1.0f};
    float appliedGain = 1.0f; // callback: the gain the last block ended at
    std::size_t cursor = 0;   // callback: the song's next event

    bool hasElement() const { return mp3 || song; }

    std::int64_t lengthMs() const {
        if (mp3)
            return ceilMs(mp3->lengthFrames(), mp3->sourceRate());
        if (song)
            return ceilMs(song->endFrame, kOutputRate);
        return 0;
    }

    std::int64_t positionMs() const {
        const std::int64_t length = lengthMs();
        if (atEnd)
            return length;
        // While sound remains the position stays below the length, even when
        // the length is only an estimate that the sound has outrun.
        const std::int64_t pos = floorMs(heard, kOutputRate);
        return pos < length ? pos : std::max<std::int64_t>(length - 1, 0);
    }
};

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
    mixBuffer_.resize(kBlock * 2);
    left_.resize(kBlock);
    right_.resize(kBlock);
}

Engine::~Engine() {
    if (sdlDevice_)
        SDL_CloseAudioDevice(sdlDevice_); // waits for the callback to return
    sdlDevice_ = 0;
    synthOwner_ = nullptr;
    devices_.clear();
    synth_.reset();
    if (sdlAudioInit_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Engine::Device *Engine::find(std::uint16_t id) const {
    const auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second.get();
}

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
        int fd = -1;
        if (MciError err = openElement(element, fd))
            return err;
        if (d->sequencer) {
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
                song->frames.push_back(std::int64_t(std::floor(e.ms * kOutputRate / 1000.0 + 1e-6)));
            song->endFrame = std::max<std::int64_t>(
                0, std::int64_t(std::ceil(song->file.lengthMs() * kOutputRate / 1000.0 - 1e-6)));
            if (MciError err2 = openSynth())
                return err2;
            d->song = std::move(song);
        } else if (MciError err = Mp3Stream::open(fd, d->mp3)) {
            return err;
        }
        if (MciError err = openOutput())
            return err;
    }

    do {
        ++lastId_;
    } while (lastId_ == 0 || devices_.count(lastId_));
    d->id = lastId_;
    {
        std::lock_guard<std::mutex> lock(mix_);
        devices_.emplace(d->id, std::move(d));
    }
    id = lastId_;
    return MCI_OK;
}

MciError Engine::close(std::uint16_t id) {
    std::unique_ptr<Device> doomed;
    {
        std::lock_guard<std::mutex> lock(mix_);
        const auto it = devices_.find(id);
        if (it == devices_.end())
            return MCIERR_INVALID_DEVICE_ID;
        silenceSynth(*it->second);
        if (synthOwner_ == it->second.get())
            synthOwner_ = nullptr;
        doomed = std::move(it->second);
        devices_.erase(it);
    }
    doomed.reset(); // stops its scan, outside the lock the callback needs
    syncOutput();
    return MCI_OK;
}

// The frame of every transport command: find the device, check that it has
// an element where the command needs one, change it under the mix lock, then
// let the output follow whether anything plays.
template <class Change>
MciError Engine::transport(std::uint16_t id, bool needsElement, Change &&change) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (needsElement && !d->hasElement())
        return MCIERR_NO_ELEMENT;
    MciError result;
    {
        std::lock_guard<std::mutex> lock(mix_);
        result = change(*d);
    }
    syncOutput();
    return result;
}

MciError Engine::play(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        if (d.atEnd)
            return MCI_OK; // nothing left to play: it stays stopped at the end
        if (d.mode != MciMode::Playing) {
            if (d.sequencer)
                takeSynth(d);
            d.mode = MciMode::Playing;
        }
        return MCI_OK;
    });
}

MciError Engine::pause(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        if (d.mode == MciMode::Playing) {
            d.mode = MciMode::Paused;
            silenceSynth(d);
        }
        return MCI_OK;
    });
}

MciError Engine::resume(std::uint16_t id) {
    return transport(id, true, [&](Device &d) -> MciError {
        if (d.mode == MciMode::Stopped)
            return MCIERR_UNSUPPORTED_FUNCTION; // only a pause can be resumed
        if (d.mode == MciMode::Paused) {
            if (d.sequencer)
                takeSynth(d);
            d.mode = MciMode::Playing;
        }
        return MCI_OK;
    });
}

MciError Engine::stop(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        d.mode = MciMode::Stopped;
        silenceSynth(d);
        return MCI_OK;
    });
}

MciError Engine::seekToStart(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        d.mode = MciMode::Stopped;
        silenceSynth(d);
        if (synthOwner_ == &d)
            synthOwner_ = nullptr; // the next play starts from a reset synthesiser
        if (d.mp3)
            d.mp3->rewind();
        d.cursor = 0;
        d.heard = 0;
        d.atEnd = false;
        return MCI_OK;
    });
}

MciError Engine::seekToEnd(std::uint16_t id) {
    return transport(id, false, [&](Device &d) -> MciError {
        d.mode = MciMode::Stopped;
        silenceSynth(d);
        d.atEnd = true;
        return MCI_OK;
    });
}

MciError Engine::position(std::uint16_t id, std::uint32_t &ms) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = std::uint32_t(d->positionMs());
    syncOutput();
    return MCI_OK;
}

MciError Engine::length(std::uint16_t id, std::uint32_t &ms) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    ms = std::uint32_t(d->lengthMs());
    return MCI_OK;
}

MciError Engine::mode(std::uint16_t id, MciMode &mode) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    mode = d->mode;
    syncOutput();
    return MCI_OK;
}

MciError Engine::setAudioVolume(std::uint16_t id, std::uint32_t volume) {
    Device *d = find(id);
    if (!d)
        return MCIERR_INVALID_DEVICE_ID;
    if (d->sequencer)
        return MCIERR_UNSUPPORTED_FUNCTION;
    const float gain = volumeToGain(volume);
    std::lock_guard<std::mutex> lock(mix_);
    d->gain = gain; // a playing device ramps to it over its next block
    if (d->mode != MciMode::Playing)
        d->appliedGain = gain; // one that is not starts at it, without a ramp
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
    midiVolume_ = word; // read by the callback at its next block
    return 0;
}

void Engine::waitForExactLength(std::uint16_t id) {
    if (Device *d = find(id); d && d->mp3)
        d->mp3->waitForScan();
}

MciError Engine::openOutput() {
    if (!options_.sdlOutput || sdlDevice_)
        return MCI_OK;
    if (!sdlAudioInit_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return MCIERR_NO_AUDIO_OUTPUT;
        sdlAudioInit_ = true;
    }
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = kOutputRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlock; // ~93 ms: few wake-ups, and still a prompt volume change
    want.callback = &Engine::callback;
    want.userdata = this;
    // No allowed changes: SDL converts to whatever the device takes.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        // Leave SDL as it was so that a later element may try again.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlAudioInit_ = false;
        return MCIERR_NO_AUDIO_OUTPUT;
    }
    sdlDevice_ = dev; // opened paused; syncOutput starts it when something plays
    outputRunning_ = false;
    return MCI_OK;
}

MciError Engine::openSynth() {
    if (synth_)
        return MCI_OK;
    silenceFluidSynthLog();
    auto s = std::make_unique<Synth>();
    s->settings = new_fluid_settings();
    if (!s->settings)
        return MCIERR_NO_SOUNDFONT;
    fluid_settings_setnum(s->settings, "synth.sample-rate", kOutputRate);
    fluid_settings_setnum(s->settings, "synth.gain", kSynthGain);
    fluid_settings_setint(s->settings, "synth.threadsafe-api", 0); // mix_ serialises every call
    fluid_settings_setint(s->settings, "synth.lock-memory", 0);
    s->synth = new_fluid_synth(s->settings);
    if (!s->synth)
        return MCIERR_NO_SOUNDFONT;
    const std::vector<std::string> candidates = options_.soundFonts.empty() ? systemSoundFonts() : options_.soundFonts;
    for (const std::string &path : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec) && fluid_synth_sfload(s->synth, path.c_str(), 1) != FLUID_FAILED) {
            synth_ = std::move(s);
            return MCI_OK;
        }
    }
    return MCIERR_NO_SOUNDFONT;
}

void Engine::syncOutput() {
    if (!sdlDevice_)
        return;
    const bool playing = std::any_of(devices_.begin(), devices_.end(),
                                     [](const auto &entry) { return entry.second->mode == MciMode::Playing; });
    if (playing != outputRunning_) {
        // A paused device costs the callback nothing while nothing plays.
        SDL_PauseAudioDevice(sdlDevice_, playing ? 0 : 1);
        outputRunning_ = playing;
    }
}

void Engine::takeSynth(Device &d) {
    if (synthOwner_ == &d || !synth_)
        return;
    // One synthesiser: the sequencer element that plays takes it over from
    // another one, which stops where it is.
    if (synthOwner_ && synthOwner_->mode != MciMode::Stopped)
        synthOwner_->mode = MciMode::Stopped;
    fluid_synth_system_reset(synth_->synth);
    // Bring programs and controllers to what the song has set so far.
    const MidiFile &file = d.song->file;
    for (std::size_t i = 0; i < d.cursor && i < file.events().size(); ++i) {
        const MidiEvent &e = file.events()[i];
        const int kind = e.status & 0xF0;
        if (kind != 0x80 && kind != 0x90 && kind != 0xA0)
            sendEvent(synth_->synth, file, e);
    }
    synthOwner_ = &d;
}

void Engine::silenceSynth(Device &d) {
    if (synthOwner_ == &d && synth_)
        fluid_synth_all_sounds_off(synth_->synth, -1);
}

void Engine::callback(void *self, std::uint8_t *stream, int bytes) {
    static_cast<Engine *>(self)->render(reinterpret_cast<float *>(stream), bytes / int(2 * sizeof(float)));
}

void Engine::render(float *out, int frames) {
    std::lock_guard<std::mutex> lock(mix_);
    while (frames > 0) {
        const int n = std::min(frames, kBlock);
        std::fill(out, out + 2 * n, 0.0f);
        for (auto &entry : devices_) {
            Device &d = *entry.second;
            if (d.mode != MciMode::Playing)
                continue;
            bool ended = false;
            d.heard += renderDevice(d, out, n, ended);
            if (ended) {
                d.atEnd = true;
                d.mode = MciMode::Stopped;
                silenceSynth(d);
            }
        }
        out += 2 * n;
        frames -= n;
    }
}

int Engine::renderDevice(Device &d, float *out, int frames, bool &ended) {
    if (d.mp3) {
        float *buf = mixBuffer_.data();
        const int got = d.mp3->read(buf, frames);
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
        ended = got < frames;
        return got;
    }

    if (!d.song || !synth_) {
        ended = true;
        return 0;
    }
    if (synthOwner_ != &d)
        takeSynth(d);
    fluid_synth_t *synth = synth_->synth;
    const MidiSong &song = *d.song;
    const auto &events = song.file.events();
    std::int64_t frame = d.heard;
    const std::int64_t stop = std::min<std::int64_t>(frame + frames, song.endFrame);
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
    const std::uint32_t word = midiVolume_;
    const float gl = float(word & 0xFFFF) / 65535.0f;
    const float gr = float(word >> 16) / 65535.0f;
    for (int i = 0; i < done; ++i) {
        out[2 * i] += left_[std::size_t(i)] * gl;
        out[2 * i + 1] += right_[std::size_t(i)] * gr;
    }
    ended = frame >= song.endFrame; // known exactly: no extra block of silence
    return done;
}

} // namespace audio
