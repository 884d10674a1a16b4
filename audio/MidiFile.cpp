#include "audio/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t *p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
std::uint16_t be16(const std::uint8_t *p) { return std::uint16_t((p[0] << 8) | p[1]); }

// Variable-length quantity; false when the data ends inside it.
bool readVlq(const std::uint8_t *data, std::size_t end, std::size_t &p, std::uint32_t &value) {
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

struct RawTempo {
    std::int64_t tick;
    std::uint32_t us;
};

} // namespace

bool MidiFile::parse(const std::uint8_t *data, std::size_t size) {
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

    std::vector<RawTempo> tempos;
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
                        const std::uint32_t us = (std::uint32_t(data[p]) << 16) | (std::uint32_t(data[p + 1]) << 8) | data[p + 2];
                        if (us > 0)
                            tempos.push_back({tick, us});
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

    // Tracks were appended one after the other: a stable sort by tick keeps
    // each track's own order and, at equal ticks, the order of the tracks.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const MidiEvent &a, const MidiEvent &b) { return a.tick < b.tick; });
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const RawTempo &a, const RawTempo &b) { return a.tick < b.tick; });

    std::vector<TempoChange> changes;
    for (const RawTempo &t : tempos)
        changes.push_back({t.tick, 0, t.us});
    buildTempoMap(std::move(changes));
    for (MidiEvent &e : events_)
        e.ms = tickToMs(e.tick);
    return true;
}

void MidiFile::buildTempoMap(std::vector<TempoChange> changes) {
    // 120 beats per minute until told otherwise. Times are kept as exact
    // tick x microsecond sums and divided once, so a song whose length is a
    // whole number of milliseconds comes out whole.
    tempo_.assign(1, TempoChange{0, 0, 500000});
    tempoSums_.assign(1, 0);
    for (const TempoChange &c : changes) {
        TempoChange &last = tempo_.back();
        if (c.tick == last.tick) {
            last.usPerQuarter = c.usPerQuarter; // the later of two changes at one tick wins
            continue;
        }
        const std::int64_t sum = tempoSums_.back() + (c.tick - last.tick) * std::int64_t(last.usPerQuarter);
        tempo_.push_back({c.tick, double(sum) / (double(division_) * 1000.0), c.usPerQuarter});
        tempoSums_.push_back(sum);
    }
}

double MidiFile::tickToMs(std::int64_t tick) const {
    if (smpteTicksPerMs_ > 0)
        return double(tick) / smpteTicksPerMs_;
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), tick,
                               [](std::int64_t t, const TempoChange &c) { return t < c.tick; });
    const std::size_t i = it == tempo_.begin() ? 0 : std::size_t(it - tempo_.begin()) - 1;
    const TempoChange &c = tempo_[i];
    const std::int64_t sum = tempoSums_[i] + (tick - c.tick) * std::int64_t(c.usPerQuarter);
    return double(sum) / (double(division_) * 1000.0);
}

std::int64_t MidiFile::msToTick(double ms) const {
    if (smpteTicksPerMs_ > 0)
        return std::int64_t(std::floor(ms * smpteTicksPerMs_ + 1e-9));
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), ms,
                               [](double m, const TempoChange &c) { return m < c.ms; });
    const TempoChange &c = it == tempo_.begin() ? tempo_.front() : *(it - 1);
    return c.tick + std::int64_t(std::floor((ms - c.ms) * division_ * 1000.0 / c.usPerQuarter + 1e-9));
}

} // namespace audio
