// An MP3 stream on any bytes: opened, decoded, rewound and decoded again
// (what playing, "read again" and Play after the end do), with its
// background length scan. No crash, no undefined behaviour, and the second
// pass plays what the first did.
#include "audio/AudioOutput.h"
#include "audio/Mp3Stream.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::int64_t decode(audio::Mp3Stream &stream) {
    static std::vector<float> buffer(2 * 4096);
    std::int64_t total = 0;
    for (int i = 0; i < 64; ++i) { // at most 6 s: a run stays quick
        const int got = stream.read(buffer.data(), 4096);
        total += got;
        if (got < 4096)
            break;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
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
    std::unique_ptr<audio::Mp3Stream> stream;
    if (audio::Mp3Stream::open(fd, audio::kOutputRate, stream) != platform::MCI_OK)
        return 0; // it took the descriptor
    const std::int64_t first = decode(*stream);
    stream->rewind();
    if (decode(*stream) != first)
        __builtin_trap();
    stream->waitForScan();
    if (stream->lengthFrames() <= 0)
        __builtin_trap();
    return 0;
}
