// The media player component: its device side over a scripted media-control
// service, and its button bar driven with real mouse and key events.
#include "platform/widgets/MediaPlayer.h"
#include "support/ScriptedMci.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using platform::EMCIDeviceError;
using platform::MciMode;
using platform::MediaPlayer;
using testing::ElementsAre;
using testsupport::ScriptedMci;

namespace {

// The tests compare these texts whole with what() of the thrown error, so a change of wording, of
// an accent or of the source encoding shows up as a failure.
const char kNoDevice[] = "Aucun périphérique MCI ouvert";
// Expected for a code that the scripted service has no text for, such as 4242 or a code whose
// entry a test has erased.
const char kUnknown[] = "Code d'erreur inconnu";

// The message of the EMCIDeviceError that f throws, or nothing.
std::optional<std::string> mciError(const std::function<void()> &f)
{
    // Only EMCIDeviceError is caught; another exception passes through and fails the test. An
    // empty optional is unequal to any text, so one EXPECT_EQ against a message checks both that
    // the call threw and what it said.
    try {
        f();
    } catch (const EMCIDeviceError &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Gives a test its own scripted service and a player wired to it, with no device open yet. Clicks
// are observed from two sides: the PostClick signal fills postClicks, while the service's log
// shows which commands reached the device.
class MediaPlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        player = std::make_unique<MediaPlayer>();
        // The service is set before anything is opened, so every command of these tests goes to
        // the script and shows in its log.
        player->device().setMci(&mci);
        // Four buttons of 29 pixels that share their edges take 4 * 28 + 1 = 113 pixels. The click
        // positions and glyph boxes in the button bar tests rest on this size.
        player->resize(113, 24);
        player->device().setVisibleButtons(
            {MediaPlayer::btPlay, MediaPlayer::btPause, MediaPlayer::btNext, MediaPlayer::btPrev});
        QObject::connect(&player->device(), &platform::MediaDevice::PostClick, [this](MediaPlayer::TMPBtnType b) {
            postClicks.push_back(b);
            // A snapshot taken inside the signal: if it already holds the click's command, the
            // command ran before PostClick was emitted.
            actionsAtPostClick = mci.actions();
        });
    }

    // Opens `path` (length `ms`) and clears the log.
    void openFile(const std::string &path = "/m/a.mp3", std::uint32_t ms = 10000)
    {
        // The length is registered before Open, so the service knows it when the element is
        // opened. Clearing the log afterwards drops the open, and the close of a device still held
        // from an earlier round of a loop, so tests see only the commands they cause themselves.
        mci.lengths[path] = ms;
        player->device().setDeviceType(MediaPlayer::dtAutoSelect);
        player->device().setFileName(QString::fromStdString(path));
        player->device().Open();
        mci.clearLog();
    }

    // Looks the device up by the ID held now, so it needs an open device, and a reference taken
    // from it must not be used for the device of a later open.
    ScriptedMci::Device &dev() { return mci.device(player->device().DeviceID()); }

    ScriptedMci mci; // declared first: outlives the player
    std::unique_ptr<MediaPlayer> player;
    std::vector<MediaPlayer::TMPBtnType> postClicks;
    std::vector<std::string> actionsAtPostClick;
};

// ---- Device side ------------------------------------------------------------

TEST_F(MediaPlayerTest, WithoutDeviceEveryCommandRaisesAndNothingReachesTheDevice)
{
    // Wrapping the calls as functions lets one loop check them all; the names only label a
    // failure.
    const std::vector<std::pair<const char *, std::function<void()>>> ops = {
        {"Play", [&] { player->device().Play(); }},           {"Pause", [&] { player->device().Pause(); }},
        {"Stop", [&] { player->device().Stop(); }},           {"Next", [&] { player->device().Next(); }},
        {"Previous", [&] { player->device().Previous(); }},   {"Rewind", [&] { player->device().Rewind(); }},
        {"Length", [&] { (void)player->device().Length(); }},
    };
    for (const auto &[name, op] : ops)
        EXPECT_EQ(mciError(op), kNoDevice) << name;
    // Unlike Length, which raises without a device, Position and DeviceID answer 0. The log stays
    // empty because the check for a device comes before anything is sent.
    EXPECT_EQ(player->device().Position(), 0);
    EXPECT_EQ(player->device().DeviceID(), 0);
    EXPECT_TRUE(mci.log.empty());
}

TEST_F(MediaPlayerTest, OpenAutoSelectGivesTheElementAsUtf8)
{
    // The same text is given once as a narrow string and once as a QString. The log can match the
    // narrow one only if the player turns the name back into the same UTF-8 bytes.
    const std::string path = "/m/سورة الفاتحة 01.mp3";
    mci.lengths[path] = 4321;
    player->device().setFileName(QString::fromUtf8("/m/سورة الفاتحة 01.mp3"));
    player->device().setDeviceType(MediaPlayer::dtAutoSelect);
    player->device().Open();

    EXPECT_THAT(mci.log, ElementsAre("open auto " + path));
    EXPECT_NE(player->device().DeviceID(), 0);
    // The ID the player reports is the service's own, not a number of the player's; dev() relies
    // on that.
    EXPECT_EQ(player->device().DeviceID(), mci.lastOpenedId);
    EXPECT_EQ(player->device().Position(), 0);
    EXPECT_EQ(player->device().Length(), 4321);
    EXPECT_EQ(dev().mode, MciMode::Stopped);
}

TEST_F(MediaPlayerTest, OpenSequencerWithOrWithoutElement)
{
    player->device().setDeviceType(MediaPlayer::dtSequencer);
    // No file name is set yet, so the sequencer is opened alone, as device 1 with length 0. The
    // second Open closes device 1 and gets device 2. The log is not cleared in between, which is
    // why all three actions are expected.
    player->device().Open();
    EXPECT_EQ(player->device().Length(), 0);
    player->device().setFileName("/m/x.mid");
    player->device().Open();
    EXPECT_THAT(mci.actions(), ElementsAre("open seq", "close 1", "open seq /m/x.mid"));
    EXPECT_EQ(player->device().DeviceID(), 2);
}

TEST_F(MediaPlayerTest, OpenClosesTheHeldDeviceFirst)
{
    openFile("/m/a.mp3");
    // Kept before the second Open, which replaces the held ID. The expected order matters: the
    // close of the old device comes before the open of the new one.
    const auto first = player->device().DeviceID();
    player->device().setFileName("/m/b.mp3");
    player->device().Open();
    EXPECT_THAT(mci.actions(), ElementsAre("close " + std::to_string(first), "open auto /m/b.mp3"));
    EXPECT_FALSE(mci.isOpen(first));
    EXPECT_NE(player->device().DeviceID(), first);
}

TEST_F(MediaPlayerTest, FailedOpenRaisesTheDeviceTextAndLeavesNoDevice)
{
    // Without its entry this code stands for an error the device cannot describe, and the player
    // must fall back to its own text.
    mci.errorTexts.erase(platform::MCIERR_NO_AUDIO_OUTPUT);
    const struct {
        platform::MciError code;
        std::string text;
    } cases[] = {
        {platform::MCIERR_FILE_NOT_FOUND, mci.errorTexts.at(platform::MCIERR_FILE_NOT_FOUND)},
        {platform::MCIERR_NO_DEVICE_FOR_TYPE, mci.errorTexts.at(platform::MCIERR_NO_DEVICE_FOR_TYPE)},
        {platform::MCIERR_NO_AUDIO_OUTPUT, kUnknown}, // a code without text
        {4242, kUnknown},
    };
    for (const auto &c : cases) {
        // Each round starts with a good device held, so that the failing Open has something to
        // close. Afterwards the player holds neither device: the ID is 0, Play raises the
        // no-device text and Position is back to 0.
        openFile("/m/good.mp3");
        const auto held = player->device().DeviceID();
        mci.openResults["/m/bad.mp3"] = c.code;
        player->device().setFileName("/m/bad.mp3");
        EXPECT_EQ(mciError([&] { player->device().Open(); }), c.text) << c.code;
        EXPECT_EQ(player->device().DeviceID(), 0) << c.code;
        EXPECT_FALSE(mci.isOpen(held)) << "the old device is closed";
        EXPECT_EQ(mciError([&] { player->device().Play(); }), kNoDevice);
        EXPECT_EQ(player->device().Position(), 0);
    }
}

// Open returns before the element's file is read: Opened says when it has
// been, and an open that failed later (or took too long) raises the
// device's text and leaves no device, as one that failed at once.
// The device ahead is never the held one until taken: taking it closes the
// held device and holds it as Open would, its open's error (at once, or
// later through Opened) raised as Open's; the player's destruction closes it.
TEST_F(MediaPlayerTest, TheDeviceAheadIsHeldOnlyOnceTakenAndFailsAsAnOpen)
{
    mci.chaining = true;
    // The reference belongs to the player, so it must not be used after player.reset() at the end
    // of this test.
    auto &device = player->device();
    openFile("/m/a.mp3");
    const auto a = device.DeviceID();
    device.OpenAhead("/m/b.mp3");
    const auto b = device.AheadID();
    ASSERT_NE(b, 0);
    EXPECT_EQ(device.DeviceID(), a);
    EXPECT_TRUE(device.ChainAhead());
    EXPECT_EQ(mci.chained.at(a), b);
    EXPECT_FALSE(device.AheadStarted());
    // The mode is set directly, without Play. Advancing by the length plus 5 ms (10005 ms) then
    // runs past the end of the first element, which is what starts the chained one.
    mci.device(a).mode = platform::MciMode::Playing;
    mci.advance(mci.device(a).length + 5);
    EXPECT_TRUE(device.AheadStarted());
    // Taking the device ahead swaps three things together: its ID and file name become the held
    // ones, the old device is closed, and nothing is left ahead.
    device.TakeAhead();
    EXPECT_EQ(device.DeviceID(), b);
    EXPECT_FALSE(mci.isOpen(a));
    EXPECT_EQ(device.nativeFileName(), QByteArray("/m/b.mp3"));
    EXPECT_EQ(device.AheadID(), 0);
    EXPECT_FALSE(device.HoldsAhead());

    // An open that fails at once: no device ahead, and taking it fails.
    mci.openResults["/m/bad.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    // HoldsAhead is true although AheadID is 0: the player remembers the failed open so that
    // TakeAhead can raise its error. Until then the held device stays as it is; once taken, the
    // held device is closed and the ID is 0.
    device.OpenAhead("/m/bad.mp3");
    EXPECT_TRUE(device.HoldsAhead());
    EXPECT_EQ(device.AheadID(), 0);
    EXPECT_FALSE(device.ChainAhead());
    EXPECT_EQ(mciError([&] { device.TakeAhead(); }), mci.errorTexts.at(platform::MCIERR_FILE_NOT_FOUND));
    EXPECT_EQ(device.DeviceID(), 0);
    EXPECT_FALSE(mci.isOpen(b));

    // One that fails later: Opened says so, as after Open.
    openFile("/m/a.mp3");
    mci.pendingOpens.insert("/m/late.mp3");
    device.OpenAhead("/m/late.mp3");
    EXPECT_FALSE(device.ChainAhead()) << "still opening";
    // The open fails while the device is still ahead, yet TakeAhead itself does not throw, as an
    // exception here would end the test. The error comes out of the first call to Opened after it,
    // which also gives the device up.
    mci.finishOpen("/m/late.mp3", platform::MCIERR_INVALID_FILE);
    device.TakeAhead();
    EXPECT_EQ(mciError([&] { device.Opened(); }), mci.errorTexts.at(platform::MCIERR_INVALID_FILE));
    EXPECT_EQ(device.DeviceID(), 0);

    // Without a service that joins, nothing is chained.
    mci.chaining = false;
    openFile("/m/a.mp3");
    device.OpenAhead("/m/b.mp3");
    EXPECT_FALSE(device.ChainAhead());
    // The ID is noted first, since the player that could tell it is gone when the service is asked
    // whether the device is closed.
    const auto ahead = device.AheadID();
    player.reset();
    EXPECT_FALSE(mci.isOpen(ahead)) << "closed with the player";
}

TEST_F(MediaPlayerTest, OpenedTellsWhenTheElementIsOpenOrWhyItFailed)
{
    const struct {
        platform::MciError result;
        std::optional<std::string> error;
    } cases[] = {
        {platform::MCI_OK, std::nullopt},
        {platform::MCIERR_INVALID_FILE, mci.errorTexts.at(platform::MCIERR_INVALID_FILE)},
        {platform::MCIERR_OPEN_TIMEOUT, kUnknown}, // a code without text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        // Marked as pending before the open, so Open returns with a device ID while the element is
        // not read yet: Opened says false and Length is 0 until finishOpen gives the result.
        mci.pendingOpens.insert("/m/slow.mp3");
        openFile("/m/slow.mp3", 5000);
        const auto id = player->device().DeviceID();
        ASSERT_NE(id, 0);
        EXPECT_FALSE(player->device().Opened());
        EXPECT_EQ(player->device().Length(), 0);
        mci.finishOpen("/m/slow.mp3", c.result);
        // For a failing result Opened throws before EXPECT_TRUE can look at its value, so the text
        // is what counts. For success the lambda returns normally, mciError gives nullopt, and the
        // inner check has seen true.
        EXPECT_EQ(mciError([&] { EXPECT_TRUE(player->device().Opened()); }), c.error);
        EXPECT_EQ(player->device().DeviceID(), c.error ? 0 : id);
        EXPECT_EQ(mci.isOpen(id), !c.error);
        if (!c.error) {
            EXPECT_EQ(player->device().Length(), 5000);
        }
    }
    player->device().Close();
    // The last case has already left no device, so Close has nothing to do, and asking Opened
    // without a device raises as the commands do.
    EXPECT_EQ(mciError([&] { player->device().Opened(); }), kNoDevice);
}

// The service counts in unsigned milliseconds; the window's signed count
// never turns negative, so a long element is never taken as at its end.
TEST_F(MediaPlayerTest, LengthsAndPositionsBeyondTheSignedRangeAreCapped)
{
    openFile("/m/long.mid", 10);
    // With 0x7FFFFFFF both values fit. With 0x80000000 the length is capped while the position,
    // 0x7FFFFFFF, just fits. With 0xFFFFFFFF both are capped to INT32_MAX.
    for (std::uint32_t ms : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        dev().length = ms;
        dev().position = ms - 1;
        EXPECT_EQ(player->device().Length(), INT32_MAX) << ms;
        EXPECT_EQ(player->device().Position(), ms - 1 > 0x7FFFFFFFu ? INT32_MAX : std::int32_t(ms - 1)) << ms;
    }
}

TEST_F(MediaPlayerTest, CloseFailureIsSilentAndKeepsTheDevice)
{
    openFile();
    const auto id = player->device().DeviceID();
    // An entry in failures makes the named command give that code until the map is cleared. The
    // refused close leaves the ID in place, so the device can still be played and a later Close
    // can try again.
    mci.failures["close"] = platform::MCIERR_INVALID_DEVICE_ID;
    EXPECT_NO_THROW(player->device().Close());
    EXPECT_EQ(player->device().DeviceID(), id);
    EXPECT_NO_THROW(player->device().Play());

    mci.failures.clear();
    player->device().Close();
    EXPECT_EQ(player->device().DeviceID(), 0);
    mci.clearLog();
    player->device().Close(); // nothing held: nothing sent
    EXPECT_TRUE(mci.log.empty());
}

TEST_F(MediaPlayerTest, CommandErrorsOfTheDeviceAreSilent)
{
    openFile();
    // With a device held, a command the device refuses is ignored, unlike a command without any
    // device, which raises. The mode query fails too, so Pause must also cope with not learning
    // the mode.
    for (const char *cmd : {"play", "pause", "resume", "stop", "seekToStart", "seekToEnd", "mode"})
        mci.failures[cmd] = platform::MCIERR_UNSUPPORTED_FUNCTION;
    EXPECT_NO_THROW(player->device().Play());
    EXPECT_NO_THROW(player->device().Pause());
    EXPECT_NO_THROW(player->device().Stop());
    EXPECT_NO_THROW(player->device().Next());
    EXPECT_NO_THROW(player->device().Previous());
    EXPECT_NO_THROW(player->device().Rewind());
}

TEST_F(MediaPlayerTest, PlayRewindsFirstOnlyAtTheEndWithAutoRewind)
{
    const struct {
        bool autoRewind;
        std::uint32_t position;
        MciMode mode;
        bool seeks;
    } cases[] = {
        {true, 10000, MciMode::Stopped, true},                                           // played to its end
        {true, 10000, MciMode::Paused, true},    {true, 10000, MciMode::Playing, false}, // still playing: leave it
        {true, 9999, MciMode::Stopped, false},   {true, 0, MciMode::Stopped, false},
        {false, 10000, MciMode::Stopped, false},
    };
    for (const auto &c : cases) {
        openFile("/m/a.mp3", 10000);
        player->device().setAutoRewind(c.autoRewind);
        // Position and mode are set after openFile, because opening gives a new device that is
        // stopped at 0. At 10000 of 10000 ms a stopped or paused device is rewound first; at 9999
        // it is not, so the end must be reached exactly.
        dev().position = c.position;
        dev().mode = c.mode;
        player->device().Play();
        const std::string id = std::to_string(player->device().DeviceID());
        std::vector<std::string> want;
        if (c.seeks)
            want.push_back("seekToStart " + id);
        want.push_back("play " + id);
        EXPECT_EQ(mci.actions(), want) << c.autoRewind << " " << c.position << " " << int(c.mode);
    }
}

TEST_F(MediaPlayerTest, ReplayAfterTheEndStartsFromTheBeginning)
{
    openFile("/m/a.mp3", 3000);
    player->device().Play();
    // 5000 ms on a 3000 ms element leaves the position at 3000, its end. AutoRewind is not set
    // here, so the test also depends on its being on by default.
    mci.advance(5000);
    ASSERT_EQ(player->device().Position(), player->device().Length());
    player->device().Play();
    EXPECT_EQ(dev().mode, MciMode::Playing);
    EXPECT_EQ(player->device().Position(), 0);
}

TEST_F(MediaPlayerTest, PauseTogglesByModeAndFallsBackToPlay)
{
    openFile();
    const std::string id = std::to_string(player->device().DeviceID());

    player->device().Pause(); // stopped: nothing
    EXPECT_TRUE(mci.actions().empty());

    player->device().Play();
    // Paused at 1500, the position stays there while another 1000 ms pass, and the second Pause
    // goes on from 1500 with a resume rather than a new play.
    mci.advance(1500);
    player->device().Pause();
    EXPECT_EQ(dev().mode, MciMode::Paused);
    mci.advance(1000);
    EXPECT_EQ(player->device().Position(), 1500);
    player->device().Pause();
    EXPECT_EQ(dev().mode, MciMode::Playing);
    EXPECT_EQ(player->device().Position(), 1500);
    EXPECT_THAT(mci.actions(), ElementsAre("play " + id, "pause " + id, "resume " + id));

    // The device is paused before the log is cleared, so the log then shows only the fallback: the
    // refused resume, followed by a play on the same device.
    player->device().Pause();
    mci.clearLog();
    mci.failures["resume"] = platform::MCIERR_UNSUPPORTED_FUNCTION;
    player->device().Pause();
    EXPECT_THAT(mci.actions(), ElementsAre("resume " + id, "play " + id));
    EXPECT_EQ(dev().mode, MciMode::Playing);
}

TEST_F(MediaPlayerTest, NextEndsStoppedAtTheEndAndPreviousAtTheStart)
{
    for (MciMode from : {MciMode::Playing, MciMode::Paused}) {
        openFile("/m/a.mp3", 8000);
        player->device().Play();
        mci.advance(2000);
        if (from == MciMode::Paused)
            player->device().Pause();

        // Next and Previous move within the one element: to its end at 8000 and back to 0. Both
        // must stop the device, whether it was playing or paused.
        player->device().Next();
        EXPECT_EQ(dev().mode, MciMode::Stopped);
        EXPECT_EQ(player->device().Position(), 8000);
        EXPECT_EQ(player->device().Position(), player->device().Length());

        player->device().Previous();
        EXPECT_EQ(dev().mode, MciMode::Stopped);
        EXPECT_EQ(player->device().Position(), 0);

        // Moves to the end first, since Rewind from 0 would prove nothing.
        player->device().Next();
        player->device().Rewind();
        EXPECT_EQ(player->device().Position(), 0);
    }
}

TEST_F(MediaPlayerTest, DestructionClosesTheDeviceSilently)
{
    openFile();
    const auto id = player->device().DeviceID();
    player.reset();
    EXPECT_THAT(mci.log, ElementsAre("close " + std::to_string(id)));

    // This second player has neither the size nor the PostClick connection that SetUp gives; only
    // the service is needed here. Its close fails during destruction, where an exception that
    // escaped a destructor would normally end the program.
    player = std::make_unique<MediaPlayer>();
    player->device().setMci(&mci);
    openFile();
    mci.failures["close"] = platform::MCIERR_INVALID_DEVICE_ID;
    EXPECT_NO_THROW(player.reset());
}

// ---- Button bar -------------------------------------------------------------

QPoint centreOf(int left, int width)
{
    // 12 is the middle of the bar's height of 24. For a 29 pixel button at left 28 this gives x =
    // 28 + 14 = 42.
    return QPoint(left + width / 2, 12);
}

TEST_F(MediaPlayerTest, ButtonsShareEdgesAndSplitTheWidth)
{
    // A device is open because a click runs the button's action, which without one would raise out
    // of the widget's handler.
    openFile();
    using B = MediaPlayer;
    // n buttons of width w cover n * (w - 1) + 1 pixels: 4 * 28 + 1 = 113, 4 * 29 + 1 = 117 of
    // 120, and 3 * 30 + 1 = 91. The expected order is play, pause, next, previous, however the
    // visible set is written.
    const struct {
        int width;
        MediaPlayer::TButtonSet visible;
        std::vector<MediaPlayer::TMPBtnType> order;
        int buttonWidth;
    } cases[] = {
        {113, {B::btPrev, B::btNext, B::btPause, B::btPlay}, {B::btPlay, B::btPause, B::btNext, B::btPrev}, 29},
        {120, {B::btPlay, B::btPause, B::btNext, B::btPrev}, {B::btPlay, B::btPause, B::btNext, B::btPrev}, 30},
        {91, {B::btPrev, B::btPlay, B::btNext}, {B::btPlay, B::btNext, B::btPrev}, 31},
    };
    for (const auto &c : cases) {
        player->resize(c.width, 24);
        player->device().setVisibleButtons(c.visible);
        const int w = c.buttonWidth;
        for (int k = 0; k < int(c.order.size()); ++k) {
            const int left = k * (w - 1); // 0, 28, 56, 84 for 113 px
            // The outer points lie one pixel inside the edges, because an edge column belongs to
            // two neighbours. For the second button at width 29 they are x = 29 and 55; y = 0 and
            // 23 show that the full height reacts.
            for (QPoint at : {QPoint(left + 1, 0), QPoint(left + w - 2, 23), centreOf(left, w)}) {
                postClicks.clear();
                QTest::mouseClick(player.get(), Qt::LeftButton, {}, at);
                EXPECT_THAT(postClicks, ElementsAre(c.order[k]))
                    << "width " << c.width << " button " << k << " at x " << at.x();
            }
        }
        // Past the last button's right edge, nothing.
        const int end = int(c.order.size()) * (w - 1);
        // Only the width of 120 leaves room: the last edge is at 4 * 29 = 116, so x = 117 is
        // clicked. At 113 the edge is 112 and at 91 it is 90, the last column of the bar.
        if (end + 1 < c.width) {
            postClicks.clear();
            QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(end + 1, 12));
            EXPECT_TRUE(postClicks.empty()) << c.width;
        }
    }
}

// Pixels of a rendering of the bar.
enum class Tint { Green, Yellow, Blue, Grey, Other };
Tint tintOf(QRgb p)
{
    // The colours are ranges, so shades of a glyph still count, and the ranges do not overlap.
    // Grey must be exactly 128 in all three channels; black and white fall through to Other.
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    if (g > 100 && r < 60 && b < 60)
        return Tint::Green;
    if (r > 200 && g > 180 && b < 80)
        return Tint::Yellow;
    if (b > 150 && r < 60 && g < 60)
        return Tint::Blue;
    if (r == 128 && g == 128 && b == 128)
        return Tint::Grey;
    return Tint::Other;
}

// Bounding box of the pixels of `tint` inside `area`.
QRect tintBox(const QImage &img, const QRect &area, Tint tint)
{
    // Starts as a null rectangle, which uniting with the first pixel replaces. If no pixel matches
    // it stays empty, and callers test for that. bottom() and right() are the last row and column
    // inside the area, hence <=.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (tintOf(img.pixel(x, y)) == tint)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(MediaPlayerTest, GlyphsAreColouredWhenEnabledGreyWhenDisabledAndCentred)
{
    openFile();
    // In the order the buttons stand: play, pause, next, previous.
    const Tint coloured[] = {Tint::Green, Tint::Yellow, Tint::Blue, Tint::Blue};
    for (bool enabled : {true, false}) {
        player->setEnabled(enabled);
        const QImage img = player->grab().toImage();
        ASSERT_EQ(img.size(), QSize(113, 24));
        for (int k = 0; k < 4; ++k) {
            // The same layout as for the clicks, 29 pixels wide every 28. The glyph's centre may
            // be off by one because QRect::center() works in whole pixels: a height of 24 has its
            // centre at row 11.
            const QRect button(k * 28, 0, 29, 24);
            const QRect box = tintBox(img, button, enabled ? coloured[k] : Tint::Grey);
            ASSERT_FALSE(box.isEmpty()) << "button " << k << " enabled " << enabled;
            EXPECT_LE(box.height(), 16);
            EXPECT_NEAR(box.center().x(), button.center().x(), 1) << k;
            EXPECT_NEAR(box.center().y(), button.center().y(), 1) << k;
            if (!enabled) {
                for (Tint t : {Tint::Green, Tint::Yellow, Tint::Blue})
                    EXPECT_TRUE(tintBox(img, button, t).isEmpty()) << "colour on disabled " << k;
            }
        }
    }
}

TEST_F(MediaPlayerTest, PressedGlyphMovesOnePixelRightAndDown)
{
    openFile();
    const QRect play(0, 0, 29, 24);
    const QRect up = tintBox(player->grab().toImage(), play, Tint::Green);
    // The button is held down while the second picture is taken. The release then runs play, which
    // needs the open device, and the last picture shows the glyph back in its first place.
    QTest::mousePress(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    const QRect down = tintBox(player->grab().toImage(), play, Tint::Green);
    QTest::mouseRelease(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    EXPECT_EQ(down, up.translated(1, 1));
    EXPECT_EQ(tintBox(player->grab().toImage(), play, Tint::Green), up);
}

TEST_F(MediaPlayerTest, ClickRunsTheDefaultActionThenPostClick)
{
    openFile();
    const std::string id = std::to_string(player->device().DeviceID());
    // The cases build on each other and on this start. Next stops at the end, previous goes back
    // to the start, play starts again, and only then does the first click on pause send pause and
    // the second send resume.
    player->device().Play();
    mci.advance(1000);
    mci.clearLog();
    const struct {
        int x;
        MediaPlayer::TMPBtnType button;
        std::string action;
    } cases[] = {
        {57 + 14, MediaPlayer::btNext, "seekToEnd " + id}, {85 + 14, MediaPlayer::btPrev, "seekToStart " + id},
        {14, MediaPlayer::btPlay, "play " + id},           {28 + 14, MediaPlayer::btPause, "pause " + id},
        {28 + 14, MediaPlayer::btPause, "resume " + id},
    };
    for (const auto &c : cases) {
        postClicks.clear();
        mci.clearLog();
        QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(c.x, 12));
        EXPECT_THAT(postClicks, ElementsAre(c.button)) << c.action;
        EXPECT_EQ(actionsAtPostClick, mci.actions()) << "PostClick comes after the action";
        // Contains rather than an exact list, so the action may send other commands beside the one
        // looked for.
        EXPECT_THAT(mci.actions(), testing::Contains(c.action));
    }
}

TEST_F(MediaPlayerTest, PressReleasedElsewhereOrWithAnotherMouseButtonDoesNothing)
{
    openFile();
    QTest::mousePress(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    // x = 42 is on pause. The release there presses neither play, where the button went down, nor
    // pause, where it came up.
    QTest::mouseMove(player.get(), QPoint(42, 12));
    QTest::mouseRelease(player.get(), Qt::LeftButton, {}, QPoint(42, 12));
    QTest::mouseClick(player.get(), Qt::RightButton, {}, QPoint(14, 12));
    EXPECT_TRUE(postClicks.empty());
    EXPECT_TRUE(mci.log.empty());

    // Leaving and coming back before release still presses.
    QTest::mousePress(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    QTest::mouseMove(player.get(), QPoint(42, 12));
    QTest::mouseMove(player.get(), QPoint(10, 12));
    QTest::mouseRelease(player.get(), Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPlay));
}

TEST_F(MediaPlayerTest, DisabledBarAndButtonsOutsideEnabledButtonsIgnoreInput)
{
    openFile();
    player->setEnabled(false);
    // The centres of the four buttons, 28 pixels apart.
    for (int x : {14, 42, 70, 98})
        QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(x, 12));
    QTest::keyClick(player.get(), Qt::Key_Space);
    EXPECT_TRUE(postClicks.empty());
    EXPECT_TRUE(mci.log.empty());

    player->setEnabled(true);
    player->device().setAutoEnable(false);
    player->device().setEnabledButtons({MediaPlayer::btPlay, MediaPlayer::btPause});
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(70, 12)); // next: not enabled
    // The arrows reach a button that is not enabled as well; Space on it then does nothing. The
    // click on play afterwards shows that the enabled buttons still work.
    QTest::keyClick(player.get(), Qt::Key_Right);
    QTest::keyClick(player.get(), Qt::Key_Right); // focus on next
    QTest::keyClick(player.get(), Qt::Key_Space);
    EXPECT_TRUE(postClicks.empty());
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPlay));
}

