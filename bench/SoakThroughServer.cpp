// The soak through the real program and a real sound server: the ondrivel
// binary on a private session bus, playing a list of short MP3 (22.05, 44.1
// and 48 kHz) and MIDI entries with broken files among them through a
// private PulseAudio null sink whose monitor is recorded. The desktop
// presses Next over MPRIS every few seconds (a third of them at the end of
// an entry, while the list changes entry by itself: the moment a change-over
// is most fragile) and a second start hands a new file over every minute.
//
// Prints the silences longer than 1.5 s that no broken entry explains, and
// the program's memory, descriptors and threads from /proc after its first
// round and at the end. A broken entry explains as much of a silence as
// it was shown (MPRIS Metadata, polled every 100 ms), with half a second
// either side and half a second for one passed between two polls; a
// silence is reported when more than 1.5 s of it is left unexplained.
#include "Child.h"
#include "NullSink.h"
#include "OrganMidi.h"
#include "Session.h"
#include "SpeechLikeMp3.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

struct Entry {
    QString path;
    bool broken = false;
    const char *kind = "";
};

struct Observation {
    double at;
    int index; // in the list, -1 when none or unknown
    QString status;
};

int indexOf(const std::vector<Entry> &list, const QString &path)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].path == path)
            return int(i);
    return -1;
}

// Whether going from entry `from` to entry `to` passes over a broken entry
// (the list wraps from its end to its top).
bool skipsBroken(const std::vector<Entry> &list, int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return false;
    const int n = int(list.size());
    for (int k = (from + 1) % n; k != to; k = (k + 1) % n)
        if (list[std::size_t(k)].broken)
            return true;
    return false;
}

// The server's events (`pactl subscribe`: a stream made, changed, ended),
// each stamped as it is read: shown around an unexplained silence, they tell
// an output reopened from a stream corked, flushed or given a new buffer.
class ServerEvents {
public:
    bool start(const bench::Environment &env, const std::string &path)
    {
        path_ = path;
        return child_.start({"stdbuf", "-oL", "pactl", "subscribe"}, env, {}, path);
    }
    void poll()
    {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(offset_));
        std::string line;
        while (in && std::getline(in, line)) {
            if (in.eof())
                break; // half a line: read again next time
            offset_ += line.size() + 1;
            if (line.find("sink-input") != std::string::npos)
                lines_.emplace_back(bench::steadySeconds(), line);
        }
    }
    // Streams the server made for us: one unless an output was reopened.
    int made() const
    {
        return int(std::count_if(lines_.begin(), lines_.end(), [](const auto &l) {
            return l.second.find("'new' on sink-input") != std::string::npos;
        }));
    }
    std::size_t size() const { return lines_.size(); }
    void print(double from, double to, double start) const
    {
        for (const auto &[at, line] : lines_)
            if (at >= from && at <= to)
                std::printf("      %8.2f s  server: %s\n", at - start, line.c_str());
    }

private:
    bench::Child child_;
    std::string path_;
    std::size_t offset_ = 0;
    std::vector<std::pair<double, std::string>> lines_;
};

} // namespace

