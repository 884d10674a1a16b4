// The window on the real audio engine with SDL's dummy output (which
// consumes sound in real time): start, play to the end, wrap round.
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/desktop/Termination.h"
#include "audio/Engine.h"
#include "playback/Sequencer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace windowtest;

namespace {

class EndToEnd : public ::testing::Test {
protected:
    audio::Engine engine;
    RecordingDialogs dialogs;
    std::unique_ptr<TFormReadAudio> w;

    void SetUp() override
    {
        app()->setDialogs(&dialogs);
        app()->setIdleHintTracking(false);
        w = std::make_unique<TFormReadAudio>(Services{engine, engine, dialogs});
        settleFiles();
        dialogs.boxes.clear(); // the default folder is not beside the test program
    }
    void TearDown() override
    {
        w.reset();
        app()->setDialogs(nullptr);
    }
    void add(const QString &path)
    {
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        w->playList().append({QFile::encodeName(path)});
    }
    bool waitForTitle(const QString &text, int ms = 60000)
    {
        return QTest::qWaitFor([&] { return app()->Title() == text || !dialogs.boxes.empty(); }, ms)
            && app()->Title() == text;
    }
};

TEST_F(EndToEnd, ShortMp3EntriesPlayToTheirEndAndTheListWraps)
{
    const QString fixtures = QStringLiteral(ONDRIVEL_FIXTURES_DIR);
    add(fixtures + "/tone_cbr.mp3");
    add(fixtures + QString::fromUtf8("/تلاوة قصيرة 1.mp3"));
    ui(w)->Button2->click();
    EXPECT_EQ(app()->Title(), QStringLiteral("(1/2) TONE_CBR.MP3"));
    EXPECT_GT(ui(w)->Gauge1->MaxValue(), 0);
    EXPECT_TRUE(waitForTitle(QString::fromUtf8("(2/2) تلاوة قصيرة 1.MP3")));
    EXPECT_TRUE(waitForTitle(QStringLiteral("(1/2) TONE_CBR.MP3")));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(EndToEnd, TheDemoFilesOpenAndTheListMovesOnWhenEachIsMovedToItsEnd)
{
    const QString demo = QStringLiteral(ONDRIVEL_DEMO_DIR);
    add(demo + "/demo.mid");
    add(demo + "/demo.mp3");
    ui(w)->Button2->click();
    EXPECT_EQ(app()->Title(), QStringLiteral("(1/2) DEMO.MID"));
    EXPECT_FALSE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    // The synthesiser sounds once the song and the SoundFont are loaded,
    // away from the UI thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(w)->MediaPlayer1->device().Position() > 0; }, 10000));
    ui(w)->MediaPlayer1->device().Next();
    EXPECT_TRUE(waitForTitle(QStringLiteral("(2/2) DEMO.MP3")));
    EXPECT_TRUE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    ui(w)->MediaPlayer1->device().Next();
    EXPECT_TRUE(waitForTitle(QStringLiteral("(1/2) DEMO.MID")));
    for (const auto &b : dialogs.boxes)
        ADD_FAILURE() << b.text.toStdString();
}

// The desktop's Next a moment after the tick has changed the entry by
// itself, while the new one is still being read or not yet started: the
// entry after plays, and the list goes on.
TEST_F(EndToEnd, ADesktopNextRightAfterAChangeOfEntryPlaysTheEntryAfter)
{
    desktop::ExitRequest exitRequest{[] { return true; }};
    DesktopControl control(*w, exitRequest);
    const QString fixtures = QStringLiteral(ONDRIVEL_FIXTURES_DIR);
    for (const char *name : {"/tone_cbr.mp3", "/tone_vbr.mp3", "/tone_22k.mp3"})
        add(fixtures + name);
    ui(w)->Button2->click();
    ASSERT_TRUE(waitForTitle(QStringLiteral("(2/3) TONE_VBR.MP3")));
    // Its file read: the tick that starts it most often comes after the
    // Next (on a busy machine it may come first, and the Next finds the
    // entry playing).
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui(w)->MediaPlayer1->device().Length() > 0; }, 5000));
    control.next();
    EXPECT_EQ(app()->Title(), QStringLiteral("(3/3) TONE_22K.MP3"));
    EXPECT_EQ(control.status(), desktop::PlaybackStatus::Playing);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ui(w)->MediaPlayer1->device().Mode() == platform::MediaPlayer::mpPlaying
                && ui(w)->MediaPlayer1->device().Position() > 0;
        },
        10000));
    EXPECT_TRUE(waitForTitle(QStringLiteral("(1/3) TONE_CBR.MP3")));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The folder of the list taken away while it plays, then put back: once a
// whole round has failed the list waits, with one report, and plays again
// by itself a few seconds after the folder is back.
TEST_F(EndToEnd, AListWhoseFolderComesBackPlaysAgainByItself)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + "/music", away = tmp.path() + "/away";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char *name : {"/tone_cbr.mp3", "/tone_vbr.mp3"}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(ONDRIVEL_FIXTURES_DIR) + name, folder + name));
        add(folder + name);
    }
    ui(w)->Button2->click();
    ASSERT_EQ(app()->Title(), QStringLiteral("(1/2) TONE_CBR.MP3"));
    ASSERT_TRUE(QDir().rename(folder, away));

    playback::Sequencer &sequencer = w->sequencer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sequencer.running(); }, 20000));
    EXPECT_TRUE(ui(w)->Timer1->isActive());
    ASSERT_TRUE(QDir().rename(away, folder));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return sequencer.running() && ui(w)->MediaPlayer1->device().Mode() == platform::MediaPlayer::mpPlaying
                && ui(w)->MediaPlayer1->device().Position() > 0;
        },
        20000));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

} // namespace
