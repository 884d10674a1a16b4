#pragma once
// One MPEG audio element: libmpg123 decoding into the mixer's format
// (interleaved stereo float at the output rate, through libsoxr when the
// file's rate differs), and a background scan that finds the exact length
// of files whose header does not tell it.

#include "platform/mci/Mci.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct mpg123_handle_struct;
struct soxr;

namespace audio {

class Mp3Stream {
public:
    // Takes ownership of `fd` (an open regular file) whatever the outcome.
    // Succeeds only once the stream's format is known. read() gives frames
    // at `outputRate`. `scanHook` (may be empty; a test seam: a stalled
    // share) runs on the scan's thread before each of its reads; the scan
    // keeps its own copy.
    static platform::MciError open(int fd, int outputRate, std::unique_ptr<Mp3Stream> &stream,
                                   std::function<void()> scanHook = {});
    // Returns at once: a scan still reading is told to stop, and frees what
    // it holds (its descriptor, its decoder) when its read returns.
    ~Mp3Stream();
    Mp3Stream(const Mp3Stream &) = delete;
    Mp3Stream &operator=(const Mp3Stream &) = delete;

    int sourceRate() const { return rate_; }

    // The best length known, in frames at the source rate: the true end once
    // decoding met it, else the scan's count once done, else the estimate
    // made at open. Safe from any thread.
    std::int64_t lengthFrames() const;
    bool lengthExact() const;
    // Blocks until the background scan has finished (tests, benchmarks).
    void waitForScan();

    // Decoding side: one thread at a time calls these.
    // `hook` (may be empty) runs before each read from the file, given the
    // offset read; a result other than 0 fails that read with it as its
    // errno. It must outlive the stream. A test seam: a slow or failing disk.
    using ReadHook = std::function<int(std::int64_t offset)>;
    void setReadHook(const ReadHook *hook);
    void rewind();
    // Fills `out` with up to `frames` frames; fewer means the end was met,
    // or a read of the file failed (readFailed). Resampled, the whole
    // element gives its source frames × output rate / source rate, rounded,
    // frames.
    int read(float *out, int frames);
    // The last read stopped short at a read error, not at the end: nothing
    // more comes until mend() takes decoding up again or giveUp() ends it.
    bool readFailed() const { return readFailed_; }
    // Opens `path` afresh and goes on decoding at the frame after the last
    // one given (the encoder's delay trimmed, as before), so that nothing is
    // given twice or left out. False when the file still cannot be read:
    // the stream stays as it was, to be mended later.
    bool mend(const std::string &path);
    // The read error lasts: the element ends at the last frame given.
    void giveUp();

    struct Reader; // file access for libmpg123, see the .cpp
    struct Scan;   // what the scan's thread shares with the stream

private:
    Mp3Stream() = default;
    bool newResampler();
    int readDirect(float *out, int frames);
    int readResampled(float *out, int frames);

    int fd_ = -1;
    mpg123_handle_struct *mh_ = nullptr;
    std::unique_ptr<Reader> reader_;
    int rate_ = 0;
    int outputRate_ = 0;
    std::int64_t estimate_ = 0;
    std::int64_t decoded_ = 0;        // source frames decoded since the start
    std::int64_t handleFrom_ = 0;     // decoded_ when the decoder handle was made
    std::int64_t resampled_ = 0;      // output frames the resampler gave since the start
    bool done_ = false;               // the decoder met the end
    bool readFailed_ = false;         // a read of the file failed; see readFailed
    bool cut_ = false;                // the last pass was ended by giveUp, short of the end
    soxr *resampler_ = nullptr;       // only when the source rate differs
    std::unique_ptr<float[]> chunk_;  // decoded frames the resampler reads
    int chunkAt_ = 0, chunkLeft_ = 0; // of chunk_: the first frame not yet read, and how many remain

    std::atomic<std::int64_t> trueEnd_{-1};
    std::shared_ptr<Scan> scan_;
    std::thread scanThread_;
};

} // namespace audio