int soakThroughServer(int argc, char **argv, double minutes)
{
    QCoreApplication app(argc, argv);
    bench::NullSink sink;
    bench::PrivateBus bus;
    if (!bench::serverAndBusRunning("soak through the server", sink, bus))
        return 0;
    QTemporaryDir dir;
    std::vector<Entry> list;
    auto mp3 = [&](const char *name, int seconds, int rate, const char *kind) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!encodeSpeechLikeMp3(path.toStdString(), seconds, rate))
            return false;
        list.push_back({path, false, kind});
        return true;
    };
    auto midi = [&](const char *name, int seconds) {
        const QString path = dir.filePath(QLatin1String(name));
        list.push_back({path, false, "MIDI"});
        return writeOrganMidi(path.toStdString(), seconds);
    };
    auto broken = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        list.push_back({path, true, "broken"});
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    if (!mp3("one 22k.mp3", 4, 22050, "MP3 22.05 kHz") || !midi("two.mid", 4)
        || !mp3("three 44k.mp3", 3, 44100, "MP3 44.1 kHz") || !broken("four.mp3", QByteArray(4096, 'x'))
        || !mp3("five 48k.mp3", 4, 48000, "MP3 48 kHz") || !midi("six.mid", 3)
        || !broken("seven.mid", QByteArrayLiteral("MThd\0\0\0\6\0\1\0\1"))
        || !mp3("eight 44k.mp3", 5, 44100, "MP3 44.1 kHz")) {
        std::fprintf(stderr, "soak: lame could not make the entries\n");
        return 1;
    }

    const bench::Environment env = bench::playerEnvironment(bus, sink.environment());
    std::vector<std::string> args = {ONDRIVEL_PROGRAM};
    for (const Entry &e : list)
        args.push_back(e.path.toStdString());
    bench::Child player;
    if (!player.start(args, env, {"DISPLAY", "WAYLAND_DISPLAY"},
                      dir.filePath(QStringLiteral("player.log")).toStdString())) {
        std::fprintf(stderr, "soak: %s could not be started\n", ONDRIVEL_PROGRAM);
        return 1;
    }
    ServerEvents events;
    events.start(sink.environment(), dir.filePath(QStringLiteral("server events.log")).toStdString());
    const pid_t playerPid = player.pid();
    bench::Mpris mpris(bus);
    if (!mpris.waitForPlayer(30)) {
        std::printf("soak through the server: the program never appeared on the bus\n");
        return 1;
    }
    std::printf("soak through the server (%s at %s): %zu entries (", bench::serverName(sink.kind()),
                sink.server().c_str(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        std::printf("%s%s", i ? ", " : "", list[i].kind);
    std::printf("), %g minutes, a Next every 4-8 s, a hand-over every minute\n", minutes);
    std::fflush(stdout);

    std::mt19937 random(20);
    // A Next at a change-over lands from just before the entry's end to
    // 150 ms after it: while the next entry is opening or not yet started.
    std::uniform_real_distribution<double> gap(4, 8), atEnd(-0.02, 0.15);
    const double start = bench::steadySeconds(), end = start + minutes * 60.0;
    std::vector<Observation> seen;
    std::vector<double> nexts, handOverSeconds, slowAnswers;
    int nextsAtChange = 0, handOvers = 0, handOversHung = 0, unanswered = 0;
    // A short run still hands over once, half-way.
    double nextAt = start + gap(random), handOverAt = start + std::min(60.0, minutes * 30), armedAt = -1,
           firstRoundAt = -1;
    bool armed = false, haveFirst = false;
    int nextNumber = 0, lastIndex = -1;
    bool wrapped = false;
    bench::ProcessFigures first;
    std::unique_ptr<bench::Child> sender;
    double senderStarted = 0;
    double pollAt = start;
    while (bench::steadySeconds() < end && player.running()) {
        const double now = bench::steadySeconds();
        if (now >= pollAt) {
            events.poll();
            pollAt = now + (armed ? 0.02 : 0.1);
            const bench::Mpris::Answer a = mpris.get(QStringLiteral("Metadata"), 3000);
            const QString status = mpris.status(3000);
            if (!a.ok)
                ++unanswered;
            if (a.seconds > 0.1)
                slowAnswers.push_back(a.seconds);
            const QString path = QUrl(a.value.toMap().value(QStringLiteral("xesam:url")).toString()).toLocalFile();
            const int index = indexOf(list, path);
            const double t = bench::steadySeconds();
            if (seen.empty() || seen.back().index != index || seen.back().status != status)
                seen.push_back({t, index, status});
            if (index >= 0 && lastIndex >= 0 && index != lastIndex && index < lastIndex)
                wrapped = true;
            if (armed && armedAt < 0 && a.ok && status == QLatin1String("Playing")) {
                // The entry's end, from its length and position.
                const double length = a.value.toMap().value(QStringLiteral("mpris:length")).toLongLong() / 1e6;
                const bench::Mpris::Answer position = mpris.get(QStringLiteral("Position"), 3000);
                const double left = length - position.value.toLongLong() / 1e6;
                if (position.ok && length > 0 && left < 0.3)
                    armedAt = bench::steadySeconds() + std::max(0.0, left + atEnd(random));
            }
            if (index >= 0)
                lastIndex = index;
        }
        if (!haveFirst && (wrapped || now - start > std::min(90.0, minutes * 30))) {
            first = bench::processFigures(player.pid());
            firstRoundAt = now - start;
            haveFirst = true;
        }
        if (now >= nextAt && !armed) {
            // Every third Next waits for the end of an entry.
            if (++nextNumber % 3 == 0) {
                armed = true;
                armedAt = -1;
            } else {
                mpris.call(QStringLiteral("Next"), {}, 3000);
                nexts.push_back(now);
                nextAt = now + gap(random);
            }
        }
        if (armed && ((armedAt >= 0 && now >= armedAt) || now > nextAt + 12)) {
            mpris.call(QStringLiteral("Next"), {}, 3000);
            nexts.push_back(now);
            nextsAtChange += armedAt >= 0;
            armed = false;
            nextAt = now + gap(random);
        }
        if (now >= handOverAt && !sender) {
            // A second start with a new file: it hands it over and ends.
            const QString path = dir.filePath(QStringLiteral("handed %1.mp3").arg(handOvers + 1));
            QFile::copy(list[0].path, path);
            list.push_back({path, false, "MP3 22.05 kHz"});
            sender = std::make_unique<bench::Child>();
            sender->start({ONDRIVEL_PROGRAM, path.toStdString()}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
            senderStarted = now;
            ++handOvers;
            handOverAt = now + 60;
        }
        if (sender && !sender->running()) {
            handOverSeconds.push_back(now - senderStarted);
            sender.reset();
        } else if (sender && now - senderStarted > 30) {
            ++handOversHung;
            sender.reset(); // killed
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool ranToTheEnd = player.running();
    events.poll();
    const bench::ProcessFigures last = bench::processFigures(player.pid());
    sink.stopRecording();
    sender.reset();
    const double exitSeconds = player.stop(10);

    // Silences after the first sound, with what explains them.
    const double firstSoundAt = sink.firstSound(start, end);
    int unexplained = 0, explainedCount = 0;
    double unexplainedSeconds = 0, explainedSeconds = 0;
    if (firstSoundAt < 0)
        std::printf("the program made no sound at all\n");
    else
        std::printf("first sound %.2f s after the start\n", firstSoundAt - start);
    std::printf("silences longer than 1.5 s that no broken entry explains:\n");
    for (const bench::Silence &s : sink.silences(1.5)) {
        if (firstSoundAt < 0 || s.start < firstSoundAt)
            continue;
        // The time a broken entry was shown (observations hold until the
        // next one), and half a second for each one passed between two
        // polls; what is left of the silence must be under 1.5 s.
        const double from = s.start - 0.5, to = s.start + s.length + 0.5;
        double covered = 0;
        int before = -1;
        const Observation *midway = nullptr; // what the program showed half-way through
        for (std::size_t i = 0; i < seen.size() && seen[i].at <= to; ++i) {
            const Observation &o = seen[i];
            const double until = i + 1 < seen.size() ? seen[i + 1].at : to;
            if (o.at <= s.start + s.length / 2)
                midway = &o;
            if (o.at >= from && skipsBroken(list, before, o.index))
                covered += 0.5;
            before = o.index;
            if (o.index >= 0 && list[std::size_t(o.index)].broken)
                covered += std::max(0.0, std::min(until, to) - std::max(o.at, from));
        }
        const bool explained = s.length - covered < 1.5;
        if (explained) {
            ++explainedCount;
            explainedSeconds += s.length;
            continue;
        }
        ++unexplained;
        unexplainedSeconds += s.length;
        // The last Next before it, or in its first half second (a Next in
        // the short gap between two entries comes after the silence began).
        const auto lastNext = std::find_if(nexts.rbegin(), nexts.rend(), [&](double t) { return t <= s.start + 0.5; });
        const QString shown = !midway || midway->index < 0
            ? QStringLiteral("nothing")
            : QStringLiteral("%1 (%2), %3")
                  .arg(QFileInfo(list[std::size_t(midway->index)].path).fileName(),
                       QLatin1String(list[std::size_t(midway->index)].kind), midway->status);
        QString when;
        if (lastNext != nexts.rend() && *lastNext <= s.start)
            when = QStringLiteral(", %1 s after a Next").arg(s.start - *lastNext, 0, 'f', 2);
        else if (lastNext != nexts.rend())
            when = QStringLiteral(", a Next %1 s into it").arg(*lastNext - s.start, 0, 'f', 2);
        std::printf("  at %7.1f s: %5.1f s silent, half-way it showed %s%s\n", s.start - start, s.length,
                    qPrintable(shown), qPrintable(when));
        // What led to it: what the program showed, the Nexts, the server.
        for (const Observation &o : seen)
            if (o.at >= s.start - 4 && o.at <= s.start + s.length + 1)
                std::printf("      %8.2f s  showed %s, %s\n", o.at - start,
                            o.index < 0 ? "nothing" : qPrintable(QFileInfo(list[std::size_t(o.index)].path).fileName()),
                            qPrintable(o.status));
        for (double t : nexts)
            if (t >= s.start - 4 && t <= s.start + s.length + 1)
                std::printf("      %8.2f s  Next\n", t - start);
        events.print(s.start - 4, s.start + s.length + 1, start);
    }
    const double heard = sink.recordedSeconds();
    std::printf("  (and %d explained by a broken entry, %.1f s in all)\n", explainedCount, explainedSeconds);
    std::printf("  %d unexplained silences, %.1f s in all (%.1f %% of %.0f s recorded)\n", unexplained,
                unexplainedSeconds, heard > 0 ? 100 * unexplainedSeconds / heard : 0, heard);
    std::printf("Nexts: %zu (%d at the end of an entry); hand-overs: %d, %d hung past 30 s", nexts.size(),
                nextsAtChange, handOvers, handOversHung);
    if (!handOverSeconds.empty())
        std::printf(", the sender returned in %.2f s at most\n",
                    *std::max_element(handOverSeconds.begin(), handOverSeconds.end()));
    else
        std::printf("\n");
    std::printf("MPRIS: %zu answers slower than 100 ms (slowest %.2f s), %d unanswered in 3 s\n", slowAnswers.size(),
                slowAnswers.empty() ? 0.0 : *std::max_element(slowAnswers.begin(), slowAnswers.end()), unanswered);
    if (unexplained > 0 || events.made() > 1 || std::getenv("ONDRIVEL_TRACE")) {
        // Kept for a look at what the program said (ONDRIVEL_TRACE, when set, passes on to it and keeps this).
        const QString kept = QStringLiteral("/tmp/ondrivel-soak-%1.log").arg(playerPid);
        QFile::remove(kept);
        if (QFile::copy(dir.filePath(QStringLiteral("player.log")), kept))
            std::printf("the program's output: %s (its clock at the start: %.3f s)\n", qPrintable(kept), start);
    }
    std::printf("server: %d streams made for the program and the senders, %zu stream events\n", events.made(),
                events.size());
    if (!ranToTheEnd)
        std::printf("the program ended by itself before the end (exit code %d)\n", player.exitCode());
    std::printf("ondrivel: after the first round (%.0f s): RSS %ld kB, %ld descriptors, %ld threads\n", firstRoundAt,
                first.rssKb, first.fds, first.threads);
    std::printf("          at the end:            RSS %ld kB, %ld descriptors, %ld threads\n", last.rssKb, last.fds,
                last.threads);
    std::printf("          change:                RSS %+ld kB, %+ld descriptors, %+ld threads\n",
                last.rssKb - first.rssKb, last.fds - first.fds, last.threads - first.threads);
    std::printf("          SIGTERM to exit: %s\n",
                exitSeconds < 0 ? "killed after 10 s" : qPrintable(QStringLiteral("%1 s").arg(exitSeconds, 0, 'f', 2)));
    return 0;
}
