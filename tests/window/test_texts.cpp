// Pure texts and the gauge: entry texts, the full-stop rule of the error
// box, the default title, the gauge's percentage and repaint.
#include "platform/shell/Application.h"
#include "platform/widgets/Gauge.h"
#include "playback/TrackText.h"
#include "playlist/PlayList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

namespace {

// One path with the texts expected from it. The extension keeps its dot and its case, while the
// label is the file name without the extension, with a..z raised to capitals.
struct EntryCase {
    const char *path;
    const char *fileName;
    const char *extension;
    const char *label;
    bool mp3;
};

TEST(EntryTexts, NameExtensionLabelAndVolumeBarRule)
{
    // Only the last dot of the file name starts the extension, so "two.dots.mp3" gives ".mp3" and
    // the label "TWO.DOTS". A name that is nothing but an extension leaves an empty label.
    const EntryCase cases[] = {
        {"/m/track03.mp3", "track03.mp3", ".mp3", "TRACK03", true},
        {"/m/LOUD.MP3", "LOUD.MP3", ".MP3", "LOUD", true},
        {"/m/Mixed.Mp3", "Mixed.Mp3", ".Mp3", "MIXED", true},
        {"/d/side a.mid", "side a.mid", ".mid", "SIDE A", false},
        {"/m/x.mp3x", "x.mp3x", ".mp3x", "X", false},
        {"/c/a.b/track", "track", "", "TRACK", false}, // the dot is in a folder
        {"/m/noext", "noext", "", "NOEXT", false},
        {"/m/two.dots.mp3", "two.dots.mp3", ".mp3", "TWO.DOTS", true},
        {"/m/سورة الفاتحة.mp3", "سورة الفاتحة.mp3", ".mp3", "سورة الفاتحة", true},
        {"/m/élan.mid", "élan.mid", ".mid", "éLAN", false}, // only a..z change case
        {"/m/.mp3", ".mp3", ".mp3", "", true},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(track::fileName(path), QString::fromUtf8(c.fileName));
        EXPECT_EQ(track::extension(path), QString::fromUtf8(c.extension));
        EXPECT_EQ(track::labelText(path), QString::fromUtf8(c.label));
        // The whole extension must match, whatever its case: ".Mp3" counts, ".mp3x" does not.
        EXPECT_EQ(track::isMp3(path), c.mp3);
    }
}

TEST(EntryTexts, TrackTextAndLowerCasing)
{
    // Unlike the label, this text keeps the extension, and the two numbers are printed as passed,
    // with no shift by one.
    EXPECT_EQ(track::trackText(3, 12, QStringLiteral("/music/track03.mp3")), QStringLiteral("(3/12) TRACK03.MP3"));
    EXPECT_EQ(track::trackText(1, 1, QString::fromUtf8("/م/تلاوة Ab.mid")), QString::fromUtf8("(1/1) تلاوة AB.MID"));
    // The whole path is lower-cased in A..Z only: folders included, Arabic
    // and accented letters keep their form.
    EXPECT_EQ(playlist::lowerCased(QString::fromUtf8("/D/Audio/Sura 001.MP3")),
              QStringLiteral("/d/audio/sura 001.mp3"));
    EXPECT_EQ(playlist::lowerCased(QString::fromUtf8("/Coran/سورة ÉTÉ.MID")), QString::fromUtf8("/coran/سورة ÉtÉ.mid"));
}

TEST(ErrorBoxText, FullStopAddedAfterCharactersAboveTheDot)
{
    // The last character decides: a full stop is added only when its code is greater than that of
    // ".". An empty text has no last character and stays empty.
    const std::pair<const char *, const char *> cases[] = {
        {"Le fichier est introuvable", "Le fichier est introuvable."},
        {"Aucun périphérique MCI ouvert", "Aucun périphérique MCI ouvert."},
        {"déjà fini.", "déjà fini."}, // "." is not above itself
        {"vraiment !", "vraiment !"}, // "!" lies below "."
        {"code (12)", "code (12)"},   // ")" lies below "."
        {"a-", "a-"},                 // "-" lies just below "."
        {"a/", "a/."},                // "/" lies just above "."
        {"piste 1", "piste 1."},
        {"خطأ", "خطأ."},
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(platform::Application::withFullStop(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ApplicationTitle, DefaultIsTheExecutableNameCapitalised)
{
    using platform::Application;
    // The folders go, the name is cut at its first dot, and only the first letter ends up a
    // capital: "ONDRIVEL.x86_64.AppImage" becomes "ONDRIVEL", then "Ondrivel".
    EXPECT_EQ(Application::defaultTitle(QStringLiteral("/usr/lib/ondrivel/ondrivel")), QStringLiteral("Ondrivel"));
    EXPECT_EQ(Application::defaultTitle(QStringLiteral("/opt/ONDRIVEL.x86_64.AppImage")), QStringLiteral("Ondrivel"));
    EXPECT_EQ(Application::defaultTitle(QStringLiteral("/x/my.player")), QStringLiteral("My"));
}

TEST(Gauge, PercentageIsTruncatedAndProgressClamped)
{
    // The percentage is progress x 100 / max with the fraction dropped: 2 of 3 gives 66. A max of
    // 0 must give 0 instead of a division by zero, and 1999999999 x 100 does not fit in 32 bits.
    struct Case {
        int max, progress, clamped, percent;
    } cases[] = {
        {1000, 0, 0, 0},
        {1000, 500, 500, 50},
        {1000, 999, 999, 99},
        {1000, 1000, 1000, 100},
        {1000, 1500, 1000, 100},
        {1000, -5, 0, 0},
        {3, 1, 1, 33},
        {3, 2, 2, 66},
        {0, 5, 0, 0},                             // an element of length 0
        {2000000000, 1999999999, 1999999999, 99}, // no overflow on long elements
    };
    for (const auto &c : cases) {
        platform::Gauge g;
        // The maximum is set first, so that the progress is clamped against this case's range.
        g.setMaxValue(c.max);
        g.setProgress(c.progress);
        EXPECT_EQ(g.Progress(), c.clamped) << c.max << " " << c.progress;
        EXPECT_EQ(g.PercentDone(), c.percent) << c.max << " " << c.progress;
    }
}

// Counts the paint events that reach the widget it is installed on.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the gauge still paints itself while being counted.
        return false;
    }
};

TEST(Gauge, RepaintsOnlyWhenThePercentageChanges)
{
    platform::Gauge g;
    g.resize(285, 14);
    g.setMaxValue(1000);
    // A hidden widget gets no paint events, so the gauge is shown, and its first paints are
    // delivered before the counter is installed.
    g.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    g.installEventFilter(&counter);
    g.setProgress(5); // still 0 %
    // Repaint requests wait in the event queue; without this step the count would be read too
    // early.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    g.setProgress(10); // 1 %
    // 10 x 100 / 1000 is 1, and 19 gives 1.9, cut to 1: a single paint is expected for both calls.
    g.setProgress(19); // still 1 %
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

TEST(Gauge, HalfFilledBarWithTextInvertingTheBackground)
{
    platform::Gauge g;
    g.resize(285, 14);
    g.setMaxValue(100);
    g.setProgress(50);
    // grab() renders the gauge into a picture without showing it.
    const QImage img = g.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));   // frame
    EXPECT_EQ(img.pixelColor(2, 2), QColor(0x80, 0, 0));  // bar
    EXPECT_EQ(img.pixelColor(282, 2), QColor(Qt::white)); // empty part
    bool cyanLeft = false, cyanRight = false, blackRight = false;
    // Inside the 1-px frame lie 283 columns. Half of them, cut to 141, are the bar's columns 1 to
    // 141, so column 142 is the first empty one.
    const int middle = 1 + 283 / 2;
    for (int y = 1; y < 13; ++y)
        for (int x = 1; x < 284; ++x) {
            const QColor c = img.pixelColor(x, y);
            // The bar's colour inverted channel by channel: 0xFF - 0x80 = 0x7F, and 0xFF - 0 =
            // 0xFF twice.
            if (c == QColor(0x7F, 0xFF, 0xFF))
                (x < middle ? cyanLeft : cyanRight) = true;
            // The loops leave out the black frame, which would otherwise pass for dark text.
            if (x > middle && c.red() < 80 && c.green() < 80 && c.blue() < 80)
                blackRight = true;
        }
    EXPECT_TRUE(cyanLeft);
    EXPECT_FALSE(cyanRight);
    EXPECT_TRUE(blackRight); // dark text over white
}

} // namespace
