#include "audio/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t *p)
{
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
std::uint16_t be16(const std::uint8_t *p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

// Variable-length quantity; false when the data ends inside it.
bool readVlq(const std::uint8_t *data, std::size_t end, std::size_t &p, std::uint32_t &value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const std::uint8_t b = data[p++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return true; // over-long quantity: keep what we have, as players do
}

// The tempo map's exact sums are tick x microseconds per quarter; the
// longest song accepted keeps them far inside 64 bits.
std::int64_t maxTempoSum(int division)
{
    return std::int64_t(MidiFile::kMaxLengthMs) * 1000 * division;
}

// A tick count from a time, saturated where the time is out of all range.
std::int64_t toTick(double ticks)
{
    constexpr double kLimit = 9.0e18;
    return std::int64_t(std::clamp(std::floor(ticks + 1e-9), -kLimit, kLimit));
}

} // namespace

bool MidiFile::parse(const std::uint8_t *data, std::size_t size)
{
    *this = MidiFile();

    // RIFF RMID: the Standard MIDI File is the body of the "data" chunk.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0) {
        std::size_t p = 12;
        bool found = false;
        while (p + 8 <= size) {
            const std::uint32_t len = le32(data + p + 4);
            if (std::memcmp(data + p, "data", 4) == 0) {
                data += p + 8;
                size = std::min<std::size_t>(len, size - p - 8);
                found = true;
                break;
            }
            p += 8 + std::size_t(len) + (len & 1);
        }
        if (!found)
            return false;
    }

    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return false;
    const std::uint32_t headerLength = be32(data + 4);
    if (headerLength < 6)
        return false;
    format_ = be16(data + 8);
    const int trackCount = be16(data + 10);
    const std::uint16_t division = be16(data + 12);
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if (fps <= 0 || ticksPerFrame == 0)
            return false;
        smpteTicksPerMs_ = (fps == 29 ? 29.97 : fps) * ticksPerFrame / 1000.0;
    } else {
        if (division == 0)
            return false;
        division_ = division;
    }

    std::vector<TempoChange> tempos;
    // Each event takes two bytes at least: room for all at once, so that a
    // big song is not copied over and over as it grows.
    events_.reserve(std::min(size / 2, kMaxEvents) + 1);
    std::vector<std::size_t> runs; // where each track's events begin
    // Every event and tempo change kept counts against kMaxEvents.
    auto full = [&] { return events_.size() + tempos.size() >= kMaxEvents; };
    std::size_t pos = 8 + std::size_t(headerLength);
    int tracksRead = 0;
    while (tracksRead < trackCount && pos + 8 <= size) {
        const std::uint32_t len = be32(data + pos + 4);
        const std::size_t body = pos + 8;
        std::size_t end = body + len;
        if (end > size || end < body) {
            end = size;
            truncated_ = true;
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            ++tracksRead;
            runs.push_back(events_.size());
            std::int64_t tick = 0;
            std::size_t p = body;
            std::uint8_t running = 0;
            bool ended = false;
            while (p < end) {
                std::uint32_t delta = 0;
                if (!readVlq(data, end, p, delta) || p >= end)
                    break;
                tick += delta;
                const std::uint8_t b = data[p];
                if (b == 0xFF) { // meta event
                    if (p + 2 > end)
                        break;
                    const std::uint8_t type = data[p + 1];
                    p += 2;
                    std::uint32_t mlen = 0;
                    if (!readVlq(data, end, p, mlen) || mlen > end - p)
                        break;
                    if (type == 0x51 && mlen == 3) {
                        const std::uint32_t us = (std::uint32_t(data[p]) << 16) | (std::uint32_t(data[p + 1]) << 8)
                            | data[p + 2];
                        if (us > 0) {
                            if (full())
                                return false;
                            tempos.push_back({tick, 0, us});
                        }
                    }
                    p += mlen;
                    endTick_ = std::max(endTick_, tick);
                    if (type == 0x2F) {
                        ended = true;
                        break;
                    }
                    continue;
                }
                if (b == 0xF0 || b == 0xF7) { // SysEx, or an escaped sequence
                    ++p;
                    std::uint32_t slen = 0;
                    if (!readVlq(data, end, p, slen) || slen > end - p)
                        break;
                    if (b == 0xF0) {
                        if (full())
                            return false;
                        std::uint32_t bodyLen = slen;
                        if (bodyLen > 0 && data[p + bodyLen - 1] == 0xF7)
                            --bodyLen;
                        MidiEvent e;
                        e.tick = tick;
                        e.status = 0xF0;
                        e.sysex = static_cast<std::uint32_t>(sysex_.size());
                        e.sysexLength = bodyLen;
                        sysex_.insert(sysex_.end(), data + p, data + p + bodyLen);
                        events_.push_back(e);
                    }
                    p += slen;
                    running = 0;
                    endTick_ = std::max(endTick_, tick);
                    continue;
                }
                std::uint8_t status = running;
                if (b & 0x80) {
                    if (b >= 0xF0) { // stray system message: the track is damaged from here
                        ended = true;
                        break;
                    }
                    status = b;
                    ++p;
                }
                if (status == 0) {
                    ended = true;
                    break;
                }
                running = status;
                const int n = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
                if (p + n > end)
                    break;
                if (full())
                    return false;
                MidiEvent e;
                e.tick = tick;
                e.status = status;
                e.data1 = data[p] & 0x7F;
                e.data2 = n == 2 ? (data[p + 1] & 0x7F) : 0;
                p += n;
                events_.push_back(e);
                endTick_ = std::max(endTick_, tick);
            }
            if (!ended)
                truncated_ = true;
        }
        if (end == size && end < body + std::size_t(len))
            break;
        pos = body + len;
    }
    if (tracksRead < trackCount)
        truncated_ = true;

    // Tracks were appended one after the other, each in tick order: merging
    // them pairwise keeps each track's own order and, at equal ticks, the
    // order of the tracks (what a stable sort gives, in far fewer moves).
    runs.push_back(events_.size());
    const auto byTick = [](const MidiEvent &a, const MidiEvent &b) { return a.tick < b.tick; };
    for (std::size_t width = 1; width + 1 < runs.size(); width *= 2) {
        for (std::size_t i = 0; i + width + 1 < runs.size(); i += 2 * width) {
            const std::size_t mid = runs[i + width], last = runs[std::min(i + 2 * width, runs.size() - 1)];
            std::inplace_merge(events_.begin() + std::ptrdiff_t(runs[i]), events_.begin() + std::ptrdiff_t(mid),
                               events_.begin() + std::ptrdiff_t(last), byTick);
        }
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });

    // A song too long for a 32-bit millisecond count is refused before any
    // time is worked out (huge deltas at the slowest tempo reach it quickly).
    if (!buildTempoMap(tempos) || !(lengthMs() <= kMaxLengthMs))
        return false;
    // Events are in tick order: walk the tempo map alongside them.
    std::size_t t = 0;
    for (MidiEvent &e : events_) {
        if (smpteTicksPerMs_ > 0) {
            e.ms = double(e.tick) / smpteTicksPerMs_;
            continue;
        }
        while (t + 1 < tempo_.size() && tempo_[t + 1].tick <= e.tick)
            ++t;
        const std::int64_t sum = tempoSums_[t] + (e.tick - tempo_[t].tick) * std::int64_t(tempo_[t].usPerQuarter);
        e.ms = double(sum) / (double(division_) * 1000.0);
    }
    return true;
}

