#include "audio/PulseOutput.h"

#include "audio/MixRate.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace audio {

namespace {

constexpr const char *kAppName = "Ondrivel";
constexpr const char *kAppId = "io.github.ondrivel.Ondrivel";
constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// What a rewrite leaves alone in front of the server's read index: the
// read index moves on while the request to rewrite is on its way.
constexpr pa_usec_t kRewriteMargin = 20 * PA_USEC_PER_MSEC;
// Between the parts of a request larger than the buffer's length: a
// buffer's worth each time, faster than the server plays it.
constexpr pa_usec_t kTopUpAfter = 25 * PA_USEC_PER_MSEC;

// One connection to the sound server: libpulse's mainloop thread and a
// context on it. Every call but the constructor's is made with the
// mainloop's lock held (Lock), as libpulse asks of its threaded mainloop.
class Link {
public:
    struct Lock {
        explicit Lock(pa_threaded_mainloop *loop)
            : loop_(loop)
        {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        pa_threaded_mainloop *loop_;
    };

    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Stops the mainloop's thread: no callback of this link runs after it.
    ~Link()
    {
        if (!loop_)
            return;
        {
            Lock lock(loop_);
            disconnect();
        }
        pa_threaded_mainloop_stop(loop_); // joins the thread
        pa_threaded_mainloop_free(loop_);
    }

