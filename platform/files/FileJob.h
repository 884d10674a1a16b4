#pragma once
// File-system work that a share can stall (a folder listing, a stat, a
// change of directory) run off the UI thread, with a time limit on how long
// it may go without progress: a share that answers slowly but answers (each
// name looked up, each directory entry read) is working, however long the
// whole job takes; one that answers nothing for the limit has stalled.
//
// Each job runs on a detached thread of its own: a thread stuck in the
// kernel (a FUSE or NFS request that is never answered) is never joined, so
// it cannot keep the window waiting nor the process alive at exit. Its
// result reaches the UI thread through the event loop, as a queued call on a
// small object owned by the caller; when the limit passes first, the caller
// hears of it once and the result, should it still come, is dropped. When the owner goes,
// the job's end goes with it and nothing is delivered. A job that gets no
// thread, or runs out of memory, stalls: it times out and says so.
#include "platform/DetachedThread.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

// How long a job may go without progress before it counts as stalled: 5 s,
// for every job started from then on (tests shorten it rather than wait).
// UI thread.
std::chrono::milliseconds fileJobLimit();
void setFileJobLimit(std::chrono::milliseconds limit);
// Jobs whose result or time-out has not reached their owner yet (tests
// wait for none to be left). UI thread.
int fileJobsWaiting();

// Called by a job's work after each step that the file system answered (a
// name looked up, a directory entry read): the job's limit starts again
// from now. Does nothing on a thread that runs no job.
void fileJobProgress();

// A copy that shares no data with `value`, for what a job's work takes
// along: Qt's implicitly shared values count their users with atomics that
// a thread checker cannot see inside Qt, and a job's thread has no need to
// share anything with the UI thread.
inline QByteArray unshared(const QByteArray &value)
{
    return QByteArray(value.constData(), value.size());
}
inline QString unshared(const QString &value)
{
    return QString(value.constData(), value.size());
}
inline QUrl unshared(const QUrl &value)
{
    return QUrl::fromEncoded(unshared(value.toEncoded()));
}
template <class T> QList<T> unshared(const QList<T> &values)
{
    QList<T> out;
    out.reserve(values.size());
    for (const T &v : values)
        out.append(unshared(v));
    return out;
}

namespace detail {

class JobEnd;
void countWaiting(int delta);

// The steady clock's time, in nanoseconds, as the job's progress keeps it.
std::int64_t progressClock();

// What a job's thread and its end on the UI thread share.
struct JobLink {
    std::mutex mutex;
    JobEnd *end = nullptr; // null once the UI side has given up or gone
    bool posted = false;   // the result is on its way to the UI thread
    // When the work last reported progress (progressClock), or its start.
    std::atomic<std::int64_t> lastProgress{progressClock()};
};

// The job the calling thread runs, for fileJobProgress(); set around the
// work by the job's thread.
void runningJob(JobLink *link);

// The UI side of a job: its time limit and its callbacks.
class JobEnd : public QObject {
    Q_OBJECT
public:
    JobEnd(QObject *owner, std::chrono::milliseconds limit, std::function<void()> deliver,
           std::function<void()> expire);
    ~JobEnd() override;
    const std::shared_ptr<JobLink> &link() const { return link_; }
    // Nothing more is delivered.
    void abandon();
    // Neither delivered nor given up yet.
    bool waiting() const { return waiting_; }
    // On the job's thread, with the result stored: true when the UI side
    // takes it, false when it came too late.
    static bool post(const std::shared_ptr<JobLink> &link);

private:
    void finish();
    void timeOut();
    void detach();

    std::shared_ptr<JobLink> link_ = std::make_shared<JobLink>();
    std::chrono::milliseconds limit_;
    QTimer timer_;
    std::function<void()> deliver_;
    std::function<void()> expire_;
    bool waiting_ = true;
};

} // namespace detail

// A job as its caller holds it (UI thread only).
class FileJob {
public:
    FileJob() = default;
    explicit FileJob(detail::JobEnd *end)
        : end_(end)
    {
    }
    // Neither its result nor its time-out is delivered any more.
    void cancel()
    {
        if (end_)
            end_->abandon();
        end_ = nullptr;
    }
    bool pending() const { return end_ && end_->waiting(); }

private:
    QPointer<detail::JobEnd> end_;
};

template <class R> struct FileJobSpec {
    // On the job's thread; must not throw. What the file system answers is
    // progress (fileJobProgress): FolderReading's calls report their own.
    std::function<R()> work;
    std::function<void(R)> done; // on the owner's (UI) thread, in time
    std::function<void()> timedOut = {};
    std::chrono::milliseconds limit = fileJobLimit();
};

// Starts `spec.work` on a thread of its own; exactly one of `done` and
// `timedOut` (no progress within `spec.limit`) then runs on the owner's
// thread, unless the job is cancelled or the owner is destroyed first. A result nobody takes is destroyed where it
// is dropped (so R's destructor must not wait on a file system).
template <class R> FileJob runFileJob(QObject *owner, FileJobSpec<R> spec)
{
    auto box = std::make_shared<std::optional<R>>();
    auto *end = new detail::JobEnd(
        owner, spec.limit, [box, done = std::move(spec.done)] { done(std::move(**box)); }, std::move(spec.timedOut));
    (void)startDetached([link = end->link(), box, work = std::move(spec.work)]() mutable {
        try {
            detail::runningJob(link.get());
            R result = work();
            detail::runningJob(nullptr);
            std::lock_guard lock(link->mutex);
            if (link->end) {
                *box = std::move(result);
                detail::JobEnd::post(link);
            }
        } catch (const std::bad_alloc &) {
            detail::runningJob(nullptr);
        }
    });
    return FileJob(end);
}

} // namespace platform
