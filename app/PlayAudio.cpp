#include "app/PlayAudio.h"

#include "platform/files/Intake.h"
#include "platform/shell/WindowSystem.h"
#include "platform/widgets/Accessibility.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Fonts.h"
#include "resources/SkinPixels.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

TFormReadAudio *FormReadAudio = nullptr;

namespace {

// The browser's drive, folder and file glyphs, compiled in as pixels.
QImage browserGlyph(QStyle::StandardPixmap glyph)
{
    switch (glyph) {
    case QStyle::SP_DriveHDIcon: return skin::glyphDrive();
    case QStyle::SP_DirOpenIcon: return skin::glyphDirOpen();
    case QStyle::SP_DirLinkIcon: return skin::glyphDirLink();
    case QStyle::SP_DirClosedIcon: return skin::glyphDirClosed();
    case QStyle::SP_FileIcon: return skin::glyphFile();
    default: return QImage();
    }
}

} // namespace

TFormReadAudio::TFormReadAudio(const Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , services_(services)
{
    FormReadAudio = this;
    try {
        loadAndShow();
    } catch (...) {
        FormReadAudio = nullptr; // there is no window after all
        throw;
    }
    // Every way in for files from outside (a later start handing its names
    // over, the desktop's "open", a drop, the command line) lists them off
    // the UI thread, a large folder for seconds: the pointer says so.
    platform::watchIntakes([this](bool busy) { busyPointer_.setBusy(busy); });
}

void TFormReadAudio::loadAndShow()
{
    // The pictures are compiled into the window's library.
    Q_INIT_RESOURCE(skin);
    platform::setGlyphPictures(&browserGlyph);
    // The layout: every component in creation order with its settings.
    setupUi(this);
    // The background, the exit button's glyph and the icon (in each of the
    // theme's sizes, for the window manager to take the one it shows),
    // compiled in as pixels: nothing to decode.
    Image3->setImage(skin::background());
    BitBtn1->setGlyph(QPixmap::fromImage(skin::exitGlyph()));
    QIcon icon;
    for (const QImage &picture :
         {skin::icon16(), skin::icon32(), skin::icon48(), skin::icon64(), skin::icon128(), skin::icon256()})
        icon.addPixmap(QPixmap::fromImage(picture));
    setWindowIcon(icon);
    setFixedSize(600, 400);
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent fills every pixel
    applyLook();
    applyShape();
    tooltips_ = new platform::Tooltips(this);

    // Settings the layout file cannot carry.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(playback::Sequencer::TickMs);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(30000);
    using MP = platform::MediaDevice;
    MP &player = MediaPlayer1->device();
    player.setMci(&services_.mci);
    player.setVisibleButtons({MP::btPlay, MP::btPause, MP::btNext, MP::btPrev});
    player.setEnabledButtons({MP::btPlay, MP::btPause, MP::btStop, MP::btNext, MP::btPrev, MP::btStep, MP::btBack});
    player.setDeviceType(MP::dtSequencer);
    FileListBox1->setMask(QString::fromLatin1(platform::AudioFileMask));
    ListBox1->setModel(playList_.model());
    ListBox1->setSelectionModel(playList_.selectionModel());
    ListBox2->setModel(playList_.undoModel());
    ListBox1->setAcceptFileDrops(true);
    sequencer_ = new playback::Sequencer(&player, &playList_, Timer1, this);
    DriveComboBox1->setDirList(DirectoryListBox1);
    DirectoryListBox1->setFileList(FileListBox1);
    DirectoryListBox1->setDriveBox(DriveComboBox1);

    bindEvents();

    // While loading, the player opens the sequencer without element; a
    // failure here is a failure of the window's creation.
    player.Open();
    Timer2->start();

    // The task bar shows the window's title: it follows the application's.
    if (auto *a = app()) {
        setWindowTitle(a->Title());
        connect(a, &platform::Application::titleChanged, this, &QWidget::setWindowTitle);
    }

    FormCreate(this);

    placeAtScreenCentre();
    show();
    // The first focusable control in tab order (the player is disabled).
    ListBox1->setFocus(Qt::OtherFocusReason);
    platform::guarded([this] { FormActivate(this); });
}

TFormReadAudio::~TFormReadAudio()
{
    if (FormReadAudio == this)
        platform::watchIntakes({});
    platform::guarded([this] { FormDestroy(this); });
    if (FormReadAudio == this)
        FormReadAudio = nullptr;
}

void TFormReadAudio::exposeToScreenReaders()
{
    using MP = platform::MediaPlayer;
    platform::nameControlsByHints(this);
    // The hidden picture buttons have neither caption nor hint: each is
    // named as the control whose action it runs.
    platform::namePictureButton(BtnPlay, Button2->text());
    platform::namePictureButton(BtnPause, platform::playerButtonName(MediaPlayer1, MP::btPause));
    platform::namePictureButton(BtnRewind, platform::playerButtonName(MediaPlayer1, MP::btPrev));
    // The hidden list that keeps the removed entries for the undo.
    ListBox2->setAccessibleName(QString::fromUtf8("الملفات المحذوفة"));
}

QString TFormReadAudio::Caption() const
{
    return property("caption").toString();
}

// Event bindings of the window definition. Each handler is guarded like an
// event of the loop: an exception is shown in the error box.
void TFormReadAudio::bindEvents()
{
    auto on = [this](auto *sender, auto signal, void (TFormReadAudio::*handler)(QObject *)) {
        connect(sender, signal, this,
                [this, sender, handler] { platform::guarded([&] { (this->*handler)(sender); }); });
    };
    using MP = platform::MediaPlayer;

    // clang-format off
    // Component             Event                          Handler
    on(BtnPlay,              &platform::Image::Click,       &TFormReadAudio::BtnPlayClick);
    on(BtnPause,             &platform::Image::Click,       &TFormReadAudio::BtnPauseClick);
    on(BtnRewind,            &platform::Image::Click,       &TFormReadAudio::BtnRewindClick);
    on(ScrollBar1,           &QScrollBar::valueChanged,     &TFormReadAudio::ScrollBar1Change);
    connect(device(),        &platform::MediaDevice::PostClick, this, [this](MP::TMPBtnType b) {
        platform::guarded([&] { MediaPlayer1PostClick(MediaPlayer1, b); });
    });
    ListBox1->installEventFilter(this);                  // OnKeyDown: ListBox1KeyDown
    connect(ListBox1,        &platform::ListBox::filesDropped, this, [this](const QList<QUrl> &urls) {
        platform::guarded([&] { ListBox1DragDrop(ListBox1, urls); });
    });
    on(Button2,              &QPushButton::clicked,         &TFormReadAudio::Button2Click);
    on(FileListBox1,         &platform::FileListBox::OnClick, &TFormReadAudio::FileListBox1Click);
    on(BitBtn1,              &QPushButton::clicked,         &TFormReadAudio::BitBtn1Click);
    on(Button1,              &QPushButton::clicked,         &TFormReadAudio::Button1Click);
    on(ScrollBar2,           &QScrollBar::valueChanged,     &TFormReadAudio::ScrollBar2Change);
    on(Timer1,               &QTimer::timeout,              &TFormReadAudio::Timer1Timer);
    on(PopupMenu1,           &QMenu::aboutToShow,           &TFormReadAudio::PopupMenu1Popup);
    on(Supprimerlefichierslectionn1, &QAction::triggered,   &TFormReadAudio::Supprimerlefichierslectionn1Click);
    on(Supprimertouslesfichiers1, &QAction::triggered,      &TFormReadAudio::Supprimertouslesfichiers1Click);
    on(N1,                   &QAction::triggered,           &TFormReadAudio::Annulerlasuppression1Click);
    on(Timer2,               &QTimer::timeout,              &TFormReadAudio::Timer2Timer);
    // clang-format on

    // What the play list and the sequencer tell the window.
    connect(&playList_, &playlist::PlayList::undoAvailabilitySet, N1, &QAction::setEnabled);
    connect(sequencer_, &playback::Sequencer::emptyListRefused, this, &TFormReadAudio::refuseEmptyList);
    connect(sequencer_, &playback::Sequencer::entryShown, this, &TFormReadAudio::showEntry);
    connect(sequencer_, &playback::Sequencer::entryOpened, this, &TFormReadAudio::sendVolumeToNewEntry);
    connect(sequencer_, &playback::Sequencer::entryOpenedAhead, this, &TFormReadAudio::sendVolumeToNewEntry);
    connect(sequencer_, &playback::Sequencer::entryLoaded, this, &TFormReadAudio::showLoadedEntry);
    connect(sequencer_, &playback::Sequencer::lengthChanged, Gauge1, &platform::Gauge::setMaxValue);
    connect(sequencer_, &playback::Sequencer::progress, Gauge1, &platform::Gauge::setProgress);
    connect(sequencer_, &playback::Sequencer::loadFailed, this, &TFormReadAudio::reportLoadFailure);

    // ListBox1's context menu is PopupMenu1.
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos)); });
}