    // Lock held. Ends the connection: every operation still waiting for an
    // answer is cancelled (its callback never runs), every stream ends. No
    // answer is waited for, so a hung server cannot hold the caller.
    void disconnect()
    {
        disarm();
        if (!context_)
            return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_threaded_mainloop *loop() const { return loop_; }
    pa_context *context() const { return context_; }
    bool timedOut() const { return timedOut_; }
    // Context failed or ended since it was ready: the server has gone.
    bool gone() const { return gone_.load(std::memory_order_acquire); }
    void markGone() { gone_.store(true, std::memory_order_release); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Starts the thread and connects, giving up at `deadline` (the open's
    // whole limit, also for what the caller waits for afterwards). Returns
    // with the lock held on success, as `lock` holds it.
    PulseOpenFailure connect(const PulseOptions &options, std::optional<Lock> &lock)
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return PulseOpenFailure::NoServer;
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kAppName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kAppId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kAppId);
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kAppName, props);
        pa_proplist_free(props);
        if (!context_)
            return PulseOpenFailure::NoServer;
        pa_context_set_state_callback(context_, &Link::contextState, this);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return PulseOpenFailure::NoServer;
        lock.emplace(loop_);
        const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(options.openLimit);
        timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(limit.count()), &Link::expired, this);
        // Never spawn a server: where none runs, the fallback output is
        // the one to use, and a server started by a player would outlive it.
        const char *server = options.server.empty() ? nullptr : options.server.c_str();
        if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return PulseOpenFailure::NoServer;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return PulseOpenFailure::None;
            // A server that refuses us (another user's, a cookie that does
            // not match) is as good as none: SDL's output, which connects
            // the same way, fails there too before it could crash, and
            // goes on to ALSA.
            if (!PA_CONTEXT_IS_GOOD(state))
                return reached_ && pa_context_errno(context_) != PA_ERR_ACCESS ? PulseOpenFailure::NoDevice
                                                                               : PulseOpenFailure::NoServer;
            if (timedOut_)
                return reached_ ? PulseOpenFailure::TimedOut : PulseOpenFailure::NoServer;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Waits (lock held) for `done` or the deadline; false on the deadline
    // or when the server went.
    template <class Done> bool waitFor(Done done)
    {
        while (!done()) {
            if (timedOut_ || gone())
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }

    // The operation's answer within the deadline; the operation is given up
    // (its callback no longer runs) when none comes.
    bool await(pa_operation *op)
    {
        if (!op)
            return false;
        const bool done = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // The default sink's rate (lock held); 0 when there is no default sink.
    int defaultSinkRate()
    {
        struct Query {
            Link *link;
            std::string sink;
            int rate = 0;
        } query{this, {}, 0};
        auto serverInfo = [](pa_context *, const pa_server_info *info, void *data) {
            auto *q = static_cast<Query *>(data);
            // No sink at all: some servers give no name, others an empty one.
            if (info && info->default_sink_name)
                q->sink = info->default_sink_name;
            q->link->signal();
        };
        if (!await(pa_context_get_server_info(context_, serverInfo, &query)) || query.sink.empty())
            return 0;
        auto sinkInfo = [](pa_context *, const pa_sink_info *info, int eol, void *data) {
            auto *q = static_cast<Query *>(data);
            if (eol == 0 && info)
                q->rate = int(info->sample_spec.rate);
            q->link->signal();
        };
        if (!await(pa_context_get_sink_info_by_name(context_, query.sink.c_str(), sinkInfo, &query)))
            return 0;
        return query.rate;
    }

    // Ends the open's time limit (lock held).
    void disarm()
    {
        if (timer_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
            timer_ = nullptr;
        }
    }

private:
    static void contextState(pa_context *context, void *self)
    {
        auto *link = static_cast<Link *>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        // Past the socket's connect: a server is there and answers.
        if (state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY)
            link->reached_ = true;
        if (!PA_CONTEXT_IS_GOOD(state))
            link->markGone();
        link->signal();
    }
    static void expired(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        auto *link = static_cast<Link *>(self);
        link->timedOut_ = true;
        link->signal();
    }

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_time_event *timer_ = nullptr;
    bool timedOut_ = false;
    bool reached_ = false;
    std::atomic<bool> gone_{false};
};

class PulseOutput final : public AudioOutput {
public:
    PulseOutput(Pull pull, void *user)
        : pull_(pull)
        , user_(user)
    {
    }

    ~PulseOutput() override
    {
        // One hold of the lock from the stream's end to the connection's:
        // no operation's callback can run in between and find us half gone.
        if (link_.loop()) {
            Link::Lock lock(link_.loop());
            drop();
            link_.disconnect();
        }
        // ~Link stops the mainloop's thread: no pull after this returns.
    }

    PulseOpenFailure open(int rate, const PulseOptions &options)
    {
        std::optional<Link::Lock> lock;
        const PulseOpenFailure connected = link_.connect(options, lock);
        if (connected != PulseOpenFailure::None)
            return connected;
        if (rate <= 0) {
            rate = mixRateFor(link_.defaultSinkRate());
            if (rate <= 0)
                return link_.timedOut() ? PulseOpenFailure::TimedOut : PulseOpenFailure::NoDevice;
        }
        rate_ = rate;

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = std::uint32_t(rate);
        spec.channels = kChannels;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kAppId);
        stream_ = pa_stream_new_with_proplist(link_.context(), "Playback", &spec, &map, props);
        pa_proplist_free(props);
        if (!stream_)
            return PulseOpenFailure::NoDevice;
        pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::writable, this);
        pa_stream_set_suspended_callback(stream_, &PulseOutput::suspendedNow, this);
        pa_stream_set_moved_callback(stream_, &PulseOutput::suspendedNow, this);

        prebuf_ = options.refill;
        const pa_buffer_attr attr = bufferAttr(spec, options.buffer, options.refill, prebuf_);
        fillLimit_ = attr.tlength;
        refillBytes_ = attr.minreq;
        // Corked at first, as every output starts; the server's timing
        // reports (less often as the stream ages) keep latency() current.
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return PulseOpenFailure::NoDevice;
        const bool ready = link_.waitFor([this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!ready)
            return link_.timedOut() ? PulseOpenFailure::TimedOut : PulseOpenFailure::NoDevice;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return PulseOpenFailure::NoDevice; // no sink takes it, or it went
        suspendedNow(stream_, this);
        link_.disarm();
        return PulseOpenFailure::None;
    }

    void setRunning(bool running) override
    {
        Link::Lock lock(link_.loop());
        if (!usable())
            return;
        running_ = running;
        // The room the server asked for while corked is filled once the
        // uncork is done, on the mainloop's thread: the mix is only ever
        // pulled there. Until then the server plays what it still holds,
        // or waits for its start threshold after a flush.
        forget(pa_stream_cork(stream_, running ? 0 : 1, running ? &PulseOutput::uncorked : nullptr, this));
    }

    bool buffers() const override { return true; }
    bool lost() override { return link_.gone() || streamGone_.load(std::memory_order_acquire); }
    bool suspended() const override { return suspended_.load(std::memory_order_acquire); }
    int rate() const override { return rate_; }

    void flush() override
    {
        Link::Lock lock(link_.loop());
        // Nothing written since the stream began or was last flushed:
        // nothing to drop, and a flush would cost the start of what comes.
        if (!usable() || !written_)
            return;
        written_ = false;
        if (running_) {
            forget(pa_stream_flush(stream_, nullptr, nullptr));
            return;
        }
        // The server's flush of a corked stream leaves its sink's timeline
        // ahead by what the sink had taken of the stream, and that much of
        // what plays next is skipped (the start of the entry after a stop or
        // a seek). It is flushed running instead, and corked again at once,
        // the three sent together; nothing is written meanwhile (running_
        // stays false).
        forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
        forget(pa_stream_flush(stream_, nullptr, nullptr));
        forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    std::chrono::microseconds latency() override
    {
        Link::Lock lock(link_.loop());
        pa_usec_t usec = 0;
        int negative = 0;
        if (!usable() || pa_stream_get_latency(stream_, &usec, &negative) < 0 || negative)
            return {};
        return std::chrono::microseconds(usec);
    }

    std::int64_t bufferedFrames() override
    {
        const std::chrono::microseconds delay = latency();
        return std::int64_t(delay.count()) * rate_ / 1000000;
    }

    bool setBufferLength(std::chrono::milliseconds length) override
    {
        Link::Lock lock(link_.loop());
        if (!usable() || length <= std::chrono::milliseconds::zero())
            return false;
        // Refilled in quarters: the server then runs its device about half
        // the buffer ahead (less refill, less of that), and a start after an
        // underrun or a flush still waits for no more than the first
        // refill's worth.
        const pa_buffer_attr attr = bufferAttr(*pa_stream_get_sample_spec(stream_), length, length / 4, prebuf_);
        if (attr.tlength == fillLimit_ && attr.minreq == refillBytes_)
            return true; // as asked already: the server is not asked again
        forget(pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr));
        fillLimit_ = attr.tlength;
        refillBytes_ = attr.minreq;
        return true;
    }

    bool rewrite(int frames, Rewound rewound) override
    {
        Link::Lock lock(link_.loop());
        if (!usable() || frames <= 0 || !rewound)
            return false;
        // Asks for fresh timing first: what may be replaced is what lies
        // between the server's read index and its write index right now.
        rewriteFrames_ = frames;
        rewound_ = rewound;
        forget(pa_stream_update_timing_info(stream_, &PulseOutput::rewriteNow, this));
        return true;
    }

private:
    static pa_usec_t toUsec(std::chrono::milliseconds ms) { return pa_usec_t(ms.count()) * PA_USEC_PER_MSEC; }

    static pa_buffer_attr bufferAttr(const pa_sample_spec &spec, std::chrono::milliseconds buffer,
                                     std::chrono::milliseconds refill, std::chrono::milliseconds prebuf)
    {
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(toUsec(buffer), &spec));
        attr.minreq = std::uint32_t(pa_usec_to_bytes(toUsec(refill), &spec));
        // Playing resumes after an underrun (or a flush) once this much is
        // back: the first refill's worth at open, not the whole buffer.
        attr.prebuf = std::min(attr.minreq, std::uint32_t(pa_usec_to_bytes(toUsec(prebuf), &spec)));
        attr.fragsize = std::uint32_t(-1);
        return attr;
    }
    static void forget(pa_operation *op)
    {
        if (op)
            pa_operation_unref(op);
    }

