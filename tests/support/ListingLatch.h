#pragma once
// Holds the file side's listings and look-ups (platform::setListingGate) of
// the paths under a prefix, as a network share that stops answering holds
// them, until released. A call made on the thread that set the latch (the
// UI thread) is not held but counted: the UI thread must never wait on a
// share. Going, the latch releases them and unhooks itself.
#include "platform/files/FileJob.h"
#include "platform/files/FolderReading.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

class ListingLatch {
public:
    explicit ListingLatch(const QByteArray &prefix)
        : state_(std::make_shared<State>())
    {
        platform::setListingGate([s = state_, prefix](const QByteArray &path) {
            if (!path.startsWith(prefix))
                return;
            std::unique_lock lock(s->mutex);
            if (std::this_thread::get_id() == s->owner) {
                ++s->onOwnThread;
                return;
            }
            ++s->held;
            s->wake.wait(lock, [&] { return s->open; });
        });
    }
    ~ListingLatch()
    {
        platform::setListingGate({});
        release();
    }
    ListingLatch(const ListingLatch &) = delete;
    ListingLatch &operator=(const ListingLatch &) = delete;

    void release()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->wake.notify_all();
    }
    // How many calls have reached the latch so far, off its own thread
    // and on it.
    int held() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }
    int heldOnOwnThread() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->onOwnThread;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        const std::thread::id owner = std::this_thread::get_id();
        bool open = false;
        int held = 0;
        int onOwnThread = 0;
    };
    std::shared_ptr<State> state_;
};

// Makes every listing and look-up of the paths under a prefix take `delay`
// while it lives, as a share on a busy link answers: slowly, but answering.
class SlowListing {
public:
    SlowListing(const QByteArray &prefix, std::chrono::milliseconds delay)
    {
        platform::setListingGate([prefix, delay](const QByteArray &path) {
            if (path.startsWith(prefix))
                std::this_thread::sleep_for(delay);
        });
    }
    ~SlowListing() { platform::setListingGate({}); }
    SlowListing(const SlowListing &) = delete;
    SlowListing &operator=(const SlowListing &) = delete;
};

// The file jobs' time limit, shortened while it lives so that a test of a
// time-out need not wait the real 5 s.
class FileJobLimit {
public:
    explicit FileJobLimit(std::chrono::milliseconds limit)
        : before_(platform::fileJobLimit())
    {
        platform::setFileJobLimit(limit);
    }
    ~FileJobLimit() { platform::setFileJobLimit(before_); }
    FileJobLimit(const FileJobLimit &) = delete;
    FileJobLimit &operator=(const FileJobLimit &) = delete;

private:
    std::chrono::milliseconds before_;
};

} // namespace testsupport
