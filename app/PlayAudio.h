#pragma once
// The program's one window, TFormReadAudio. Its components come from
// resources/PlayAudio.ui (created in the order listed there, which is also
// their stacking order); its event handlers live in the subsystem folders:
//   app/PlayAudio.cpp        start-up, status line, exit, window dragging
//   playback/Sequencer.cpp   start command, tick, AudioRead
//   playback/Transport.cpp   player's post-click, hidden image buttons
//   playlist/FilePicking.cpp the two adds, the default-folder step
//   playlist/Editing.cpp     context menu, removals, undo, select-all
//   volume/Volume.cpp        MIDI and MP3 volume
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Mci.h"
#include "platform/MediaPlayer.h"
#include "platform/Tooltips.h"

#include "ui_PlayAudio.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

// The platform services the window is given: the media device and MIDI
// output (the audio engine in the product, scripted fakes in tests) and the
// message boxes.
struct Services {
    platform::Mci &mci;
    platform::MidiOut &midiOut;
    platform::Dialogs &dialogs;
};

class TFormReadAudio : public QWidget, public Ui::TFormReadAudio {
    Q_OBJECT
public:
    // Loads the layout (the media player opens the sequencer, Timer2 starts),
    // runs FormCreate, shows the window and runs its one-time activation.
    // Throws when the layout cannot be loaded (the sequencer cannot be
    // opened): the window cannot be created.
    explicit TFormReadAudio(const Services &services, QWidget *parent = nullptr);
    ~TFormReadAudio() override; // runs FormDestroy

    const Services &services() const { return services_; }
    static platform::Application *app() { return platform::Application::instance(); }
    // The window's caption: never drawn (no title bar), the status line's
    // default text.
    QString Caption() const;

    // The window's fill; every pixel of exactly this colour in the finished
    // window is left out of its shape.
    static constexpr QRgb KeyColor = 0xFFD5D5D5;
    // Where the window first shows: centred on the work area, not above or
    // left of the desktop.
    static QPoint screenCentre(const QRect &workArea, const QRect &desktop, const QSize &size);
    platform::Tooltips *tooltips() const { return tooltips_; }

    // Non-visual components.
    QTimer *Timer1 = nullptr; // the sequencer's 100 ms tick, off until started
    QTimer *Timer2 = nullptr; // 30 s status-line reset, always on

    // Unit state (one window per process).
    std::int32_t FileIndex = 0; // next entry the tick loads
    bool FirstLoad = false;     // true only during the start command's own tick
    std::uint32_t MidiVolume = 0;
    std::unique_ptr<std::uint32_t> VolumeBuffer; // FormCreate .. FormDestroy

    // --- window life cycle and status line (app/PlayAudio.cpp)
    void FormCreate(QObject *Sender);
    void FormActivate(QObject *Sender); // runs its three steps once only
    void FormDestroy(QObject *Sender);
    void Montre_Hint(QObject *Sender);
    void Timer2Timer(QObject *Sender);
    void BitBtn1Click(QObject *Sender);

    // --- sequencer (playback/Sequencer.cpp)
    void Button2Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void AudioRead(const QString &Nom);

    // --- transport (playback/Transport.cpp)
    void MediaPlayer1PostClick(QObject *Sender, platform::MediaPlayer::TMPBtnType Button);
    void BtnPlayClick(QObject *Sender);
    void BtnPauseClick(QObject *Sender);
    void BtnRewindClick(QObject *Sender);

    // --- file picking (playlist/FilePicking.cpp)
    void FileListBox1Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    void OpenDefaultFolder(); // second activation step
    static QString DefaultFolder();

    // --- play-list editing (playlist/Editing.cpp)
    void PopupMenu1Popup(QObject *Sender);
    void Supprimerlefichierslectionn1Click(QObject *Sender);
    void Supprimertouslesfichiers1Click(QObject *Sender);
    void Annulerlasuppression1Click(QObject *Sender);
    // Key is a Qt::Key; setting it to 0 swallows the key press.
    void ListBox1KeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);

    // --- volume (volume/Volume.cpp)
    void VolumeInit(); // first activation step
    std::int32_t GetSlideBar();
    void ScrollBar1Change(QObject *Sender);
    void ScrollBar2Change(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void loadAndShow();
    void applyLook();   // colours, fonts, row heights
    void applyShape();  // the shape of the artwork, from the colour key
    void bindEvents();
    void placeAtScreenCentre();
    // Runs a handler as the event loop would: an exception that escapes it
    // is shown in the error box and the program goes on.
    template <class F> static void guarded(F &&handler);

    // The sequencer's load step and what it does when an entry cannot be
    // opened (playback/Sequencer.cpp).
    bool LoadNextEntry();
    void ReportLoadFailure(const QString &message);
    bool wholeRoundFailed() const;

    Services services_;
    bool activated_ = false;
    bool reportingLoadFailure_ = false; // a failed open is being reported
    int loadFailuresInRow_ = 0;
    std::optional<QPoint> dragOffset_; // manual move where the system cannot
    platform::Tooltips *tooltips_ = nullptr;
};

// The unit's one reference to its window, set before the window's
// construction begins.
extern TFormReadAudio *FormReadAudio;

// Sends the MP3 volume (1..1000) to the device the player holds.
void SetMPVolume(platform::MediaPlayer *Player, std::int32_t Volume);

template <class F> void TFormReadAudio::guarded(F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        if (auto *a = app())
            a->showException(e);
    }
}