    bool usable() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

    // Lock held. Disconnects the stream; no callback of it runs after this.
    void drop()
    {
        running_ = false;
        if (topUp_) {
            pa_threaded_mainloop_get_api(link_.loop())->time_free(topUp_);
            topUp_ = nullptr;
        }
        if (!stream_)
            return;
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY)
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Lock held, mainloop thread or a caller of ours. Pulls `bytes` of the
    // mix straight into the server's memory blocks; the first block lands
    // `offset` bytes from the write index (negative: over what was sent).
    void fill(std::size_t bytes, std::int64_t offset)
    {
        while (bytes >= kFrameBytes) {
            void *data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data)
                return;
            size -= size % kFrameBytes;
            if (size == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            pull_(user_, static_cast<float *>(data), int(size / kFrameBytes));
            if (pa_stream_write(stream_, data, size, nullptr, offset, PA_SEEK_RELATIVE) < 0)
                return;
            written_ = true;
            offset = 0;
            bytes -= size;
        }
    }

    // What the server asks for, but no more at once than the buffer's
    // length as it now stands: what it asked for under a longer one (while
    // corked, after a flush, or a request that crossed a shortening on its
    // way) comes a buffer's worth at a time, so a device just started is
    // never asked for seconds it has not made yet.
    std::size_t fillable() const { return std::min(pa_stream_writable_size(stream_), std::size_t(fillLimit_)); }

