// The window as the user sees it, checked by its pixels: the skin and its
// colour key, the gauge, the status line, the exit button, fonts, tooltips,
// focus order and first placement. Colours are compared with a tolerance
// where text or anti-aliasing is involved; there is no golden image.
//
// With ONDRIVEL_SCREENSHOT_DIR set, the pictures of the window at start and
// while playing are written there (docs/screenshot-*.png come from here).
#include "WindowFixture.h"
#include "platform/shell/WindowSystem.h"
#include "resources/SkinPixels.h"

#include <QBitmap>
#include <QColorSpace>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWindow>

using namespace windowtest;

namespace {

const QColor Key(0xD5, 0xD5, 0xD5);
const QColor Maroon(0x80, 0x00, 0x00);
const QColor LightCyan(0x7F, 0xFF, 0xFF);

// The finished window image, before the colour key cuts it.
QImage composed(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return image;
}

// The window as it appears on a desktop: transparent where the key cuts.
QImage asSeen(QWidget *w)
{
    QImage image = composed(w);
    const QRegion shape = w->mask();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!shape.contains(QPoint(x, y)))
                image.setPixel(x, y, 0);
    return image;
}

// For one scope, windows are made as on a window system with these ways.
struct PretendedWindowSystem {
    explicit PretendedWindowSystem(platform::WindowSystem ways) { platform::pretendWindowSystem(ways); }
    ~PretendedWindowSystem() { platform::pretendWindowSystem(std::nullopt); }
};
const platform::WindowSystem OnWayland{false, false};

bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

