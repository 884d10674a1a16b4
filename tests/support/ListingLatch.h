#pragma once
// Holds the file side's listings and look-ups (platform::setListingGate) of
// the paths under a prefix, as a network share that stops answering holds
// them, until released. Going, it releases them and unhooks itself.
// UI thread.
#include "platform/files/FileJob.h"
#include "platform/files/FolderReading.h"

#include <condition_variable>
#include <memory>
#include <mutex>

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
    // How many calls have reached the latch so far.
    int held() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
        int held = 0;
    };
    std::shared_ptr<State> state_;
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
