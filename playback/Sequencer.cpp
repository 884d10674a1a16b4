// The sequencer: the start command, the 100 ms tick and the loading of one
// entry after another, round the list without end.
#include "app/PlayAudio.h"
#include "playback/TrackText.h"
#include "playlist/PlaylistEntry.h"

namespace {

const QString EmptyListMessage = QStringLiteral("لا يوجد ملفات في القائمة للقراءة  ");

} // namespace

void TFormReadAudio::Button2Click(QObject *)
{
    if (ListBox1->count() == 0) {
        services_.dialogs.messageDlgError(EmptyListMessage);
        Button2->setEnabled(false);
        return;
    }
    FileIndex = 0;
    FirstLoad = true;
    loadFailuresInRow_ = 0;
    try {
        // Reopen what the player was set to (before the first start the
        // sequencer without element, later the entry loaded last), which
        // closes whatever it holds. When that entry cannot be opened any
        // more (it failed before, or its file has gone), take the sequencer
        // without element instead: the tick below closes it at once anyway,
        // and the list must stay startable.
        try {
            MediaPlayer1->Open();
        } catch (const platform::EMCIDeviceError &) {
            MediaPlayer1->setFileName(QString());
            MediaPlayer1->setDeviceType(platform::MediaPlayer::dtSequencer);
            MediaPlayer1->Open();
        }
        // Our own tick: FirstLoad makes it load and start entry 0.
        Timer1Timer(this);
    } catch (...) {
        FirstLoad = false;
        throw;
    }
    FirstLoad = false;

    MediaPlayer1->setAutoEnable(false);
    MediaPlayer1->setEnabled(true);
    // The entry goes on from where it is (when entry 0 could not be opened,
    // no device is held and the next tick moves on to the following entry).
    if (MediaPlayer1->DeviceID() != 0)
        MediaPlayer1->Play();
    if (!Timer1->isActive() && !wholeRoundFailed())
        Timer1->start();
}

void TFormReadAudio::Timer1Timer(QObject *)
{
    // Never from inside the report of a failed open: timer ticks keep
    // arriving while the error box is shown.
    if (reportingLoadFailure_ || !MediaPlayer1)
        return;

    // Without a device (the last open failed) there is nothing to wait
    // for: go on with the next entry.
    bool load = MediaPlayer1->DeviceID() == 0;
    if (!load) {
        const std::int32_t position = MediaPlayer1->Position();
        const std::int32_t length = MediaPlayer1->Length();
        load = position >= length;
    }
    if (load || FirstLoad) {
        if (!LoadNextEntry())
            return; // the gauge keeps its values
    }
    Gauge1->setProgress(MediaPlayer1->Position());
}

bool TFormReadAudio::LoadNextEntry()
{
    const int count = ListBox1->count();
    if (FileIndex > count - 1)
        FileIndex = 0;
    if (count == 0)
        return false;
    MediaPlayer1->setFileName(playlist::realPath(ListBox1, FileIndex));
    MediaPlayer1->setDeviceType(platform::MediaPlayer::dtAutoSelect);
    try {
        AudioRead(MediaPlayer1->FileName());
    } catch (const platform::EMCIDeviceError &e) {
        ReportLoadFailure(QString::fromUtf8(e.what()));
        return false;
    }
    loadFailuresInRow_ = 0;
    // Painted elements stay beneath the child windows: the front of the
    // painted layer is just under the first child window.
    Gauge1->stackUnder(ListBox2);
    Gauge1->setProgress(0);
    Gauge1->setMaxValue(MediaPlayer1->Length());
    ++FileIndex;
    return true;
}

bool TFormReadAudio::wholeRoundFailed() const
{
    return loadFailuresInRow_ > 0 && loadFailuresInRow_ >= ListBox1->count();
}

void TFormReadAudio::ReportLoadFailure(const QString &message)
{
    // One report per failed open; the sequence then goes on with the next
    // entry, so one bad file never stops the list. When a whole round has
    // failed in a row, stop rather than report without end.
    ++FileIndex;
    ++loadFailuresInRow_;
    if (wholeRoundFailed())
        Timer1->stop();
    reportingLoadFailure_ = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{reportingLoadFailure_};
    if (auto *a = app())
        a->showException(message); // caption: the entry's track text
}

void TFormReadAudio::AudioRead(const QString &Nom)
{
    // The texts first, so that they name the entry even when it cannot be
    // opened.
    Label1->setText(track::labelText(Nom));
    const QString text = track::trackText(FileIndex + 1, ListBox1->count(), Nom);
    if (auto *a = app()) {
        a->setTitle(text);
        a->setHint(text);
    }
    ScrollBar2->setVisible(track::isMp3(Nom));
    MediaPlayer1->Open();
    MediaPlayer1->Play();
}
