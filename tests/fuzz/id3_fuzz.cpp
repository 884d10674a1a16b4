// The ID3 tag reader on any bytes: no crash, no undefined behaviour, and
// what it gives is one line of valid text without blanks at either end.
#include "platform/files/Id3Tag.h"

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
    const platform::Id3Text text = platform::parseId3Text(bytes);
    if (!oneTrimmedLine(text.artist) || !oneTrimmedLine(text.album))
        __builtin_trap();
    return 0;
}