// The desktop presses the device, not the bar: the bar's Enabled (set by
// the layout, or the window) and the device's are one setting.
TEST_F(MediaPlayerTest, TheBarAndItsDeviceShareEnabledAndTheDevicesPressHonoursIt)
{
    openFile();
    platform::MediaDevice &device = player->device();
    player->setEnabled(false);
    EXPECT_FALSE(device.Enabled());
    // Calls the device directly, with no widget in between, so the refusal must come from the
    // device and not from the bar ignoring its events.
    device.press(MediaPlayer::btPlay);
    EXPECT_TRUE(postClicks.empty());
    EXPECT_TRUE(mci.log.empty());

    device.setEnabled(true);
    EXPECT_TRUE(player->isEnabled());
    device.press(MediaPlayer::btStop); // shown nowhere: not usable
    EXPECT_TRUE(postClicks.empty());
    device.press(MediaPlayer::btPlay);
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPlay));

    device.setEnabled(false);
    EXPECT_FALSE(player->isEnabled());
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(14, 12));
    // The list is not cleared after the press above, so a single entry still means that the click
    // on the disabled bar added nothing.
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPlay));
}

TEST_F(MediaPlayerTest, SpaceAndArrowsWorkOnTheFocusedButton)
{
    openFile();
    EXPECT_EQ(player->focusPolicy(), Qt::StrongFocus);
    // Clears the record first and returns a copy, so the result shows what this one Space pressed
    // and nothing from earlier.
    const auto pressSpace = [&] {
        postClicks.clear();
        QTest::keyClick(player.get(), Qt::Key_Space);
        return postClicks;
    };
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btPlay)) << "play has the focus at first";

    QTest::keyClick(player.get(), Qt::Key_Left); // already leftmost
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btPlay));
    QTest::keyClick(player.get(), Qt::Key_Right);
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btPause));
    // From pause, two steps reach previous at the right end; the other three must not wrap round
    // to play.
    for (int i = 0; i < 5; ++i) // stops at the rightmost
        QTest::keyClick(player.get(), Qt::Key_Right);
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btPrev));
    QTest::keyClick(player.get(), Qt::Key_Left);
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btNext));

    // A mouse press moves the focus to the pressed button.
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(28 + 14, 12));
    EXPECT_THAT(pressSpace(), ElementsAre(MediaPlayer::btPause));

    // The press happens on release; a held (repeating) key presses once.
    postClicks.clear();
    QTest::keyPress(player.get(), Qt::Key_Space);
    EXPECT_TRUE(postClicks.empty());
    // The last argument marks the event as an auto-repeat. Neither the first key press nor the
    // repeat may act, so the single release gives exactly one PostClick.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(player.get(), &repeat);
    QTest::keyRelease(player.get(), Qt::Key_Space);
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPause));
}

