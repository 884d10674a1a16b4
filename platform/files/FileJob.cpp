#include "platform/files/FileJob.h"

namespace platform {

namespace {
std::chrono::milliseconds jobLimit{5000};
int waitingJobs = 0;
thread_local detail::JobLink *currentJob = nullptr;
} // namespace

int fileJobsWaiting()
{
    return waitingJobs;
}

void fileJobProgress()
{
    if (currentJob)
        currentJob->lastProgress.store(detail::progressClock(), std::memory_order_relaxed);
}

namespace detail {
void countWaiting(int delta)
{
    waitingJobs += delta;
}

std::int64_t progressClock()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void runningJob(JobLink *link)
{
    currentJob = link;
}
} // namespace detail

std::chrono::milliseconds fileJobLimit()
{
    return jobLimit;
}

void setFileJobLimit(std::chrono::milliseconds limit)
{
    jobLimit = limit;
}

} // namespace platform

namespace platform::detail {

JobEnd::JobEnd(QObject *owner, std::chrono::milliseconds limit, std::function<void()> deliver,
               std::function<void()> expire)
    : QObject(owner)
    , limit_(limit)
    , deliver_(std::move(deliver))
    , expire_(std::move(expire))
{
    link_->end = this;
    countWaiting(+1);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &JobEnd::timeOut);
    timer_.start(limit);
}

JobEnd::~JobEnd()
{
    if (waiting_)
        countWaiting(-1);
    // The job's thread posts only under the lock: once it is cleared here,
    // nothing more is queued for this object, and what was queued goes with
    // it.
    std::lock_guard lock(link_->mutex);
    link_->end = nullptr;
}

bool JobEnd::post(const std::shared_ptr<JobLink> &link)
{
    // Called with link->mutex held.
    if (!link->end)
        return false;
    link->posted = true;
    QMetaObject::invokeMethod(link->end, &JobEnd::finish, Qt::QueuedConnection);
    return true;
}

void JobEnd::detach()
{
    if (waiting_)
        countWaiting(-1);
    waiting_ = false;
    timer_.stop();
    {
        std::lock_guard lock(link_->mutex);
        link_->end = nullptr;
    }
    deleteLater();
}

void JobEnd::abandon()
{
    deliver_ = nullptr;
    expire_ = nullptr;
    detach();
}

void JobEnd::finish()
{
    // The callback may open a message box, and the owner may go while it
    // is shown: nothing of this object is used after the call.
    std::function<void()> deliver = std::move(deliver_);
    expire_ = nullptr;
    detach();
    if (deliver)
        deliver();
}

void JobEnd::timeOut()
{
    // The limit counts from the work's last progress: while it comes, the
    // wait starts again for what is left of the limit since then.
    const auto quiet = std::chrono::nanoseconds(progressClock() - link_->lastProgress.load(std::memory_order_relaxed));
    if (quiet < limit_) {
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(limit_ - quiet));
        return;
    }
    {
        std::lock_guard lock(link_->mutex);
        if (link_->posted)
            return; // the result is in the queue already: it counts as in time
        link_->end = nullptr;
    }
    std::function<void()> expire = std::move(expire_);
    deliver_ = nullptr;
    detach();
    if (expire)
        expire();
}

} // namespace platform::detail
