// The window on the real audio engine with SDL's dummy output (which
// consumes sound in real time): start, play to the end, wrap round.
#include "WindowFixture.h"

#include "audio/Engine.h"

#include <QFileInfo>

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui(w)->MediaPlayer1->Position() > 0; }, 10000));
    ui(w)->MediaPlayer1->Next();
    EXPECT_TRUE(waitForTitle(QStringLiteral("(2/2) DEMO.MP3")));
    EXPECT_TRUE(ui(w)->ScrollBar2->isVisibleTo(w.get()));
    ui(w)->MediaPlayer1->Next();
    EXPECT_TRUE(waitForTitle(QStringLiteral("(1/2) DEMO.MID")));
    for (const auto &b : dialogs.boxes)
        ADD_FAILURE() << b.text.toStdString();
}

} // namespace
