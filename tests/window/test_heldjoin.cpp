// The window on the real engine over an output that holds sound, as a sound
// server does: in an entry's last moments the output holds its end and the
// start of the entry joined after it. Every command of the desktop and of
// the bar, and the removal of the entry due next, given then acts on the
// entry heard; what the listener hears after it is read through the engine.
#include "Commands.h"
#include "WindowFixture.h"

#include "app/DesktopControl.h"
#include "app/desktop/Termination.h"
#include "audio/HeldOutput.h"
#include "playback/Sequencer.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

namespace windowtest {
namespace {

using audiotest::HeldEngine;
using audiotest::HeldOutput;
using audiotest::kBlock;
using audiotest::kRate;
using desktop::PlaybackStatus;
using platform::MciMode;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t ms(std::int64_t frames)
{
    return frames * 1000 / kRate;
}

// What a device sounds as the engine tells it.
struct Sound {
    std::uint16_t id = 0;
    MciMode mode = MciMode::NotReady;
    std::uint32_t position = 0, length = 0;
};

std::string describe(const std::vector<Sound> &sounds)
{
    static const char *const modeNames[] = {"not ready", "stopped", "playing", "paused", "seeking", "open"};
    std::ostringstream out;
    for (const Sound &s : sounds)
        out << " #" << s.id << " " << modeNames[int(s.mode)] << " at " << s.position << "/" << s.length;
    return out.str();
}

class HeldJoinTest : public ::testing::Test {
protected:
    desktop::ExitRequest exitRequest{[] { return true; }};
    RecordingDialogs dialogs;
    std::unique_ptr<HeldEngine> h;
    std::unique_ptr<TFormReadAudio> w;
    std::unique_ptr<DesktopControl> control;
    int ticks = 0;
    Clock::time_point served; // when the server last played what it holds

    static constexpr std::int64_t kLatency = kRate / 4; // what the server keeps at least, running
    // At the step: how far the entry heard has been heard, and how much of
    // the entry joined after it has been mixed.
    static constexpr std::int64_t kHeardOfA = kRate * 15 / 100;
    static constexpr int kBlocksOfB = 7;

    void SetUp() override
    {
        app()->setDialogs(&dialogs);
        app()->setIdleHintTracking(false);
    }
    void TearDown() override
    {
        drop();
        app()->setDialogs(nullptr);
    }
    void drop()
    {
        control.reset();
        w.reset();
        h.reset();
    }
    void setUpWindow()
    {
        drop();
        h = std::make_unique<HeldEngine>();
        w = std::make_unique<TFormReadAudio>(Services{h->engine, h->engine, dialogs});
        settleFiles();
        dialogs.boxes.clear(); // the default folder is not beside the test program
        control = std::make_unique<DesktopControl>(*w, exitRequest);
        ticks = 0;
        QObject::connect(ui(w)->Timer1, &QTimer::timeout, [this] { ++ticks; });
    }
    platform::MediaDevice &device() { return ui(w)->MediaPlayer1->device(); }
    HeldOutput &out() { return h->out(); }
    QString title() const { return app()->Title(); }

    Sound sound(std::uint16_t id)
    {
        Sound s{id};
        if (h->engine.mode(id, s.mode) != platform::MCI_OK)
            return {};
        h->engine.position(id, s.position);
        h->engine.length(id, s.length);
        return s;
    }
    // Every device open in the engine.
    std::vector<Sound> sounds()
    {
        std::vector<Sound> all;
        for (std::uint16_t id = 1; id <= 64; ++id)
            if (const Sound s = sound(id); s.id != 0)
                all.push_back(s);
        return all;
    }
    static int playing(const std::vector<Sound> &all)
    {
        return int(std::count_if(all.begin(), all.end(), [](const Sound &s) { return s.mode == MciMode::Playing; }));
    }

    // The sound server: while the output runs, what it holds plays away in
    // real time, and it takes a block whenever it holds less than its
    // latency. A rewrite asked is done at once over all it holds.
    void serve()
    {
        const auto now = Clock::now();
        const std::int64_t played = std::chrono::duration_cast<std::chrono::nanoseconds>(now - served).count() * kRate
            / 1000000000;
        served = now;
        HeldOutput &o = out();
        if (!o.running)
            return;
        rewriteAsked();
        std::int64_t held = o.held.load();
        while (!o.held.compare_exchange_weak(held, std::max<std::int64_t>(held - played, 0))) {}
        // Counted as held before it is taken: what the engine tells as
        // heard may lag what is, never lead it.
        while (o.running && o.held < kLatency) {
            o.held += kBlock;
            o.take(kBlock);
        }
    }
    void rewriteAsked()
    {
        if (out().running && out().asked.exchange(0) > 0)
            out().rewriteNow(int(out().held.load())); // as many frames held, rendered again
    }
    // Lets `n` ticks of the window pass; the server takes nothing more
    // meanwhile, and does a rewrite asked.
    bool waitTicks(int n)
    {
        const int until = ticks + n;
        return QTest::qWaitFor(
            [&] {
                rewriteAsked();
                return ticks >= until;
            },
            5000);
    }

