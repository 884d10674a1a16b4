// make_skin: draws Ondrivel's skin pictures and its application icon.
//
//   make_skin <resources-dir> [preview.png]
//
// Writes <resources-dir>/skin/background.png, btn_play.png, btn_pause.png,
// btn_rewind.png, stop.bmp and <resources-dir>/icons/icon-32.png, then reads
// them back and checks their formats. Optionally writes a preview of the
// background composed over the window's key colour.
//
// The window is cut to the shape of its artwork by the colour key #D5D5D5:
// every pixel of the composed window image that is exactly that grey becomes a
// hole. The background is therefore drawn only from tinted colours (silver
// leans blue, gold and cream lean red), so no opaque pixel can be neutral grey,
// and edge pixels whose blend with the key would land on it are settled here
// before saving. Any pixel that still would is a fatal error.

#include <QColor>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QStringList>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;
// 72 / 0.0254 = 2834.6, cut to a whole number. savePlainPng writes it and requirePng compares
// against it exactly.
constexpr int kDotsPerMetre = 2834; // 72 DPI
// settleKeyedEdges spells this grey as the literal 0xD5 and a failure message names it in text, so
// a new key colour has to be changed there as well.
const QColor kKey(0xD5, 0xD5, 0xD5);

// Ends the program with status 1. Because it does not return, callers use it as a plain statement
// and go on as if the checked condition held. Pictures written before the failure stay on disk.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "make_skin: %s\n", qPrintable(message));
    std::exit(1);
}

// Inclusive pixel ranges, as the window's layout names them.
struct Zone {
    const char *name;
    int x0, x1, y0, y1;
    // The +1 turns inclusive pixel numbers into a width: x 34 to 535 is 502 pixels, so the
    // rectangle's right edge lies at 536.
    QRectF rect() const { return QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1); }
};

// These bounds are both drawing input and test: makeBackground passes each zone to requireZone,
// which wants the drawn pixels to reach exactly these limits. A zone and the drawing code that
// fills it must therefore change together.
constexpr Zone kBackPanel{"back panel", 34, 535, 35, 376};
constexpr Zone kBrowserPanel{"browser panel", 431, 594, 5, 272};
constexpr Zone kListPanel{"list panel", 4, 416, 132, 345};
constexpr Zone kStatusFrame{"status frame", 52, 469, 358, 395};
constexpr Zone kTitleBadge{"title badge", 2, 121, 2, 121};
// 120 wide but 121 high, because the badge's shadow adds one row at the bottom.
constexpr Zone kEmblemBadge{"emblem badge", 477, 596, 277, 397};

