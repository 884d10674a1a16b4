#include "audio/Mp3Stream.h"

#include "audio/AudioOutput.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio {

using namespace platform;

// libmpg123 reads through these so that a scan can be cancelled between two
// reads, a read error is told apart from a bad file, and the decoder and the
// scan share one descriptor (pread keeps an offset of its own per reader).
// libmpg123 asks for a frame or less at a time; the file is read 64 KB at a
// time, so a slow disk or a share sees few, large reads.
struct Mp3Stream::Reader {
    static constexpr std::size_t kBlock = 64 * 1024;

    int fd = -1;
    off_t pos = 0; // where libmpg123 reads next
    const std::atomic<bool> *cancel = nullptr;
    const std::function<void()> *hook = nullptr;
    int error = 0;
    std::unique_ptr<unsigned char[]> block{new unsigned char[kBlock]};
    off_t blockStart = 0;
    std::size_t blockLength = 0;

    static mpg123_ssize_t read(void *handle, void *buf, size_t n) {
        auto *r = static_cast<Reader *>(handle);
        if (r->cancel && r->cancel->load(std::memory_order_relaxed))
            return 0; // pretend the file ends: the scan stops at once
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
    bool fill() {
        if (hook && *hook)
            (*hook)();
        blockStart = pos;
        blockLength = 0;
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

    static off_t seek(void *handle, off_t offset, int whence) {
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

void initLibrary() {
    static const bool done = [] {
        mpg123_init();
        return true;
    }();
    (void)done;
}

// A decoder handle set up the same way for playing and for scanning.
mpg123_handle *newHandle(Mp3Stream::Reader *reader) {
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
    if (mpg123_replace_reader_handle(mh, &Mp3Stream::Reader::read, &Mp3Stream::Reader::seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, reader) != MPG123_OK) {
        mpg123_delete(mh);
        return nullptr;
    }
    return mh;
}

// Reads the stream's format and holds the decoder's output to it: a stream
// that changes rate midway keeps this one (the decoder refuses the frames
// of another rate, which ends the element there).
bool holdFormat(mpg123_handle *mh, long &rate) {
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

MciError Mp3Stream::open(int fd, int outputRate, std::unique_ptr<Mp3Stream> &stream) {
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
        s->resampler_ = SDL_NewAudioStream(AUDIO_F32SYS, 2, s->rate_, AUDIO_F32SYS, 2, s->outputRate_);
        if (!s->resampler_)
            return MCIERR_INVALID_FILE;
        s->chunk_.reset(new float[kChunkFrames * 2]);
    }

    s->scanThread_ = std::thread(&Mp3Stream::scan, s.get());
    stream = std::move(s);
    return MCI_OK;
}

Mp3Stream::~Mp3Stream() {
    cancelScan_ = true;
    if (scanThread_.joinable())
        scanThread_.join();
    if (mh_)
        mpg123_delete(mh_);
    if (resampler_)
        SDL_FreeAudioStream(resampler_);
    if (fd_ >= 0)
        ::close(fd_);
}

void Mp3Stream::scan() {
    // A header may be missing (VBR without Xing: the estimate is off by
    // minutes on long files) or may lie (a cut file keeps its header), so
    // every file is counted frame by frame, away from the UI thread.
    Reader reader;
    reader.fd = fd_;
    reader.cancel = &cancelScan_;
    mpg123_handle *mh = newHandle(&reader);
    if (!mh)
        return;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK && mpg123_scan(mh) == MPG123_OK &&
        !cancelScan_ && reader.error == 0) {
        const off_t frames = mpg123_length(mh);
        if (frames > 0)
            scanned_ = frames;
    }
    mpg123_delete(mh);
}

void Mp3Stream::waitForScan() {
    if (scanThread_.joinable())
        scanThread_.join();
}

std::int64_t Mp3Stream::lengthFrames() const {
    const std::int64_t end = trueEnd_.load();
    if (end >= 0)
        return end;
    const std::int64_t scanned = scanned_.load();
    return scanned >= 0 ? scanned : estimate_;
}

bool Mp3Stream::lengthExact() const { return trueEnd_.load() >= 0 || scanned_.load() >= 0; }

void Mp3Stream::setReadHook(const std::function<void()> *hook) { reader_->hook = hook; }

void Mp3Stream::rewind() {
    // A fresh decoder rather than a seek: a handle that has refused frames
    // of another rate is left inconsistent; decoding the start again on it
    // plays a different length, and has been seen to write past libmpg123's
    // buffers. A new one decodes exactly what the first pass did.
    mpg123_delete(mh_);
    reader_->pos = 0;
    reader_->blockLength = 0; // read afresh, as a new decoder would
    mh_ = newHandle(reader_.get());
    long rate = rate_;
    decoded_ = 0;
    resampled_ = 0;
    done_ = !mh_ || !holdFormat(mh_, rate);
    if (resampler_)
        SDL_AudioStreamClear(resampler_);
}

int Mp3Stream::read(float *out, int frames) {
    const int got = resampler_ ? readResampled(out, frames) : readDirect(out, frames);
    if (got < frames && done_ && trueEnd_.load() < 0)
        trueEnd_ = decoded_;
    return got;
}

int Mp3Stream::readDirect(float *out, int frames) {
    int got = 0;
    int idle = 0;
    while (got < frames && !done_) {
        size_t bytes = 0;
        const int r = mpg123_read(mh_, reinterpret_cast<unsigned char *>(out + 2 * got),
                                  size_t(frames - got) * 2 * sizeof(float), &bytes);
        const int n = static_cast<int>(bytes / (2 * sizeof(float)));
        got += n;
        decoded_ += n;
        // The end, damage the decoder cannot get past, or a change of format
        // midway (which a held format refuses anyway): the element ends.
        if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT) || (r == MPG123_NEW_FORMAT && decoded_ > 0) ||
            (n == 0 && ++idle > 64))
            done_ = true;
    }
    return got;
}

int Mp3Stream::readResampled(float *out, int frames) {
    const int frameBytes = int(2 * sizeof(float));
    while (SDL_AudioStreamAvailable(resampler_) < frames * frameBytes && !done_) {
        const int n = readDirect(chunk_.get(), kChunkFrames);
        if (n > 0)
            SDL_AudioStreamPut(resampler_, chunk_.get(), n * frameBytes);
        if (done_) {
            // SDL's converter keeps its last thousand frames or so back even
            // when flushed: push silence through it and cut at the true end.
            std::fill(chunk_.get(), chunk_.get() + kChunkFrames * 2, 0.0f);
            SDL_AudioStreamPut(resampler_, chunk_.get(), kChunkFrames * frameBytes);
            SDL_AudioStreamFlush(resampler_);
        }
    }
    std::int64_t want = frames;
    if (done_) {
        const std::int64_t total = (decoded_ * outputRate_ + rate_ / 2) / rate_;
        want = std::clamp<std::int64_t>(total - resampled_, 0, frames);
    }
    const int bytes = want > 0 ? SDL_AudioStreamGet(resampler_, out, int(want) * frameBytes) : 0;
    const int got = bytes > 0 ? bytes / frameBytes : 0;
    resampled_ += got;
    return got;
}

} // namespace audio
