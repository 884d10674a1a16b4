#pragma once
// Shared pieces of the window tests: a message-box service that records
// every box (and can let time pass while one is shown), a MIDI output that
// remembers its volume word, and a fixture that builds the real window on
// the scripted media device.
#include "app/PlayAudio.h"
#include "platform/files/FileJob.h"
#include "platform/shell/Application.h"
#include "platform/shell/Dialogs.h"
#include "support/ScriptedMci.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The window's components, unit state and handlers are its own; the tests
// reach them here.
class TFormReadAudioProbe {
public:
    static TFormReadAudioComponents &components(TFormReadAudio &w) { return w; }
    static std::uint32_t &midiVolume(TFormReadAudio &w) { return w.MidiVolume; }
    static std::uint32_t *volumeBuffer(TFormReadAudio &w) { return w.VolumeBuffer.get(); }
    // The handlers, called as their events call them (unguarded: what they
    // throw reaches the test).
    static void FormActivate(TFormReadAudio &w, QObject *s) { w.FormActivate(s); }
    static void Timer1Timer(TFormReadAudio &w, QObject *s) { w.Timer1Timer(s); }
    static void Timer2Timer(TFormReadAudio &w, QObject *s) { w.Timer2Timer(s); }
    static void Supprimerlefichierslectionn1Click(TFormReadAudio &w, QObject *s)
    {
        w.Supprimerlefichierslectionn1Click(s);
    }
    static void Supprimertouslesfichiers1Click(TFormReadAudio &w, QObject *s) { w.Supprimertouslesfichiers1Click(s); }
    static void ListBox1KeyDown(TFormReadAudio &w, QObject *s, int &key, Qt::KeyboardModifiers shift)
    {
        w.ListBox1KeyDown(s, key, shift);
    }
    static std::int32_t GetSlideBar(TFormReadAudio &w) { return w.GetSlideBar(); }
};

namespace windowtest {

inline TFormReadAudioComponents *ui(TFormReadAudio *w)
{
    return &TFormReadAudioProbe::components(*w);
}
inline TFormReadAudioComponents *ui(const std::unique_ptr<TFormReadAudio> &w)
{
    return ui(w.get());
}
// The handlers through the probe: handler(w).Timer1Timer(ui(w)->Timer1).
struct Handlers {
    TFormReadAudio &w;
    void FormActivate(QObject *s) { TFormReadAudioProbe::FormActivate(w, s); }
    void Timer1Timer(QObject *s) { TFormReadAudioProbe::Timer1Timer(w, s); }
    void Timer2Timer(QObject *s) { TFormReadAudioProbe::Timer2Timer(w, s); }
    void Supprimerlefichierslectionn1Click(QObject *s) { TFormReadAudioProbe::Supprimerlefichierslectionn1Click(w, s); }
    void Supprimertouslesfichiers1Click(QObject *s) { TFormReadAudioProbe::Supprimertouslesfichiers1Click(w, s); }
    void ListBox1KeyDown(QObject *s, int &key, Qt::KeyboardModifiers shift)
    {
        TFormReadAudioProbe::ListBox1KeyDown(w, s, key, shift);
    }
    std::int32_t GetSlideBar() { return TFormReadAudioProbe::GetSlideBar(w); }
};
inline Handlers handler(const std::unique_ptr<TFormReadAudio> &w)
{
    return {*w};
}
inline std::uint32_t midiVolume(const std::unique_ptr<TFormReadAudio> &w)
{
    return TFormReadAudioProbe::midiVolume(*w);
}
inline std::uint32_t *volumeBuffer(const std::unique_ptr<TFormReadAudio> &w)
{
    return TFormReadAudioProbe::volumeBuffer(*w);
}

struct Box {
    std::string kind; // "error-dialog", "message", "error"
    QString text;
    QString caption;
};

class RecordingDialogs : public platform::Dialogs {
public:
    std::vector<Box> boxes;
    int depth = 0;    // boxes open at this moment
    int maxDepth = 0; // most boxes ever open at once
    // Runs while each box is "shown": it plays the part of the user
    // taking their time (timer ticks keep arriving meanwhile).
    std::function<void()> whileShown;