QImage transparentImage(int w, int h)
{
    // A new QImage of a given size has uninitialised pixels, so the fill is required. alphaBounds
    // would otherwise count leftover memory as artwork.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void beginPainter(QPainter &p)
{
    // Hints belong to one painter, and a new one starts without antialiasing, so each painter that
    // draws shapes goes through here first. Many coordinates below lie on half pixels and rely on
    // it.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

QRect alphaBounds(const QImage &image)
{
    // The bounds start inside out, so the first visible pixel sets all four. If none is found x1
    // stays -1 and an empty rectangle is returned, which matches no zone.
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format with alpha in the top byte, as
        // transparentImage makes.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Any coverage counts, even an alpha of 1, so a faint antialiased fringe widens the
            // bounds.
            if (qAlpha(line[x]) != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

void requireZone(const QImage &layer, const Zone &zone)
{
    // The comparison is exact in both directions: a shape that stops one pixel short fails just as
    // one that spills over does.
    const QRect got = alphaBounds(layer);
    const QRect want(QPoint(zone.x0, zone.y0), QPoint(zone.x1, zone.y1));
    if (got != want)
        fail(QStringLiteral("%1 covers x %2-%3, y %4-%5 instead of x %6-%7, y %8-%9")
                 .arg(QString::fromLatin1(zone.name))
                 .arg(got.left())
                 .arg(got.right())
                 .arg(got.top())
                 .arg(got.bottom())
                 .arg(want.left())
                 .arg(want.right())
                 .arg(want.top())
                 .arg(want.bottom()));
}

QPainterPath roundedRect(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath disc(QPointF centre, qreal radius)
{
    // With the centre on a whole coordinate the disc fills whole pixels: centre 62 and radius 60
    // span 2 to 122, that is pixels 2 to 121, the title badge's zone.
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// ---------------------------------------------------------------- panels

void drawBackPanel(QPainter &p)
{
    const QRectF r = kBackPanel.rect();
    const qreal top = r.top(), h = r.height();
    // Turns a window y into a gradient position from 0 to 1. The panel starts at 35 and is 342
    // high, so y 110 becomes 75 / 342, about 0.22.
    auto at = [&](qreal y) { return (y - top) / h; };

    QLinearGradient metal(0, top, 0, r.bottom());
    metal.setColorAt(0.0, QColor(0xFF, 0xF4, 0xD8)); // the light rim
    metal.setColorAt(at(37.5), QColor(0xEE, 0xD3, 0x9C));
    metal.setColorAt(at(41), QColor(0xC6, 0x8C, 0x37)); // dark gold under the rim
    metal.setColorAt(at(110), QColor(0xDC, 0xBB, 0x86));
    metal.setColorAt(at(180), QColor(0xF2, 0xEA, 0xDC)); // pale cream
    metal.setColorAt(at(300), QColor(0xC1, 0x84, 0x2F)); // dark gold again
    metal.setColorAt(1.0, QColor(0xE6, 0xC0, 0x7C));     // lighter gold at the foot

    const QPainterPath shape = roundedRect(r, 18);
    p.fillPath(shape, metal);

    // A fine edge, light along the top and darkening downwards, so the panel
    // reads as a raised plate where the other zones leave it uncovered.
    QLinearGradient edge(0, top, 0, r.bottom());
    edge.setColorAt(0.0, QColor(0xFF, 0xFA, 0xEC));
    edge.setColorAt(0.1, QColor(0xB4, 0x7A, 0x2A));
    edge.setColorAt(1.0, QColor(0x8A, 0x56, 0x18));
    p.setPen(QPen(QBrush(edge), 1.0));
    p.setBrush(Qt::NoBrush);
    // A 1 px pen reaches half a pixel to either side of its path. Moving the path in by 0.5 keeps
    // the stroke inside the zone, which requireZone insists on, and the radius shrinks from 18 to
    // 17.5 to follow the same corner.
    p.drawPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 17.5));
}

// A panel with a bevelled silver-and-cream border about 7 px wide around a
// face with a diagonal gradient.
void drawBevelPanel(QPainter &p, const Zone &zone, const QGradientStops &face)
{
    // Three filled shapes are stacked, each smaller than the last, so what stays visible of the
    // lower two is a band 3.5 px wide. The corner radius drops by the same 3.5 each time (12, 8.5,
    // 5), which keeps the bands even around the corners.
    const QRectF outer = zone.rect();

    QLinearGradient silver(outer.topLeft(), outer.bottomRight());
    silver.setColorAt(0.0, QColor(0xF7, 0xF9, 0xFD));
    silver.setColorAt(0.45, QColor(0xC8, 0xCE, 0xD8));
    silver.setColorAt(0.55, QColor(0xE2, 0xE6, 0xEE));
    silver.setColorAt(1.0, QColor(0x8C, 0x93, 0xA0));
    p.fillPath(roundedRect(outer, 12), silver);

    const QRectF cream = outer.adjusted(3.5, 3.5, -3.5, -3.5);
    QLinearGradient creamBevel(cream.topLeft(), cream.bottomRight());
    // This gradient runs from dark to light, against the silver's light to dark, so the inner band
    // looks like a slope facing the other way.
    creamBevel.setColorAt(0.0, QColor(0xB6, 0x98, 0x66));
    creamBevel.setColorAt(0.5, QColor(0xEC, 0xDF, 0xC4));
    creamBevel.setColorAt(1.0, QColor(0xFF, 0xF8, 0xE8));
    p.fillPath(roundedRect(cream, 8.5), creamBevel);

    const QRectF inner = outer.adjusted(7, 7, -7, -7);
    QLinearGradient diagonal(inner.topLeft(), inner.bottomRight());
    // The stops carry positions from 0 to 1 along the diagonal of the inner face, not pixel
    // values, so they hold for a panel of any size.
    diagonal.setStops(face);
    p.fillPath(roundedRect(inner, 5), diagonal);

    p.setBrush(Qt::NoBrush);
    // The two outlines are half transparent and go on last, over the fills. Both are inset by half
    // a pixel, so the outer one does not widen the zone.
    p.setPen(QPen(QColor(0x5E, 0x40, 0x14, 150), 1.0));
    p.drawPath(roundedRect(inner.adjusted(0.5, 0.5, -0.5, -0.5), 4.5));
    p.setPen(QPen(QColor(0x5C, 0x62, 0x70, 170), 1.0));
    p.drawPath(roundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
}

void drawStatusFrame(QPainter &p)
{
    // The red frame is x 52-465, y 358-391; its shadow, 4 px down and right,
    // fills the rest of the zone and shows as a black line under the frame.
    const QRectF frame(52, 358, 414, 34);
    // The shadow has to come first so that the frame covers most of it. Moved by 4 it ends at x
    // 469 and y 395, and together with the frame it spans exactly kStatusFrame.
    p.fillPath(roundedRect(frame.translated(4, 4), 8), QColor(0x0A, 0x05, 0x06));
    p.fillPath(roundedRect(frame, 8), QColor(0xBF, 0x2C, 0x39));
    // QRect built from two points includes both, so this white field leaves 5 px of red on every
    // side: x 52 to 56 on the left, 461 to 465 on the right.
    p.fillRect(QRect(QPoint(57, 363), QPoint(460, 386)), Qt::white);
}

// ---------------------------------------------------------------- badges

struct CaptionLine {
    QString text;
    // Acceptable families in order of preference. drawCaption fails when the font Qt picks is not
    // one of them.
    QStringList families;
    qreal pixelSize;
    bool bold;
};

QFont captionFont(const CaptionLine &line)
{
    QFont font;
    font.setFamilies(line.families);
    // setPixelSize takes whole pixels, so a fractional size is rounded here.
    font.setPixelSize(int(std::lround(line.pixelSize)));
    font.setBold(line.bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Lines are stacked by their ink, not by the fonts' line spacing: Naskh's
// ascent and descent are far taller than its letters, and the disc is small.
void drawCaption(QPainter &p, QPointF centre, const std::vector<CaptionLine> &lines, qreal gap)
{
    // The height of the whole stack must be known before the first line can be placed, so a first
    // pass measures and a second one draws from what is kept here.
    struct Laid {
        QFont font;
        QRectF ink;
    };
    std::vector<Laid> laid;
    qreal total = 0;
    for (const CaptionLine &line : lines) {
        const QFont font = captionFont(line);
        const QFontInfo info(font);
        // Qt replaces a missing family without an error. QFontInfo tells which one was really
        // chosen, so a substitute stops the run instead of changing the artwork.
        if (!line.families.contains(info.family()))
            fail(QStringLiteral("font \"%1\" is missing (got \"%2\")")
                     .arg(line.families.join(QLatin1String(", ")), info.family()));
        // The rectangle is relative to the start of the baseline, so its top is normally negative,
        // and its left need not be 0.
        const QRectF ink = QFontMetricsF(font).tightBoundingRect(line.text);
        laid.push_back({font, ink});
        total += ink.height();
    }
    // Gaps stand between lines and not around them: three lines with a gap of 6 add 12. The list
    // must hold at least one line, as size() is unsigned.
    total += gap * qreal(lines.size() - 1);

    qreal y = centre.y() - total / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QRectF &ink = laid[i].ink;
        // Subtracting the ink's own left and top puts the visible letters, not the baseline, at
        // the wanted place. With ink.top() at -14 and y at 40, the baseline goes to 54.
        const QPointF origin(centre.x() - ink.width() / 2 - ink.left(), y - ink.top());
        p.setFont(laid[i].font);
        p.setPen(QColor(0x4A, 0x04, 0x08, 170));
        // The dark copy, moved slightly down and right, is drawn before the white text so that it
        // shows as a shadow behind it.
        p.drawText(origin + QPointF(0.6, 1.0), lines[i].text);
        p.setPen(Qt::white);
        p.drawText(origin, lines[i].text);
        y += ink.height() + gap;
    }
}

// A silver ring 10 px wide around a red disc with a radial highlight.
void drawBadge(QPainter &p, QPointF centre, const std::vector<CaptionLine> &caption, qreal gap)
{
    // The ring's radius must agree with the badge zones, which are 120 px wide. The discs below
    // are painted from the largest to the smallest, each hiding the middle of the one before.
    const qreal ringRadius = 60, discRadius = 50;

    QLinearGradient silver(centre - QPointF(ringRadius, ringRadius), centre + QPointF(ringRadius, ringRadius));
    silver.setColorAt(0.0, QColor(0xFA, 0xFB, 0xFF));
    silver.setColorAt(0.35, QColor(0xB4, 0xBA, 0xC6));
    silver.setColorAt(0.55, QColor(0xEE, 0xF1, 0xF7));
    silver.setColorAt(0.8, QColor(0x9C, 0xA3, 0xB0));
    silver.setColorAt(1.0, QColor(0x6E, 0x75, 0x84));
    p.fillPath(disc(centre, ringRadius), silver);

    // The ring's inner bevel, dark at the top-left and light at the
    // bottom-right, so the disc looks set into it.
    QLinearGradient groove(centre - QPointF(52, 52), centre + QPointF(52, 52));
    groove.setColorAt(0.0, QColor(0x4E, 0x54, 0x62));
    groove.setColorAt(1.0, QColor(0xF4, 0xF6, 0xFC));
    // The disc of radius 50 later covers this one's middle, which leaves a groove 2.5 px wide.
    p.fillPath(disc(centre, 52.5), groove);

    // Stop positions are fractions of the disc's radius, so the darkening from 0.88 on falls in
    // the outer 6 px.
    QRadialGradient red(centre, discRadius);
    red.setColorAt(0.0, QColor(0xE2, 0x33, 0x30));
    red.setColorAt(0.55, QColor(0xC4, 0x22, 0x24));
    red.setColorAt(0.88, QColor(0x96, 0x12, 0x17));
    red.setColorAt(1.0, QColor(0x74, 0x0A, 0x10));
    p.fillPath(disc(centre, discRadius), red);

    // A soft gloss over the upper part of the disc, clear of its centre.
    QPainterPath gloss;
    gloss.addEllipse(QRectF(centre.x() - 36, centre.y() - 46, 72, 34));
    QLinearGradient sheen(0, centre.y() - 46, 0, centre.y() - 12);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 110));
    // The white fades to nothing at the bottom of the ellipse, so the gloss has no visible lower
    // edge.
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(gloss, sheen);

    drawCaption(p, centre + QPointF(0, 1), caption, gap);
}

// ---------------------------------------------------------------- checks

// Where the window composes the background over its key colour, no pixel of
// the artwork may come out as the key, or the window would get a hole there.
// Opaque pixels are never touched: they must simply not be the key. Faint edge
// pixels that would blend to the key (or within one step of it, to allow for
// other rounding) are cleared, which only moves the edge by a fraction of a
// pixel; stronger ones are pushed away from the key grey.
int settleKeyedEdges(QImage &background)
{
    int changed = 0;
    for (int y = 0; y < background.height(); ++y) {
        // The pixels are changed in place through the raw row, so the image must be in
        // premultiplied 32-bit format and no painter may still be active on it.
        auto *line = reinterpret_cast<QRgb *>(background.scanLine(y));
        for (int x = 0; x < background.width(); ++x) {
            const QRgb px = line[x]; // premultiplied
            const int a = qAlpha(px);
            // Alpha 0 is a hole by intent. Opaque pixels are left to requireNoAccidentalKey, which
            // looks at them after composing.
            if (a == 0 || a == 255)
                continue;
            // Source-over blending in integers: the premultiplied channel plus the key's share,
            // rounded. At a = 128 the key gives (213 * 127 + 127) / 255 = 106, so a stored 107
            // comes out as 213, exactly the key.
            auto over = [a](int premul) { return premul + (0xD5 * (255 - a) + 127) / 255; };
            const int r = over(qRed(px)), g = over(qGreen(px)), b = over(qBlue(px));
            // The window tests for the whole colour, so one channel that is more than a step away
            // is enough to leave the pixel alone.
            if (std::abs(r - 0xD5) > 1 || std::abs(g - 0xD5) > 1 || std::abs(b - 0xD5) > 1)
                continue;
            ++changed;
            if (a < 24) {
                // With alpha 0 the pixel becomes part of the hole around the artwork, and the
                // later check passes over it.
                line[x] = 0;
                continue;
            }
            // Move green (premultiplied) at least 3 steps of the result away.
            const int straightG = qGreen(px) * 255 / a;
            // The result moves by about shift * a / 255, so a fainter pixel needs a larger shift:
            // ceil(5.98) = 6 at a = 128, and 32 at a = 24, the smallest alpha that gets here.
            const int shift = int(std::ceil(3.0 * 255.0 / a));
            // Green moves further to the side of the key it is already on. Continuing with a = 128
            // and a stored 107: the straight value is 213, newG becomes 219 and is stored as 109,
            // and the pixel composes to 215.
            const int newG = straightG < 0xD5 ? std::max(0, 0xD5 - shift) : std::min(255, 0xD5 + shift);
            // qRgba just packs the four bytes, so green has to be multiplied by alpha again to
            // match the other two channels, which still are.
            line[x] = qRgba(qRed(px), newG * a / 255, qBlue(px), a);
        }
    }
    return changed;
}

QImage composeOverKey(const QImage &background)
{
    // The target has no alpha and starts as solid key colour, so every place the background leaves
    // transparent keeps exactly that colour, as in the window.
    QImage composed(background.size(), QImage::Format_RGB32);
    composed.fill(kKey);
    QPainter p(&composed);
    p.drawImage(0, 0, background);
    return composed;
}

void requireNoAccidentalKey(const QImage &background, const QImage &composed)
{
    // This judges the finished picture as Qt really blends it, after the conversion to straight
    // alpha, and so does not depend on the integer formula in settleKeyedEdges.
    int holes = 0;
    QPoint first;
    for (int y = 0; y < background.height(); ++y) {
        for (int x = 0; x < background.width(); ++x) {
            // Fully transparent pixels show the key on purpose.
            if (qAlpha(background.pixel(x, y)) == 0)
                continue;
            if ((composed.pixel(x, y) & 0xFFFFFF) == (kKey.rgb() & 0xFFFFFF)) {
                // The increment happens after the test, so the first hit alone is remembered while
                // the count goes on for the message.
                if (holes++ == 0)
                    first = QPoint(x, y);
            }
        }
    }
    if (holes)
        fail(QStringLiteral("%1 artwork pixels compose to the key colour #D5D5D5, first at (%2, %3)")
                 .arg(holes)
                 .arg(first.x())
                 .arg(first.y()));
}

// ---------------------------------------------------------------- PNG/BMP

struct PngInfo {
    // The zeros make a file without a usable IHDR chunk fail the size check in requirePng.
    int width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = 0;
    quint32 ppmX = 0, ppmY = 0;
    // Stays -1 when there is no pHYs chunk. In the file 1 stands for the metre and 0 for an
    // unknown unit.
    int ppmUnit = -1;
    QStringList chunks;
};

quint32 bigEndian32(const QByteArray &data, qsizetype at)
{
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended. The caller
    // must make sure that four bytes exist at this position.
    const auto *u = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

PngInfo readPngInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read back %1").arg(path));
    const QByteArray data = file.readAll();
    if (!data.startsWith("\x89PNG\r\n\x1a\n"))
        fail(QStringLiteral("%1 is not a PNG file").arg(path));
    PngInfo info;
    // Chunks start right after the 8-byte signature.
    qsizetype at = 8;
    // Twelve bytes is the smallest chunk: length, type and checksum of 4 each, with an empty body.
    // The checksums are stepped over, not verified.
    while (at + 12 <= data.size()) {
        const quint32 length = bigEndian32(data, at);
        const QByteArray type = data.mid(at + 4, 4);
        const qsizetype body = at + 8;
        // Tested before the body is touched, so the fixed offsets below stay inside the data.
        if (body + qsizetype(length) + 4 > data.size())
            fail(QStringLiteral("%1: truncated chunk %2").arg(path, QString::fromLatin1(type)));
        info.chunks << QString::fromLatin1(type);
        const auto *u = reinterpret_cast<const unsigned char *>(data.constData()) + body;
        // The length test guards the offsets: the body holds width at 0, height at 4, bit depth at
        // 8, colour type at 9 and interlacing at 12, its last byte.
        if (type == "IHDR" && length == 13) {
            info.width = int(bigEndian32(data, body));
            info.height = int(bigEndian32(data, body + 4));
            info.bitDepth = u[8];
            info.colourType = u[9];
            info.interlace = u[12];
        } else if (type == "pHYs" && length == 9) {
            info.ppmX = bigEndian32(data, body);
            info.ppmY = bigEndian32(data, body + 4);
            info.ppmUnit = u[8];
        }
        // Steps over the body and its checksum. The 13-byte IHDR at 8 has its body at 16, so the
        // next chunk begins at 33.
        at = body + qsizetype(length) + 4;
    }
    return info;
}

void requirePng(const QString &path, QSize size, bool wantProfile, bool wantResolution)
{
    // The two flags follow the writer: savePlainPng adds a resolution but no colour profile, while
    // the buttons and the icon go through Qt's writer with a colour space set and are checked for
    // a profile instead.
    const PngInfo info = readPngInfo(path);
    if (info.width != size.width() || info.height != size.height())
        fail(QStringLiteral("%1 is %2 x %3").arg(path).arg(info.width).arg(info.height));
    if (info.bitDepth != 8 || info.colourType != 6 || info.interlace != 0)
        fail(QStringLiteral("%1: want 8-bit RGBA (colour type 6), not interlaced; got depth %2, type %3, interlace %4")
                 .arg(path)
                 .arg(info.bitDepth)
                 .arg(info.colourType)
                 .arg(info.interlace));
    // Either chunk will do, since both tell a reader which colour space the values are in.
    if (wantProfile && !info.chunks.contains(QLatin1String("iCCP")) && !info.chunks.contains(QLatin1String("sRGB")))
        fail(QStringLiteral("%1: no colour profile chunk (chunks: %2)").arg(path, info.chunks.join(u' ')));
    // The numbers mean pixels per metre under unit 1 alone, so the unit is compared too.
    if (wantResolution && (info.ppmUnit != 1 || info.ppmX != kDotsPerMetre || info.ppmY != kDotsPerMetre))
        fail(QStringLiteral("%1: resolution chunk is %2 x %3 (unit %4), want %5 px/m")
                 .arg(path)
                 .arg(info.ppmX)
                 .arg(info.ppmY)
                 .arg(info.ppmUnit)
                 .arg(kDotsPerMetre));
}

void save(const QImage &image, const QString &path, const char *format)
{
    // The format is passed explicitly, so the preview is a PNG whatever ending the user gave its
    // name.
    if (!image.save(path, format))
        fail(QStringLiteral("cannot write %1").arg(path));
}

// A PNG that costs next to nothing to read: rows unfiltered, the data
// stored without compression. (The program's build decodes it into the
// pixels compiled into the program, resources/skin_pixels.cpp.)
void savePlainPng(const QImage &picture, const QString &path)
{
    // This format keeps the bytes in memory as R, G, B, A with straight alpha on any machine,
    // which is just what a PNG row holds, so rows can be copied as they are.
    const QImage image = picture.convertToFormat(QImage::Format_RGBA8888);
    // The CRC that PNG prescribes, one bit at a time. 0u - (crc & 1u) is all ones when the low bit
    // is set and zero otherwise, so the polynomial is mixed in for set bits without a branch.
    auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xFFFFFFFFu;
        for (char ch : bytes) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    // PNG stores its numbers with the highest byte first, whatever the machine's own order.
    auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char *type, const QByteArray &body) {
        // The checksum covers type and body but not the length, hence the joined copy.
        const QByteArray typed = QByteArray(type, 4) + body;
        png += be32(quint32(body.size())) + typed + be32(crc32(typed));
    };
    // The explicit 5 is needed because the text holds zero bytes that would otherwise end it. The
    // bytes are bit depth 8, colour type 6, then compression, filter method and interlacing, all
    // 0.
    chunk("IHDR", be32(quint32(image.width())) + be32(quint32(image.height())) + QByteArray("\x08\x06\x00\x00\x00", 5));
    chunk("pHYs", be32(kDotsPerMetre) + be32(kDotsPerMetre) + QByteArray("\x01", 1));
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y) {
        rows.append('\0'); // filter: none
        // Copies the pixels alone, width * 4 bytes, and not any padding of the image row. For the
        // background a row is 1 + 2400 bytes.
        rows.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 4);
    }
    // A zlib stream of stored blocks (qCompress puts the length in front).
    chunk("IDAT", qCompress(rows, 0).mid(4));
    chunk("IEND", {});
    QFile file(path);
    // A short write counts as a failure too. The file closes when the function returns, which is
    // before requirePng opens it again.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

// ---------------------------------------------------------------- pictures

QImage makeBackground()
{
    QImage background = transparentImage(kWidth, kHeight);
    QPainter out(&background);

    // Each zone is drawn alone on an empty layer, since its bounds could not be told from its
    // neighbours' in the shared picture. Once measured, the layer is laid over what is already
    // there.
    auto addZone = [&](const Zone &zone, auto draw) {
        QImage layer = transparentImage(kWidth, kHeight);
        {
            // The inner block ends this painter before the layer is measured and drawn.
            QPainter p(&layer);
            beginPainter(p);
            draw(p);
        }
        requireZone(layer, zone);
        out.drawImage(0, 0, layer);
    };

    // The order of these calls is the stacking order. The zones overlap, for instance the back
    // panel and the browser panel at x 431 to 535, and the later one covers the earlier.
    addZone(kBackPanel, drawBackPanel);
    addZone(kBrowserPanel, [](QPainter &p) {
        drawBevelPanel(p, kBrowserPanel,
                       {{0.0, QColor(0xF4, 0xEA, 0xD8)},
                        {0.12, QColor(0xEC, 0xDA, 0xBA)},
                        {0.5, QColor(0xC1, 0x84, 0x2E)},
                        {0.82, QColor(0xD6, 0xA3, 0x58)},
                        {1.0, QColor(0xEB, 0xC8, 0x8C)}});
    });
    addZone(kListPanel, [](QPainter &p) {
        drawBevelPanel(p, kListPanel,
                       {{0.0, QColor(0xF4, 0xEA, 0xDA)},
                        {0.08, QColor(0xEC, 0xDE, 0xC9)},
                        {0.6, QColor(0xC2, 0x85, 0x32)},
                        {0.95, QColor(0xE4, 0xB8, 0x79)},
                        {1.0, QColor(0xE8, 0xC0, 0x86)}});
    });
    addZone(kStatusFrame, drawStatusFrame);

    // Both families must be installed where the tool runs, or drawCaption stops it.
    const QStringList naskh{QStringLiteral("Noto Naskh Arabic")};
    const QStringList latin{QStringLiteral("Liberation Serif")};
    addZone(kTitleBadge, [&](QPainter &p) {
        drawBadge(p, QPointF(62, 62),
                  {{QStringLiteral("مشغل"), naskh, 20, true},
                   {QStringLiteral("الملفات"), naskh, 20, true},
                   {QStringLiteral("الصوتية"), naskh, 20, true}},
                  6);
    });
    addZone(kEmblemBadge, [&](QPainter &p) {
        // A 1-px shadow under the badge: it sits lower than it is wide.
        QRadialGradient shade(QPointF(537, 338), 60);
        shade.setColorAt(0.9, QColor(0x30, 0x10, 0x10, 230));
        shade.setColorAt(1.0, QColor(0x30, 0x10, 0x10, 160));
        // The shadow's centre is one pixel below the badge's, so it covers y 278 to 397 and the
        // badge 277 to 396. Together they give the 121 rows of kEmblemBadge. Drawn first, it shows
        // at the lower edge.
        p.fillPath(disc(QPointF(537, 338), 60), shade);
        drawBadge(p, QPointF(537, 337),
                  {{QStringLiteral("Ondrivel"), latin, 19, true},
                   {QStringLiteral("تلاوات"), naskh, 19, true},
                   {QStringLiteral("القرآن الكريم"), naskh, 15, true}},
                  6);
    });
    // The painter must let go of the picture before settleKeyedEdges writes to its rows directly.
    out.end();

    const int settled = settleKeyedEdges(background);
    std::printf("make_skin: %d edge pixels kept off the key colour\n", settled);
    // Converted after the edges are settled, because that step calculates with premultiplied
    // values.
    QImage straight = background.convertToFormat(QImage::Format_ARGB32);
    straight.setDotsPerMeterX(kDotsPerMetre);
    straight.setDotsPerMeterY(kDotsPerMetre);
    return straight;
}

enum class Symbol { Play, Pause, Rewind };

QImage makeButton(Symbol symbol)
{
    QImage image = transparentImage(32, 32);
    QPainter p(&image);
    beginPainter(p);

    // One pixel above the middle: the disc spans y 1.5 to 28.5 and leaves room for the shadow
    // below it.
    const QPointF centre(16, 15);
    const qreal radius = 13.5;

    // Soft shadow beneath the button.
    QRadialGradient shadow(centre + QPointF(0.5, 2.5), radius + 2.5);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 150));
    shadow.setColorAt(0.8, QColor(0, 0, 0, 110));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillPath(disc(centre + QPointF(0.5, 2.5), radius + 2.5), shadow);

    // The focal point lies up and to the left, which puts the bright spot there. The gradient's
    // radius is 15.5 against the disc's 13.5, so the rim stops short of the darkest colour.
    QRadialGradient body(centre, radius * 1.15, centre + QPointF(-5, -6));
    body.setColorAt(0.0, QColor(0xFF, 0x70, 0x62));
    body.setColorAt(0.45, QColor(0xD8, 0x26, 0x22));
    body.setColorAt(1.0, QColor(0x72, 0x08, 0x0A));
    p.fillPath(disc(centre, radius), body);
    p.setPen(QPen(QColor(0x50, 0x04, 0x06, 200), 0.8));
    p.setBrush(Qt::NoBrush);
    // Half the pen's width of 0.8 is taken off the radius, so the outline ends at the disc's edge.
    p.drawPath(disc(centre, radius - 0.4));

    // Gloss: a white highlight on the upper left.
    QPainterPath gloss;
    gloss.addEllipse(QRectF(6, 4, 13, 9));
    QLinearGradient sheen(7, 4, 14, 13);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 235));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(gloss, sheen);

    QPainterPath mark;
    switch (symbol) {
    // The triangle reaches from 12.5 to 22.5, right of the middle, but its centre of gravity is at
    // x 15.8, so it looks centred on the disc.
    case Symbol::Play: mark.addPolygon(QPolygonF{{QPointF(12.5, 9), QPointF(12.5, 21), QPointF(22.5, 15)}}); break;
    case Symbol::Pause:
        // The bars lie at 11 to 14.8 and 17.2 to 21, mirrored about x 16.
        mark.addRoundedRect(QRectF(11, 9.5, 3.8, 11), 0.6, 0.6);
        mark.addRoundedRect(QRectF(17.2, 9.5, 3.8, 11), 0.6, 0.6);
        break;
    case Symbol::Rewind:
        mark.addPolygon(QPolygonF{{QPointF(16, 10), QPointF(16, 20), QPointF(9, 15)}});
        // addPolygon leaves its outline open. The first triangle is closed here, before the second
        // begins, and the call after the switch closes the last one.
        mark.closeSubpath();
        mark.addPolygon(QPolygonF{{QPointF(23, 10), QPointF(23, 20), QPointF(16, 15)}});
        break;
    }
    mark.closeSubpath();
    p.fillPath(mark.translated(0.4, 0.7), QColor(0xFF, 0xB0, 0xA8, 120)); // a faint emboss
    p.fillPath(mark, QColor(0x3A, 0x3A, 0x3C));
    p.end();

    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    // This labels the pixels as sRGB without changing them. Qt then writes a profile chunk, which
    // requirePng demands for this picture.
    straight.setColorSpace(QColorSpace::SRgb);
    return straight;
}

