#include "audio/AudioOutput.h"
#include "audio/MixRate.h"

#include <SDL.h>

namespace audio {

namespace {

constexpr int kBufferFrames = 4096; // ~93 ms: few wake-ups, and still a prompt volume change

class SdlOutput final : public AudioOutput {
public:
    SdlOutput(Pull pull, void *user)
        : pull_(pull)
        , user_(user)
    {
    }
    ~SdlOutput() override
    {
        std::lock_guard<std::mutex> lock(sdlAudioLock());
        if (device_)
            SDL_CloseAudioDevice(device_); // waits for the callback to return
        if (initialised_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open(int rate)
    {
        std::lock_guard<std::mutex> lock(sdlAudioLock());
        // Each output holds the audio subsystem: when the last one goes, SDL
        // shuts its backend down, so that a replacement finds the sound
        // server afresh (after a restart of it, for one).
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        initialised_ = true;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        int allowed = 0; // SDL converts to whatever the device takes
        if (rate <= 0) {
            // The device's own rate, so that nothing resamples the mix a
            // second time: the sound server's default sink tells it; else
            // SDL may open the device at the rate it prefers. A device
            // slower than CD rate is given 48 kHz and converted by SDL.
            SDL_AudioSpec device{};
            char *name = nullptr;
            const int own = SDL_GetDefaultAudioInfo(&name, &device, 0) == 0 ? mixRateFor(device.freq) : 0;
            SDL_free(name);
            rate = own > 0 ? own : kMixRateOverSlowDevices;
            if (own == device.freq || own == 0)
                allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
        }
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kBufferFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed);
        rate_ = allowed ? have.freq : rate;
        return device_ != 0; // opened paused
    }

    void setRunning(bool running) override { SDL_PauseAudioDevice(device_, running ? 0 : 1); }
    bool lost() override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }
    int rate() const override { return rate_; }

private:
    static void callback(void *self, Uint8 *stream, int bytes)
    {
        auto *out = static_cast<SdlOutput *>(self);
        out->pull_(out->user_, reinterpret_cast<float *>(stream), bytes / int(2 * sizeof(float)));
    }

    Pull pull_;
    void *user_;
    SDL_AudioDeviceID device_ = 0;
    int rate_ = 0;
    bool initialised_ = false;
};

} // namespace

std::mutex &sdlAudioLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<AudioOutput> openSdlOutput(AudioOutput::Pull pull, void *user, int rate)
{
    auto output = std::make_unique<SdlOutput>(pull, user);
    if (!output->open(rate))
        return nullptr; // the destructor leaves SDL as it was, for a later try
    return output;
}

} // namespace audio
