// An MP3 stream on any bytes: opened, decoded, rewound and decoded again
// (what playing, "read again" and Play after the end do), with its
// background length scan. No crash, no undefined behaviour, the second pass
// plays what the first did, and a stream decoded to its end knows its exact
// length, which the frames played match at the output's rate. That length
// may be 0: a file whose frames all fail to decode opens (its format is
// known) and plays nothing, and the play list passes over it.
#include "audio/AudioOutput.h"
#include "audio/Mp3Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlocks = 64; // at most 6 s decoded: a run stays quick

std::int64_t decode(audio::Mp3Stream &stream)
{
    static std::vector<float> buffer(2 * 4096);
    std::int64_t total = 0;
    for (int i = 0; i < kBlocks; ++i) {
        const int got = stream.read(buffer.data(), 4096);
        total += got;
        if (got < 4096)
            break;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("fuzz.mp3", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += std::size_t(n);
    }
    // Both usual output rates, so that each file is also resampled.
    const int outputRate = size % 2 ? 48000 : audio::kOutputRate;
    std::unique_ptr<audio::Mp3Stream> stream;
    if (audio::Mp3Stream::open(fd, outputRate, stream) != platform::MCI_OK)
        return 0; // it took the descriptor
    const std::int64_t first = decode(*stream);
    stream->rewind();
    if (decode(*stream) != first)
        __builtin_trap();
    stream->waitForScan();
    const std::int64_t length = stream->lengthFrames();
    if (length < 0)
        __builtin_trap();
    if (first < kBlocks * 4096) { // the end was met
        const std::int64_t rate = stream->sourceRate();
        if (!stream->lengthExact() || std::llabs(first - (length * outputRate + rate / 2) / rate) > 1)
            __builtin_trap();
    }
    return 0;
}
