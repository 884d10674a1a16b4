// skin_pixels: writes the C++ source that holds the skin's pictures as pixels.
//
//   skin_pixels <out.cpp> [?]<name>=<picture> ...
//
// Each picture is decoded here, at build time, and written as an array of
// premultiplied ARGB32 pixels (one 32-bit word a pixel, as QImage holds it)
// with a function `skin::<name>()` that wraps the array in a QImage. The
// pictures themselves stay the artwork's source: the arrays are remade from
// them whenever they change. A picture may be one of Qt's own resources
// (":/..."); marked with "?", one that cannot be read gives a null image
// instead of an error.
#include <QFile>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "skin_pixels: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: skin_pixels <out.cpp> <name>=<picture> ...\n");
        return 2;
    }
    QByteArray out;
    out += "// Made by resources/skin_pixels.cpp from the skin's pictures when the\n"
           "// program is built.\n"
           "#include \"resources/SkinPixels.h\"\n\n"
           "#include <cstdint>\n\n"
           "namespace skin {\n";
    for (int i = 2; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        const bool optional = arg.startsWith(u'?');
        if (optional)
            arg.remove(0, 1);
        const qsizetype eq = arg.indexOf(u'=');
        if (eq <= 0)
            return fail(QStringLiteral("not name=picture: %1").arg(arg));
        const QByteArray name = arg.left(eq).toLatin1();
        const QString path = arg.mid(eq + 1);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull() && optional) {
            out += "\nQImage " + name + "() { return {}; }\n";
            continue;
        }
        if (image.isNull())
            // (Qt's own pictures are resources of its widgets library,
            // registered when it is loaded: naming it here keeps it linked.)
            return fail(QStringLiteral("cannot read %1 (with the resources of Qt's %2)")
                            .arg(path, QLatin1String(QWidget::staticMetaObject.className())));
        const int w = image.width(), h = image.height();
        out += "\nnamespace {\nalignas(16) const std::uint32_t " + name + "Pixels[" + QByteArray::number(w * h)
            + "] = {\n";
        char word[16];
        for (int y = 0; y < h; ++y) {
            const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                std::snprintf(word, sizeof word, "0x%08x,", row[x]);
                out += word;
                if (x % 8 == 7 || x == w - 1)
                    out += '\n';
            }
        }
        out += "};\n} // namespace\n\n";
        out += "QImage " + name + "()\n{\n    return QImage(reinterpret_cast<const uchar *>(" + name + "Pixels), "
            + QByteArray::number(w) + ", " + QByteArray::number(h) + ", " + QByteArray::number(w * 4)
            + ", QImage::Format_ARGB32_Premultiplied);\n}\n";
    }
    out += "\n} // namespace skin\n";

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    return 0;
}