bool TFormReadAudio::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        int code = key->key();
        platform::guarded([&] { ListBox1KeyDown(ListBox1, code, key->modifiers()); });
        if (code == 0)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

using platform::Face;
using platform::faceFont;

const QColor Maroon(0x80, 0x00, 0x00);

void setColours(QWidget *w, const QColor &back, const QColor &text)
{
    QPalette pal = w->palette();
    for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
        pal.setColor(role, back);
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        pal.setColor(role, text);
    w->setPalette(pal);
}

void setTextColour(QWidget *w, QPalette::ColorRole role, const QColor &text)
{
    QPalette pal = w->palette();
    pal.setColor(role, text);
    w->setPalette(pal);
}

} // namespace

void TFormReadAudio::applyLook()
{
    // Painted elements. Labels draw no background (see platform::Label).
    Label1->setFont(faceFont(Face::Serif, 13));
    setTextColour(Label1, QPalette::WindowText, QColor(0x00, 0xFF, 0x00));
    setTextColour(Label2, QPalette::WindowText, QColor(0xFF, 0xFF, 0x00));
    Label3->setFont(faceFont(Face::Serif, 24, true));
    setTextColour(Label3, QPalette::WindowText, Qt::white);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    // The play list: white sans 11 px on maroon, rows 14 px high. An entry
    // too long for the list loses the middle of its path, not its file name.
    ListBox1->setFont(faceFont(Face::Sans, 11));
    setColours(ListBox1, Maroon, Qt::white);
    ListBox1->setItemDelegate(new platform::RowDelegate(ListBox1, 14));
    ListBox1->setTextElideMode(Qt::ElideMiddle);

    // The folder browser: white sans 13 px on maroon.
    for (QWidget *w : std::initializer_list<QWidget *>{DriveComboBox1, DirectoryListBox1, FileListBox1}) {
        w->setFont(faceFont(Face::Sans, 13));
        setColours(w, Maroon, Qt::white);
    }
    DriveComboBox1->view()->setFont(faceFont(Face::Sans, 13));
    setColours(DriveComboBox1->view(), Maroon, Qt::white);

    // The push buttons' Arabic captions and the "?" are laid out from single
    // faces (see platform::FaceStyle).
    auto *captions = new platform::FaceStyle;
    captions->setParent(this);
    for (QWidget *w : std::initializer_list<QWidget *>{Button1, Button2, Label3})
        w->setStyle(captions);

    // The exit button: red caption in every state.
    setTextColour(BitBtn1, QPalette::ButtonText, QColor(0xFF, 0x00, 0x00));

    // The status line: a flat white strip, black bold typewriter face.
    ligne_statut->setFont(faceFont(Face::Mono, 11, true));
    QPalette status = ligne_statut->palette();
    status.setColor(QPalette::Window, Qt::white);
    status.setColor(QPalette::WindowText, Qt::black);
    ligne_statut->setPalette(status);
    ligne_statut->setAutoFillBackground(true);

    // The context menu is a window of its own: the system's menu font, with
    // Arabic drawn from one face.
    PopupMenu1->setFont(platform::withArabicFallback(QApplication::font(PopupMenu1)));
    PopupMenu1->setLayoutDirection(Qt::LeftToRight);

    // The window's font and colour, inherited by every component that sets
    // none of its own (push buttons keep the style's button-text colour).
    // Set last: a component with a face of its own is not laid out again in
    // this one first (the drive box would measure its list in it).
    setFont(faceFont(Face::Serif, 13));
    setTextColour(this, QPalette::WindowText, QColor(0x00, 0x80, 0x00));
}

