// List rows with Arabic names: one height whatever face draws the letters,
// the letters whole, and long entries elided as the list says.
#include "platform/widgets/Controls.h"
#include "platform/widgets/Fonts.h"
#include "support/RowInk.h"

#include <gtest/gtest.h>

#include <QListWidget>

using platform::Face;
using platform::RowDelegate;

namespace {

const QStringList Names = {
    QStringLiteral("001.mp3"),          QString::fromUtf8("001 الفاتحة.mp3"),
    QString::fromUtf8("لأإآ ئجيؤ ظ ّ ً"), QString::fromUtf8("112 الإخلاص.mp3"),
    QStringLiteral("Ágy.mid"),
};

TEST(RowDelegate, RowsKeepOneHeightAndArabicLettersStayWhole)
{
    const struct {
        int pixels;    // the face's height
        int rowHeight; // fixed, or 0
        int glyph;     // glyph height, or 0
        int expected;
    } cases[] = {
        {11, 14, 0, 14}, // the play list
        {13, 0, 16, 17}, // the browser's lists: the glyph and 1 px
        {13, 0, 0, 15},  // one line of the face
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pixels * 100 + c.rowHeight);
        QListWidget list;
        list.setFont(platform::faceFont(Face::Sans, c.pixels));
        testsupport::setListColours(list);
        list.setItemDelegate(new RowDelegate(&list, c.rowHeight, c.glyph));
        list.addItems(Names);
        list.resize(300, 200);
        list.show();
        for (int row = 0; row < list.count(); ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(list.visualItemRect(list.item(row)).height(), c.expected);
            const int whole = testsupport::wholeTextInk(Names.at(row), list.font());
            const int shown = testsupport::rowTextInk(list, row);
            EXPECT_GT(whole, 20);
            EXPECT_NEAR(shown, whole, whole * 3 / 100);
        }
    }
}

TEST(RowDelegate, ALongEntryKeepsItsEndWhenElidedInTheMiddle)
{
    const QString path = QStringLiteral("/usr/lib/ondrivel/data/audio/coran/03_pelor_durmalo_par_sora/")
        + QString::fromUtf8("001 الفاتحة.mp3");
    QListWidget list;
    list.setFont(platform::faceFont(Face::Sans, 11));
    auto *rows = new RowDelegate(&list, 14);
    list.setItemDelegate(rows);
    list.addItem(path);
    list.resize(200, 100);
    list.show();
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.font = list.font();
    option.rect = list.visualItemRect(list.item(0));
    const QModelIndex index = list.model()->index(0, 0);

    const struct {
        Qt::TextElideMode mode;
        bool keepsStart, keepsEnd;
    } cases[] = {
        {Qt::ElideMiddle, true, true},
        {Qt::ElideRight, true, false},
        {Qt::ElideNone, true, true}, // whole, cut by the row's edge
    };
    for (const auto &c : cases) {
        option.textElideMode = c.mode;
        const QString shown = rows->shownText(option, index);
        EXPECT_EQ(shown.startsWith(QStringLiteral("/usr/lib")), c.keepsStart) << c.mode;
        EXPECT_EQ(shown.endsWith(QString::fromUtf8("الفاتحة.mp3")), c.keepsEnd) << c.mode;
        EXPECT_EQ(shown == path, c.mode == Qt::ElideNone) << c.mode;
    }
    // The entry itself stays the whole path.
    EXPECT_EQ(list.item(0)->text(), path);
}

} // namespace
