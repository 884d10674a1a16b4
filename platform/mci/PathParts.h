#pragma once
// Where a path splits: its folder before the last "/", its name after it,
// and the name's extension from its last "." (dot included). Found one way
// for every string a path is held in: the file system's bytes (QByteArray,
// std::string_view) and the shown text (QString). "/a.b/track" has no
// extension; ".mp3" alone is all extension.
#include <cstddef>

namespace platform {

struct PathParts {
    std::ptrdiff_t slash;     // the last "/"; -1 without one
    std::ptrdiff_t extension; // where the extension starts; the path's size without one

    constexpr std::ptrdiff_t nameStart() const { return slash + 1; }
};

template <class Path> constexpr PathParts partsOf(const Path &path)
{
    using Index = decltype(path.size());
    const auto size = std::ptrdiff_t(path.size());
    std::ptrdiff_t dot = -1;
    for (std::ptrdiff_t i = size - 1; i >= 0; --i) {
        const auto c = path[Index(i)];
        if (c == u'/')
            return {i, dot < 0 ? size : dot};
        if (dot < 0 && c == u'.')
            dot = i;
    }
    return {-1, dot < 0 ? size : dot};
}

} // namespace platform