TEST_F(MediaPlayerTest, FailingActionSkipsPostClickAndPropagates)
{
    mci.openResults["/m/gone.mp3"] = platform::MCIERR_FILE_NOT_FOUND;
    player->device().setFileName("/m/gone.mp3");
    // The failed open leaves no device, so each press below raises the no-device text.
    EXPECT_THROW(player->device().Open(), EMCIDeviceError);

    // The releases that press are handed to the widget itself rather than
    // through QApplication::notify: Qt's own dispatch frames are built
    // without exception cleanup and would leak under the leak checker. The
    // product catches in its notify(); what matters here is that the error
    // leaves the widget's handler.
    QObject *target = player.get();
    const QPoint prev(85 + 14, 12);
    QTest::mousePress(player.get(), Qt::LeftButton, {}, prev);
    QMouseEvent release(QEvent::MouseButtonRelease, prev, player->mapToGlobal(prev), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Called through QObject, where event() is public; in QWidget it is protected.
    EXPECT_EQ(mciError([&] { target->event(&release); }), kNoDevice);

    // The mouse press above has put the focus on previous, so Space presses that button, and its
    // release raises in the same way.
    QTest::keyPress(player.get(), Qt::Key_Space);
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(mciError([&] { target->event(&spaceUp); }), kNoDevice);
    EXPECT_EQ(mciError([&] { player->device().Click(MediaPlayer::btPause); }), kNoDevice);
    EXPECT_TRUE(postClicks.empty());

    // The bar is not left half-pressed: once a device is there it works.
    openFile();
    // Two entries are expected: one from the click, and one from Space on the same button, which
    // still has the focus.
    QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(85 + 14, 12));
    QTest::keyClick(player.get(), Qt::Key_Space);
    EXPECT_THAT(postClicks, ElementsAre(MediaPlayer::btPrev, MediaPlayer::btPrev));
}

} // namespace
