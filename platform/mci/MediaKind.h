#pragma once
// Which device plays a file, chosen by the file's extension with letter case
// ignored. One rule, shared by the audio engine (which device to open), the
// window (whether the MP3 volume bar shows) and the test devices.
#include <cstddef>
#include <string_view>

namespace platform {

enum class MediaKind {
    None, // no extension, or one that no device plays (".mp3x", ".wav")
    Mpeg, // ".mp3": MPEG audio
    Midi, // ".mid", ".midi", ".rmi": the MIDI sequencer
};

// The extension runs from the last "." of the path, provided that "." comes
// after the last "/": "/a.b/track" has none.
constexpr std::string_view extensionOf(std::string_view path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot);
}

constexpr MediaKind mediaKindOf(std::string_view path)
{
    const std::string_view ext = extensionOf(path);
    auto is = [ext](std::string_view want) {
        if (ext.size() != want.size())
            return false;
        for (std::size_t i = 0; i < ext.size(); ++i) {
            char c = ext[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != want[i])
                return false;
        }
        return true;
    };
    if (is(".mp3"))
        return MediaKind::Mpeg;
    if (is(".mid") || is(".midi") || is(".rmi"))
        return MediaKind::Midi;
    return MediaKind::None;
}

static_assert(mediaKindOf("/a/B.MP3") == MediaKind::Mpeg);
static_assert(mediaKindOf("/a/b.Mid") == MediaKind::Midi);
static_assert(mediaKindOf("/a.mp3/track") == MediaKind::None);
static_assert(mediaKindOf("/a/b.mp3x") == MediaKind::None);

} // namespace platform
