#pragma once
// The program's one window, TFormReadAudio. Its components come from
// resources/PlayAudio.ui (created in the order listed there, which is also
// their stacking order). The window wires the components to the play list,
// the sequencer and the volumes; each event handler is named after its
// component and event (Button2Click, Timer1Timer) and hands the work to the
// object whose rule it is:
//   app/PlayAudio.cpp   creation, the event table, look, shape, dragging
//   app/Handlers.cpp    the event handlers, and the desktop's requests
// The components are the window's own: nothing outside reaches them. The
// desktop's side (DesktopControl) asks through DesktopWindow.
#include "app/DesktopControl.h"
#include "platform/mci/Mci.h"
#include "platform/shell/Application.h"
#include "platform/shell/BusyPointer.h"
#include "platform/shell/Dialogs.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/MediaPlayer.h"
#include "platform/widgets/Tooltips.h"
#include "playback/Sequencer.h"
#include "playlist/PlayList.h"

#include "ui_PlayAudio.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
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

// The components: those of the layout, and the timers it cannot carry.
struct TFormReadAudioComponents : Ui::TFormReadAudio {
    QTimer *Timer1 = nullptr; // the sequencer's 100 ms tick, off until started
    QTimer *Timer2 = nullptr; // 30 s status-line reset, always on
};

class TFormReadAudio : public QWidget, private TFormReadAudioComponents, public DesktopWindow {
    Q_OBJECT
    // The tests reach the components and the handlers through this
    // (tests/window).
    friend class TFormReadAudioProbe;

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

    // The play list (ListBox1 shows it, ListBox2 its undo copy) and the
    // sequencer that plays it.
    playlist::PlayList &playList() override { return playList_; }
    playback::Sequencer &sequencer() override { return *sequencer_; }
    std::int32_t FileIndex() const { return playList_.FileIndex(); } // next entry the tick loads
    bool FirstLoad() const { return sequencer_->FirstLoad(); }

    // --- what the desktop's side asks (app/Handlers.cpp)
    int mp3Volume() const override;
    void moveMp3Volume(int volume) override;
    void onMp3VolumeChanged(QObject *context, std::function<void()> changed) override;
    void pressStart() override;
    void bringToFront() override;
    // A click of the exit button.
    void pressExit();

    static QString DefaultFolder();
    // Appends the files by the rule of every add and enables the start
    // button; false when there was nothing to append.
    bool AddFiles(const QList<QByteArray> &files) override;
    // A plain message box, the application title as its caption.
    void ShowMessage(const QString &text) override;
    // The error box, as for an error in a handler: the full-stop rule, the
    // application title as its caption.
    void ShowError(const QString &text) override;

    // What screen readers are told of the window: every control's role and
    // name (its caption, or its hint), the picture buttons named by what
    // they do.
    void exposeToScreenReaders();

private slots:
    // The event handlers (bound in bindEvents), each named after its
    // component and event. Sender is the component; none of them reads it.
    // --- window life cycle and status line (app/PlayAudio.cpp)
    void FormCreate(QObject *Sender);
    void FormActivate(QObject *Sender); // runs its three steps once only
    void FormDestroy(QObject *Sender);
    void Montre_Hint(QObject *Sender);
    void Timer2Timer(QObject *Sender);
    void BitBtn1Click(QObject *Sender);

    // --- sequencer
    void Button2Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);

    // --- transport
    void MediaPlayer1PostClick(QObject *Sender, platform::MediaDevice::TMPBtnType Button);
    void BtnPlayClick(QObject *Sender);
    void BtnPauseClick(QObject *Sender);
    void BtnRewindClick(QObject *Sender);

    // --- file picking
    void FileListBox1Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    // Files dropped on the play list from a file manager.
    void ListBox1DragDrop(QObject *Sender, const QList<QUrl> &Urls);

    // --- play-list editing
    void PopupMenu1Popup(QObject *Sender);
    void Supprimerlefichierslectionn1Click(QObject *Sender);
    void Supprimertouslesfichiers1Click(QObject *Sender);
    void Annulerlasuppression1Click(QObject *Sender);
    // Key is a Qt::Key; setting it to 0 swallows the key press.
    void ListBox1KeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);

    // --- volume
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
    // The activation steps (FormActivate).
    void VolumeInit();
    std::int32_t GetSlideBar();
    void OpenDefaultFolder();

    // The media player's device; none once the exit has released the player.
    platform::MediaDevice *device() const { return MediaPlayer1 ? &MediaPlayer1->device() : nullptr; }

    void loadAndShow();
    void applyLook();  // colours, fonts, row heights
    void applyShape(); // the shape of the artwork, from the colour key
    void bindEvents();
    void placeAtScreenCentre();

    void report(platform::ReportBoxes::Kind kind, const QString &text, const QString &caption);
    // What the sequencer shows, and the reset once the list is empty.
    void refuseEmptyList();
    void reportLoadFailure(const QString &message, const QString &trackText);
    void showEntry(const QString &labelText, const QString &trackText, bool mp3);
    void sendVolumeToNewEntry(bool mp3);
    void showLoadedEntry(std::int32_t length);
    void resetPlayback();

    // Unit state (one window per process).
    std::uint32_t MidiVolume = 0;
    std::unique_ptr<std::uint32_t> VolumeBuffer; // FormCreate .. FormDestroy

    Services services_;
    playlist::PlayList playList_;
    playback::Sequencer *sequencer_ = nullptr;
    bool activated_ = false;
    std::optional<QPoint> dragOffset_; // manual move where the system cannot
    platform::Tooltips *tooltips_ = nullptr;
    // Over the window while files handed over or dropped are being listed.
    platform::BusyPointer busyPointer_;
};

// The unit's one reference to its window, set before the window's
// construction begins.
extern TFormReadAudio *FormReadAudio;