namespace {

// The pixels of `image` (32 bits a pixel) that are not `colour`: each run of
// rows with the same spans of other colours is one band of rectangles.
QRegion regionOtherThan(const QImage &image, QRgb colour)
{
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band, spans; // [left, right) of each span
    int bandTop = 0;
    auto closeBand = [&](int bottom) {
        for (const auto &[left, right] : band)
            rects.emplace_back(left, bandTop, right - left, bottom - bandTop);
    };
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        spans.clear();
        for (int x = 0; x < width;) {
            while (x < width && row[x] == colour)
                ++x;
            const int left = x;
            while (x < width && row[x] != colour)
                ++x;
            if (x > left)
                spans.emplace_back(left, x);
        }
        if (spans != band) {
            closeBand(y);
            band.swap(spans);
            bandTop = y;
        }
    }
    closeBand(height);
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

} // namespace

void TFormReadAudio::applyShape()
{
    // The window's own picture is the background blended over the fill;
    // nothing else it paints has the key colour, so the shape comes from
    // that picture alone, once. Exactly the pixels of another colour stay:
    // elsewhere clicks go to the window beneath.
    QImage composed(size(), QImage::Format_RGB32);
    composed.fill(KeyColor);
    {
        QPainter painter(&composed);
        painter.drawPixmap(Image3->pos(), Image3->pixmap());
    }
    setMask(regionOtherThan(composed, KeyColor));
    // Where the mask only routes input (Wayland), the window cuts itself:
    // a translucent window whose pixels outside the shape are transparent.
    // Inside the shape it shows exactly what the mask keeps elsewhere: the
    // background picture over its backdrop, cut to the shape, and the fill
    // painted within the shape only.
    if (!platform::windowSystem().shapeCutsPixels) {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setAttribute(Qt::WA_TranslucentBackground);
        Image3->setMask(mask().translated(-Image3->pos()));
    }
}