    // The list a, b, c started; a plays, b is open ahead and joined to a's
    // end; the output has taken a's last frame and kBlocksOfB blocks of b,
    // and holds all of it but a's first kHeardOfA frames.
    void reachTheJoin(std::uint16_t &a, std::uint16_t &b)
    {
        const QString fixtures = QStringLiteral(ONDRIVEL_FIXTURES_DIR);
        for (const char *name : {"/tone_cbr.mp3", "/tone_vbr.mp3", "/tone_22k.mp3"}) {
            ASSERT_TRUE(QFileInfo::exists(fixtures + name));
            w->playList().append({QFile::encodeName(fixtures + name)});
        }
        ui(w)->Button2->click();
        ASSERT_EQ(title(), QStringLiteral("(1/3) TONE_CBR.MP3"));
        a = device().DeviceID();
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->output.load() && out().running; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return device().AheadID() != 0 && h->engine.openResult(device().AheadID()) == platform::MCI_OK; },
            5000));
        b = device().AheadID();
        ASSERT_TRUE(waitTicks(2)) << "the tick joins b to a";

        std::int64_t pulled = 0;
        const auto take = [&] {
            pulled += kBlock;
            out().held = std::max<std::int64_t>(pulled - kHeardOfA, 0);
            out().take(kBlock);
        };
        for (int i = 0; i < 40 && sound(b).mode != MciMode::Playing; ++i)
            take();
        ASSERT_EQ(sound(b).mode, MciMode::Playing) << "b joined at a's end";
        for (int i = 0; i < kBlocksOfB; ++i)
            take();

        ASSERT_TRUE(waitTicks(2));
        const Sound heard = sound(a), joined = sound(b);
        ASSERT_EQ(heard.mode, MciMode::Playing) << "a's end is not heard yet";
        ASSERT_GT(heard.position, 0u);
        ASSERT_LT(heard.position + 300, heard.length);
        ASSERT_EQ(joined.mode, MciMode::Playing);
        ASSERT_EQ(joined.position, 0u);
        ASSERT_GT(joined.length, ms(kBlocksOfB * kBlock) + 200) << "b's own end is not mixed";
        ASSERT_EQ(title(), QStringLiteral("(1/3) TONE_CBR.MP3")) << "b is not presented before it is heard";
        ASSERT_EQ(control->status(), PlaybackStatus::Playing);
    }

    void send(Command command) { windowtest::send(*w, *control, command); }
};

constexpr PlaybackStatus Playing = PlaybackStatus::Playing, Paused = PlaybackStatus::Paused,
                         Stopped = PlaybackStatus::Stopped;
const char *const A = "(1/3) TONE_CBR.MP3", *const B = "(2/3) TONE_VBR.MP3", *const Cc = "(3/3) TONE_22K.MP3",
                  *const C2 = "(2/2) TONE_22K.MP3";

