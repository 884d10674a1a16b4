// The output policy's decisions, one look at a time: what each situation of
// the output and the rings leads to.
#include "audio/OutputPolicy.h"

#include "audio/MixRate.h"

#include <gtest/gtest.h>

#include <ostream>

namespace audio::policy {

// Feeds decide() one Look per table row and compares the whole Decision it returns with the
// expected one, so a row also fails on an action it did not ask for. The rows share no state: each
// Look is built afresh, either from playing() with a few fields changed or from named fields over
// the defaults. The two operators below serve EXPECT_EQ, one to compare and one to print a
// mismatch. A separate table at the end checks mixRateFor() alone.
bool operator==(const Decision &a, const Decision &b)
{
    // A field added to Decision has to be added here and to the printer too, or rows that differ
    // only in that field would still pass.
    return a.pause == b.pause && a.shortFirst == b.shortFirst && a.flush == b.flush && a.waitForRings == b.waitForRings
        && a.run == b.run && a.rewrite == b.rewrite && a.resize == b.resize && a.next == b.next;
}

// Kept outside the unnamed namespace, because gtest's templates find this operator by
// argument-dependent lookup in Decision's own namespace.
std::ostream &operator<<(std::ostream &os, const Decision &d)
{
    // The buffer and rewrite choices are cast to int, so a failure shows their numeric values and
    // not their names.
    return os << "{pause " << d.pause << ", short first " << d.shortFirst << ", flush " << d.flush << ", wait "
              << d.waitForRings << ", run " << d.run << ", rewrite " << int(d.rewrite) << ", resize " << int(d.resize)
              << ", next " << d.next.count() << " ms}";
}

namespace {

using B = Decision::Buffer;
using R = Decision::Rewrite;

// A server output, running, with the short buffer, one device playing with
// full rings and far from its end.
Look playing()
{
    // grown is left at its default, which is what makes this the short buffer; rows about the long
    // one set it themselves.
    Look in;
    in.buffers = in.running = in.playing = true;
    in.ringsHoldShort = in.ringsHoldLong = true;
    // Has to stay at or beyond kGrowLeft, or the row expecting the long buffer from an unchanged
    // playing() would fail.
    in.leastLeft = 60s;
    return in;
}

// Fields a row leaves out keep their defaults, in the expected Decision as well as in the Look.
// The two rows with an unheard end fix how the next look is timed: 500 ms left gives 510 ms, a
// margin of 10 ms, while 20 ms would give 30 ms and is raised to kShortLook.
TEST(OutputPolicy, EachLookDecidesTheBufferTheRunAndTheNextLook)
{
    const struct {
        const char *what;
        Look in;
        Decision out;
    } rows[] = {
        {"nothing sounds, paused", {.buffers = true}, {.next = kIdleLook}},
        {"only the silence after the last end is left",
         {.buffers = true, .running = true},
         {.pause = true, .flush = true, .next = kIdleLook}},
        {"paused: what the output holds is kept for the resume",
         {.buffers = true, .running = true, .keptForResume = true},
         {.next = kIdleLook}},
        {"a start from silence waits for the rings",
         [] {
             Look l = playing();
             l.running = false;
             l.ringsHoldShort = l.ringsHoldLong = false;
             return l;
         }(),
         {.waitForRings = true, .next = kStartLook}},
        {"and not past its limit",
         [] {
             // waited equals kStartWait exactly, so the limit counts as reached at equality and
             // the output runs although the rings hold too little.
             Look l = playing();
             l.running = l.ringsHoldShort = l.ringsHoldLong = false;
             l.waited = kStartWait;
             return l;
         }(),
         {.shortFirst = true, .run = true, .next = kShortLook}},
        {"a start with the rings ready runs at once, short first",
         [] {
             // Only the long fill is missing here: a start needs no more than ringsHoldShort.
             Look l = playing();
             l.running = false;
             l.ringsHoldLong = false;
             return l;
         }(),
         {.shortFirst = true, .run = true, .next = kShortLook}},
        {"an output without a buffer never waits nor grows",
         [] {
             // ringsHoldShort is false, yet no wait is expected, because buffers is false as well.
             // The rings could still fill a long buffer and the end is 60 s away, so nothing but
             // the output and its start holds back a resize.
             Look l = playing();
             l.buffers = l.running = l.ringsHoldShort = false;
             return l;
         }(),
         {.shortFirst = true, .run = true, .next = kShortLook}},
        {"full rings far from the end: the long buffer",
         playing(),
         {.run = true, .resize = B::Long, .next = kLongLook}},
        {"not while the rings cannot fill it",
         [] {
             // The next look stays a short one, so the growth can follow soon after the rings have
             // filled.
             Look l = playing();
             l.ringsHoldLong = false;
             return l;
         }(),
         {.run = true, .next = kShortLook}},
        {"nor within the grow margin of an end",
         [] {
             // One millisecond inside the margin, with full rings, so that the nearness of the end
             // is the only thing against growing.
             Look l = playing();
             l.leastLeft = kGrowLeft - 1ms;
             return l;
         }(),
         {.run = true, .next = kShortLook}},
        {"long, between the margins: kept long",
         [] {
             // Exactly kShrinkLeft still keeps the long buffer; the next row, one millisecond
             // less, gives it up. Separate margins for growing and shrinking keep the buffer from
             // switching back and forth around a single value.
             Look l = playing();
             l.grown = true;
             l.leastLeft = kShrinkLeft;
             return l;
         }(),
         {.run = true, .next = kLongLook}},
        {"long, near the end: short again",
         [] {
             Look l = playing();
             l.grown = true;
             l.leastLeft = kShrinkLeft - 1ms;
             return l;
         }(),
         {.run = true, .resize = B::Short, .next = kShortLook}},
        {"long, draining the last end: looks when it is heard",
         {.buffers = true, .running = true, .grown = true, .unheardEnd = 500ms},
         {.run = true, .next = 510ms}},
        {"and no sooner than a short look",
         {.buffers = true, .running = true, .grown = true, .unheardEnd = 20ms},
         {.run = true, .next = kShortLook}},
        {"a drop while playing pauses, flushes and starts as from silence",
         [] {
             // Although grown is set, the short length is expected through shortFirst and not
             // through resize, as for any start.
             Look l = playing();
             l.grown = true;
             l.change = kDrop;
             l.ringsHoldShort = l.ringsHoldLong = false;
             return l;
         }(),
         {.pause = true, .shortFirst = true, .flush = true, .waitForRings = true, .next = kStartLook}},
        {"and runs at once when the rings hold the first pull",
         [] {
             // ringsHoldShort stays true, so pause, flush and run all come in one Decision, with
             // no wait between them.
             Look l = playing();
             l.change = kDrop;
             l.ringsHoldLong = false;
             return l;
         }(),
         {.pause = true, .shortFirst = true, .flush = true, .run = true, .next = kShortLook}},
        {"a drop leaves no end to hear and nothing to render again",
         {.buffers = true, .running = true, .unheardEnd = 800ms, .keptForResume = true, .change = kDrop | kRewrite},
         {.pause = true, .shortFirst = true, .flush = true, .next = kIdleLook}},
        {"a rewrite while running is done now",
         [] {
             // ringsHoldLong is cleared to keep a resize out of the answer, leaving the rewrite as
             // the only change.
             Look l = playing();
             l.change = kRewrite;
             l.ringsHoldLong = false;
             return l;
         }(),
         {.run = true, .rewrite = R::Now, .next = kShortLook}},
        {"and while paused, once it runs",
         {.buffers = true, .running = false, .keptForResume = true, .change = kRewrite},
         {.rewrite = R::Later, .next = kIdleLook}},
        {"and while a start waits, once it runs",
         [] {
             // The same change as in the running row, but the output is not running yet, so the
             // rewrite is put off while the wait goes on.
             Look l = playing();
             l.running = l.ringsHoldShort = l.ringsHoldLong = false;
             l.change = kRewrite;
             return l;
         }(),
         {.waitForRings = true, .rewrite = R::Later, .next = kStartLook}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(decide(row.in), row.out);
    }
}

// The mix's rate for a device's own: the device's, but never below CD rate.
TEST(MixRate, TheDevicesOwnRateButNeverBelowCdRate)
{
    // 44099 and 44100 stand on either side of the limit: the first is raised to 48000, not to
    // 44100, and the second is kept. Zero and negative rates give 0 and are not raised.
    const struct {
        int device, mix;
    } cases[] = {
        {0, 0},         {-1, 0},        {8000, 48000},  {16000, 48000}, {22050, 48000}, {32000, 48000},
        {44099, 48000}, {44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}, {192000, 192000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mixRateFor(c.device), c.mix) << c.device;
}

} // namespace
} // namespace audio::policy
