#pragma once
// Which device plays a file, chosen by the file's extension with letter case
// ignored. One rule, shared by the audio engine (which device to open), the
// window (whether the MP3 volume bar shows) and the test devices.
#include "platform/mci/PathParts.h"

#include <cstddef>
#include <string_view>

namespace platform {

enum class MediaKind {
    None, // no extension, or one that no device plays (".mp3x", ".wav")
    Mpeg, // ".mp3": MPEG audio
    Midi, // ".mid", ".midi", ".rmi": the MIDI sequencer
};

// The extension as PathParts finds it: "/a.b/track" has none.
constexpr std::string_view extensionOf(std::string_view path)
{
    return path.substr(std::size_t(partsOf(path).extension));
}

// Whether an extension (as PathParts finds it, from any string a path is
// held in) upper-cased is exactly `want`, itself upper-case ASCII. Only
// a..z are upper-cased: no other letter turns into an ASCII one.
template <class Ext> constexpr bool extensionIs(const Ext &ext, std::string_view want)
{
    using Index = decltype(ext.size());
    if (std::size_t(ext.size()) != want.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto unit = ext[Index(i)];
        char16_t c;
        if constexpr (requires { unit.unicode(); })
            c = unit.unicode(); // QChar
        else
            c = char16_t(static_cast<unsigned char>(unit));
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != char16_t(want[i]))
            return false;
    }
    return true;
}

// An MP3 is a file whose extension, upper-cased, is exactly ".MP3": the
// one rule for the device that opens it and for the MP3 volume bar.
template <class Ext> constexpr bool isMp3Extension(const Ext &ext)
{
    return extensionIs(ext, ".MP3");
}

constexpr MediaKind mediaKindOf(std::string_view path)
{
    const std::string_view ext = extensionOf(path);
    if (isMp3Extension(ext))
        return MediaKind::Mpeg;
    if (extensionIs(ext, ".MID") || extensionIs(ext, ".MIDI") || extensionIs(ext, ".RMI"))
        return MediaKind::Midi;
    return MediaKind::None;
}

static_assert(mediaKindOf("/a/B.MP3") == MediaKind::Mpeg);
static_assert(mediaKindOf("/a/b.Mid") == MediaKind::Midi);
static_assert(mediaKindOf("/a.mp3/track") == MediaKind::None);
static_assert(mediaKindOf("/a/b.mp3x") == MediaKind::None);
static_assert(mediaKindOf("b.mid") == MediaKind::Midi);
static_assert(mediaKindOf("/a/b") == MediaKind::None);

} // namespace platform
