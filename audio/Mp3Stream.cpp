#include "audio/Mp3Stream.h"

#include "audio/AudioOutput.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mpg123.h>
#include <mutex>
#include <soxr.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace audio {

using namespace platform;

// libmpg123 reads through these so that a scan can be cancelled between two
// reads and a read error is told apart from a bad file; each reader keeps
// its own offset (pread), whatever descriptor it reads. A read error stays:
// every read after it fails too, so that libmpg123 never skips past what
// could not be read to decode what follows.
// libmpg123 asks for a frame or less at a time; the file is read 64 KB at a
// time, so a slow disk or a share sees few, large reads.
struct Mp3Stream::Reader {
    static constexpr std::size_t kBlock = 64 * 1024;

    int fd = -1;
    off_t pos = 0; // where libmpg123 reads next
    const std::atomic<bool> *cancel = nullptr;
    const ReadHook *hook = nullptr;
    int error = 0;
    std::unique_ptr<unsigned char[]> block{new unsigned char[kBlock]};
    off_t blockStart = 0;
    std::size_t blockLength = 0;

    static mpg123_ssize_t read(void *handle, void *buf, size_t n)
    {
        auto *r = static_cast<Reader *>(handle);
        if (r->cancel && r->cancel->load(std::memory_order_relaxed))
            return 0; // pretend the file ends: the scan stops at once
        if (r->error)
            return -1;
        if (r->pos < r->blockStart || r->pos >= r->blockStart + off_t(r->blockLength)) {
            if (!r->fill())
                return -1;
            if (r->blockLength == 0)
                return 0; // the end of the file
        }
        const std::size_t offset = std::size_t(r->pos - r->blockStart);
        const std::size_t got = std::min(n, r->blockLength - offset);
        std::copy_n(r->block.get() + offset, got, static_cast<unsigned char *>(buf));
        r->pos += off_t(got);
        return mpg123_ssize_t(got);
    }

    // Reads the block at `pos`; false on a read error.
    bool fill()
    {
        const int injected = hook && *hook ? (*hook)(pos) : 0;
        blockStart = pos;
        blockLength = 0;
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true; // cancelled while the hook held it: no more reads
        if (injected) {
            error = injected;
            return false;
        }
        for (;;) {
            const ssize_t got = ::pread(fd, block.get(), kBlock, pos);
            if (got >= 0) {
                blockLength = std::size_t(got);
                return true;
            }
            if (errno != EINTR) {
                error = errno;
                return false;
            }
        }
    }

    static off_t seek(void *handle, off_t offset, int whence)
    {
        auto *r = static_cast<Reader *>(handle);
        off_t base = 0;
        if (whence == SEEK_CUR) {
            base = r->pos;
        } else if (whence == SEEK_END) {
            struct stat st;
            if (::fstat(r->fd, &st) != 0)
                return -1;
            base = st.st_size;
        }
        if (base + offset < 0)
            return -1;
        r->pos = base + offset;
        return r->pos;
    }
};

namespace {

constexpr int kChunkFrames = 4608; // four MPEG frames

void initLibrary()
{
    static const bool done = [] {
        mpg123_init();
        return true;
    }();
    (void)done;
}

// A decoder handle set up the same way for playing and for scanning.
mpg123_handle *newHandle(Mp3Stream::Reader *reader)
{
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(mh, MPG123_PREFRAMES, 10, 0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle(mh, &Mp3Stream::Reader::read, &Mp3Stream::Reader::seek, nullptr) != MPG123_OK
        || mpg123_open_handle(mh, reader) != MPG123_OK) {
        mpg123_delete(mh);
        return nullptr;
    }
    return mh;
}

// Reads the stream's format and holds the decoder's output to it: a stream
// that changes rate midway keeps this one (the decoder refuses the frames
// of another rate, which ends the element there).
bool holdFormat(mpg123_handle *mh, long &rate)
{
    long found = 0;
    int channels = 0, encoding = 0;
    // An empty or text file ends here with MPG123_DONE, noise with MPG123_ERR.
    if (mpg123_getformat(mh, &found, &channels, &encoding) != MPG123_OK || found <= 0 || (rate && found != rate))
        return false;
    mpg123_format_none(mh);
    mpg123_format(mh, found, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    rate = found;
    return true;
}

} // namespace

// What the scan's thread and the stream share. The thread holds it (and
// its own descriptor) until its last read returns, so a stream can be
// destroyed while the scan's read is stalled without waiting for it.
struct Mp3Stream::Scan {
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> frames{-1}; // the count, once done and not cancelled
    std::mutex mutex;
    bool done = false; // under mutex: nothing is left to free but the thread

    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }

