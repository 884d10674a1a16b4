// Names handed to the real window from a FUSE share of our own: one that
// answers every call after 20 ms (a network share on a busy link), and one
// whose first calls are held 6 s (a USB disk spinning up). The hand-over
// comes over a private session bus; the names are looked up by the window's
// own file jobs, and its list is what the test reads.
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/Ondrivel.h"
#include "app/desktop/HandOver.h"
#include "app/desktop/Termination.h"
#include "desktop/DesktopSupport.h"
#include "support/FuseShare.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace windowtest {
namespace {

using desktoptest::PrivateBus;
using desktoptest::touch;

// Generous: these are deadlines for things to arrive, not figures.
constexpr int kArrivalMs = 120000;

class HandedOverFromAShare : public WindowTest {
protected:
    static void SetUpTestSuite() { bus_ = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus_.reset(); }
    void TearDown() override
    {
        control.reset();
        bus_->disconnectAll();
        WindowTest::TearDown();
        shares.clear(); // after the window, which may still look at them
    }

    // `source` served under the scratch folder at `name`, with stallfs's
    // `options`; its path, or empty (the test is then skipped).
    QByteArray share(const QByteArray &source, const char *name, const std::vector<std::string> &options)
    {
        const QByteArray point = tmp.path + "/" + name;
        touch(point + "/");
        shares.push_back(std::make_unique<testsupport::FuseShare>(ONDRIVEL_STALLFS, source.toStdString(),
                                                                  point.toStdString(), options,
                                                                  (tmp.path + "/" + name + ".log").toStdString()));
        return shares.back()->mounted() ? point : QByteArray();
    }
    std::string why() const { return shares.back()->why(); }

    // 114 names as a file manager's selection hands them over: in an order
    // of its own (every 37th, round), not the folder's.
    QList<QByteArray> names(const QByteArray &folder) const
    {
        QList<QByteArray> out;
        for (int i = 0; i < 114; ++i)
            out.append(folder + "/" + QByteArray::number(1 + i * 37 % 114).rightJustified(3, '0') + ".mp3");
        return out;
    }
    static std::vector<std::string> strings(const QList<QByteArray> &paths) { return {paths.begin(), paths.end()}; }

    desktoptest::ScratchDir tmp;
    std::vector<std::unique_ptr<testsupport::FuseShare>> shares;
    static inline std::unique_ptr<PrivateBus> bus_;
    desktop::ExitRequest exitRequest{[this] {
        ui(w)->BitBtn1->click();
        return true;
    }};
    std::unique_ptr<DesktopControl> control;
};

// A slow share is working: 114 names handed over from it all arrive, in the
// order given; a folder handed over right after, from a disk that holds its
// first calls 6 s while it spins up, waits its turn and arrives whole, its
// files in the browser's order. Nothing is reported.
TEST_F(HandedOverFromAShare, ASlowShareAndASpinningDiskLoseAndReorderNothing)
{
    for (const QByteArray &f : names(tmp.path + "/slow-source"))
        ASSERT_TRUE(touch(f));
    QList<QByteArray> verses;
    for (int i = 1; i <= 30; ++i)
        verses.append("/folder/verse " + QByteArray::number(i).rightJustified(2, '0') + ".mp3");
    for (const QByteArray &v : verses)
        ASSERT_TRUE(touch(tmp.path + "/disk-source" + v));
    ASSERT_TRUE(touch(tmp.path + "/disk-source/folder/notes.txt"));
    const QByteArray slow = share(tmp.path + "/slow-source", "slow", {"--delay-ms", "20"});
    if (slow.isEmpty())
        GTEST_SKIP() << why();
    const QByteArray disk = share(tmp.path + "/disk-source", "disk", {"--hold-first-ms", "6000"});
    if (disk.isEmpty())
        GTEST_SKIP() << why();

    created();
    ui(w)->Timer1->setInterval(std::chrono::hours(24)); // the list's start is not what is looked at
    control = std::make_unique<DesktopControl>(*w, exitRequest);
    desktop::HandOverReceiver receiver(*control, bus_->connect());
    ASSERT_TRUE(receiver.registered());

    QElapsedTimer clock;
    clock.start();
    const QList<QByteArray> handed = names(slow);
    ASSERT_TRUE(desktop::handOver(bus_->connect(), handed));
    ASSERT_TRUE(desktop::handOver(bus_->connect(), {disk + "/folder"}));
    QList<QByteArray> expected = handed;
    for (const QByteArray &v : verses)
        expected.append(disk + v);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(w)->ListBox1->count() >= expected.size(); }, kArrivalMs));
    settleFiles();
    std::printf("[ share ] 114 names at 20 ms a call, then a folder behind a 6 s spin-up: all in after %.1f s\n",
                clock.elapsed() / 1000.0);
    EXPECT_EQ(realPaths(ui(w)->ListBox1), strings(expected));
    for (const Box &b : dialogs.boxes)
        ADD_FAILURE() << b.kind << ": " << b.text.toStdString();
}

// A new window started with those 114 names on its command line, from the
// same slow share: all of them are in its list, in order, and it plays.
TEST_F(HandedOverFromAShare, AStartWithNamesOnASlowShareListsThemAll)
{
    for (const QByteArray &f : names(tmp.path + "/slow-source"))
        ASSERT_TRUE(touch(f));
    const QByteArray slow = share(tmp.path + "/slow-source", "slow", {"--delay-ms", "20"});
    if (slow.isEmpty())
        GTEST_SKIP() << why();
    const QList<QByteArray> given = names(slow);
    // Relative to the folder the start was made from, as a shell gives them.
    QList<QByteArray> relative;
    for (const QByteArray &name : given)
        relative.append(name.mid(slow.size() + 1));
    DesktopSession session{bus_->connect(), {}, relative, slow, {}};
    std::vector<std::string> entries;
    bool running = false;
    QTimer::singleShot(100, [&] {
        EXPECT_TRUE(QTest::qWaitFor([] { return platform::fileJobsWaiting() == 0; }, kArrivalMs));
        QCoreApplication::processEvents(); // the start the files' arrival queues
        entries = realPaths(ui(FormReadAudio)->ListBox1);
        running = ui(FormReadAudio)->Timer1->isActive();
        ui(FormReadAudio)->BitBtn1->click();
    });
    EXPECT_EQ(RunOndrivel(*app(), Services{mci, midi, dialogs}, session), 0);
    EXPECT_EQ(entries, strings(given));
    EXPECT_TRUE(running);
    // The default folder, not beside the test program, is the only report.
    for (const Box &b : dialogs.boxes)
        EXPECT_EQ(b.text.indexOf(QLatin1String("slow")), -1) << b.text.toStdString();
}

} // namespace
} // namespace windowtest