    // Lock held, running. Fills what the server asked for, and what is left
    // of it soon after: the server counts every byte it asked for as on
    // its way and asks for no more until they come, so a request left
    // half-filled would let its buffer run dry and keep it waiting for good.
    void fillAsked()
    {
        const std::size_t asked = pa_stream_writable_size(stream_);
        fill(fillable(), 0);
        const std::size_t left = pa_stream_writable_size(stream_);
        if (topUp_ || left == 0 || left >= asked) // nothing left, or nothing could be written
            return;
        topUp_ = pa_context_rttime_new(link_.context(), pa_rtclock_now() + kTopUpAfter, &PulseOutput::toppedUp, this);
    }

    static void toppedUp(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        api->time_free(event);
        out->topUp_ = nullptr;
        // Corked, the uncork fills what is left.
        if (out->running_ && out->usable())
            out->fillAsked();
    }

    static void writable(pa_stream *, std::size_t, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        // Corked, nothing is pulled: the uncork fills what was asked.
        if (out->running_)
            out->fillAsked();
    }

    static void uncorked(pa_stream *stream, int, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        if (out->running_ && out->stream_ == stream && out->usable())
            out->fillAsked();
    }

    static void streamState(pa_stream *stream, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            out->streamGone_.store(true, std::memory_order_release);
        out->link_.signal();
    }

    // The sink under the stream was suspended or resumed, or the stream
    // moved to another (which may be either).
    static void suspendedNow(pa_stream *stream, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        out->suspended_.store(pa_stream_is_suspended(stream) == 1, std::memory_order_release);
    }

    static void rewriteNow(pa_stream *stream, int success, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        if (out->stream_ != stream || !out->usable())
            return;
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!success || !timing || timing->write_index_corrupt || timing->read_index_corrupt || !out->rewound_)
            return;
        const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
        const std::int64_t margin = std::int64_t(pa_usec_to_bytes(kRewriteMargin, spec));
        const std::int64_t held = timing->write_index - timing->read_index - margin;
        std::int64_t frames = std::min<std::int64_t>(out->rewriteFrames_, held / std::int64_t(kFrameBytes));
        Rewound rewound = out->rewound_;
        out->rewound_ = nullptr;
        if (frames <= 0)
            return;
        frames = std::clamp<std::int64_t>(rewound(out->user_, int(frames)), 0, frames);
        if (frames == 0)
            return;
        out->fill(std::size_t(frames) * kFrameBytes, -frames * std::int64_t(kFrameBytes));
    }

    Pull pull_;
    void *user_;
    Link link_;
    pa_stream *stream_ = nullptr;
    int rate_ = 0;
    std::chrono::milliseconds prebuf_{0}; // what a start waits for, whatever the buffer's length
    bool written_ = false;                // mainloop's lock: written to since it began or was last flushed
    // Under the mainloop's lock.
    std::uint32_t fillLimit_ = 0;   // bytes: the buffer's length asked for last
    std::uint32_t refillBytes_ = 0; // and its refill
    bool running_ = false;
    pa_time_event *topUp_ = nullptr; // armed while a request is left half-filled
    int rewriteFrames_ = 0;
    Rewound rewound_ = nullptr;
    std::atomic<bool> streamGone_{false};
    std::atomic<bool> suspended_{false};
};

} // namespace

std::unique_ptr<AudioOutput> openPulseOutput(AudioOutput::Pull pull, void *user, int rate, const PulseOptions &options,
                                             PulseOpenFailure *why)
{
    auto output = std::make_unique<PulseOutput>(pull, user);
    const PulseOpenFailure failure = output->open(rate, options);
    if (why)
        *why = failure;
    if (failure != PulseOpenFailure::None)
        return nullptr; // the destructor ends the connection and its thread
    return output;
}

std::unique_ptr<AudioOutput> openDefaultOutput(AudioOutput::Pull pull, void *user, int rate)
{
    PulseOpenFailure why = PulseOpenFailure::None;
    if (auto output = openPulseOutput(pull, user, rate, {}, &why))
        return output;
    // A server that answers but has no device: nothing to fall back to
    // (SDL would try the same server, and its backend cannot bear that).
    if (why != PulseOpenFailure::NoServer)
        return nullptr;
    return openSdlOutput(pull, user, rate);
}

int defaultOutputRate(std::chrono::milliseconds limit)
{
    PulseOptions options;
    options.openLimit = limit;
    Link link;
    std::optional<Link::Lock> lock;
    if (link.connect(options, lock) != PulseOpenFailure::None)
        return 0;
    const int rate = link.defaultSinkRate();
    lock.reset(); // ~Link takes the lock itself
    return rate;
}

} // namespace audio
