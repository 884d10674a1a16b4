// The window's event handlers, named after their component and event. Each
// hands the work to the object whose rule it is (the play list, the
// sequencer, the player, the volume routines) and updates the components
// that the rule does not know of.
#include "app/PlayAudio.h"

#include "platform/files/Intake.h"

#include "volume/Volume.h"
#include "volume/VolumeWord.h"

#include <QFile>


namespace {

const QString EmptyListMessage = QStringLiteral("لا يوجد ملفات في القائمة للقراءة  ");
const QString FolderMissing = QStringLiteral("المجلد غير موجود");
const QString CannotSetVolume = QStringLiteral("غير ممكن تعديل الصوت");

} // namespace

// ---- life cycle and status line ----------------------------------------------

void TFormReadAudio::FormCreate(QObject *)
{
    // From now on every change of the application hint reaches the status
    // line.
    if (auto *a = app())
        connect(a, &platform::Application::OnHint, this, [this] { platform::guarded([this] { Montre_Hint(this); }); });
    N1->setEnabled(false);
    VolumeBuffer = std::make_unique<std::uint32_t>(0);
}

void TFormReadAudio::FormActivate(QObject *)
{
    // Runs once, when the window is first shown; a message box closing or
    // the user coming back from another program does not run it again.
    if (activated_)
        return;
    activated_ = true;
    // Each step runs even when an earlier one showed a message.
    VolumeInit();
    OpenDefaultFolder();
    ligne_statut->setText(Caption());
}

void TFormReadAudio::Montre_Hint(QObject *)
{
    if (auto *a = app())
        ligne_statut->setText(a->Hint());
}

void TFormReadAudio::Timer2Timer(QObject *)
{
    ligne_statut->setText(Caption());
}

void TFormReadAudio::BitBtn1Click(QObject *)
{
    // Release the player (its device is closed), then close. Nothing may
    // use the player afterwards: the tick stops with it.
    Timer1->stop();
    if (auto *a = app())
        a->reports().stop(); // nothing gathered is shown any more
    delete MediaPlayer1;
    MediaPlayer1 = nullptr;
    close();
}

void TFormReadAudio::FormDestroy(QObject *)
{
    VolumeBuffer.reset();
}

// ---- sequencer ----------------------------------------------------------------

void TFormReadAudio::Button2Click(QObject *)
{
    sequencer_->start();
}

void TFormReadAudio::Timer1Timer(QObject *)
{
    sequencer_->tick();
}

// Every box goes through the application's one-at-a-time reports; a window
// without our application object (component tests) shows it directly.
void TFormReadAudio::report(platform::ReportBoxes::Kind kind, const QString &text, const QString &caption)
{
    if (auto *a = app()) {
        a->reports().report(kind, text, caption);
        return;
    }
    platform::ReportBoxes direct;
    direct.setDialogs(&services_.dialogs);
    direct.report(kind, text, caption);
}

void TFormReadAudio::ShowMessage(const QString &text)
{
    report(platform::ReportBoxes::Kind::Message, text, app() ? app()->Title() : QString());
}

void TFormReadAudio::ShowError(const QString &text)
{
    report(platform::ReportBoxes::Kind::Error, platform::Application::withFullStop(text),
           app() ? app()->Title() : QString());
}

void TFormReadAudio::refuseEmptyList()
{
    report(platform::ReportBoxes::Kind::ErrorDialog, EmptyListMessage, QString());
    Button2->setEnabled(false);
}

// The error box of a failed open, with the failing entry's track text as
// its caption.
void TFormReadAudio::reportLoadFailure(const QString &message, const QString &trackText)
{
    report(platform::ReportBoxes::Kind::LoadFailure, platform::Application::withFullStop(message), trackText);
}

void TFormReadAudio::showEntry(const QString &labelText, const QString &trackText, bool mp3)
{
    Label1->setText(labelText);
    if (auto *a = app()) {
        a->setTitle(trackText);
        a->setHint(trackText);
    }
    ScrollBar2->setVisible(mp3);
}

// A newly opened MP3 device starts at full volume: give it the bar's
// volume before it plays, so that the bar never shows less than is heard.
void TFormReadAudio::sendVolumeToNewEntry(bool mp3)
{
    if (mp3)
        volume::SetMPVolume(device(), ScrollBar2->value());
}

void TFormReadAudio::showLoadedEntry(std::int32_t length)
{
    // Painted elements stay beneath the child windows: the front of the
    // painted layer is just under the first child window.
    Gauge1->stackUnder(ListBox2);
    Gauge1->setProgress(0);
    Gauge1->setMaxValue(length);
}

// The list is empty: playback stops and its display is cleared. The task
// bar keeps the last track text.
void TFormReadAudio::resetPlayback()
{
    Button2->setEnabled(false);
    sequencer_->stopForEmptyList();
    Gauge1->setProgress(0);
    Label1->setText(QString());
}

// ---- transport ------------------------------------------------------------------

// Runs after a press's default action (which throws, skipping this, when
// the player holds no device). "Previous" has moved the entry to its start
// and left it stopped: play it again from there.
void TFormReadAudio::MediaPlayer1PostClick(QObject *, platform::MediaDevice::TMPBtnType Button)
{
    if (Button == platform::MediaDevice::btPrev)
        device()->Play();
}

