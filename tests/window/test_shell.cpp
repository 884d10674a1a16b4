// Start-up, the status line, the hint under the pointer, the error box of
// the event loop, and the way out.
#include "WindowFixture.h"

#include "app/Ondrivel.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

using namespace windowtest;
using testing::ElementsAre;

namespace {

const QString Caption = QString::fromUtf8("Ondrivel    الإصدار 2.03");
const QString StatusHint = QString::fromUtf8("Ondrivel    الإصدار 2.01");
const QString MissingFolder = QString::fromUtf8("المجلد غير موجود");

TEST_F(WindowTest, StartUpLoadsTheLayoutOpensTheSequencerAndActivatesOnce)
{
    create();
    // Loading: the player holds the sequencer without element, disabled.
    EXPECT_THAT(opens(), ElementsAre("open seq"));
    EXPECT_EQ(mci.actions().front(), "open seq");
    EXPECT_NE(ui(w)->MediaPlayer1->device().DeviceID(), 0);
    EXPECT_FALSE(ui(w)->MediaPlayer1->isEnabled());
    EXPECT_TRUE(ui(w)->Timer2->isActive());
    EXPECT_EQ(ui(w)->Timer2->interval(), 30000);
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    EXPECT_EQ(ui(w)->Timer1->interval(), 100);
    // FormCreate.
    EXPECT_FALSE(ui(w)->N1->isEnabled());
    ASSERT_NE(volumeBuffer(w), nullptr);
    // Shown, frameless, 600 x 400, the task bar names the program.
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->size(), QSize(600, 400));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Window_tests"));
    // Activation: the default folder is missing beside the test program, so
    // its message came, and the status step still ran after it.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "message");
    EXPECT_EQ(dialogs.boxes[0].text, MissingFolder);
    EXPECT_EQ(dialogs.boxes[0].caption, app()->Title());
    EXPECT_EQ(ui(w)->ligne_statut->text(), Caption);
    // Only once: activating again (a box closing, coming back from another
    // program) runs none of the steps.
    ui(w)->ligne_statut->setText(QString());
    handler(w).FormActivate(w.get());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(w.get(), &activate);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(ui(w)->ligne_statut->text(), QString());
}

TEST_F(WindowTest, EveryActivationStepRunsAfterAnEarlierStepsMessage)
{
    midi.word = 0xFFFFFFFF; // full: level 10, written back at activation...
    midi.setResult = 1;     // ...which fails
    // While a box is shown, time passes and ticks arrive; the activation
    // must not start again.
    dialogs.whileShown = [] { QTest::qWait(50); };
    create();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("غير ممكن تعديل الصوت"));
    EXPECT_EQ(dialogs.boxes[1].text, MissingFolder);
    EXPECT_EQ(dialogs.maxDepth, 1);
    EXPECT_EQ(ui(w)->ligne_statut->text(), Caption);
}