    // A header may be missing (VBR without Xing: the estimate is off by
    // minutes on long files) or may lie (a cut file keeps its header), so
    // every file is counted frame by frame, away from the UI thread.
    static void run(const std::shared_ptr<Scan> &scan, int fd, std::function<void()> hook)
    {
        count(*scan, fd, hook);
        ::close(fd);
        hook = nullptr; // all it holds goes before the scan says it is done
        scan->finish();
    }

    static void count(Scan &scan, int fd, const std::function<void()> &hook)
    {
        const ReadHook held = [&hook](std::int64_t) {
            hook();
            return 0;
        };
        Reader reader;
        reader.fd = fd;
        reader.cancel = &scan.cancel;
        reader.hook = hook ? &held : nullptr;
        mpg123_handle *mh = newHandle(&reader);
        if (!mh)
            return;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK && mpg123_scan(mh) == MPG123_OK
            && !scan.cancel && reader.error == 0) {
            const off_t frames = mpg123_length(mh);
            if (frames > 0)
                scan.frames = frames;
        }
        mpg123_delete(mh);
    }
};

MciError Mp3Stream::open(int fd, int outputRate, std::unique_ptr<Mp3Stream> &stream, std::function<void()> scanHook)
{
    initLibrary();
    std::unique_ptr<Mp3Stream> s(new Mp3Stream());
    s->fd_ = fd;
    s->reader_ = std::make_unique<Reader>();
    s->reader_->fd = fd;
    s->mh_ = newHandle(s->reader_.get());
    if (!s->mh_)
        return MCIERR_INVALID_FILE;

    long rate = 0;
    if (!holdFormat(s->mh_, rate))
        return s->reader_->error ? MCIERR_FILE_READ : MCIERR_INVALID_FILE;
    s->rate_ = static_cast<int>(rate);
    s->outputRate_ = outputRate;
    const off_t estimate = mpg123_length(s->mh_);
    s->estimate_ = estimate > 0 ? estimate : 1;

    if (s->rate_ != s->outputRate_) {
        s->chunk_.reset(new float[std::size_t(kChunkFrames) * 2]);
        if (!s->newResampler())
            return MCIERR_INVALID_FILE;
    }

    // The scan reads through a descriptor of its own, which it closes when
    // done: the stream's may be closed (and its number reused) meanwhile.
    s->scan_ = std::make_shared<Scan>();
    const int scanFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Without a descriptor or a thread left, the length comes from decoding.
    if (scanFd >= 0) {
        try {
            s->scanThread_ = std::thread(&Scan::run, s->scan_, scanFd, std::move(scanHook));
        } catch (const std::system_error &) {
            ::close(scanFd);
        }
    }
    stream = std::move(s);
    return MCI_OK;
}

Mp3Stream::~Mp3Stream()
{
    if (scan_)
        scan_->cancel = true;
    if (scanThread_.joinable()) {
        // A scan that is done has only its return left: joined. One still
        // reading (a stalled share) is left to end by itself.
        std::unique_lock<std::mutex> lock(scan_->mutex);
        const bool done = scan_->done;
        lock.unlock();
        if (done)
            scanThread_.join();
        else
            scanThread_.detach();
    }
    if (mh_)
        mpg123_delete(mh_);
    if (resampler_)
        soxr_delete(resampler_);
    if (fd_ >= 0)
        ::close(fd_);
}

// A streaming resampler fed the decoded frames a chunk at a time: its
// filter state runs on across every chunk, and at the end of the decoding
// it flushes exactly what remains. It is fed, not left to pull, so that a
// read that fails between two chunks leaves it waiting for the frames that
// follow rather than flushed. Linear phase, 20-bit quality (soxr's "high"):
// far below what MP3 coding leaves, at a few tenths of a percent of one
// core per stream.
bool Mp3Stream::newResampler()
{
    if (resampler_)
        soxr_delete(resampler_);
    chunkAt_ = chunkLeft_ = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1); // on the decoder's thread only
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(rate_, outputRate_, 2, &error, &io, &quality, &runtime);
    if (error || !resampler_) {
        if (resampler_)
            soxr_delete(resampler_);
        resampler_ = nullptr;
        return false;
    }
    return true;
}

void Mp3Stream::waitForScan()
{
    if (scanThread_.joinable())
        scanThread_.join();
}

std::int64_t Mp3Stream::lengthFrames() const
{
    const std::int64_t end = trueEnd_.load();
    if (end >= 0)
        return end;
    const std::int64_t scanned = scan_->frames.load();
    return scanned >= 0 ? scanned : estimate_;
}

bool Mp3Stream::lengthExact() const
{
    return trueEnd_.load() >= 0 || scan_->frames.load() >= 0;
}

void Mp3Stream::setReadHook(const ReadHook *hook)
{
    reader_->hook = hook;
}