bool MidiFile::buildTempoMap(const std::vector<TempoChange> &changes)
{
    // 120 beats per minute until told otherwise. Times are kept as exact
    // tick x microsecond sums and divided once, so a song whose length is a
    // whole number of milliseconds comes out whole. A sum past the longest
    // song means the file is refused: no sum ever overflows.
    tempo_.assign(1, TempoChange{0, 0, 500000});
    tempoSums_.assign(1, 0);
    const std::int64_t limit = maxTempoSum(division_);
    for (const TempoChange &c : changes) {
        TempoChange &last = tempo_.back();
        if (c.tick == last.tick) {
            last.usPerQuarter = c.usPerQuarter; // the later of two changes at one tick wins
            continue;
        }
        const std::int64_t ticks = c.tick - last.tick;
        const std::int64_t room = limit - tempoSums_.back();
        if (ticks > room / std::int64_t(last.usPerQuarter))
            return false;
        const std::int64_t sum = tempoSums_.back() + ticks * std::int64_t(last.usPerQuarter);
        tempo_.push_back({c.tick, double(sum) / (double(division_) * 1000.0), c.usPerQuarter});
        tempoSums_.push_back(sum);
    }
    return true;
}

double MidiFile::tickToMs(std::int64_t tick) const
{
    if (smpteTicksPerMs_ > 0)
        return double(tick) / smpteTicksPerMs_;
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), tick,
                               [](std::int64_t t, const TempoChange &c) { return t < c.tick; });
    const std::size_t i = it == tempo_.begin() ? 0 : std::size_t(it - tempo_.begin()) - 1;
    const TempoChange &c = tempo_[i];
    std::int64_t product = 0, sum = 0;
    if (__builtin_mul_overflow(tick - c.tick, std::int64_t(c.usPerQuarter), &product)
        || __builtin_add_overflow(tempoSums_[i], product, &sum)) // far past any song: no longer exact
        return (double(tempoSums_[i]) + double(tick - c.tick) * c.usPerQuarter) / (double(division_) * 1000.0);
    return double(sum) / (double(division_) * 1000.0);
}

std::int64_t MidiFile::msToTick(double ms) const
{
    if (smpteTicksPerMs_ > 0)
        return toTick(ms * smpteTicksPerMs_);
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), ms,
                               [](double m, const TempoChange &c) { return m < c.ms; });
    const TempoChange &c = it == tempo_.begin() ? tempo_.front() : *(it - 1);
    return c.tick + toTick((ms - c.ms) * division_ * 1000.0 / c.usPerQuarter);
}

} // namespace audio