void TFormReadAudio::BtnPlayClick(QObject *Sender)
{
    Button2Click(Sender);
}
void TFormReadAudio::BtnPauseClick(QObject *)
{
    device()->Pause();
}
void TFormReadAudio::BtnRewindClick(QObject *)
{
    device()->Rewind();
}

// ---- file picking -----------------------------------------------------------------

void TFormReadAudio::FileListBox1Click(QObject *)
{
    // A click event without a selected entry (type-ahead in an empty list)
    // adds nothing: an empty entry could never be played.
    const QByteArray file = FileListBox1->nativeFileName();
    if (file.isEmpty())
        return;
    AddFiles({file});
}

void TFormReadAudio::Button1Click(QObject *)
{
    // The file list answers for its own folder, in the file system's bytes.
    AddFiles(FileListBox1->nativeFilePaths());
}

bool TFormReadAudio::AddFiles(const QList<QByteArray> &files)
{
    if (playList_.append(files) == 0)
        return false;
    Button2->setEnabled(true);
    return true;
}

// Only local MP3 and MIDI files are taken, a folder giving those the file
// list would show of it; anything else is left out without a word. The
// folders are listed off the UI thread and added when listed; what the
// file system did not answer for is reported, never left out.
void TFormReadAudio::ListBox1DragDrop(QObject *, const QList<QUrl> &Urls)
{
    platform::filesFromUrlsLater(this, Urls, [this](const platform::FileList &files) {
        platform::guarded([&] {
            AddFiles(files.paths);
            if (!files.unanswered.isEmpty())
                ShowError(platform::unansweredReport(files.unanswered));
        });
    });
}

QString TFormReadAudio::DefaultFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" ONDRIVEL_DATA_SUBDIR);
}

// The folder is read off the UI thread; the message comes when it turns
// out missing or unreadable, or is not read in time.
void TFormReadAudio::OpenDefaultFolder()
{
    DirectoryListBox1->moveTo(QFile::encodeName(DefaultFolder()),
                              [this](int) { platform::guarded([this] { ShowMessage(FolderMissing); }); });
}

// ---- play-list editing ------------------------------------------------------------

void TFormReadAudio::PopupMenu1Popup(QObject *)
{
    Supprimerlefichierslectionn1->setEnabled(playList_.selectedCount() > 0);
    Supprimertouslesfichiers1->setEnabled(playList_.count() > 0);
}

void TFormReadAudio::Supprimerlefichierslectionn1Click(QObject *)
{
    if (playList_.removeSelected() == playlist::PlayList::Removal::Emptied)
        resetPlayback();
}

void TFormReadAudio::Supprimertouslesfichiers1Click(QObject *)
{
    if (playList_.removeAll() == playlist::PlayList::Removal::Emptied)
        resetPlayback();
}

void TFormReadAudio::Annulerlasuppression1Click(QObject *)
{
    // The tick, the player and the display stay as they are: a list the
    // removal had emptied comes back stopped, ready to start.
    if (playList_.undo())
        Button2->setEnabled(true);
}

void TFormReadAudio::ListBox1KeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    // Ctrl+A, with Shift or Alt held or not. The key goes on to the list
    // either way.
    if ((Shift & Qt::ControlModifier) && Key == Qt::Key_A)
        playList_.selectAll();
}

// ---- volume -------------------------------------------------------------------------

// First activation step. Setting the bars runs their change handlers when
// the position really changes: ScrollBar1's writes the level back to the
// MIDI output (only from level 2 up, the bar starts at 1), ScrollBar2's
// always sends its volume to the device open at that moment.
void TFormReadAudio::VolumeInit()
{
    std::uint32_t local = 0;
    std::uint32_t *buffer = VolumeBuffer ? VolumeBuffer.get() : &local;
    // A failed read is not looked at: the buffer's word is taken as it is.
    services_.midiOut.midiOutGetVolume(volume::deviceOf(device()), buffer);
    MidiVolume = *buffer;
    ScrollBar1->setValue(volume::levelOf(MidiVolume, GetSlideBar())); // 0 is raised to 1
    ScrollBar2->setValue(ScrollBar1->value() * 100);
}

std::int32_t TFormReadAudio::GetSlideBar()
{
    return 65535 / ScrollBar1->maximum();
}

void TFormReadAudio::ScrollBar1Change(QObject *)
{
    MidiVolume = volume::wordFor(ScrollBar1->value(), GetSlideBar());
    if (services_.midiOut.midiOutSetVolume(volume::deviceOf(device()), MidiVolume) != 0)
        ShowMessage(CannotSetVolume);
}

void TFormReadAudio::ScrollBar2Change(QObject *)
{
    volume::SetMPVolume(device(), ScrollBar2->value());
}

// ---- the desktop's requests ----------------------------------------------------------

int TFormReadAudio::mp3Volume() const
{
    return ScrollBar2->value();
}

void TFormReadAudio::moveMp3Volume(int volume)
{
    ScrollBar2->setValue(volume);
}

void TFormReadAudio::onMp3VolumeChanged(QObject *context, std::function<void()> changed)
{
    connect(ScrollBar2, &QScrollBar::valueChanged, context, [changed = std::move(changed)] { changed(); });
}

void TFormReadAudio::pressStart()
{
    Button2->click();
}

void TFormReadAudio::pressExit()
{
    BitBtn1->click();
}

void TFormReadAudio::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