bool reddish(const QColor &c)
{
    return c.red() > 150 && c.green() < 90 && c.blue() < 90;
}
bool golden(const QColor &c)
{
    return c.red() > 150 && c.red() >= c.green() && c.green() > c.blue();
}
bool whitish(const QColor &c)
{
    return c.red() > 245 && c.green() > 245 && c.blue() > 245;
}
bool darkish(const QColor &c)
{
    return c.red() < 90 && c.green() < 90 && c.blue() < 90;
}
bool silvery(const QColor &c)
{
    return c.red() > 120 && std::abs(c.red() - c.blue()) < 40 && std::abs(c.green() - c.blue()) < 40;
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

int count(const QImage &image, const QRect &area, bool (*test)(const QColor &))
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

void saveScreenshot(const QImage &image, const char *name)
{
    const QString dir = qEnvironmentVariable("ONDRIVEL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        ASSERT_TRUE(image.save(QDir(dir).filePath(QString::fromLatin1(name)))) << name;
    }
}

class LookTest : public WindowTest {
protected:
    QTemporaryDir folder;

    void SetUp() override
    {
        WindowTest::SetUp();
        // The pointer away from the window: the tests say where it goes.
        QCursor::setPos(0, 0);
    }

    // A folder of recitations for the browser to show.
    void browseRecitations()
    {
        const QString dir = folder.filePath(QStringLiteral(ONDRIVEL_DATA_SUBDIR));
        ASSERT_TRUE(QDir().mkpath(dir));
        const char *names[] = {"001 الفاتحة.mp3", "002 البقرة.mp3", "036 يس.mp3", "067 الملك.mid", "112 الإخلاص.mp3"};
        for (const char *n : names) {
            QFile f(QDir(dir).filePath(QString::fromUtf8(n)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ui(w)->DirectoryListBox1->setDirectory(dir);
    }
    // What Qt sends as the pointer leaves a widget for one of its ancestors
    // (which gets no Enter) or for another widget (which does).
    void leave(QWidget *target)
    {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(target, &e);
    }
    void enter(QWidget *target, const QPoint &windowPos)
    {
        const QPointF global = w->mapToGlobal(QPointF(windowPos));
        QEnterEvent e(target->mapFromGlobal(global), target->mapFromGlobal(global), global);
        QCoreApplication::sendEvent(target, &e);
    }
};

TEST_F(LookTest, AtStartTheKeyCutsTheWindowToTheArtworkAndTheGaugeIsHidden)
{
    created();
    browseRecitations();
    const QImage image = composed(w.get());
    saveScreenshot(asSeen(w.get()), "screenshot-start.png");
    const QRegion shape = w->mask();
    ASSERT_FALSE(shape.isEmpty());

    // Outside the artwork: the fill, keyed away.
    for (QPoint p : {QPoint(0, 0), QPoint(300, 10), QPoint(599, 0), QPoint(0, 399), QPoint(20, 380)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        EXPECT_EQ(image.pixelColor(p), Key);
        EXPECT_FALSE(shape.contains(p));
    }
    // Every zone of the background, as drawn, stays.
    struct Zone {
        const char *name;
        QPoint at;
        bool (*looks)(const QColor &);
    } zones[] = {
        {"back panel below the list panel", {300, 351}, golden},
        {"back panel beside the gauge", {128, 118}, golden},
        {"controls strip, right of the exit button", {429, 100}, golden},
        {"browser panel rim", {590, 140}, silvery},
        {"list panel rim", {6, 240}, silvery},
        {"status frame border", {54, 375}, reddish},
        {"status frame inside", {60, 375}, whitish},
        {"title badge disc", {20, 61}, reddish},
        {"emblem badge disc", {495, 336}, reddish},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.name);
        EXPECT_TRUE(z.looks(image.pixelColor(z.at))) << image.pixelColor(z.at).name().toStdString();
        EXPECT_TRUE(shape.contains(z.at));
    }
    // Exactly the pixels of the picture over the fill of another colour
    // stay. (Controls are kept whole: an anti-aliased text pixel that happens
    // to come out as the key colour is no hole.)
    QRegion controls;
    for (QObject *o : w->children())
        if (auto *c = qobject_cast<QWidget *>(o); c && c != ui(w)->Image3 && c->isVisible())
            controls += c->geometry();
    int mismatches = 0, kept = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            const QPoint p(x, y);
            kept += shape.contains(p);
            if (!controls.contains(p))
                mismatches += shape.contains(p) == (image.pixelColor(p) == Key);
            else
                EXPECT_TRUE(shape.contains(p)) << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(kept, 600 * 400 / 2);

    // The gauge, the track label and "V 4.0" lie under the picture.
    const QRect gauge = ui(w)->Gauge1->geometry();
    EXPECT_EQ(count(image, gauge, whitish), 0);
    EXPECT_FALSE(darkish(image.pixelColor(gauge.topLeft())));
    EXPECT_EQ(count(image, ui(w)->Label2->geometry(),
                    [](const QColor &c) {
                        return c.red() > 200 && c.green() > 200 && c.blue() < 60; // yellow text
                    }),
              0);
    // The "?" stands white on the maroon disc, centred on x 244.
    EXPECT_GT(count(image, ui(w)->Label3->geometry(), whitish), 10);
    EXPECT_TRUE(near(image.pixelColor(244, 66), Maroon, 10));
    EXPECT_NEAR(ui(w)->Label3->geometry().left() + ui(w)->Label3->width() / 2.0, 244.0, 0.5 + 1e-9);
    // The images of the hidden buttons are loaded, 25 x 25 under the player.
    EXPECT_FALSE(ui(w)->BtnPlay->pixmap().isNull());
    EXPECT_TRUE(ui(w)->BtnPlay->hasScaledContents());
    // The icon in each size the theme has it, for the window manager and
    // the task bar to take the one they show rather than scale a 32 px one.
    const QList<QSize> iconSizes{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    EXPECT_EQ(w->windowIcon().availableSizes(), iconSizes);
    for (const QSize &size : iconSizes)
        EXPECT_EQ(w->windowIcon().pixmap(size).size(), size);
}

TEST_F(LookTest, AfterTheFirstLoadTheGaugeIsOnTopAndHalfFilledWithInvertingText)
{
    created();
    browseRecitations();
    add({"/coran/001 الفاتحة.mp3", "/coran/002 البقرة.mp3", "/coran/036 يس.mp3"});
    start();
    const QRect gauge = ui(w)->Gauge1->geometry();
    // Visible from 0 % on white.
    QImage image = composed(w.get());
    EXPECT_TRUE(darkish(image.pixelColor(gauge.topLeft())));
    EXPECT_TRUE(whitish(image.pixelColor(gauge.left() + 3, gauge.top() + 3)));

    mci.advance(device().length / 2);
    handler(w).Timer1Timer(ui(w)->Timer1);
    ASSERT_EQ(ui(w)->Gauge1->PercentDone(), 50);
    image = composed(w.get());
    saveScreenshot(asSeen(w.get()), "screenshot-playing.png");

    // 1 px black frame, a maroon bar over half the inside, white after it.
    const int inner = gauge.width() - 2;
    const int barEnd = gauge.left() + 1 + inner / 2; // first white column
    EXPECT_EQ(image.pixelColor(gauge.topLeft()), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(gauge.right(), gauge.bottom()), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(gauge.left() + 2, gauge.top() + 2), Maroon);
    EXPECT_EQ(image.pixelColor(barEnd - 1, gauge.top() + 1), Maroon);
    EXPECT_EQ(image.pixelColor(barEnd, gauge.top() + 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(gauge.right() - 2, gauge.top() + 2), QColor(Qt::white));
    // "50%" centred across the bar's end: light cyan over maroon, black over
    // white, nothing else.
    int cyanOverBar = 0, cyanOverWhite = 0, blackOverWhite = 0, blackOverBar = 0;
    for (int y = gauge.top() + 1; y < gauge.bottom(); ++y)
        for (int x = gauge.left() + 1; x < gauge.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool overBar = x < barEnd;
            if (near(c, LightCyan, 8))
                ++(overBar ? cyanOverBar : cyanOverWhite);
            if (darkish(c))
                ++(overBar ? blackOverBar : blackOverWhite);
        }
    EXPECT_GT(cyanOverBar, 5);
    EXPECT_GT(blackOverWhite, 5);
    EXPECT_EQ(cyanOverWhite, 0);
    EXPECT_EQ(blackOverBar, 0);
    // The player is enabled, the status line names the entry.
    EXPECT_TRUE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_TRUE(ui(w)->ligne_statut->text().startsWith(QStringLiteral("(1/3)")));
}

TEST_F(LookTest, StatusLineIsRightAlignedAndALongTextKeepsItsEnd)
{
    created();
    auto *status = ui(w)->ligne_statut;
    EXPECT_EQ(status->layoutDirection(), Qt::RightToLeft);
    const QString tail = QStringLiteral("FIN DU TEXTE.MP3");
    status->setText(tail);
    const QImage shortText = status->grab().toImage();
    status->setText(QString(120, u'W') + tail);
    const QImage longText = status->grab().toImage();
    ASSERT_EQ(shortText.size(), QSize(377, 18));

    // A short text lies against the right edge; the left is plain white.
    auto inkColumns = [](const QImage &img, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < img.height(); ++y)
                if (darkish(img.pixelColor(x, y))) {
                    ++n;
                    break;
                }
        return n;
    };
    EXPECT_GT(inkColumns(shortText, 360, 377), 0);
    EXPECT_EQ(inkColumns(shortText, 0, 200), 0);
    EXPECT_TRUE(whitish(shortText.pixelColor(5, 2)));
    // The long one shows the same end and runs off the left edge.
    // (Compared by ink, allowing the glyphs a pixel's shift from rounding.)
    // Over the width of the end alone.
    const int from = 377 - status->fontMetrics().horizontalAdvance(tail) + 2;
    int ink = 0, differ = 1 << 30;
    for (int shift = -1; shift <= 1; ++shift) {
        int n = 0;
        ink = 0;
        for (int y = 0; y < 18; ++y)
            for (int x = from; x < 376; ++x) {
                const bool a = darkish(shortText.pixelColor(x, y)), b = darkish(longText.pixelColor(x + shift, y));
                ink += a;
                n += a != b;
            }
        differ = std::min(differ, n);
    }
    EXPECT_GT(ink, 100);
    EXPECT_LT(differ, ink / 10);
    EXPECT_GT(inkColumns(longText, 0, 20), 10);
    // Black bold typewriter face, 11 px.
    const QFont f = status->font();
    EXPECT_EQ(f.pixelSize(), 11);
    EXPECT_TRUE(f.bold());
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Liberation Mono"));
}

// The status line lays its text out itself, each character in a single face:
// what it draws is what Qt draws with its merged face, to the pixel.
TEST_F(LookTest, StatusLineDrawsItsTextAsQtDrawsItWithTheMergedFace)
{
    created();
    auto *status = ui(w)->ligne_statut;
    const char *texts[] = {
        "Ondrivel    الإصدار 2.03",
        " Réglage du niveau sonore",
        "قائمة الملفات الصوتية المختارة - أنقر بزر اليمين للماوز",
        "(1/3) /coran/001 الفاتحة.mp3",
        "بداية  ونهاية ",
        "tab\tand 日本語 (neither face)",
        "خروج",
    };
    for (const char *t : texts) {
        const QString text = QString::fromUtf8(t);
        SCOPED_TRACE(t);
        status->setText(text);
        const QImage drawn = status->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage expected(status->size(), QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            QPainter p(&expected);
            p.setFont(status->font());
            p.setPen(Qt::black);
            QTextOption option(QStyle::visualAlignment(Qt::RightToLeft, status->alignment()));
            option.setTextDirection(Qt::RightToLeft);
            option.setWrapMode(QTextOption::NoWrap);
            option.setTabStopDistance(8 * status->fontMetrics().averageCharWidth());
            p.drawText(QRectF(status->rect()), text, option);
        }
        EXPECT_EQ(differingPixels(drawn, expected), 0);
    }
}

// So do the push buttons their captions and the "?" its text: each looks as
// a control of the application's style with the same font, colours and text.
TEST_F(LookTest, CaptionsAreDrawnAsTheApplicationStyleDrawsThem)
{
    created();
    auto grabbed = [](QWidget *widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    auto same = [&](QWidget *widget, QWidget &twin) {
        twin.setFont(widget->font());
        twin.setPalette(widget->palette());
        twin.resize(widget->size());
        return differingPixels(grabbed(widget), grabbed(&twin));
    };
    for (QPushButton *button : {ui(w)->Button1, ui(w)->Button2}) {
        SCOPED_TRACE(button->objectName().toStdString());
        QPushButton twin(button->text());
        for (const bool down : {false, true}) {
            button->setDown(down);
            twin.setDown(down);
            EXPECT_EQ(same(button, twin), 0);
        }
        button->setDown(false);
    }
    // The label's text alone, on the disc's colour.
    auto text = [](QWidget *label) {
        QImage image(label->size(), QImage::Format_RGB32);
        image.fill(Maroon);
        label->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    QLabel twin(ui(w)->Label3->text());
    twin.setAlignment(ui(w)->Label3->alignment());
    twin.setFont(ui(w)->Label3->font());
    twin.setPalette(ui(w)->Label3->palette());
    twin.resize(ui(w)->Label3->size());
    EXPECT_EQ(differingPixels(text(ui(w)->Label3), text(&twin)), 0);
}

TEST_F(LookTest, FontsMapToInstalledFacesAndArabicWordsStayInOneFace)
{
    created();
    struct Row {
        QWidget *widget;
        const char *family;
        int pixels;
        bool bold;
    } rows[] = {
        {w.get(), "Liberation Serif", 13, false},
        {ui(w)->Gauge1, "Liberation Serif", 13, false},
        {ui(w)->Button2, "Liberation Serif", 13, false},
        {ui(w)->Button1, "Liberation Serif", 13, false},
        {ui(w)->Label1, "Liberation Serif", 13, false},
        {ui(w)->Label3, "Liberation Serif", 24, true},
        {ui(w)->BitBtn1, "Liberation Serif", 13, false},
        {ui(w)->ListBox1, "Liberation Sans", 11, false},
        {ui(w)->DriveComboBox1, "Liberation Sans", 13, false},
        {ui(w)->FileListBox1, "Liberation Sans", 13, false},
        {ui(w)->DirectoryListBox1, "Liberation Sans", 13, false},
        {ui(w)->ligne_statut, "Liberation Mono", 11, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.widget->objectName().toStdString());
        const QFont f = r.widget->font();
        EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(r.family));
        EXPECT_EQ(f.pixelSize(), r.pixels);
        EXPECT_EQ(f.bold(), r.bold);
        ASSERT_GE(f.families().size(), 2);
        EXPECT_EQ(f.families()[1], QStringLiteral("Noto Naskh Arabic"));
    }
    // Each Arabic caption is laid out from one face, whatever face the
    // Latin text takes.
    for (QWidget *widget : {static_cast<QWidget *>(ui(w)->Button2), static_cast<QWidget *>(ui(w)->Button1),
                            static_cast<QWidget *>(ui(w)->BitBtn1), static_cast<QWidget *>(ui(w)->ligne_statut),
                            static_cast<QWidget *>(ui(w)->FileListBox1)}) {
        for (const QString &word : QString::fromUtf8("إختيار كل الملفات الصوتية بالمجلد الحالي").split(u' ')) {
            QTextLayout layout(word, widget->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QSet<QString> faces;
            for (const QGlyphRun &run : layout.glyphRuns())
                faces.insert(run.rawFont().familyName());
            EXPECT_EQ(faces, QSet<QString>{QStringLiteral("Noto Naskh Arabic")})
                << widget->objectName().toStdString() << " " << word.toStdString();
        }
    }
    // The colours of the table.
    EXPECT_EQ(ui(w)->ListBox1->palette().color(QPalette::Base), Maroon);
    EXPECT_EQ(ui(w)->ListBox1->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(ui(w)->FileListBox1->palette().color(QPalette::Base), Maroon);
    EXPECT_EQ(ui(w)->Label1->palette().color(QPalette::WindowText), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(ui(w)->Label3->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));
    EXPECT_EQ(ui(w)->ligne_statut->palette().color(QPalette::Window), QColor(Qt::white));
    // The play list elides a long entry in the middle, rows 14 px.
    add({"/un/chemin/tres/long/vers/un/fichier/dont/le/nom/ne/tient/pas/dans/la/liste/du/tout.mp3"});
    EXPECT_EQ(ui(w)->ListBox1->sizeHintForRow(0), 14);
    EXPECT_EQ(ui(w)->ListBox1->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(ui(w)->ListBox1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(LookTest, ExitButtonCaptionAboveTheGlyphWhoseWhiteShowsTheFace)
{
    created();
    auto *button = ui(w)->BitBtn1;
    const QRect caption = button->captionRect();
    const QRect glyph = button->glyphRect();
    ASSERT_EQ(glyph.size(), QSize(24, 24));
    EXPECT_EQ(glyph.top(), caption.bottom() + 1 + 4);
    EXPECT_LE(std::abs(caption.top() - (button->height() - 1 - glyph.bottom())), 1); // block centred
    EXPECT_LE(std::abs(glyph.center().x() * 2 + 1 - button->width()), 1);            // glyph centred

    const QImage source(QStringLiteral(":/skin/stop.bmp"));
    ASSERT_EQ(source.pixelColor(0, 23), QColor(Qt::white));
    // Normal, pressed and focused: the caption is red, the white of the
    // glyph is the face beside it, its red is red.
    for (int state = 0; state < 3; ++state) {
        SCOPED_TRACE(state);
        button->setDown(state == 1);
        if (state == 2)
            button->setFocus();
        const QImage img = button->grab().toImage();
        EXPECT_GT(
            count(img, caption, [](const QColor &c) { return c.red() > 180 && c.green() < 100 && c.blue() < 100; }), 5);
        int white = 0, faceShown = 0, red = 0, redShown = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor s = source.pixelColor(x, y);
                const QColor shown = img.pixelColor(glyph.left() + x, glyph.top() + y);
                if (s == QColor(Qt::white)) {
                    ++white;
                    faceShown += near(shown, img.pixelColor(glyph.left() - 6, glyph.top() + y), 4);
                } else if (reddish(s)) {
                    ++red;
                    redShown += reddish(shown);
                }
            }
        EXPECT_GT(white, 50);
        EXPECT_EQ(faceShown, white);
        EXPECT_EQ(redShown, red);
    }
    button->setDown(false);
}

TEST_F(LookTest, TabOrderStartsAtThePlayListAndFollowsTheTable)
{
    created();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    EXPECT_EQ(QApplication::focusWidget(), ui(w)->ListBox1);
    auto walk = [&](Qt::KeyboardModifiers mods, int steps) {
        std::vector<QString> seen;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
            QWidget *f = QApplication::focusWidget();
            while (f && f->parentWidget() != w.get())
                f = f->parentWidget();
            seen.push_back(f ? f->objectName() : QString());
        }
        return seen;
    };
    using V = std::vector<QString>;
    auto names = [](std::initializer_list<const char *> l) {
        V v;
        for (auto *n : l)
            v.push_back(QString::fromLatin1(n));
        return v;
    };
    EXPECT_EQ(walk({}, 8),
              names({"Button2", "DriveComboBox1", "DirectoryListBox1", "FileListBox1", "BitBtn1", "Button1",
                     "ScrollBar2", "ListBox1"}));
    EXPECT_EQ(walk(Qt::ShiftModifier, 2), names({"ScrollBar2", "Button1"}));
    // The player joins first once enabled; the volume bar leaves while hidden.
    ui(w)->MediaPlayer1->setEnabled(true);
    ui(w)->ScrollBar2->hide();
    EXPECT_EQ(walk({}, 3), names({"MediaPlayer1", "ListBox1", "Button2"}));
    // The status line never takes the focus.
    EXPECT_EQ(ui(w)->ligne_statut->focusPolicy(), Qt::NoFocus);
}

TEST_F(LookTest, TooltipsOnlyOverTheBrowserAndTheStatusLine)
{
    created();
    auto *tips = w->tooltips();
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(platform::Tooltips::ShowDelay, 500);
    EXPECT_EQ(platform::Tooltips::HideDelay, 2500);
    ui(w)->MediaPlayer1->setEnabled(true);
    ui(w)->Gauge1->stackUnder(ui(w)->ListBox2); // brought to the front as a load does
    struct Spot {
        QPoint at;
        QWidget *owner;
    } spots[] = {
        {{500, 25}, ui(w)->DriveComboBox1},     {{500, 60}, ui(w)->DirectoryListBox1},
        {{500, 200}, ui(w)->FileListBox1},      {{200, 375}, ui(w)->ligne_statut},
        {{200, 240}, nullptr} /* play list */,  {{150, 60}, nullptr} /* Button2 */,
        {{300, 60}, nullptr} /* Button1 */,     {{400, 60}, nullptr} /* exit */,
        {{130, 90}, nullptr} /* player */,      {{300, 88}, nullptr} /* volume */,
        {{244, 55}, nullptr} /* "?" disc */,    {{200, 117}, nullptr} /* gauge */,
        {{300, 351}, nullptr} /* background */,
    };
    for (const auto &s : spots) {
        SCOPED_TRACE(s.at.x() * 1000 + s.at.y());
        QString text;
        EXPECT_EQ(tips->ownerAt(w->mapToGlobal(s.at), &text), s.owner);
        if (s.owner) {
            EXPECT_EQ(text, s.owner->property("hint").toString());
        }
    }
}

TEST_F(LookTest, TooltipShowsAfterARestUnderThePointerAndAKeyDismissesItUntilReEntry)
{
    created();
    auto *tips = w->tooltips();
    const QPoint at(500, 200);
    enter(ui(w)->FileListBox1->viewport(), at);
    EXPECT_EQ(tips->pending(), ui(w)->FileListBox1);
    EXPECT_EQ(tips->shown(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
    EXPECT_EQ(tips->shown()->text(), QString::fromUtf8("أنقر على الملف ليتم ضمه للقائمة"));
    // Just under the cross-hair pointer, extending to the right.
    EXPECT_EQ(tips->shown()->pos(), tips->placement(ui(w)->FileListBox1, w->mapToGlobal(at), 0));
    EXPECT_GT(tips->shown()->pos().y(), w->mapToGlobal(at).y());

    QTest::keyClick(ui(w)->ListBox1, Qt::Key_Down);
    EXPECT_EQ(tips->shown(), nullptr);
    EXPECT_EQ(tips->pending(), nullptr);
    enter(ui(w)->FileListBox1->viewport(), at + QPoint(5, 5)); // still on it: nothing
    EXPECT_EQ(tips->pending(), nullptr);
    leave(ui(w)->FileListBox1->viewport()); // left for the background...
    leave(ui(w)->FileListBox1);
    EXPECT_EQ(tips->pending(), nullptr);
    enter(ui(w)->FileListBox1->viewport(), at); // ...and back
    EXPECT_EQ(tips->pending(), ui(w)->FileListBox1);

    // It goes away by itself and does not come back while the pointer stays.
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() == nullptr, 6000);
    EXPECT_EQ(tips->pending(), nullptr);
}

TEST_F(LookTest, AfterASystemMoveWithNoReleaseTheMovesFindTheTooltips)
{
    // The compositor kept the release of the press that moved the window: the
    // toolkit thinks the button held and sends the moves to the window alone.
    created();
    auto *tips = w->tooltips();
    auto heldMove = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.get(), &move);
    };
    heldMove({500, 200});
    EXPECT_EQ(tips->pending(), nullptr); // a button really held: no tooltip
    tips->systemMoveStarted();
    heldMove({500, 200});
    EXPECT_EQ(tips->pending(), ui(w)->FileListBox1);
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
    heldMove({300, 351}); // the background: the tooltip goes
    EXPECT_EQ(tips->shown(), nullptr);
    EXPECT_EQ(tips->pending(), nullptr);
    // A release ends it: from there Enter and Leave come again.
    QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(300, 351));
    heldMove({500, 60});
    EXPECT_EQ(tips->pending(), nullptr);
}

TEST_F(LookTest, StatusLineTooltipExtendsLeftOfThePointerReadingRightToLeft)
{
    created();
    auto *tips = w->tooltips();
    const QPoint at(300, 375);
    enter(ui(w)->ligne_statut, at);
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
    const platform::HintWindow *tip = tips->shown();
    EXPECT_EQ(tip->text(), QString::fromUtf8("Ondrivel    الإصدار 2.01"));
    EXPECT_EQ(tip->layoutDirection(), Qt::RightToLeft);
    const QPoint pointer = w->mapToGlobal(at);
    const int textWidth = tip->fontMetrics().horizontalAdvance(tip->text());
    EXPECT_EQ(tip->pos().x(), pointer.x() - textWidth - 5);
    EXPECT_EQ(tip->pos(), tips->placement(ui(w)->ligne_statut, pointer, textWidth));
    // Passing straight on to another owner shows its tooltip at once; a
    // click hides it.
    leave(ui(w)->ligne_statut);
    EXPECT_EQ(tips->shown(), nullptr);
    enter(ui(w)->FileListBox1->viewport(), QPoint(500, 200));
    ASSERT_NE(tips->shown(), nullptr);
    EXPECT_EQ(tips->shown()->text(), ui(w)->FileListBox1->property("hint").toString());
    QTest::mouseClick(ui(w)->FileListBox1->viewport(), Qt::RightButton, {}, QPoint(300, 300));
    EXPECT_EQ(tips->shown(), nullptr);
}

// Where the mask only routes input, the window is translucent and cuts
// itself: outside the shape every pixel is transparent, inside it shows
// exactly what the mask keeps on X, and the mask still takes the input.
TEST_F(LookTest, WhereTheMaskOnlyRoutesInputTheWindowIsTransparentOutsideTheArtwork)
{
    created();
    browseRecitations();
    const QImage onX = composed(w.get());
    const QRegion shape = w->mask();
    w.reset();

    PretendedWindowSystem wayland(OnWayland);
    created();
    browseRecitations();
    EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w->mask(), shape);
    const QImage own = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(own.size(), onX.size());
    int opaqueOutside = 0, changedInside = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            if (shape.contains(QPoint(x, y)))
                changedInside += own.pixel(x, y) != onX.pixel(x, y);
            else
                opaqueOutside += qAlpha(own.pixel(x, y)) != 0;
        }
    EXPECT_EQ(opaqueOutside, 0);
    EXPECT_EQ(changedInside, 0);
    for (QPoint p : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 399), QPoint(599, 399)})
        EXPECT_EQ(qAlpha(own.pixel(p)), 0) << p.x() << "," << p.y();
}

// A right-to-left tooltip stands left of the pointer. Where positions are
// the screen's, it is kept on the screen; on Wayland they are the window's
// own (the compositor keeps the tooltip on the screen), so left of the
// window's corner is where it goes.
TEST_F(LookTest, ARightToLeftTooltipStandsLeftOfThePointerOnEveryWindowSystem)
{
    for (const bool placesOnScreen : {true, false}) {
        SCOPED_TRACE(placesOnScreen ? "X" : "Wayland");
        PretendedWindowSystem ways({placesOnScreen, placesOnScreen});
        created();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        w->move(area.topLeft());
        auto *tips = w->tooltips();
        const QPoint at(80, 375); // near the status line's left end
        enter(ui(w)->ligne_statut, at);
        QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
        const platform::HintWindow *tip = tips->shown();
        const QPoint pointer = w->mapToGlobal(at);
        const int textWidth = tip->fontMetrics().horizontalAdvance(tip->text());
        ASSERT_LT(pointer.x() - textWidth - 5, area.left()); // it would leave the screen
        EXPECT_EQ(tip->pos().x(), placesOnScreen ? area.left() : pointer.x() - textWidth - 5);
        leave(ui(w)->ligne_statut);
        w.reset();
    }
}

// The pictures compiled in as pixels are those of the artwork's files, and
// each call wraps the same compiled pixels (nothing decoded or copied).
TEST(SkinPixels, AreThePixelsOfTheArtworkFiles)
{
    const QString resources = QStringLiteral(ONDRIVEL_RESOURCES_DIR "/");
    const QString icons = QStringLiteral(ONDRIVEL_BUILT_ICONS_DIR "/"); // drawn from the SVG
    struct Case {
        QString file;
        QImage (*compiled)();
    } cases[] = {
        {resources + "skin/background.png", skin::background}, {resources + "skin/stop.bmp", skin::exitGlyph},
        {icons + "16x16/ondrivel.png", skin::icon16},          {icons + "32x32/ondrivel.png", skin::icon32},
        {icons + "48x48/ondrivel.png", skin::icon48},          {icons + "64x64/ondrivel.png", skin::icon64},
        {icons + "128x128/ondrivel.png", skin::icon128},       {icons + "256x256/ondrivel.png", skin::icon256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.file));
        const QImage source(c.file);
        ASSERT_FALSE(source.isNull());
        const QImage compiled = c.compiled();
        QImage expected = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        expected.setColorSpace({}); // the pixels, not the file's colour profile
        EXPECT_EQ(compiled, expected);
        EXPECT_EQ(compiled.constBits(), c.compiled().constBits());
    }
}

// The browser's glyphs, taken without the icon theme, are the style's own
// at the 16 px the lists draw them, in every mode.
TEST(BrowserGlyphs, AreTheStylesOwnAtSixteenPixels)
{
    QWidget widget;
    for (auto glyph : {QStyle::SP_DriveHDIcon, QStyle::SP_DirOpenIcon, QStyle::SP_DirLinkIcon, QStyle::SP_DirClosedIcon,
                       QStyle::SP_FileIcon}) {
        SCOPED_TRACE(int(glyph));
        const QIcon mine = platform::builtinGlyph(&widget, glyph), style = widget.style()->standardIcon(glyph);
        for (auto mode : {QIcon::Normal, QIcon::Selected, QIcon::Disabled})
            EXPECT_EQ(mine.pixmap(16, mode).toImage(), style.pixmap(16, mode).toImage());
    }
}

TEST(WindowPlacement, CentredOnTheWorkAreaAndNeverAboveOrLeftOfTheDesktop)
{
    struct Case {
        QRect work, desktop;
        QPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1040}, {0, 0, 1920, 1080}, {660, 320}},
        {{0, 40, 1280, 984}, {0, 0, 1280, 1024}, {340, 332}},  // panel at the top
        {{64, 0, 1216, 1024}, {0, 0, 1280, 1024}, {372, 312}}, // panel on the left
        {{0, 0, 500, 300}, {0, 0, 500, 300}, {0, 0}},          // screen smaller than the window
        {{1280, 0, 500, 300}, {0, 0, 1780, 1024}, {1230, 0}},  // primary screen right of another
        {{0, 0, 601, 401}, {0, 0, 601, 401}, {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFormReadAudio::screenCentre(c.work, c.desktop, QSize(600, 400)), c.expected)
            << c.work.x() << "," << c.work.y() << " " << c.work.width() << "x" << c.work.height();
}

// On a real X server the shape is the window's: a point outside the artwork
// shows what lies behind. Runs when the tests run on X (the xvfb_shape test
// starts them there); skipped offscreen, which ignores window shapes.
TEST_F(LookTest, OnXTheShapeShowsTheRootWindowOutsideTheArtwork)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X server (runs under Xvfb as xvfb_shape)";
    created();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(200);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage desktop = screen->grabWindow(0).toImage();
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(origin,
              TFormReadAudio::screenCentre(screen->availableGeometry(), screen->virtualGeometry(), QSize(600, 400)));
    const QImage mine = composed(w.get());
    // Behind the window: the root window, as it shows away from the window.
    const QColor root = desktop.pixelColor(desktop.width() - 3, desktop.height() - 3);
    for (QPoint p : {QPoint(0, 0), QPoint(300, 10), QPoint(599, 0), QPoint(20, 380)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        EXPECT_EQ(desktop.pixelColor(origin + p), root);
    }
    for (QPoint p : {QPoint(300, 351), QPoint(20, 61), QPoint(60, 375), QPoint(495, 336)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        EXPECT_TRUE(near(desktop.pixelColor(origin + p), mine.pixelColor(p), 2));
    }
    // The X server's own account of the shape.
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xwininfo.isEmpty())
        return;
    QProcess info;
    info.start(xwininfo,
               {QStringLiteral("-shape"), QStringLiteral("-id"), QString::number(w->windowHandle()->winId())});
    ASSERT_TRUE(info.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(info.readAllStandardOutput());
    // The bounding shape spans the artwork: x 2-596, y 2-397.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Window shape extents:\\s+(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt()),
              w->mask().boundingRect());
    EXPECT_EQ(w->mask().boundingRect(), QRect(QPoint(2, 2), QPoint(596, 397)));
}

// The launcher entry and the window name each other: the entry's file name
// is the desktop file name (Wayland's app id), and its StartupWMClass the
// class of the windows' WM_CLASS, the application's name.
QString startupWMClass()
{
    QFile entry(QStringLiteral(ONDRIVEL_DESKTOP_FILE));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QByteArray &line : entry.readAll().split('\n'))
        if (line.startsWith("StartupWMClass="))
            return QString::fromUtf8(line.mid(int(qstrlen("StartupWMClass="))));
    return {};
}

TEST_F(LookTest, TheWindowAndItsLauncherEntryNameEachOther)
{
    EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"),
              QFileInfo(QStringLiteral(ONDRIVEL_DESKTOP_FILE)).fileName());
    EXPECT_EQ(startupWMClass(), QStringLiteral("ondrivel"));
    EXPECT_EQ(QCoreApplication::applicationName(), startupWMClass());
}