// "STOP" in a 4 x 5 pixel face: at 24 px across, hand-set pixels stay legible
// where a scaled font turns to mush.
constexpr std::array<std::array<const char *, 5>, 4> kStopLetters{{
    {".###", "#...", ".##.", "...#", "###."},
    {"####", ".##.", ".##.", ".##.", ".##."},
    {".##.", "#..#", "#..#", "#..#", ".##."},
    {"###.", "#..#", "###.", "#...", "#..."},
}};

QImage makeStopGlyph()
{
    QImage image(24, 24, QImage::Format_RGB32);
    // The corners outside the octagon stay white, and main checks one of them in the saved file.
    image.fill(Qt::white);
    QPainter p(&image);
    beginPainter(p);

    // One pair of limits serves both axes, as the octagon sits in a square on the picture's
    // diagonal.
    auto octagon = [](qreal left, qreal right) {
        const qreal width = right - left;
        // Makes all eight sides equal: cutting c off both ends leaves c * sqrt(2), so the width is
        // c * (2 + sqrt(2)). A width of 22 gives a cut of about 6.4.
        const qreal cut = width / (2 + std::sqrt(2.0));
        return QPolygonF{{QPointF(left + cut, left), QPointF(right - cut, left), QPointF(right, left + cut),
                          QPointF(right, right - cut), QPointF(right - cut, right), QPointF(left + cut, right),
                          QPointF(left, right - cut), QPointF(left, left + cut)}};
    };
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8E, 0x0B, 0x10));
    p.drawPolygon(octagon(1, 23));
    p.setBrush(QColor(0xD6, 0x18, 0x1E));
    // The smaller, brighter octagon leaves a dark rim 1 px wide of the first.
    p.drawPolygon(octagon(2, 22));
    p.end();

    // Letters are 4 px wide and start every 5, so the word takes 19 columns, x 3 to 21, and rows 9
    // to 13.
    const int top = 9, left = 3;
    for (std::size_t letter = 0; letter < kStopLetters.size(); ++letter)
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 4; ++col)
                if (kStopLetters[letter][std::size_t(row)][col] == '#')
                    image.setPixel(left + int(letter) * 5 + col, top + row, qRgb(255, 255, 255));

    // Three bytes a pixel without alpha, so that the bitmap is saved with the 24 bits per pixel
    // main looks for.
    return image.convertToFormat(QImage::Format_RGB888);
}

