#pragma once
// A fake output standing for a sound server that holds seconds of sound:
// it pulls only when the test says, says it holds as many frames as the
// test says, and keeps count of what it is asked (flushes, rewrites and the
// buffer lengths asked for). HeldEngine is an engine whose output is one.
#include "TestSupport.h"

#include "audio/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace audiotest {

using namespace platform;
using audio::AudioOutput;
using audio::Engine;
using audio::EngineOptions;

constexpr int kRate = 44100;
constexpr int kBlock = 4096;

class HeldOutput final : public AudioOutput {
public:
    HeldOutput(Pull pull, void *user)
        : pull_(pull)
        , user_(user)
    {
    }
    void setRunning(bool running) override { this->running = running; }
    bool lost() override { return false; }
    int rate() const override { return kRate; }
    bool buffers() const override { return true; }
    void flush() override
    {
        ++flushes;
        held = 0;
    }
    std::int64_t bufferedFrames() override
    {
        ++told;
        return held;
    }
    bool setBufferLength(std::chrono::milliseconds length) override
    {
        std::lock_guard<std::mutex> lock(lengthsMutex_);
        lengths_.push_back(length);
        return true;
    }
    bool rewrite(int frames, Rewound rewound) override
    {
        rewound_ = rewound;
        asked = frames;
        return true;
    }

    // The server asking for `frames`.
    std::vector<float> take(int frames)
    {
        std::vector<float> out(2 * std::size_t(frames));
        pull_(user_, out.data(), frames);
        return out;
    }
    // The rewrite asked for, done now over the newest `frames`: what the
    // engine took back, pulled again.
    std::vector<float> rewriteNow(int frames)
    {
        const int back = rewound_(user_, frames);
        return take(back);
    }

    // The buffer lengths asked for, in order.
    std::vector<std::chrono::milliseconds> lengths() const
    {
        std::lock_guard<std::mutex> lock(lengthsMutex_);
        return lengths_;
    }

    std::atomic<bool> running{false};
    std::atomic<int> flushes{0}, asked{0};
    std::atomic<int> told{0}; // what it holds was asked, each look of the output thread at least once
    std::atomic<std::int64_t> held{0};

private:
    mutable std::mutex lengthsMutex_;
    std::vector<std::chrono::milliseconds> lengths_;
    Pull pull_;
    void *user_;
    std::atomic<Rewound> rewound_{nullptr};
};

// An engine whose output is a HeldOutput.
struct HeldEngine {
    std::atomic<HeldOutput *> output{nullptr};
    Engine engine{options()};

    EngineOptions options()
    {
        EngineOptions o;
        o.output = [this](AudioOutput::Pull pull, void *user, int) {
            auto made = std::make_unique<HeldOutput>(pull, user);
            output = made.get();
            return made;
        };
        return o;
    }
    HeldOutput &out() { return *output.load(); }

    // Plays `id` and pulls until its sound comes, then `blocks` blocks more
    // (its ring is made well ahead of them); gives those.
    std::vector<float> playAndTake(std::uint16_t id, int blocks)
    {
        EXPECT_EQ(engine.play(id), MCI_OK);
        EXPECT_TRUE(waitFor([&] { return output.load() && out().running; }));
        while (!sounds(out().take(kBlock)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<float> taken;
        for (int i = 0; i < blocks; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::vector<float> block = out().take(kBlock);
            EXPECT_TRUE(sounds(block)) << "block " << i;
            taken.insert(taken.end(), block.begin(), block.end());
        }
        return taken;
    }

    // Whether the end of a block is sound, not silence.
    static bool sounds(const std::vector<float> &block)
    {
        double sum = 0;
        for (std::size_t i = block.size() - 128; i < block.size(); ++i)
            sum += double(block[i]) * block[i];
        return sum > 128 * 1e-4;
    }
};

} // namespace audiotest
