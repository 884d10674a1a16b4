// What a screen reader is told of the window, through Qt's accessibility
// interfaces: every control's role and Arabic name, the player's buttons
// one by one, the values of the gauge and the volume bar, and the entries
// of the lists.
#include "WindowFixture.h"

#include "app/Ondrivel.h"
#include "platform/shell/Dialogs.h"
#include "platform/widgets/Accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace windowtest {
namespace {

using MP = platform::MediaPlayer;

class AccessibilityTest : public WindowTest {
protected:
    TFormReadAudio &exposed()
    {
        platform::installAccessibility(); // before the window: it asks while loading
        created();
        ExposeToScreenReaders(*w);
        return *w;
    }
    static QAccessibleInterface *of(QObject *o) { return QAccessible::queryAccessibleInterface(o); }
    static QString name(QAccessibleInterface *i) { return i->text(QAccessible::Name); }
};

TEST_F(AccessibilityTest, EveryControlHasItsRoleAndAnArabicName)
{
    exposed();
    const struct {
        QWidget *control;
        QAccessible::Role role;
        const char *name;
    } cases[] = {
        {ui(w)->MediaPlayer1, QAccessible::ToolBar, "قراءة، راحة، المقطع التالي، إعادة قراءة المقطع"},
        {ui(w)->ListBox1, QAccessible::List, "قائمة الملفات الصوتية المختارة - أنقر بزر اليمين للماوز"},
        {ui(w)->Button2, QAccessible::Button, "قراءة القائمة"},
        {ui(w)->DriveComboBox1, QAccessible::ComboBox, "أنقر هنا ليتم إختيار مقاطعة الهارد ديسك"},
        {ui(w)->DirectoryListBox1, QAccessible::List, "نقرة مزدوجة ليتم فتح الجلد"},
        {ui(w)->FileListBox1, QAccessible::List, "أنقر على الملف ليتم ضمه للقائمة"},
        {ui(w)->BitBtn1, QAccessible::Button, "خروج"},
        {ui(w)->Button1, QAccessible::Button, "إختيار كل الملفات"},
        {ui(w)->ScrollBar2, QAccessible::ScrollBar, "تعديل مستوى الصوت"},
        {ui(w)->Gauge1, QAccessible::ProgressBar, "نسبة التقدم في القراءة"},
        {ui(w)->ligne_statut, QAccessible::StaticText, "Ondrivel    الإصدار 2.03"}, // what it shows
        // The hidden picture buttons, named as the control whose action each runs.
        {ui(w)->BtnPlay, QAccessible::Button, "قراءة القائمة"},
        {ui(w)->BtnPause, QAccessible::Button, "راحة"},
        {ui(w)->BtnRewind, QAccessible::Button, "إعادة قراءة المقطع"},
        {ui(w)->Image3, QAccessible::Graphic, "Ondrivel    الإصدار 2.03"},
        {ui(w)->ListBox2, QAccessible::List, "الملفات المحذوفة"}, // the undo's hidden list
    };
    for (const auto &c : cases) {
        QAccessibleInterface *i = of(c.control);
        ASSERT_NE(i, nullptr) << c.control->objectName().toStdString();
        EXPECT_EQ(i->role(), c.role) << c.control->objectName().toStdString();
        EXPECT_EQ(name(i), QString::fromUtf8(c.name)) << c.control->objectName().toStdString();
    }
    // Hidden, a picture button cannot be pressed.
    EXPECT_TRUE(of(ui(w)->BtnPause)->state().invisible);
    EXPECT_TRUE(of(ui(w)->BtnPause)->actionInterface()->actionNames().isEmpty());
}

TEST_F(AccessibilityTest, ThePlayersBarIsFourButtonsNamedByItsHintAndPressedAsByAClick)
{
    exposed();
    QAccessibleInterface *bar = of(ui(w)->MediaPlayer1);
    const MP::TMPBtnType buttons[] = {MP::btPlay, MP::btPause, MP::btNext, MP::btPrev};
    const char *names[] = {"قراءة", "راحة", "المقطع التالي", "إعادة قراءة المقطع"};
    ASSERT_EQ(bar->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface *button = bar->child(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(name(button), QString::fromUtf8(names[i]));
        EXPECT_EQ(button->parent(), bar);
        EXPECT_EQ(bar->indexOfChild(button), i);
        const QRect place = ui(w)->MediaPlayer1->buttonGeometry(buttons[i]);
        EXPECT_EQ(button->rect(), QRect(ui(w)->MediaPlayer1->mapToGlobal(place.topLeft()), place.size()));
        EXPECT_EQ(bar->childAt(button->rect().center().x(), button->rect().center().y()), button);
        // Greyed until the list starts.
        EXPECT_TRUE(button->state().disabled) << names[i];
        EXPECT_TRUE(button->actionInterface()->actionNames().isEmpty());
    }

    add({"/m/a.mp3", "/m/b.mp3"});
    start();
    tick(1000);
    QAccessibleInterface *next = bar->child(2);
    EXPECT_FALSE(next->state().disabled);
    ASSERT_EQ(next->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(device().position, device().length); // as a click on "next"
    handler(w).Timer1Timer(ui(w)->Timer1);
    EXPECT_EQ(title(), QStringLiteral("(2/2) B.MP3"));
}

TEST_F(AccessibilityTest, TheGaugeTellsItsPercentageAndTheVolumeBarItsValue)
{
    exposed();
    ui(w)->Gauge1->setMaxValue(3000);
    ui(w)->Gauge1->setProgress(1290);
    QAccessibleInterface *gauge = of(ui(w)->Gauge1);
    EXPECT_EQ(gauge->text(QAccessible::Value), QStringLiteral("43%"));
    // The percentage is also its description, which every bridge reads.
    // It offers no action: no value interface either, which the AT-SPI
    // bridge would turn into Increase and Decrease actions that do nothing.
    EXPECT_EQ(gauge->text(QAccessible::Description), QStringLiteral("43%"));
    EXPECT_EQ(gauge->valueInterface(), nullptr);
    EXPECT_TRUE(gauge->actionInterface() == nullptr || gauge->actionInterface()->actionNames().isEmpty());

    ui(w)->ScrollBar2->setValue(700);
    EXPECT_EQ(of(ui(w)->ScrollBar2)->valueInterface()->currentValue().toInt(), 700);
}

TEST_F(AccessibilityTest, ListEntriesAreReadAsTheListsShowThem)
{
    exposed();
    add({"/M/Sura 1.MP3", "/m/\xd8\xb3\xd9\x88\xd8\xb1\xd8\xa9.mid"});
    ui(w)->DirectoryListBox1->setDirectory(QStringLiteral(ONDRIVEL_DEMO_DIR));
    QStringList drives;
    for (int i = 0; i < ui(w)->DriveComboBox1->count(); ++i)
        drives << ui(w)->DriveComboBox1->itemText(i);
    // The drive box: the drive shown is its value, the list that drops down
    // its child.
    QAccessibleInterface *driveBox = of(ui(w)->DriveComboBox1);
    EXPECT_EQ(driveBox->text(QAccessible::Value), ui(w)->DriveComboBox1->currentText());
    ASSERT_EQ(driveBox->childCount(), 1);
    const struct {
        QAccessibleInterface *list;
        QStringList entries;
    } cases[] = {
        {of(ui(w)->ListBox1), {QStringLiteral("/m/sura 1.mp3"), QStringLiteral("/m/سورة.mid")}},
        {of(ui(w)->FileListBox1), {QStringLiteral("demo.mid"), QStringLiteral("demo.mp3")}},
        {driveBox->child(0), drives},
    };
    for (const auto &c : cases) {
        QAccessibleInterface *list = c.list;
        QStringList read;
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->role() == QAccessible::ListItem)
                read << name(list->child(i));
        EXPECT_EQ(read, c.entries) << name(list).toStdString();
    }
}

TEST(SpokenHint, ReadsABarsBracketedWordsAsAListAndTrimsTheRest)
{
    const struct {
        const char *hint, *spoken;
    } cases[] = {
        {"[قراءة]  [راحة]  [المقطع التالي]", "قراءة، راحة، المقطع التالي"},
        {"[ a ] between [b]", "a، b"},
        {" الخروج من التطبيق ", "الخروج من التطبيق"},
        {"Ondrivel    الإصدار 2.03", "Ondrivel    الإصدار 2.03"},
        {"[unclosed", "[unclosed"},
        {"   ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::spokenHint(QString::fromUtf8(c.hint)), QString::fromUtf8(c.spoken)) << c.hint;
}

// The window is a frame; what lies under the background picture is not on
// the screen; a hint that says more than a control's name describes it.
TEST_F(AccessibilityTest, TheWindowIsAFrameCoveredLabelsAreNotShownAndHintsDescribe)
{
    exposed();
    EXPECT_EQ(of(w.get())->role(), QAccessible::Window);

    const struct {
        QWidget *control;
        bool shown;
    } showing[] = {
        {ui(w)->Label1, false}, // the track label, under the picture
        {ui(w)->Label2, false}, // "V 4.0", under the picture
        {ui(w)->Gauge1, false}, // under it too, until an entry is loaded
        {ui(w)->Label3, true},  // the "?" above it
        {ui(w)->ligne_statut, true}, {ui(w)->ListBox1, true},
    };
    for (const auto &c : showing)
        EXPECT_EQ(of(c.control)->state().invisible, !c.shown) << c.control->objectName().toStdString();
    add({"/m/a.mp3"});
    start();
    EXPECT_FALSE(of(ui(w)->Gauge1)->state().invisible); // raised above the picture
    EXPECT_TRUE(of(ui(w)->Label1)->state().invisible);

    const struct {
        QWidget *control;
        const char *description;
    } described[] = {
        {ui(w)->Button2, "قراءة الملفات الصوتية بالقائمة"},
        {ui(w)->Button1, "إختيار كل الملفات الصوتية بالمجلد الحالي"},
        {ui(w)->BitBtn1, "الخروج من التطبيق"},
        {ui(w)->ligne_statut, "Ondrivel    الإصدار 2.01"},
        {ui(w)->ListBox1, ""},     // named by its hint: nothing more to say
        {ui(w)->MediaPlayer1, ""}, // likewise, its words read as a list
    };
    for (const auto &c : described)
        EXPECT_EQ(of(c.control)->text(QAccessible::Description), QString::fromUtf8(c.description))
            << c.control->objectName().toStdString();
}

// The message boxes' one button shows "OK" and is read out in Arabic.
TEST(MessageBoxAccessibility, TheOkButtonHasAnArabicName)
{
    platform::QtDialogs boxes;
    QString caption, name;
    bool found = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box || !box->isVisible() || box->buttons().size() != 1)
                continue;
            QAbstractButton *ok = box->buttons().constFirst();
            caption = ok->text();
            name = QAccessible::queryAccessibleInterface(ok)->text(QAccessible::Name);
            found = true;
            poll.stop();
            box->accept();
        }
    });
    poll.start(10);
    boxes.showMessage(QStringLiteral("نص"), QStringLiteral("Ondrivel"));
    ASSERT_TRUE(found);
    EXPECT_EQ(caption, QStringLiteral("OK"));
    EXPECT_EQ(name, QString::fromUtf8("موافق"));
}

} // namespace
} // namespace windowtest
