// The MP3 tag reader (libmpg123 and the rules over it) on any bytes: no
// crash, no undefined behaviour, and what it gives is one line of valid
// text without blanks at either end.
#include "platform/files/Mp3Tag.h"

#include <cstddef>
#include <cstdint>

namespace {

bool oneTrimmedLine(const QString &text)
{
    return text == text.simplified() && QStringView(text).isValidUtf16();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::Mp3Tag tag = platform::mp3TagOf(bytes);
    if (!oneTrimmedLine(tag.title) || !oneTrimmedLine(tag.artist) || !oneTrimmedLine(tag.album))
        __builtin_trap();
    return 0;
}
