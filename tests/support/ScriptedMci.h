#pragma once
// A scripted media-control service for tests: devices that never make a
// sound, whose results, positions, lengths and modes the test decides, and
// which record every command they receive.
//
//   ScriptedMci mci;
//   mci.openResults["/m/bad.mp3"] = platform::MCIERR_INVALID_FILE;
//   mci.lengths["/m/a.mp3"] = 5000;
//   ... drive the code under test ...
//   mci.advance(1000);                  // playing devices move on 1 s
//   EXPECT_THAT(mci.actions(), ElementsAre("open auto /m/a.mp3", "play 1"));
//
// Log entries, in order received ("N" the device id):
//   "open auto <element>", "open seq <element>" ("open seq" without element),
//   "close N", "play N", "pause N", "resume N", "stop N", "seekToStart N",
//   "seekToEnd N", "volume N V", "playAfter N M" (M 0: cancelled), and the
//   queries "status position N", "status length N", "status mode N",
//   "status readError N". actions() leaves the queries out.
#include "platform/mci/Mci.h"
#include "platform/mci/MediaKind.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ScriptedMci : public platform::Mci {
public:
    struct Device {
        platform::MciDeviceType type = platform::MciDeviceType::AutoSelect;
        std::string element;
        std::uint32_t position = 0;
        std::uint32_t length = 0;
        platform::MciMode mode = platform::MciMode::Stopped;
        std::uint32_t volume = 1000;
        platform::MciError openResult = platform::MCI_OK; // MCIERR_OPEN_PENDING while opening
        std::uint32_t scriptedLength = 0;                 // the length it gets once open
        platform::MciError readError = platform::MCI_OK;  // what readError() says
    };

    // ---- Script ----
    // Result of opening an element, by path ("" for the sequencer without
    // element), returned by open() itself; paths not listed open
    // successfully.
    std::map<std::string, platform::MciError> openResults;
    // Elements whose open stays pending (openResult says
    // MCIERR_OPEN_PENDING) until finishOpen() ends it.
    std::set<std::string> pendingOpens;
    // Length in ms an element gets at open; paths not listed get defaultLength
    // (the sequencer without element always gets 0).
    std::map<std::string, std::uint32_t> lengths;
    std::uint32_t defaultLength = 10000;
    // Elements whose file stops reading for good at that many ms: the
    // device's length is cut there and readError() says MCIERR_FILE_READ
    // from the open on (a move to the start leaves both as they are).
    std::map<std::string, std::uint32_t> readFailsAt;
    // Whether the service joins one element to the next (chains(),
    // playAfter); off, playAfter fails as an older service's would.
    bool chaining = false;
    // Forced result of every call of a command while set, by command name:
    // "close", "play", "pause", "resume", "stop", "seekToStart", "seekToEnd",
    // "position", "length", "mode", "volume". A forced failure has no effect.
    std::map<std::string, platform::MciError> failures;
    // errorString's texts; a code not listed has none (empty text).
    std::map<platform::MciError, std::string> errorTexts{
        {platform::MCIERR_FILE_NOT_FOUND, "Le fichier est introuvable"},
        {platform::MCIERR_FILE_READ, "Impossible de lire le fichier"},
        {platform::MCIERR_INVALID_FILE, "Le fichier n'est pas un fichier audio valide"},
        {platform::MCIERR_NO_DEVICE_FOR_TYPE, "Aucun périphérique ne prend en charge ce type de fichier"},
        {platform::MCIERR_NO_SOUNDFONT, "Aucune banque de sons MIDI n'est installée"},
        {platform::MCIERR_NO_AUDIO_OUTPUT, "Aucune sortie audio disponible"},
        {platform::MCIERR_INVALID_DEVICE_ID, "Identificateur de périphérique non valide"},
        {platform::MCIERR_UNSUPPORTED_FUNCTION, "Cette commande n'est pas prise en charge par ce périphérique"},
        {platform::MCIERR_NO_ELEMENT, "Aucun fichier n'est ouvert sur ce périphérique"},
    };

    // ---- What happened ----
    std::vector<std::string> log;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> volumeCalls; // (id, volume)
    std::map<std::uint16_t, Device> devices;                          // the open ones; tests may edit them
    std::uint16_t lastOpenedId = 0;

    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const auto &e : log)
            if (e.rfind("status ", 0) != 0)
                out.push_back(e);
        return out;
    }
    void clearLog() { log.clear(); }
    // The device each device is to flow into at its end (playAfter).
    std::map<std::uint16_t, std::uint16_t> chained;

    bool isOpen(std::uint16_t id) const { return devices.count(id) != 0; }
    int sequencerPreparations = 0; // calls of prepareSequencer()

    // Ends the pending open of every device on `element`: with `result`
    // (MCI_OK: open, with its scripted length; an error: failed).
    void finishOpen(const std::string &element, platform::MciError result = platform::MCI_OK)
    {
        pendingOpens.erase(element);
        for (auto &[id, d] : devices)
            if (d.element == element && d.openResult == platform::MCIERR_OPEN_PENDING) {
                d.openResult = result;
                if (result == platform::MCI_OK)
                    d.length = d.scriptedLength;
            }
    }
    Device &device(std::uint16_t id) { return devices.at(id); }

    // Playing devices move on by `ms`; one that reaches its end stops there
    // with position == length.
    // A device chained to another starts it at its end, with the time left
    // (once: the next one only moves on in a later advance).
    void advance(std::uint32_t ms)
    {
        std::map<std::uint16_t, std::uint32_t> joined; // device started at an end -> time left
        for (auto &[id, d] : devices) {
            if (d.mode != platform::MciMode::Playing || joined.count(id))
                continue;
            const std::uint64_t reached = std::uint64_t(d.position) + ms;
            d.position = std::min<std::uint64_t>(reached, d.length);
            if (d.position < d.length)
                continue;
            d.mode = platform::MciMode::Stopped;
            const auto link = chained.find(id);
            if (link == chained.end())
                continue;
            const std::uint16_t next = link->second;
            chained.erase(link);
            auto n = devices.find(next);
            if (n != devices.end() && n->second.mode == platform::MciMode::Stopped && n->second.position == 0
                && n->second.openResult == platform::MCI_OK) {
                n->second.mode = platform::MciMode::Playing;
                n->second.position = std::uint32_t(std::min<std::uint64_t>(reached - d.length, n->second.length));
                joined[next] = n->second.position;
            }
        }
    }

    // ---- platform::Mci ----
    platform::MciError open(platform::MciDeviceType type, const std::string &element, std::uint16_t &id) override
    {
        log.push_back(std::string(type == platform::MciDeviceType::Sequencer ? "open seq" : "open auto")
                      + (element.empty() ? "" : " " + element));
        if (auto it = openResults.find(element); it != openResults.end() && it->second != platform::MCI_OK)
            return it->second;
        Device d;
        d.type = type;
        d.element = element;
        if (!element.empty()) {
            auto it = lengths.find(element);
            d.length = it != lengths.end() ? it->second : defaultLength;
            if (auto cut = readFailsAt.find(element); cut != readFailsAt.end()) {
                d.length = std::min(d.length, cut->second);
                d.readError = platform::MCIERR_FILE_READ;
            }
        }
        if (pendingOpens.count(element)) {
            d.scriptedLength = d.length;
            d.length = 0;
            d.openResult = platform::MCIERR_OPEN_PENDING;
        }
        id = nextId_++;
        devices[id] = d;
        lastOpenedId = id;
        return platform::MCI_OK;
    }

    platform::MciError openResult(std::uint16_t id) override
    {
        auto it = devices.find(id);
        return it == devices.end() ? platform::MCIERR_INVALID_DEVICE_ID : it->second.openResult;
    }
    void prepareSequencer() override { ++sequencerPreparations; }
    platform::MciError close(std::uint16_t id) override
    {
        return command("close", id, [&](Device &) {
            devices.erase(id);
            unchain(id);
            chained.erase(id);
        });
    }
    bool chains() const override { return chaining; }
    platform::MciError playAfter(std::uint16_t current, std::uint16_t next) override
    {
        log.push_back("playAfter " + std::to_string(current) + " " + std::to_string(next));
        if (!chaining)
            return platform::MCIERR_UNSUPPORTED_FUNCTION;
        if (!devices.count(current) || (next != 0 && !devices.count(next)))
            return platform::MCIERR_INVALID_DEVICE_ID;
        if (next == 0) {
            chained.erase(current);
            return platform::MCI_OK;
        }
        if (devices.at(next).openResult != platform::MCI_OK)
            return devices.at(next).openResult;
        chained[current] = next;
        return platform::MCI_OK;
    }
    platform::MciError play(std::uint16_t id) override
    {
        return command("play", id, [](Device &d) {
            d.mode = d.position < d.length ? platform::MciMode::Playing : platform::MciMode::Stopped;
        });
    }
    platform::MciError pause(std::uint16_t id) override
    {
        return command("pause", id, [](Device &d) {
            if (d.mode == platform::MciMode::Playing)
                d.mode = platform::MciMode::Paused;
        });
    }
    platform::MciError resume(std::uint16_t id) override
    {
        return command("resume", id, [](Device &d) {
            if (d.mode == platform::MciMode::Paused)
                d.mode = platform::MciMode::Playing;
        });
    }
    platform::MciError stop(std::uint16_t id) override
    {
        return command("stop", id, [](Device &d) {
            if (d.mode == platform::MciMode::Playing || d.mode == platform::MciMode::Paused)
                d.mode = platform::MciMode::Stopped;
        });
    }
    platform::MciError seekToStart(std::uint16_t id) override
    {
        return command("seekToStart", id, [](Device &d) {
            d.position = 0;
            d.mode = platform::MciMode::Stopped;
        });
    }
    platform::MciError seekToEnd(std::uint16_t id) override
    {
        return command("seekToEnd", id, [](Device &d) {
            d.position = d.length;
            d.mode = platform::MciMode::Stopped;
        });
    }
    platform::MciError position(std::uint16_t id, std::uint32_t &ms) override
    {
        return command(
            "position", id, [&](Device &d) { ms = d.position; }, "status ");
    }
    platform::MciError length(std::uint16_t id, std::uint32_t &ms) override
    {
        return command(
            "length", id, [&](Device &d) { ms = d.length; }, "status ");
    }
    platform::MciError mode(std::uint16_t id, platform::MciMode &m) override
    {
        return command(
            "mode", id, [&](Device &d) { m = d.mode; }, "status ");
    }
    platform::MciError readError(std::uint16_t id) override
    {
        platform::MciError error = platform::MCI_OK;
        const platform::MciError err = command(
            "readError", id, [&](Device &d) { error = d.readError; }, "status ");
        return err != platform::MCI_OK ? err : error;
    }
    platform::MciError setAudioVolume(std::uint16_t id, std::uint32_t volume) override
    {
        log.push_back("volume " + std::to_string(id) + " " + std::to_string(volume));
        volumeCalls.emplace_back(id, volume);
        if (auto f = failures.find("volume"); f != failures.end() && f->second != platform::MCI_OK)
            return f->second;
        auto it = devices.find(id);
        if (it == devices.end())
            return platform::MCIERR_INVALID_DEVICE_ID;
        Device &d = it->second;
        if (d.type == platform::MciDeviceType::Sequencer
            || platform::mediaKindOf(d.element) == platform::MediaKind::Midi)
            return platform::MCIERR_UNSUPPORTED_FUNCTION;
        d.volume = volume;
        return platform::MCI_OK;
    }
    std::string errorString(platform::MciError code) override
    {
        auto it = errorTexts.find(code);
        return it != errorTexts.end() ? it->second : std::string();
    }

private:
    template <typename Effect>
    platform::MciError command(const char *name, std::uint16_t id, Effect effect, const char *prefix = "")
    {
        log.push_back(std::string(prefix) + name + " " + std::to_string(id));
        if (auto f = failures.find(name); f != failures.end() && f->second != platform::MCI_OK)
            return f->second;
        auto it = devices.find(id);
        if (it == devices.end())
            return platform::MCIERR_INVALID_DEVICE_ID;
        if (prefix[0] == '\0' && std::string(name) != "close")
            unchain(id); // a command to a device waiting for another's end cancels the wait
        effect(it->second);
        return platform::MCI_OK;
    }
    void unchain(std::uint16_t next)
    {
        std::erase_if(chained, [&](const auto &link) { return link.second == next; });
    }

    std::uint16_t nextId_ = 1;
};

} // namespace testsupport
