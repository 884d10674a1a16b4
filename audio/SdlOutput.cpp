#include "audio/AudioOutput.h"

#include <SDL.h>

namespace audio {

namespace {

constexpr int kBufferFrames = 4096; // ~93 ms: few wake-ups, and still a prompt volume change

class SdlOutput final : public AudioOutput {
public:
    SdlOutput(Pull pull, void *user) : pull_(pull), user_(user) {}
    ~SdlOutput() override {
        if (device_)
            SDL_CloseAudioDevice(device_); // waits for the callback to return
        if (initialised_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open() {
        // Each output holds the audio subsystem: when the last one goes, SDL
        // shuts its backend down, so that a replacement finds the sound
        // server afresh (after a restart of it, for one).
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        initialised_ = true;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = kOutputRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kBufferFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        // No allowed changes: SDL converts to whatever the device takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        return device_ != 0; // opened paused
    }

    void setRunning(bool running) override { SDL_PauseAudioDevice(device_, running ? 0 : 1); }
    bool lost() override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

private:
    static void callback(void *self, Uint8 *stream, int bytes) {
        auto *out = static_cast<SdlOutput *>(self);
        out->pull_(out->user_, reinterpret_cast<float *>(stream), bytes / int(2 * sizeof(float)));
    }

    Pull pull_;
    void *user_;
    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
};

} // namespace

std::unique_ptr<AudioOutput> openSdlOutput(AudioOutput::Pull pull, void *user) {
    auto output = std::make_unique<SdlOutput>(pull, user);
    if (!output->open())
        return nullptr; // the destructor leaves SDL as it was, for a later try
    return output;
}

} // namespace audio
