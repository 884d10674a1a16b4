#include "audio/OutputPolicy.h"

#include <algorithm>

namespace audio::policy {

Decision decide(const Look &in)
{
    Decision d;
    bool running = in.running;
    bool grown = in.grown;
    Ms unheardEnd = in.unheardEnd;
    bool kept = in.keptForResume;
    int change = in.change;
    if (change & kDrop) {
        // Paused first where it matters: nothing refills the buffer with
        // silence, and what plays after the drop starts as from silence.
        if (!in.playing || in.buffers) {
            d.pause = true;
            running = false;
        }
        d.shortFirst = true;
        grown = false;
        d.flush = true;
        unheardEnd = Ms{0}; // nothing held is heard any more
        kept = false;
        change &= ~kRewrite; // nothing of it is left to render again
    }
    const bool sounding = in.playing || unheardEnd > Ms{0};
    if (running && !sounding && !kept) {
        // What is left is the silence mixed after the last end: a start
        // after it is heard at once.
        d.pause = true;
        d.flush = true;
        running = false;
    }
    if (sounding && !running && in.buffers && !kept && !in.ringsHoldShort && in.waited < kStartWait) {
        d.waitForRings = true;
        d.rewrite = change & kRewrite ? Decision::Rewrite::Later : Decision::Rewrite::None;
        d.next = kStartLook;
        return d;
    }
    // Every start asks for the short buffer first: the server asks for no
    // more at once than a device just started has made (what a pause kept
    // plays all the same).
    if (sounding && !running) {
        d.shortFirst = true;
        grown = false;
    }
    d.run = sounding;
    running = sounding;
    if (change & kRewrite)
        d.rewrite = running ? Decision::Rewrite::Now : Decision::Rewrite::Later;
    if (!in.buffers) {
        grown = false; // nothing to grow: looked at as often as ever (a loss is seen at once)
    } else if (grown && in.playing && in.leastLeft < kShrinkLeft) {
        d.resize = Decision::Buffer::Short;
        grown = false;
    } else if (!grown && in.playing && running && in.leastLeft >= kGrowLeft && in.ringsHoldLong) {
        d.resize = Decision::Buffer::Long;
        grown = true;
    }
    if (!sounding)
        d.next = kIdleLook;
    else if (!grown)
        d.next = kShortLook;
    else if (!in.playing) // draining: look again when the end has been heard
        d.next = std::clamp(unheardEnd + 10ms, kShortLook, kLongLook);
    else
        d.next = kLongLook;
    return d;
}

} // namespace audio::policy
