// One box at a time: errors that come without anyone at the keyboard (media
// keys, the desktop's controls, hand-overs from later starts) while a box is
// shown wait and are gathered into one box shown after it, never nested; a
// box holds a screenful of lines at most; and the exit does not wait for
// ever on the audio engine.
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/Ondrivel.h"
#include "app/desktop/Termination.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

namespace windowtest {
namespace {

using MP = platform::MediaPlayer;

const QString NoDevice = QStringLiteral("Aucun périphérique MCI ouvert.");

class BoxesTest : public WindowTest {
protected:
    desktop::ExitRequest exitRequest{[this] {
        ui(w)->BitBtn1->click();
        return true;
    }};
    std::unique_ptr<DesktopControl> control;

    // A running list whose only device failed to open: the transport has
    // nothing to act on.
    void overABadEntry()
    {
        created();
        control = std::make_unique<DesktopControl>(*w, exitRequest);
        mci.openResults["/m/bad.mp3"] = platform::MCIERR_INVALID_FILE;
        add({"/m/bad.mp3"});
        start();
        settle();
        dialogs.boxes.clear(); // the failed open's report
        dialogs.maxDepth = 0;
        ASSERT_EQ(ui(w)->MediaPlayer1->device().DeviceID(), 0);
    }
    static desktop::FileList missing(int from, int count)
    {
        desktop::FileList files;
        for (int i = from; i < from + count; ++i)
            files.messages.append(QStringLiteral("الملف غير موجود: /gone/%1.mp3").arg(i));
        return files;
    }
    void TearDown() override
    {
        control.reset();
        WindowTest::TearDown();
    }
};

// Thousands of failing presses and hand-overs while a box is shown: never a
// second box on top of it, then one box with each line once.
TEST_F(BoxesTest, AFloodWhileABoxIsShownLeavesOneBoxAtATime)
{
    struct Case {
        const char *name;
        std::function<void(int)> report;
        std::string kind;
        int lines; // of the box that gathers the flood
    } cases[] = {
        {"the desktop's Next", [this](int) { control->next(); }, "error", 1},
        {"the bar's own press", [this](int) { ui(w)->MediaPlayer1->press(MP::btNext); }, "error", 1},
        {"hand-overs of missing names", [this](int i) { control->openFiles(missing(i % 50, 1)); }, "message", 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overABadEntry();
        int floods = 0;
        dialogs.whileShown = [&] {
            if (floods++ > 0)
                return;
            for (int i = 0; i < 5000; ++i)
                c.report(i);
        };
        c.report(0);
        ASSERT_EQ(dialogs.boxes.size(), 1u); // the first, shown at once
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 2u); // everything that came meanwhile
        EXPECT_EQ(dialogs.maxDepth, 1);
        EXPECT_EQ(dialogs.boxes[1].kind, c.kind);
        EXPECT_EQ(dialogs.boxes[1].text.count(u'\n') + 1, std::min(c.lines, platform::ReportBoxes::kMaxLines + 1));
        if (c.kind == "error") {
            EXPECT_EQ(dialogs.boxes[1].text, NoDevice);
        }
        dialogs.whileShown = nullptr;
        TearDown();
        SetUp();
    }
}

// Reports of different kinds that come while a box is shown wait in their
// own boxes, shown one after the other in the order they came.
TEST_F(BoxesTest, KindsWaitInTheirOwnBoxesInTurn)
{
    overABadEntry();
    dialogs.whileShown = [&] {
        dialogs.whileShown = nullptr;
        control->openFiles(missing(0, 1));
        control->next();
        control->openFiles(missing(1, 1));
        w->ShowMessage(QStringLiteral("ب"));
        EXPECT_EQ(dialogs.boxes.size(), 1u);
    };
    control->next();
    settle();
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.maxDepth, 1);
    EXPECT_EQ(dialogs.boxes[1].kind, "message");
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("الملف غير موجود: /gone/0.mp3\nالملف غير موجود: /gone/1.mp3\nب"));
    EXPECT_EQ(dialogs.boxes[2].kind, "error");
    EXPECT_EQ(dialogs.boxes[2].text, NoDevice);
}

// The exit drops what was gathered: no box after the window has gone.
TEST_F(BoxesTest, NothingGatheredIsShownAfterTheExit)
{
    overABadEntry();
    dialogs.whileShown = [&] {
        dialogs.whileShown = nullptr;
        control->openFiles(missing(0, 3));
        ui(w)->BitBtn1->click();
    };
    w->ShowMessage(QStringLiteral("ب"));
    settle();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// 100,000 names in one hand-over: the box lists the first twenty and says
// how many more; on the real message box, it fits the screen.
TEST_F(BoxesTest, AHundredThousandNamesGiveOneBoxThatFitsTheScreen)
{
    created();
    control = std::make_unique<DesktopControl>(*w, exitRequest);
    const int count = 100000;
    const desktop::FileList files = missing(0, count);
    control->openFiles(files);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), platform::ReportBoxes::kMaxLines + 1);
    EXPECT_EQ(lines.first(), files.messages.first());
    EXPECT_EQ(lines.last(), QStringLiteral("… و%1 أخرى").arg(count - platform::ReportBoxes::kMaxLines));

    // Names far longer than a screen is wide, on the real box.
    platform::QtDialogs real;
    app()->setDialogs(&real);
    desktop::FileList longNames = files;
    for (int i = 0; i < 2 * platform::ReportBoxes::kMaxLines; ++i)
        longNames.messages[i] += QStringLiteral("/%1").arg(QString(5000, u'x'));
    QRect shown;
    QString text;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->frameGeometry();
        text = box->text();
        box->close();
    });
    QElapsedTimer built;
    built.start();
    control->openFiles(longNames);
    std::printf("[ figure ] a box for %d long names shown and closed in %lld ms\n", count,
                static_cast<long long>(built.elapsed()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(shown.height(), screen.height());
    EXPECT_LE(shown.width(), screen.width());
    EXPECT_TRUE(text.endsWith(QStringLiteral(" أخرى")));
    app()->setDialogs(&dialogs);
}

TEST(ExitTest, TheEngineIsWaitedForAFewSecondsAtMost)
{
    // Returns once the teardown has.
    bool tornDown = false;
    TearDownWithin(std::chrono::seconds(30), 3, [&] { tornDown = true; });
    EXPECT_TRUE(tornDown);
    // A teardown stuck on a file that never answers: the process ends with
    // the exit's status all the same.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TearDownWithin(std::chrono::milliseconds(200), 3, [] { std::promise<void>().get_future().wait(); }),
                testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace windowtest