TEST_F(WindowTest, ComponentsInCreationOrderWithTheirPlacesAndStates)
{
    created();
    struct Row {
        QWidget *widget;
        QRect geometry;
        bool visible;
    } rows[] = {
        {ui(w)->Gauge1, {137, 111, 285, 14}, true},
        {ui(w)->Label1, {217, 236, 350, 16}, true},
        {ui(w)->Label2, {424, 199, 27, 16}, true},
        {ui(w)->Image3, {0, 0, 600, 400}, true},
        {ui(w)->BtnPlay, {137, 78, 25, 25}, false},
        {ui(w)->BtnPause, {166, 78, 25, 25}, false},
        {ui(w)->BtnRewind, {197, 78, 25, 25}, false},
        {ui(w)->Shape1, {224, 45, 42, 25}, true},
        {ui(w)->Label3, {238, 45, 13, 27}, true},
        {ui(w)->ListBox2, {424, 280, 50, 25}, false},
        {ui(w)->ScrollBar1, {247, 78, 116, 21}, false},
        {ui(w)->MediaPlayer1, {124, 78, 113, 24}, true},
        {ui(w)->ListBox1, {15, 142, 392, 193}, true},
        {ui(w)->Button2, {124, 47, 98, 25}, true},
        // The folder list is given 84 px and keeps whole rows only: four
        // rows of 17 px and its 1-px border.
        {ui(w)->DriveComboBox1, {441, 16, 137, 22}, true},
        {ui(w)->DirectoryListBox1, {441, 38, 138, 70}, true},
        {ui(w)->FileListBox1, {441, 124, 139, 140}, true},
        {ui(w)->BitBtn1, {372, 47, 56, 55}, true},
        {ui(w)->Button1, {264, 47, 99, 25}, true},
        {ui(w)->ligne_statut, {67, 366, 377, 18}, true},
        {ui(w)->ScrollBar2, {243, 78, 120, 21}, true},
    };
    int lastIndex = -1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.widget->objectName().toStdString());
        EXPECT_EQ(r.widget->geometry(), r.geometry);
        EXPECT_EQ(!r.widget->isHidden(), r.visible);
        const int index = int(w->children().indexOf(r.widget)); // stacking order
        EXPECT_GT(index, lastIndex);
        lastIndex = index;
    }
    EXPECT_EQ(ui(w)->Button2->text(), QString::fromUtf8("قراءة القائمة"));
    EXPECT_EQ(ui(w)->Button1->text(), QString::fromUtf8("إختيار كل الملفات"));
    EXPECT_EQ(ui(w)->BitBtn1->text(), QString::fromUtf8("خروج"));
    ASSERT_EQ(ui(w)->PopupMenu1->actions().size(), 3);
    EXPECT_EQ(ui(w)->PopupMenu1->actions()[2], ui(w)->N1);
    EXPECT_EQ(ui(w)->N1->text(), QString::fromUtf8("إلغلء آخر حذف"));
    // Tab order: the focus chain from the player.
    QWidget *order[] = {ui(w)->MediaPlayer1,      ui(w)->ListBox1,     ui(w)->Button2, ui(w)->DriveComboBox1,
                        ui(w)->DirectoryListBox1, ui(w)->FileListBox1, ui(w)->BitBtn1, ui(w)->Button1};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget *next = order[i]->nextInFocusChain();
        while (next->parentWidget() != w.get())
            next = next->nextInFocusChain(); // inner parts of a control
        EXPECT_EQ(next, order[i + 1]) << order[i]->objectName().toStdString();
    }
}

TEST_F(WindowTest, StatusLineFollowsTheHintAndTheThirtySecondReset)
{
    created();
    app()->setHint(QStringLiteral("un texte"));
    EXPECT_EQ(ui(w)->ligne_statut->text(), QStringLiteral("un texte"));
    handler(w).Timer2Timer(ui(w)->Timer2);
    EXPECT_EQ(ui(w)->ligne_statut->text(), Caption);
    // The same hint again is no change: the caption stays.
    app()->setHint(QStringLiteral("un texte"));
    EXPECT_EQ(ui(w)->ligne_statut->text(), Caption);
    QSignalSpy spy(app(), &platform::Application::OnHint);
    app()->setHint(QStringLiteral("autre"));
    app()->setHint(QStringLiteral("autre"));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(WindowTest, HintUnderThePointer)
{
    created();
    auto at = [&](int x, int y) { return app()->hintAt(w->mapToGlobal(QPoint(x, y))); };
    EXPECT_EQ(at(5, 5), Caption);                                          // the background picture
    EXPECT_EQ(at(100, 375), StatusHint);                                   // the status line itself
    EXPECT_EQ(at(100, 200), ui(w)->ListBox1->property("hint").toString()); // inside the list's viewport
    EXPECT_EQ(at(244, 55), Caption);                                       // the "?" on the disc
    EXPECT_EQ(at(200, 115), Caption);                                      // the gauge lies under the picture
    EXPECT_EQ(at(130, 85), Caption);                                     // the disabled player lets the pointer through
    EXPECT_EQ(app()->hintAt(w->mapToGlobal(QPoint(-20, 5))), QString()); // outside

    ui(w)->MediaPlayer1->setEnabled(true);
    EXPECT_EQ(at(130, 85), ui(w)->MediaPlayer1->property("hint").toString());
    ui(w)->ScrollBar2->hide(); // the hidden bar beneath stays hidden: the picture
    EXPECT_EQ(at(300, 90), Caption);
    ui(w)->Gauge1->stackUnder(ui(w)->ListBox2); // as the first load does
    EXPECT_EQ(at(200, 115), QString::fromUtf8("نسبة التقدم في القراءة"));

    // Only what follows the first "|" counts; the change reaches the status
    // line.
    ui(w)->Button1->setProperty("hint", QStringLiteral("court|long|fin"));
    app()->updateHintAt(w->mapToGlobal(QPoint(300, 55)));
    EXPECT_EQ(app()->Hint(), QStringLiteral("long|fin"));
    EXPECT_EQ(ui(w)->ligne_statut->text(), QStringLiteral("long|fin"));
    app()->updateHintAt(w->mapToGlobal(QPoint(-20, 5)));
    EXPECT_EQ(ui(w)->ligne_statut->text(), QString());

    // The event loop does this by itself whenever it falls idle, with the
    // pointer's position; a hint written by the program is replaced then.
    QCursor::setPos(w->mapToGlobal(QPoint(100, 375)));
    if (QCursor::pos() != w->mapToGlobal(QPoint(100, 375)))
        GTEST_SKIP() << "the pointer cannot be placed on this platform";
    app()->setIdleHintTracking(true);
    app()->setHint(QStringLiteral("(1/1) A.MP3"));
    QEventLoop loop; // a loop that really waits, as the program's does
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ui(w)->ligne_statut->text(), StatusHint);
    app()->setIdleHintTracking(false);
}