void TFormReadAudio::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (testAttribute(Qt::WA_TranslucentBackground)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setClipRegion(mask());
    }
    painter.fillRect(rect(), QColor::fromRgb(KeyColor));
}

QPoint TFormReadAudio::screenCentre(const QRect &workArea, const QRect &desktop, const QSize &size)
{
    return {std::max((workArea.width() - size.width()) / 2 + workArea.left(), desktop.left()),
            std::max((workArea.height() - size.height()) / 2 + workArea.top(), desktop.top())};
}

void TFormReadAudio::placeAtScreenCentre()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(screenCentre(screen->availableGeometry(), screen->virtualGeometry(), size()));
}

// The free surface (the background picture and everything painted on it)
// drags the window; child controls take their own mouse presses.
void TFormReadAudio::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The window system moves the window where it can (the only way on
    // Wayland); elsewhere (X without a window manager, offscreen) follow the
    // mouse ourselves.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        tooltips_->systemMoveStarted();
        return;
    }
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void TFormReadAudio::mouseMoveEvent(QMouseEvent *event)
{
    if (dragOffset_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *dragOffset_);
}

void TFormReadAudio::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragOffset_.reset();
}

void TFormReadAudio::mouseDoubleClickEvent(QMouseEvent *)
{
    // No maximise box: a double-click on the surface does nothing.
}
