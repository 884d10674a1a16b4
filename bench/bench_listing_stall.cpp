// The window against a folder that does not answer, as on a network share
// that has stalled: how long the UI thread goes without running while the
// browser moves onto such a folder, how soon everything shows once it
// answers, and when a folder that never answers is reported. Listings are
// held through the file side's listing gate (no FUSE share needed). Prints
// figures; asserts nothing.
//
//   bench_listing_stall [--stall SECONDS]   (default 2)
#include "app/PlayAudio.h"
#include "audio/Engine.h"
#include "platform/files/FileJob.h"
#include "platform/shell/Application.h"
#include "platform/shell/Dialogs.h"
#include "platform/widgets/FolderBrowser.h"
#include "support/ListingLatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class CountingDialogs : public platform::Dialogs {
public:
    int boxes = 0;
    QString last;
    void messageDlgError(const QString &text) override { note(text); }
    void showMessage(const QString &text, const QString &) override { note(text); }
    void errorBox(const QString &text, const QString &) override { note(text); }

private:
    void note(const QString &text)
    {
        ++boxes;
        last = text;
    }
};

template <class Part> Part *part(TFormReadAudio &window, const char *name)
{
    return window.findChild<Part *>(QLatin1String(name));
}

// Runs the event loop until `done` or `ms` pass, with a 10 ms timer on the
// UI thread; returns the longest time between two of its ticks (ms).
double longestGapWhile(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start(10);
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return double(std::max(worst, clock.elapsed() - last));
}

} // namespace

int main(int argc, char **argv)
{
    double stall = 2.0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--stall") == 0 && i + 1 < argc)
            stall = std::atof(argv[++i]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    platform::Application app(argc, argv);

    QTemporaryDir tmp;
    const QString share = tmp.path() + "/share";
    QDir().mkpath(share + "/inner");
    for (int i = 0; i < 200; ++i)
        QFile(share + QStringLiteral("/%1.mp3").arg(i)).open(QIODevice::WriteOnly);

    audio::Engine engine;
    CountingDialogs dialogs;
    app.setDialogs(&dialogs);
    TFormReadAudio window(Services{engine, engine, dialogs});
    auto *dirs = part<platform::DirectoryListBox>(window, "DirectoryListBox1");
    auto *files = part<platform::FileListBox>(window, "FileListBox1");
    const auto settled = [] { return platform::fileJobsWaiting() == 0; };
    longestGapWhile(settled, 20000);
    dialogs.boxes = 0;

    // A move onto a folder held for `stall` seconds.
    {
        testsupport::ListingLatch latch(QFile::encodeName(share));
        dirs->openFromEvent(QFile::encodeName(share));
        const double gap = longestGapWhile([] { return false; }, int(stall * 1000));
        QElapsedTimer shown;
        shown.start();
        latch.release();
        longestGapWhile([&] { return dirs->Directory() == share && files->count() == 200; }, 20000);
        std::printf("move onto a folder held %.1f s: longest UI pause %.1f ms, listings on the UI thread %d\n", stall,
                    gap, latch.heldOnOwnThread());
        std::printf("  shown %.1f ms after the folder answered (%d files)\n", double(shown.nsecsElapsed()) / 1e6,
                    int(files->count()));
    }

    // A folder that never answers: reported at the limit, once.
    {
        testsupport::ListingLatch latch(QFile::encodeName(tmp.path() + "/never"));
        QDir().mkpath(tmp.path() + "/never");
        QElapsedTimer clock;
        clock.start();
        dirs->openFromEvent(QFile::encodeName(tmp.path() + "/never"));
        const double gap = longestGapWhile([&] { return dialogs.boxes > 0; }, 20000);
        std::printf("folder that never answers: reported after %.2f s (%d box: %s), longest UI pause %.1f ms\n",
                    double(clock.elapsed()) / 1000, dialogs.boxes, qPrintable(dialogs.last), gap);
    }
    return 0;
}
