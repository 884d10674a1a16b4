#pragma once
// The arithmetic of the MIDI volume word: low 16 bits the left channel,
// high 16 bits the right, each 0 (silent) to 65535 (full).
#include <cstdint>

namespace volume {

// The MIDI level a word stands for: its left channel divided by the step,
// the remainder dropped.
constexpr std::int32_t levelOf(std::uint32_t word, std::int32_t step)
{
    return step > 0 ? std::int32_t((word & 0xFFFFu) / std::uint32_t(step)) : 0;
}

// The word for a level: the same value, step x level, on both channels.
constexpr std::uint32_t wordFor(std::int32_t level, std::int32_t step)
{
    const std::uint32_t v = (std::uint32_t(step) * std::uint32_t(level)) & 0xFFFFu;
    return v * 65536u + v;
}

} // namespace volume
