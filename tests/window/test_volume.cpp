// The volumes: the MIDI output level read at activation and written back,
// and the MP3 volume bar sending the set-audio command to the player's
// device. Then the same bar on the real engine, heard in its output.
#include "WindowFixture.h"

#include "audio/Engine.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>

#include <cmath>

using namespace windowtest;
using testing::ElementsAre;
using testing::Pair;

namespace {

const QString CannotSetVolume = QString::fromUtf8("غير ممكن تعديل الصوت");

// A MIDI output that remembers every call.
class RecordingMidiOut : public platform::MidiOut {
public:
    std::uint32_t word = 0xFFFFFFFF;
    std::uint32_t setResult = 0;
    std::vector<std::uint32_t> getDevices;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sets; // (device, word)

    std::uint32_t midiOutGetVolume(std::uint32_t device, std::uint32_t *w) override
    {
        getDevices.push_back(device);
        *w = word;
        return 0;
    }
    std::uint32_t midiOutSetVolume(std::uint32_t device, std::uint32_t w) override
    {
        sets.emplace_back(device, w);
        return setResult;
    }
};

class VolumeTest : public WindowTest {
protected:
    RecordingMidiOut midiOut;

    TFormReadAudio &createWithMidi()
    {
        w = std::make_unique<TFormReadAudio>(Services{mci, midiOut, dialogs});
        return *w;
    }
    QRect part(QScrollBar *bar, QStyle::SubControl sc)
    {
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.subControls = QStyle::SC_All;
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar);
    }
};

// Left channel read -> level in ScrollBar1 -> word written back on both
// channels -> ScrollBar2 at level x 100, sent to the sequencer the player
// opened while the window loaded.
TEST_F(VolumeTest, TheMidiVolumeWordAtActivation)
{
    constexpr std::uint32_t none = 0xDEADBEEF; // nothing written
    struct Case {
        std::uint32_t read;
        int level;
        std::uint32_t written;
    } cases[] = {
        {0x00000000, 1, none},
        {13105, 1, none},
        {13106, 2, 13106u * 65537u},
        {19658, 2, 13106u * 65537u},
        {19659, 3, 19659u * 65537u},
        {6553u * 7, 7, 6553u * 7 * 65537u},
        {65529, 9, 58977u * 65537u},
        {65530, 10, 0xFFFAFFFA},
        {0xFFFFFFFF, 10, 0xFFFAFFFA},
        // Only the left channel (low word) is read.
        {0x0000FFFF, 10, 0xFFFAFFFA},
        {0xFFFF0000, 1, none},
        {0x1234C000, 7, 45871u * 65537u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.read);
        midiOut = RecordingMidiOut{};
        midiOut.word = c.read;
        mci.volumeCalls.clear();
        createWithMidi();
        const std::uint16_t seq = ui(w)->MediaPlayer1->device().DeviceID();
        ASSERT_NE(seq, 0);
        EXPECT_THAT(midiOut.getDevices, ElementsAre(seq));
        EXPECT_EQ(ui(w)->ScrollBar1->value(), c.level);
        if (c.written == none) {
            EXPECT_TRUE(midiOut.sets.empty());
            EXPECT_EQ(midiVolume(w), c.read);
        } else {
            EXPECT_THAT(midiOut.sets, ElementsAre(Pair(seq, c.written)));
            EXPECT_EQ(midiVolume(w), c.written);
        }
        EXPECT_EQ(ui(w)->ScrollBar2->value(), c.level * 100);
        EXPECT_THAT(mci.volumeCalls, ElementsAre(Pair(seq, std::uint32_t(c.level * 100))));
        EXPECT_EQ(handler(w).GetSlideBar(), 6553);
        for (const auto &b : dialogs.boxes)
            EXPECT_NE(b.text, CannotSetVolume);
        w.reset();
    }
}

TEST_F(VolumeTest, ARefusedMidiWriteShowsOneMessageAndTheActivationGoesOn)
{
    midiOut.setResult = 1;
    const QString appTitle = app()->Title();
    createWithMidi();
    std::vector<Box> boxes;
    for (const auto &b : dialogs.boxes)
        if (b.text == CannotSetVolume)
            boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "message");
    EXPECT_EQ(boxes[0].caption, appTitle);
    EXPECT_EQ(midiOut.sets.size(), 1u); // not retried
    // The bar and the word keep the new value; the rest of the activation ran.
    EXPECT_EQ(ui(w)->ScrollBar1->value(), 10);
    EXPECT_EQ(midiVolume(w), 0xFFFAFFFAu);
    EXPECT_EQ(ui(w)->ScrollBar2->value(), 1000);
    EXPECT_EQ(mci.volumeCalls.size(), 1u);
    EXPECT_EQ(ui(w)->ligne_statut->text(), w->Caption());
}