// On X the window system's own account: the WM_CLASS a dock reads.
TEST_F(LookTest, OnXTheWindowsClassIsItsLauncherEntrysStartupWMClass)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X server (runs under Xvfb as xvfb_shape)";
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xprop.isEmpty())
        GTEST_SKIP() << "needs xprop (x11-utils)";
    created();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QProcess prop;
    prop.start(xprop, {QStringLiteral("-id"), QString::number(w->windowHandle()->winId()), QStringLiteral("WM_CLASS")});
    ASSERT_TRUE(prop.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(prop.readAllStandardOutput());
    // WM_CLASS(STRING) = "<instance>", "<class>"
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("= \"([^\"]*)\", \"([^\"]*)\"")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(2), startupWMClass());
}

// On a Wayland compositor the window cuts its corners in its own pixels: the
// compositor's screenshot shows the desktop (the wayland_shape test's plain
// colour) wherever the shape leaves out, and the artwork inside it.
TEST_F(LookTest, OnWaylandTheCornersShowTheDesktopBehind)
{
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        GTEST_SKIP() << "needs a Wayland compositor (runs under weston as wayland_shape)";
    const QString shooter = QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter"));
    if (shooter.isEmpty())
        GTEST_SKIP() << "needs weston-screenshooter";
    created();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(500);
    const QRegion shape = w->mask();
    const QImage mine = composed(w.get());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess shot;
    shot.setWorkingDirectory(dir.path());
    shot.start(shooter, {});
    ASSERT_TRUE(shot.waitForFinished(20000));
    ASSERT_EQ(shot.exitCode(), 0) << shot.readAllStandardError().toStdString();
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")});
    ASSERT_EQ(files.size(), 1);
    const QImage screen = QImage(QDir(dir.path()).filePath(files[0])).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());

    // The window is where the screen is not the desktop's colour; the
    // compositor chose the place.
    const QRgb desktop = screen.pixel(0, 0);
    QRect found;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) != desktop)
                found |= QRect(x, y, 1, 1);
    ASSERT_EQ(found.size(), shape.boundingRect().size()) << "the key-coloured corners are drawn";
    const QPoint origin = found.topLeft() - shape.boundingRect().topLeft();
    int shownOutside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            const QPoint p(x, y);
            if (!shape.contains(p) && screen.rect().contains(origin + p))
                shownOutside += screen.pixel(origin + p) != desktop;
        }
    EXPECT_EQ(shownOutside, 0);
    for (QPoint p : {QPoint(300, 351), QPoint(20, 61), QPoint(60, 375), QPoint(495, 336), QPoint(590, 140)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        EXPECT_TRUE(near(screen.pixelColor(origin + p), mine.pixelColor(p), 2));
    }
}

} // namespace