class Thrower : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Quelque chose a échoué");
        return QObject::event(e);
    }
};

TEST_F(WindowTest, AnExceptionEscapingAHandlerIsShownAndTheLoopGoesOn)
{
    app()->setTitle(QStringLiteral("(2/3) B.MP3"));
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Quelque chose a échoué."));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("(2/3) B.MP3"));
}

TEST_F(WindowTest, DraggingTheFreeSurfaceMovesTheWindowButNotTheControls)
{
    created();
    const QPoint start = w->pos();
    // On the background picture (painted: the press reaches the window).
    QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(20, 20));
    if (w->windowHandle()->startSystemMove())
        GTEST_SKIP() << "the window system moves the window itself here";
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), w->mapToGlobal(QPointF(60, 50)), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(w.get(), &move);
    QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_EQ(w->pos(), start + QPoint(40, 30));
    // A press on a control stays with the control.
    const QPoint before = w->pos();
    QTest::mousePress(ui(w)->ListBox1->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent move2(QEvent::MouseMove, QPointF(50, 50), ui(w)->ListBox1->viewport()->mapToGlobal(QPointF(50, 50)),
                      Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(ui(w)->ListBox1->viewport(), &move2);
    QTest::mouseRelease(ui(w)->ListBox1->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(w->pos(), before);
}

TEST_F(WindowTest, ExitReleasesThePlayerThenClosesWithNoTickAfter)
{
    created();
    add({"/m/a.mp3"});
    start();
    const std::uint16_t id = ui(w)->MediaPlayer1->device().DeviceID();
    mci.clearLog();
    ui(w)->BitBtn1->click();
    EXPECT_THAT(mci.actions(), ElementsAre("close " + std::to_string(id)));
    EXPECT_EQ(ui(w)->MediaPlayer1, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(ui(w)->Timer1->isActive());
    QTest::qWait(250);
    handler(w).Timer1Timer(ui(w)->Timer1);
    EXPECT_THAT(mci.actions(), ElementsAre("close " + std::to_string(id)));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowTest, ProgramEndsWithStatusZeroAfterExitAndOneWhenTheWindowCannotBeCreated)
{
    QTimer::singleShot(0, [] { ui(FormReadAudio)->BitBtn1->click(); });
    EXPECT_EQ(RunOndrivel(*app(), Services{mci, midi, dialogs}), 0);
    EXPECT_EQ(FormReadAudio, nullptr);

    dialogs.boxes.clear();
    mci.openResults[""] = platform::MCIERR_NO_AUDIO_OUTPUT;
    EXPECT_EQ(RunOndrivel(*app(), Services{mci, midi, dialogs}), 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Erreur d'application"));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("EMCIDeviceError")));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("Aucune sortie audio disponible.")));
}

} // namespace