// A light grey plate with a raised edge and four screws, carrying a round
// black loudspeaker grille. icons/ondrivel.svg is the same drawing, scalable.
QImage makeIcon()
{
    QImage image = transparentImage(32, 32);
    QPainter p(&image);
    beginPainter(p);

    const QRectF plate(1, 1, 30, 30);
    QLinearGradient rim(plate.topLeft(), plate.bottomRight());
    rim.setColorAt(0.0, QColor(0xF6, 0xF7, 0xF9));
    rim.setColorAt(1.0, QColor(0x70, 0x75, 0x7E));
    p.fillPath(roundedRect(plate, 3), rim);
    QLinearGradient face(plate.topLeft(), plate.bottomRight());
    face.setColorAt(0.0, QColor(0xD4, 0xD7, 0xDC));
    face.setColorAt(1.0, QColor(0xBC, 0xC0, 0xC7));
    // The face is inset by 2 px, and the rim's gradient shows around it as the raised edge.
    p.fillPath(roundedRect(plate.adjusted(2, 2, -2, -2), 1.5), face);
    p.setPen(QPen(QColor(0x4A, 0x4E, 0x56), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(plate.adjusted(-0.1, -0.1, 0.1, 0.1), 3));

    // The four screws sit 10.5 px from the middle on both axes, so the plate stays symmetrical.
    for (const QPointF c : {QPointF(5.5, 5.5), QPointF(26.5, 5.5), QPointF(5.5, 26.5), QPointF(26.5, 26.5)}) {
        // Moving the focal point up and left lights the head from the same side as the plate.
        QRadialGradient head(c, 2.2, c + QPointF(-0.7, -0.7));
        head.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
        head.setColorAt(1.0, QColor(0x80, 0x85, 0x8E));
        p.setPen(QPen(QColor(0x50, 0x54, 0x5C), 0.5));
        p.setBrush(head);
        p.drawEllipse(c, 2.0, 2.0);
        p.setPen(QPen(QColor(0x3A, 0x3D, 0x44), 0.7));
        p.drawLine(c + QPointF(-1.2, 1.2), c + QPointF(1.2, -1.2));
    }

    const QPointF centre(16, 16);
    p.setPen(QPen(QColor(0x5A, 0x5E, 0x66), 1.0));
    p.setBrush(QColor(0x12, 0x12, 0x14));
    p.drawEllipse(centre, 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4C, 0x4E, 0x54));
    // Perforations on pixel centres, 3 px apart, so they stay crisp at 32 px.
    for (int gy = -2; gy <= 1; ++gy)
        for (int gx = -2; gx <= 1; ++gx) {
            // The offsets come out as -4.5, -1.5, 1.5 and 4.5, so the holes lie at 11.5, 14.5,
            // 17.5 and 20.5 on both axes, evenly about 16.
            const QPointF hole = centre + QPointF(1.5 + gx * 3, 1.5 + gy * 3);
            p.drawEllipse(hole, 0.8, 0.8);
        }
    // Four smaller holes, 7.5 px from the middle, extend the square grid towards the round edge.
    for (const QPointF hole : {QPointF(16, 8.5), QPointF(16, 23.5), QPointF(8.5, 16), QPointF(23.5, 16)})
        p.drawEllipse(hole, 0.7, 0.7);
    p.end();

    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    straight.setColorSpace(QColorSpace::SRgb);
    return straight;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QGuiApplication is created, which reads it to choose its platform.
    // Offscreen lets the tool run without a display, and a value already set is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    // The count includes the program's own name. Wrong usage returns 2, which a calling script can
    // tell from the 1 of a failed check.
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: make_skin <resources-dir> [preview.png]\n");
        return 2;
    }
    const QDir resources(args.at(1));
    // mkpath also succeeds when the folder is already there, so the tool can be run again over its
    // own output.
    if (!resources.mkpath(QStringLiteral("skin")) || !resources.mkpath(QStringLiteral("icons")))
        fail(QStringLiteral("cannot create the output folders under %1").arg(resources.path()));
    const QString skin = resources.filePath(QStringLiteral("skin"));
    const QString icons = resources.filePath(QStringLiteral("icons"));

    const QImage background = makeBackground();
    const QImage preview = composeOverKey(background);
    // Comes before the save, so a background with an accidental hole is not written over the
    // previous one.
    requireNoAccidentalKey(background, preview);
    const QString backgroundPath = skin + QStringLiteral("/background.png");
    savePlainPng(background, backgroundPath);
    requirePng(backgroundPath, QSize(kWidth, kHeight), false, true);
    if (args.size() == 3)
        save(preview, args.at(2), "PNG");

    const std::array<std::pair<Symbol, const char *>, 3> buttons{
        {{Symbol::Play, "btn_play.png"}, {Symbol::Pause, "btn_pause.png"}, {Symbol::Rewind, "btn_rewind.png"}}};
    for (const auto &[symbol, name] : buttons) {
        const QString path = skin + u'/' + QLatin1String(name);
        save(makeButton(symbol), path, "PNG");
        requirePng(path, QSize(32, 32), true, false);
    }

    const QString stopPath = skin + QStringLiteral("/stop.bmp");
    save(makeStopGlyph(), stopPath, "BMP");
    {
        QFile file(stopPath);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read back %1").arg(stopPath));
        // 54 bytes are the 14-byte file header plus the 40-byte information header.
        const QByteArray head = file.read(54);
        // A bitmap stores the low byte first, unlike PNG. The quint8 casts stop bytes from 0x80 up
        // from turning negative.
        auto le16 = [&](int at) { return int(quint8(head[at])) | int(quint8(head[at + 1])) << 8; };
        auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
        // The size test must stay first: it ends the condition before the offsets are read from a
        // short file. They are width at 18, height at 22, bits per pixel at 28 and compression at
        // 30, where 0 means none.
        if (head.size() < 54 || !head.startsWith("BM") || le32(18) != 24 || le32(22) != 24 || le16(28) != 24
            || le32(30) != 0)
            fail(QStringLiteral("%1 is not a 24 x 24, 24-bit uncompressed bitmap").arg(stopPath));
        if (QImage(stopPath).pixel(0, 23) != qRgb(255, 255, 255))
            fail(QStringLiteral("%1: the bottom-left pixel must be white").arg(stopPath));
    }

    const QString iconPath = icons + QStringLiteral("/icon-32.png");
    save(makeIcon(), iconPath, "PNG");
    requirePng(iconPath, QSize(32, 32), true, false);

    std::printf("make_skin: pictures written to %s and %s\n", qPrintable(skin), qPrintable(icons));
    return 0;
}