    void messageDlgError(const QString &text) override { record("error-dialog", text, QStringLiteral("Erreur")); }
    void showMessage(const QString &text, const QString &caption) override { record("message", text, caption); }
    void errorBox(const QString &text, const QString &caption) override { record("error", text, caption); }

private:
    void record(const char *kind, const QString &text, const QString &caption)
    {
        boxes.push_back({kind, text, caption});
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (whileShown)
            whileShown();
        --depth;
    }
};

class FakeMidiOut : public platform::MidiOut {
public:
    std::uint32_t word = 0xFFFFFFFF;
    std::uint32_t setResult = 0;
    std::uint32_t midiOutGetVolume(std::uint32_t, std::uint32_t *w) override
    {
        *w = word;
        return 0;
    }
    std::uint32_t midiOutSetVolume(std::uint32_t, std::uint32_t w) override
    {
        if (setResult == 0)
            word = w;
        return setResult;
    }
};

// Lets the file jobs under way (folder reads, the files of a drop) end.
inline void settleFiles()
{
    EXPECT_TRUE(QTest::qWaitFor([] { return platform::fileJobsWaiting() == 0; }, 20000));
}

inline platform::Application *app()
{
    return platform::Application::instance();
}

class WindowTest : public ::testing::Test {
protected:
    testsupport::ScriptedMci mci;
    FakeMidiOut midi;
    RecordingDialogs dialogs;
    std::unique_ptr<TFormReadAudio> w;
    QString savedCwd = QDir::currentPath();

    void SetUp() override
    {
        app()->setDialogs(&dialogs);
        // The pointer of the test machine must not rewrite the hint while
        // the loop runs; the hint tests ask for positions explicitly.
        app()->setIdleHintTracking(false);
        app()->setHint(QString());
        app()->setTitle(platform::Application::defaultTitle(QCoreApplication::applicationFilePath()));
    }
    void TearDown() override
    {
        w.reset();
        QDir::setCurrent(savedCwd);
        app()->setDialogs(nullptr);
    }

    // The window as it starts, with the default folder's reading (off the
    // UI thread) ended.
    TFormReadAudio &create()
    {
        w = std::make_unique<TFormReadAudio>(Services{mci, midi, dialogs});
        settleFiles();
        return *w;
    }

    // A window after start-up, with the start-up's boxes and commands
    // forgotten.
    TFormReadAudio &created()
    {
        create();
        dialogs.boxes.clear();
        mci.clearLog();
        return *w;
    }
    void add(std::initializer_list<const char *> paths)
    {
        for (const char *p : paths)
            w->playList().append({QByteArray(p)});
    }
    void add(const QString &path) { w->playList().append({QFile::encodeName(path)}); }
    void start() { ui(w)->Button2->click(); }
    // The player's device, as the window holds it.
    testsupport::ScriptedMci::Device &device() { return mci.device(ui(w)->MediaPlayer1->device().DeviceID()); }
    // Lets the playing entry reach its end, then ticks.
    void playToEnd()
    {
        mci.advance(device().length);
        handler(w).Timer1Timer(ui(w)->Timer1);
    }
    void tick(std::uint32_t ms = 100)
    {
        mci.advance(ms);
        handler(w).Timer1Timer(ui(w)->Timer1);
    }
    QString title() const { return app()->Title(); }
    // Lets the event loop deliver what is waiting (the report of a failed
    // open is sent from there).
    static void settle() { QCoreApplication::processEvents(); }
    // A list box's rows: their texts, the real file names they carry, and
    // the selection.
    static std::vector<std::string> texts(const platform::ListBox *list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->itemText(i).toStdString());
        return out;
    }
    static std::vector<std::string> realPaths(const platform::ListBox *list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->itemData(i, playlist::Entries::FileRole).toByteArray().toStdString());
        return out;
    }
    static QString realPath(const platform::ListBox *list, int row)
    {
        return QFile::decodeName(list->itemData(row, playlist::Entries::FileRole).toByteArray());
    }
    std::vector<std::string> opens() const
    {
        std::vector<std::string> out;
        for (const auto &e : mci.log)
            if (e.rfind("open ", 0) == 0)
                out.push_back(e);
        return out;
    }
};

} // namespace windowtest
