// The browser's rows with Arabic names, the folder list's whole rows and the
// status line's tooltip, measured on the real window: offscreen, and on an
// X server as xvfb_rows.
#include "WindowFixture.h"
#include "platform/widgets/Controls.h"
#include "support/RowInk.h"

#include <QFile>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace windowtest;

namespace {

class RowsTest : public WindowTest {
protected:
    QTemporaryDir tmp;

    // A folder under the temporary one holding `names` (folders end in "/").
    QString folder(const QString &sub, const QStringList &names)
    {
        const QString dir = tmp.path() + u'/' + sub;
        EXPECT_TRUE(QDir().mkpath(dir));
        for (const QString &name : names) {
            if (name.endsWith(u'/')) {
                QDir().mkpath(dir + u'/' + name);
                continue;
            }
            QFile f(dir + u'/' + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        }
        return QDir(dir).canonicalPath();
    }
    // The text the row of `item` shows, as its list's delegate draws it.
    static QString shownText(QListWidget *list, QListWidgetItem *item)
    {
        auto *rows = qobject_cast<platform::RowDelegate *>(list->itemDelegate());
        EXPECT_NE(rows, nullptr);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.widget = list;
        option.font = list->font();
        option.textElideMode = list->textElideMode();
        option.rect = list->visualItemRect(item);
        return rows ? rows->shownText(option, list->indexFromItem(item)) : QString();
    }
};

TEST_F(RowsTest, BrowserRowsKeepTheirHeightWithArabicNamesAndShowTheirLettersWhole)
{
    created();
    const QString latin = folder("latin", {"001.mp3", "002.mp3", "Sub/", "Other/"});
    const QString arabic = folder(QString::fromUtf8("تلاوات"),
                                  {QString::fromUtf8("001 الفاتحة.mp3"), QString::fromUtf8("002 البقرة.mp3"),
                                   QString::fromUtf8("036 يس.mp3"), QString::fromUtf8("067 الملك.mid"),
                                   QString::fromUtf8("112 الإخلاص.mp3"), QString::fromUtf8("113 الفلق.mp3"),
                                   QString::fromUtf8("114 الناس.mp3"), QString::fromUtf8("ئجيؤ.mp3"),
                                   QString::fromUtf8("سورة/"), QString::fromUtf8("إلخ/")});
    QListWidget *lists[] = {ui(w)->FileListBox1, ui(w)->DirectoryListBox1};
    for (QListWidget *list : lists) {
        SCOPED_TRACE(list->objectName().toStdString());
        // One line of the 13 px face, or the 16 px glyph and 1 px.
        const int expected = std::max(QFontMetrics(list->font()).height(), 16 + 1);
        EXPECT_EQ(expected, 17);
        for (const QString &dir : {latin, arabic}) {
            ui(w)->DirectoryListBox1->setDirectory(dir);
            ASSERT_GT(list->count(), 1);
            for (int row = 0; row < list->count(); ++row)
                EXPECT_EQ(list->visualItemRect(list->item(row)).height(), expected) << row;
        }
        // The Arabic rows show every letter whole.
        for (int row = 0; row < list->count(); ++row) {
            const QString text = list->item(row)->text();
            if (!text.contains(QRegularExpression(QStringLiteral("\\p{Arabic}"))))
                continue;
            SCOPED_TRACE(text.toStdString());
            list->scrollToItem(list->item(row));
            const int whole = testsupport::wholeTextInk(text, list->font());
            EXPECT_NEAR(testsupport::rowTextInk(*list, row), whole, whole * 3 / 100);
        }
    }
    // The 140 px file list shows eight recitations.
    EXPECT_GE(ui(w)->FileListBox1->viewport()->height() / 17, 8);
    EXPECT_EQ(ui(w)->FileListBox1->indexAt(QPoint(5, 7 * 17 + 8)).row(), 7);
}

TEST_F(RowsTest, FolderListShowsWholeRowsNoSideScrollingAndTheFolderName)
{
    created();
    const QString deep = folder("usr/lib/ondrivel/Data/Audio/Coran/03_Pelor_Durmalo_Par_Sora",
                                {"Sub one/", "Sub two/", "Sub three/", "a.mp3"});
    ui(w)->DirectoryListBox1->setDirectory(deep);
    QListWidget *list = ui(w)->DirectoryListBox1;

    // Given 84 px: as many whole rows as fit with the border, no part row.
    const int row = list->visualItemRect(list->item(0)).height();
    const int frame = list->frameWidth();
    const int rows = (84 - 2 * frame) / row;
    EXPECT_EQ(list->geometry(), QRect(441, 38, 138, rows * row + 2 * frame));
    EXPECT_EQ(list->viewport()->height(), rows * row);
    EXPECT_EQ(list->viewport()->height() % row, 0);
    // No sideways scrolling, however deep the folder.
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The folder's own name reads at both ends, whatever is left out.
    QListWidgetItem *current = list->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(), QStringLiteral("03_Pelor_Durmalo_Par_Sora"));
    const QString shown = shownText(list, current);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("03_P"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Sora"))) << shown.toStdString();
    EXPECT_GE(shown.size(), 10) << shown.toStdString();
}

TEST_F(RowsTest, StatusLineTooltipReadsRightToLeft)
{
    created();
    auto *tips = w->tooltips();
    const QPoint at(300, 375);
    const QPointF global = w->mapToGlobal(QPointF(at));
    QEnterEvent enter(ui(w)->ligne_statut->mapFromGlobal(global), ui(w)->ligne_statut->mapFromGlobal(global), global);
    QCoreApplication::sendEvent(ui(w)->ligne_statut, &enter);
    QTRY_VERIFY_WITH_TIMEOUT(tips->shown() != nullptr, 3000);
    auto *tip = const_cast<platform::HintWindow *>(tips->shown());
    ASSERT_EQ(tip->text(), QString::fromUtf8("Ondrivel    الإصدار 2.01"));

    // The four blanks are the widest gap between inked columns; read right
    // to left, "Ondrivel" stands right of them.
    const QImage image = tip->grab().toImage();
    const QColor back = image.pixelColor(image.width() / 2, 1);
    QList<bool> inked;
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        for (int y = 2; y < image.height() - 2 && !any; ++y)
            any = std::abs(image.pixelColor(x, y).lightness() - back.lightness()) > 60;
        inked.append(any);
    }
    const int first = int(inked.indexOf(true)), last = int(inked.lastIndexOf(true));
    ASSERT_GE(first, 0);
    int gapStart = -1, gapLength = 0;
    for (int x = first; x <= last;) {
        int end = x;
        while (end <= last && !inked[end])
            ++end;
        if (end - x > gapLength) {
            gapStart = x;
            gapLength = end - x;
        }
        x = end + 1;
    }
    const int word = QFontMetrics(tip->font()).horizontalAdvance(QStringLiteral("Ondrivel"));
    EXPECT_NEAR(last + 1 - (gapStart + gapLength), word, 6);
    EXPECT_GT(gapStart - first, word + 5); // the Arabic words and the number, at the left
}

} // namespace
