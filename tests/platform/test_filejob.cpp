// File jobs: work off the UI thread whose answer comes back through the
// event loop, once, or is dropped when it comes too late.
#include "platform/files/FileJob.h"
#include "support/ListingLatch.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using platform::FileJob;
using platform::FileJobSpec;
using platform::runFileJob;
using testsupport::ListingLatch;

namespace {

// An answer that counts its making and its end, from whichever thread.
struct Counts {
    std::atomic<int> made{0};
    std::atomic<int> gone{0};
};
class Answer {
public:
    explicit Answer(std::shared_ptr<Counts> counts)
        : counts_(std::move(counts))
    {
        ++counts_->made;
    }
    Answer(Answer &&) = default;
    Answer &operator=(Answer &&) = default;
    ~Answer()
    {
        if (counts_)
            ++counts_->gone;
    }

private:
    std::shared_ptr<Counts> counts_;
};

// A job whose work passes the latch on "/share" first.
struct Watched {
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    int delivered = 0;
    int timedOut = 0;
    std::thread::id deliveredOn;

    FileJobSpec<Answer> spec(std::chrono::milliseconds limit)
    {
        FileJobSpec<Answer> s;
        s.work = [counts = counts] {
            platform::passListingGate("/share/folder");
            return Answer(counts);
        };
        s.done = [this](Answer) {
            ++delivered;
            deliveredOn = std::this_thread::get_id();
        };
        s.timedOut = [this] { ++timedOut; };
        s.limit = limit;
        return s;
    }
    // The answer was made and has gone (taken or dropped).
    bool over() const { return counts->made == 1 && counts->gone == 1; }
};

bool settles(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, 20000);
}

constexpr std::chrono::milliseconds Long{20000};

TEST(FileJob, TheAnswerReachesTheOwnersThreadOnce)
{
    QObject owner;
    Watched w;
    FileJob job = runFileJob(&owner, w.spec(Long));
    EXPECT_TRUE(job.pending());
    EXPECT_EQ(platform::fileJobsWaiting(), 1);
    ASSERT_TRUE(settles([&] { return !job.pending(); }));
    EXPECT_TRUE(w.over());
    EXPECT_EQ(w.delivered, 1);
    EXPECT_EQ(w.timedOut, 0);
    EXPECT_EQ(w.deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(platform::fileJobsWaiting(), 0);
}

// A job that has not answered in time is reported once; its answer, when it
// comes, is dropped on the job's thread and never delivered. A job given up
// (cancelled, or its owner gone) delivers nothing either, and none of them
// keeps the UI thread waiting for the stalled work.
TEST(FileJob, AnAnswerTooLateOrGivenUpIsDroppedAndATimeOutIsReportedOnce)
{
    enum Ending { TimedOut, Cancelled, OwnerGone };
    for (const Ending ending : {TimedOut, Cancelled, OwnerGone}) {
        SCOPED_TRACE(int(ending));
        ListingLatch latch("/share");
        auto owner = std::make_unique<QObject>();
        Watched w;
        FileJob job = runFileJob(owner.get(), w.spec(ending == TimedOut ? std::chrono::milliseconds(50) : Long));
        ASSERT_TRUE(settles([&] { return latch.held() == 1; }));
        if (ending == TimedOut)
            ASSERT_TRUE(settles([&] { return !job.pending(); }));
        else if (ending == Cancelled)
            job.cancel();
        else
            owner.reset();
        EXPECT_FALSE(job.pending());
        EXPECT_EQ(platform::fileJobsWaiting(), 0);
        EXPECT_EQ(w.timedOut, ending == TimedOut ? 1 : 0);

        latch.release();
        ASSERT_TRUE(settles([&] { return w.over(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.delivered, 0);
        EXPECT_EQ(w.timedOut, ending == TimedOut ? 1 : 0);
    }
}

// The limit counts time without progress, not the job's whole time: a job
// whose every step is answered well within it is delivered however long it
// takes in all; the same steps reporting no progress are a stall, reported
// once.
TEST(FileJob, TheLimitCountsTimeWithoutProgress)
{
    using std::chrono::milliseconds;
    const struct {
        bool progress;
        int steps; // of 20 ms each: 6 s and 1 s, both past the limit in all
    } cases[] = {{true, 300}, {false, 50}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        QObject owner;
        Watched w;
        FileJobSpec<Answer> spec = w.spec(milliseconds(300));
        spec.work = [counts = w.counts, c] {
            for (int i = 0; i < c.steps; ++i) {
                std::this_thread::sleep_for(milliseconds(20));
                if (c.progress)
                    platform::fileJobProgress();
            }
            return Answer(counts);
        };
        FileJob job = runFileJob(&owner, std::move(spec));
        ASSERT_TRUE(settles([&] { return !job.pending() && w.over(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.delivered, c.progress ? 1 : 0);
        EXPECT_EQ(w.timedOut, c.progress ? 0 : 1);
    }
}

} // namespace
