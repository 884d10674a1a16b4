#pragma once
// What the output thread does with the output at each look, as one pure
// function of what it sees: whether the output runs, what it is asked to
// hold (the sound server's buffer length), whether what it holds is kept,
// dropped or rendered again, and when to look again. Every number of the
// rule is here; the output thread (OutputThread.cpp) gathers a Look, asks
// decide() and carries the Decision out, in the order its fields are listed.
//
// The sound server's buffer is short (200 ms) at every start, so that the
// first sound comes at once; a start from silence waits (250 ms at most,
// looking every 5 ms) until every playing ring holds that much or all it has
// left, as the server takes it at once and a pull cannot wait. It grows to
// 2 s once every playing ring holds that much and every playing device has
// 3.5 s or more left to mix (with the element joined to its end, which the
// mix goes on into at once), so that the server and the player wake about
// once a second, across joins of short entries too; it is short again once
// a playing device has less than 2.5 s left, so that what follows the end
// of what is chained (the next join, the window's next entry) is presented
// and chained in step with what is heard. A drop (a stop, a seek or a close of a
// device the output still holds unheard, a join taken back) pauses the
// output, asks for the short buffer and flushes it, and what plays after it
// starts as from silence. Where only the silence mixed after the last end is
// left, the output is paused and flushed.

#include <chrono>
#include <cstdint>

namespace audio::policy {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

inline constexpr Ms kShortBuffer = 200ms, kLongBuffer = 2000ms;
// Time left to mix under which the long buffer shrinks, and over which it
// may grow again: a margin between them, so that it does not flap.
inline constexpr Ms kShrinkLeft = kLongBuffer + 500ms, kGrowLeft = kLongBuffer + 1500ms;
inline constexpr Ms kShortLook = 100ms; // while the buffer is short (and with an output that keeps none)
inline constexpr Ms kLongLook = 1000ms; // while long (the stall rule's own grain)
inline constexpr Ms kIdleLook = 1000ms; // while nothing sounds: a command wakes the thread at once
inline constexpr Ms kStartLook = 5ms, kStartWait = 250ms;
// A device's ring holds this much ahead of the mixer (and as much again
// behind it, for a rewrite): more than the long buffer takes at once.
inline constexpr Ms kRingAhead = 2700ms;
// How much of what the output holds a rewrite asks to render again: all
// of a long buffer, with room to spare.
inline constexpr Ms kRewriteSpan = 2 * kLongBuffer;

static_assert(kGrowLeft > kShrinkLeft && kShrinkLeft > kLongBuffer, "grow above shrink above the long buffer");
static_assert(kLongBuffer > kShortBuffer && kShortBuffer > kShortLook, "a short look sees a short buffer drain");
static_assert(kRingAhead > kLongBuffer, "a ring fills the long buffer at once");
static_assert(kRewriteSpan >= kLongBuffer, "a rewrite covers all a long buffer holds");
static_assert(kStartWait < kShortBuffer + kShortLook, "a start waits less than a short buffer and a look");

// What the UI thread asks of what the output holds (Core::changes).
inline constexpr int kRewrite = 1; // render it again (a volume, a pause while another plays on)
inline constexpr int kDrop = 2;    // drop it (a stop, a seek, a close of a device still heard)

struct Look {
    bool buffers = false;        // the output keeps a buffer of its own (a sound server)
    bool running = false;        // it runs
    bool grown = false;          // the long buffer is the one asked
    bool playing = false;        // a device plays
    Ms unheardEnd{0};            // of a natural end mixed, what is still to be heard
    bool keptForResume = false;  // the output holds frames of a paused device
    int change = 0;              // kRewrite, kDrop, as the UI thread asked since the last look
    bool ringsHoldShort = false; // every playing ring holds a short buffer's worth, or all it has left
    bool ringsHoldLong = false;  // and a long buffer's worth
    Ms leastLeft = Ms::max();    // the least time a playing device has left to mix, what is joined to it counted in
    Ms waited{0};                // a start from silence has waited this long (0: none waits yet)
};

struct Decision {
    enum class Buffer { Keep, Short, Long };
    enum class Rewrite { None, Now, Later };
    bool pause = false;              // pause the output first: nothing refills it with silence
    bool shortFirst = false;         // ask for the short buffer before it runs again (a drop, a start)
    bool flush = false;              // drop what it holds
    bool waitForRings = false;       // a start from silence waits: nothing below, look again at `next`
    bool run = false;                // run it, else pause it
    Rewrite rewrite = Rewrite::None; // render what it holds again now, or once it runs
    Buffer resize = Buffer::Keep;    // once it runs: grow or shrink the buffer
    Ms next{0};                      // when to look again (as if every buffer asked was taken)
};

Decision decide(const Look &in);

} // namespace audio::policy