void Mp3Stream::rewind()
{
    // A fresh decoder rather than a seek: a handle that has refused frames
    // of another rate is left inconsistent; decoding the start again on it
    // plays a different length, and has been seen to write past libmpg123's
    // buffers. A new one decodes exactly what the first pass did.
    mpg123_delete(mh_);
    reader_->pos = 0;
    reader_->blockLength = 0; // read afresh, as a new decoder would
    reader_->error = 0;       // the file may read again
    mh_ = newHandle(reader_.get());
    long rate = rate_;
    decoded_ = 0;
    handleFrom_ = 0;
    resampled_ = 0;
    done_ = false;
    readFailed_ = false;
    if (std::exchange(cut_, false))
        trueEnd_ = -1; // that end was where the reads failed, not the file's
    if (!mh_ || !holdFormat(mh_, rate))
        (reader_->error ? readFailed_ : done_) = true;
    // The resampler starts afresh too: nothing of the last pass's tail.
    if (chunk_ && !newResampler())
        done_ = true;
}

// A handle of its own on a descriptor of its own: the old one may stay
// broken (a share that came back under a new connection) while the file
// reads again. libmpg123 seeks to a sample exactly: it finds the frame that
// holds it and decodes the frames before it (MPG123_PREFRAMES) to rebuild
// the bit reservoir and the filters, so the sound goes on as if never cut.
bool Mp3Stream::mend(const std::string &path)
{
    if (!readFailed_)
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto reader = std::make_unique<Reader>();
    reader->fd = fd;
    reader->hook = reader_->hook;
    mpg123_handle *mh = newHandle(reader.get());
    long rate = rate_;
    if (!mh || !holdFormat(mh, rate) || mpg123_seek(mh, off_t(decoded_), SEEK_SET) != off_t(decoded_)
        || reader->error) {
        if (mh)
            mpg123_delete(mh);
        ::close(fd);
        return false;
    }
    mpg123_delete(mh_);
    ::close(fd_);
    mh_ = mh;
    fd_ = fd;
    reader_ = std::move(reader);
    handleFrom_ = decoded_;
    readFailed_ = false;
    return true;
}

void Mp3Stream::giveUp()
{
    readFailed_ = false;
    done_ = true;
    cut_ = true;
}

int Mp3Stream::read(float *out, int frames)
{
    const int got = chunk_ ? readResampled(out, frames) : readDirect(out, frames);
    if (got < frames && done_ && trueEnd_.load() < 0)
        trueEnd_ = decoded_;
    return got;
}

int Mp3Stream::readDirect(float *out, int frames)
{
    int got = 0;
    int idle = 0;
    while (got < frames && !done_ && !readFailed_) {
        size_t bytes = 0;
        const int r = mpg123_read(mh_, reinterpret_cast<unsigned char *>(out + 2 * got),
                                  size_t(frames - got) * 2 * sizeof(float), &bytes);
        const int n = static_cast<int>(bytes / (2 * sizeof(float)));
        got += n;
        decoded_ += n;
        // The file could not be read: not the end, whatever the decoder
        // made of it; what follows is still to come.
        if (reader_->error) {
            readFailed_ = true;
            break;
        }
        // The end, damage the decoder cannot get past, or a change of format
        // midway (which a held format refuses anyway): the element ends. A
        // handle made midway tells the format once more before its first frame.
        if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            || (r == MPG123_NEW_FORMAT && decoded_ > handleFrom_) || (n == 0 && ++idle > 64))
            done_ = true;
    }
    return got;
}

int Mp3Stream::readResampled(float *out, int frames)
{
    if (!resampler_)
        return 0;
    int got = 0;
    while (got < frames) {
        if (chunkLeft_ == 0 && !done_) {
            chunkAt_ = 0;
            chunkLeft_ = readDirect(chunk_.get(), kChunkFrames);
            if (chunkLeft_ == 0 && !done_)
                break; // a read failed: the resampler waits for what follows
        }
        const bool flush = chunkLeft_ == 0; // the decoding is over: what the filter holds comes out
        std::size_t used = 0, made = 0;
        if (soxr_process(resampler_, flush ? nullptr : chunk_.get() + 2 * chunkAt_, std::size_t(chunkLeft_), &used,
                         out + 2 * got, std::size_t(frames - got), &made))
            break;
        chunkAt_ += int(used);
        chunkLeft_ -= int(used);
        got += int(made);
        if (flush && made == 0)
            break; // flushed: the end
    }
    resampled_ += got;
    if (done_) {
        // The resampler flushes to the rounded ratio itself; held to it
        // here so that no frame beyond it is ever handed out.
        const std::int64_t total = (decoded_ * outputRate_ + rate_ / 2) / rate_;
        if (resampled_ > total) {
            got -= int(std::min<std::int64_t>(resampled_ - total, got));
            resampled_ = total;
        }
    }
    return got;
}

} // namespace audio