// At the step "a's end mixed, not heard, b's join started". Once the
// commands are given, the window settles (two ticks, nothing more taken
// by the output): it shows the entry the command meant, heard from its
// first frame or where it was, in the mode the list means, and nothing
// sounds while it is paused or stopped. A play (where the list does not
// play) then lets the output take on in real time: that entry is heard,
// then the one after it, never two at once, each from its first frame.
TEST_F(HeldJoinTest, EveryCommandInAnEntrysLastMomentsActsOnTheEntryHeard)
{
    using C = Command;
    const struct {
        std::vector<Command> commands; // given in one go
        PlaybackStatus status;         // once the window has settled
        const char *title;             // the entry it shows then
        bool fromStart;                // that entry stands at its first frame
        const char *after;             // the entry heard after that one
    } rows[] = {
        // Next takes b, from its first frame; Previous (a played less than
        // 3 s) the entry before a, the last one.
        {{C::Next}, Playing, B, true, Cc},
        {{C::Previous}, Playing, Cc, true, A},
        // a's own commands act on a: paused or stopped, nothing sounds;
        // a play goes on where a was (from its start after a stop), and b
        // joins at a's end again.
        {{C::Pause}, Paused, A, false, B},
        {{C::Play}, Playing, A, false, B},
        {{C::PlayPause}, Paused, A, false, B},
        {{C::Stop}, Stopped, A, true, B},
        {{C::BarPause}, Paused, A, false, B},
        // The bar's next moves a to its end: the tick takes b. Its prev
        // reads a again, alone.
        {{C::BarNext}, Playing, B, true, Cc},
        {{C::BarPrev}, Playing, A, true, B},
        // Two commands in a row.
        {{C::Pause, C::Next}, Paused, B, true, Cc},
        {{C::Pause, C::Previous}, Paused, Cc, true, A},
        {{C::Pause, C::BarNext}, Playing, B, true, Cc},
        {{C::Pause, C::BarPrev}, Playing, A, true, B},
        {{C::Pause, C::BarPause}, Playing, A, false, B},
        {{C::Stop, C::Play}, Playing, A, true, B},
        {{C::Stop, C::Next}, Stopped, B, true, Cc},
        // b removed: a ends at its own last frame and c follows, also
        // when the removal is undone (c stays due).
        {{C::RemoveDue}, Playing, A, false, C2},
        {{C::Pause, C::RemoveDue}, Paused, A, false, C2},
        {{C::RemoveDue, C::Undo}, Playing, A, false, Cc},
    };
    for (const auto &row : rows) {
        std::string what;
        for (Command c : row.commands)
            what += std::string(what.empty() ? "" : ", ") + commandName(c);
        SCOPED_TRACE(what);
        setUpWindow();
        std::uint16_t a = 0, b = 0;
        reachTheJoin(a, b);
        if (HasFatalFailure())
            return;
        SCOPED_TRACE("a #" + std::to_string(a) + ", b #" + std::to_string(b));
        const bool removes = std::find(row.commands.begin(), row.commands.end(), C::RemoveDue) != row.commands.end();
        const int flushes = out().flushes;

        // Where each device was last seen at 0: the first position told
        // after it is no further than the time since (and a look of the
        // output thread).
        std::map<std::uint16_t, Clock::time_point> atZero;
        const auto sent = Clock::now();
        for (const Sound &s : sounds())
            if (s.position == 0)
                atZero[s.id] = sent;
        for (Command c : row.commands)
            send(c);
        for (std::uint16_t id = 1; id <= 64; ++id)
            if (sound(id).id == 0)
                atZero.emplace(id, sent); // opened after the command

        ASSERT_TRUE(waitTicks(2));
        const std::vector<Sound> settled = sounds();
        const Sound shown = sound(device().DeviceID());
        EXPECT_EQ(title().toStdString(), row.title) << describe(settled);
        EXPECT_EQ(control->status(), row.status);
        EXPECT_EQ(shown.mode, modeFor(row.status)) << describe(settled);
        if (row.fromStart) {
            EXPECT_EQ(shown.position, 0u) << "at its first frame";
        } else {
            EXPECT_GT(shown.position, 0u) << "where it was";
        }
        if (row.status != Playing) {
            EXPECT_EQ(playing(settled), 0) << "nothing sounds" << describe(settled);
        } else if (row.fromStart) {
            EXPECT_EQ(playing(settled), 1) << "it alone plays" << describe(settled);
        }
        if (removes) {
            EXPECT_EQ(out().flushes, flushes) << "the end of the entry heard is kept";
            EXPECT_EQ(sound(b).id, 0) << "b is closed";
        }

        if (row.status != Playing)
            control->play();
        ASSERT_EQ(control->status(), Playing);
        std::vector<std::string> titles{title().toStdString()};
        bool twoAtOnce = false, unshown = false;
        served = Clock::now();
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            serve();
            QTest::qWait(10);
            if (titles.back() != title().toStdString())
                titles.push_back(title().toStdString());
            const auto now = Clock::now();
            const std::vector<Sound> all = sounds();
            const std::uint16_t shownId = device().DeviceID();
            int heard = 0;
            for (const Sound &s : all) {
                if (s.position == 0) {
                    atZero[s.id] = now;
                    continue;
                }
                if (const auto zero = atZero.find(s.id); zero != atZero.end()) {
                    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - zero->second);
                    EXPECT_LE(s.position, since.count() + 250)
                        << "#" << s.id << " first told " << s.position << " ms in, " << since.count()
                        << " ms after it stood at its first frame";
                    atZero.erase(zero);
                }
                // Sounding: playing, and moving (a device whose end has
                // been heard may be told playing at its length until the
                // mixer's next pass stops it there).
                const bool moving = s.mode == MciMode::Playing && s.position < s.length;
                if (moving && s.position > 50)
                    ++heard;
                if (!unshown && moving && s.id != shownId && s.position > 400) {
                    unshown = true;
                    ADD_FAILURE() << "heard for 400 ms and not shown:" << describe(all) << ", shown #" << shownId;
                }
            }
            if (!twoAtOnce && heard > 1) {
                twoAtOnce = true;
                ADD_FAILURE() << "two at once:" << describe(all);
            }
            const Sound s = sound(shownId);
            if (title().toStdString() == row.after && s.mode == MciMode::Playing && s.position >= 150)
                break;
            if (now > deadline) {
                ADD_FAILURE() << "not heard: " << row.after << ";" << describe(all);
                break;
            }
        }
        EXPECT_EQ(titles, (std::vector<std::string>{row.title, row.after}));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

} // namespace
} // namespace windowtest
