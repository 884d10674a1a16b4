#pragma once
// Helpers shared by the engine's tests: fixture paths, a scratch folder and
// reading a device's state in one go.

#include "audio/Engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace audiotest {

// An environment variable set for a scope and put back after it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value)
        : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old, had_ = true;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char *name_;
    std::string old_;
    bool had_ = false;
};

inline std::string fixture(const std::string &name)
{
    return std::string(ONDRIVEL_FIXTURES_DIR) + "/" + name;
}

// A folder of its own for a test, removed with it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ondrivel-audio-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string copy(const std::string &fixtureName, const std::string &as) const
    {
        std::filesystem::copy_file(fixture(fixtureName), file(as));
        return file(as);
    }

private:
    std::string path_;
};

struct Status {
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    platform::MciMode mode = platform::MciMode::NotReady;
};

inline Status status(platform::Mci &mci, std::uint16_t id)
{
    Status s;
    EXPECT_EQ(mci.position(id, s.position), platform::MCI_OK);
    EXPECT_EQ(mci.length(id, s.length), platform::MCI_OK);
    EXPECT_EQ(mci.mode(id, s.mode), platform::MCI_OK);
    return s;
}

// Waits until the device's open has finished; returns how it ended.
inline platform::MciError openResultOf(platform::Mci &mci, std::uint16_t id)
{
    platform::MciError err = platform::MCIERR_OPEN_PENDING;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((err = mci.openResult(id)) == platform::MCIERR_OPEN_PENDING && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return err;
}

// Opens a device and waits for its element to be open.
inline std::uint16_t openOk(platform::Mci &mci, const std::string &path,
                            platform::MciDeviceType type = platform::MciDeviceType::AutoSelect)
{
    std::uint16_t id = 0;
    platform::MciError err = mci.open(type, path, id);
    EXPECT_EQ(err, platform::MCI_OK) << path << ": " << mci.errorString(err);
    EXPECT_GT(id, 0) << path;
    if (err == platform::MCI_OK) {
        err = openResultOf(mci, id);
        EXPECT_EQ(err, platform::MCI_OK) << path << ": " << mci.errorString(err);
    }
    return id;
}

// How opening `path` fails, at the call or once the open has finished; a
// device left by a failed open is closed.
inline platform::MciError openError(platform::Mci &mci, const std::string &path,
                                    platform::MciDeviceType type = platform::MciDeviceType::AutoSelect)
{
    std::uint16_t id = 0;
    platform::MciError err = mci.open(type, path, id);
    if (err != platform::MCI_OK) {
        EXPECT_EQ(id, 0) << path;
        return err;
    }
    err = openResultOf(mci, id);
    if (err != platform::MCI_OK) {
        EXPECT_EQ(mci.close(id), platform::MCI_OK);
    }
    return err;
}

// Polls `pred` until it holds; false when `timeout` passes first.
template <typename Pred> bool waitFor(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace audiotest