// The bar's own moves: arrows and arrow buttons by 1, track clicks and page
// keys by 1, Home and End to the ends, the thumb following the pointer; one
// command with the new position per change, none where nothing changes.
TEST_F(VolumeTest, EachChangeOfTheBarSendsOneCommandWithItsPosition)
{
    created();
    add({"/m/a.mp3"});
    start();
    QScrollBar *bar = ui(w)->ScrollBar2;
    ASSERT_TRUE(bar->isVisibleTo(w.get()));
    ASSERT_EQ(bar->value(), 1000); // the activation's full MIDI level
    const std::uint16_t id = ui(w)->MediaPlayer1->device().DeviceID();
    auto sent = [&] {
        std::vector<std::uint32_t> v;
        for (auto [dev, vol] : mci.volumeCalls) {
            EXPECT_EQ(dev, id);
            v.push_back(vol);
        }
        mci.volumeCalls.clear();
        return v;
    };
    mci.volumeCalls.clear();

    QTest::keyClick(bar, Qt::Key_Right); // at 1000 already
    QTest::keyClick(bar, Qt::Key_End);
    EXPECT_TRUE(sent().empty());
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_THAT(sent(), ElementsAre(999u));
    QTest::keyClick(bar, Qt::Key_Home);
    EXPECT_THAT(sent(), ElementsAre(1u)); // the quietest is 1, not silence
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_TRUE(sent().empty());
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_PageUp);
    QTest::keyClick(bar, Qt::Key_PageDown);
    EXPECT_THAT(sent(), ElementsAre(2u, 3u, 2u));
    EXPECT_EQ(device().volume, 2u);

    bar->setValue(500);
    EXPECT_THAT(sent(), ElementsAre(500u));
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(bar, QStyle::SC_ScrollBarAddLine).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(bar, QStyle::SC_ScrollBarSubLine).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, part(bar, QStyle::SC_ScrollBarAddPage).center());
    EXPECT_THAT(sent(), ElementsAre(501u, 500u, 501u));

    // Dragging the thumb: one command each time it reaches a new position.
    const QRect thumb = part(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = part(bar, QStyle::SC_ScrollBarGroove);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    QTest::mouseMove(bar, thumb.center() + QPoint(10, 0));
    const int afterFirstMove = bar->value();
    QTest::mouseMove(bar, thumb.center() + QPoint(10, 0)); // same place
    QTest::mouseMove(bar, QPoint(groove.right() + 20, thumb.center().y()));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(groove.right() + 20, thumb.center().y()));
    EXPECT_GT(afterFirstMove, 501);
    EXPECT_THAT(sent(), ElementsAre(std::uint32_t(afterFirstMove), 1000u));
    EXPECT_EQ(device().volume, 1000u);
}

// The volume lives in the open device: the next MP3 starts at its device's
// own starting volume, the bar keeps showing its value and nothing is sent
// until the bar moves.
// Each newly opened MP3 gets the bar's volume before it plays: a listener
// who turned the bar down is not woken by the next entry at full volume.
// MIDI entries get no MP3 volume command.
TEST_F(VolumeTest, ANewlyOpenedMp3GetsTheBarsVolumeBeforeItPlays)
{
    created();
    add({"/m/a.mp3", "/m/b.mp3", "/m/c.mid"});
    start();
    ui(w)->ScrollBar2->setValue(300);
    EXPECT_EQ(device().volume, 300u);
    mci.clearLog();
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(2/3) B.MP3"));
    const std::string id = std::to_string(ui(w)->MediaPlayer1->device().DeviceID());
    EXPECT_THAT(mci.actions(),
                testing::ElementsAre("close " + std::to_string(std::stoi(id) - 1), "open auto /m/b.mp3",
                                     "volume " + id + " 300", "play " + id));
    EXPECT_EQ(ui(w)->ScrollBar2->value(), 300);
    EXPECT_EQ(device().volume, 300u);
    mci.volumeCalls.clear();
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("(3/3) C.MID"));
    EXPECT_TRUE(mci.volumeCalls.empty());
    playToEnd();
    ui(w)->ScrollBar2->setValue(301);
    EXPECT_EQ(device().volume, 301u);

    // Once the exit has released the player, the bar sends nothing.
    mci.volumeCalls.clear();
    ui(w)->BitBtn1->click();
    ui(w)->ScrollBar2->setValue(200);
    EXPECT_TRUE(mci.volumeCalls.empty());
}

double rms(const std::vector<float> &v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * double(x);
    return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

// The bar heard on the real engine: the MP3 device's output drops at the
// next block after the bar moves to 100, and comes back at 1000. The engine
// runs without an audio output; the test pulls its sound.
TEST(VolumeOnTheEngine, TheBarChangesTheLevelOfAnMp3Device)
{
    audio::EngineOptions options;
    options.sdlOutput = false;
    audio::Engine engine(options);
    RecordingDialogs dialogs;
    app()->setDialogs(&dialogs);
    app()->setIdleHintTracking(false);
    auto w = std::make_unique<TFormReadAudio>(Services{engine, engine, dialogs});
    dialogs.boxes.clear(); // the default folder is not beside the test program

    w->playList().append({QByteArray(ONDRIVEL_FIXTURES_DIR "/tone_cbr.mp3")});
    QSignalSpy loaded(&w->sequencer(), &playback::Sequencer::entryLoaded);
    ui(w)->Button2->click();
    // The file is read away from the UI thread: the tick starts the entry
    // once it is open.
    for (int i = 0; i < 500 && loaded.isEmpty(); ++i) {
        QThread::msleep(10);
        handler(w).Timer1Timer(ui(w)->Timer1);
    }
    ASSERT_EQ(loaded.count(), 1);
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    ASSERT_EQ(ui(w)->ScrollBar2->value(), 1000);

    auto block = [&](int frames) {
        std::vector<float> out(std::size_t(frames) * 2);
        engine.render(out.data(), frames);
        return out;
    };
    const double full = rms(block(4096));
    ui(w)->ScrollBar2->setValue(100);
    block(4096); // the change ramps across the block that follows it
    const double low = rms(block(4096));
    ui(w)->ScrollBar2->setValue(1000);
    block(4096);
    const double back = rms(block(4096));

    EXPECT_GT(full, 0.05);
    // 100 on the 1..1000 scale is about -54 dB: quiet, not silent.
    EXPECT_LT(low, full / 100);
    EXPECT_GT(low, 0.0);
    EXPECT_NEAR(back, full, full * 0.2);

    w.reset();
    app()->setDialogs(nullptr);
}

} // namespace
