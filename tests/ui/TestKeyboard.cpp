#include "support/Controls.h"
#include "support/TableCopy.h"
#include "ui/AleacastMain.h"
#include "ui/frmAbout.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

// The program without a mouse: Tab walks every window in the order of its layout, and a whole
// session runs on key presses alone, sent where the keyboard sends them.
class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tabOrderFollowsTheLayout_data();
    void tabOrderFollowsTheLayout();
    void wholeStandaloneSessionByKeys();

private:
    // Presses a key where a real key press goes: an open menu, else the focused control.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Opens a menu of the bar by Alt and its access key.
    static void openMenu(Qt::Key accessKey);
    // Presses Tab, or Shift+Tab, until the named control has the focus.
    static void tabTo(const char *name, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    TableCopy m_copy;
};

void TestKeyboard::init()
{
    m_copy.start();
    QVERIFY(QTest::qWaitForWindowActive(m_copy.window.get()));
}

void TestKeyboard::cleanup()
{
    m_copy.stop();
}

void TestKeyboard::press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}

void TestKeyboard::openMenu(Qt::Key accessKey)
{
    press(accessKey, Qt::AltModifier);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // Offscreen hands the popup the keyboard a little later; wait for it, so that it cannot
    // take the keyboard back from the window after it has closed.
    QTRY_COMPARE(QGuiApplication::focusWindow(), menu->windowHandle());
}

void TestKeyboard::tabTo(const char *name, Qt::KeyboardModifiers modifiers)
{
    for (int i = 0; i < 20; ++i) {
        if (QApplication::focusWidget()
            && QApplication::focusWidget()->objectName() == QLatin1String(name))
            return;
        press(Qt::Key_Tab, modifiers);
    }
    QFAIL(qPrintable(QStringLiteral("Tab never reaches %1").arg(QLatin1String(name))));
}

void TestKeyboard::tabOrderFollowsTheLayout_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<bool>("logShown");
    QTest::addColumn<QStringList>("order");
    const QStringList mainOrder{"txtLastRoll", "txtLastComment", "Command2",   "Command1",
                                "Slider1",     "chkLocalOnly",   "txtComment", "DieCombo"};
    QTest::newRow("main window, log closed") << "AleacastMain" << false << mainOrder;
    QTest::newRow("main window, log open")
            << "AleacastMain" << true << (QStringList(mainOrder) << "List1");
    QTest::newRow("About box") << "frmAbout" << false << QStringList{"cmdOK", "cmdSysInfo"};
    QTest::newRow("Settings") << "TCPClientForm" << false
                              << QStringList{"Text2", "txtUserName", "Command1"};
    const QStringList connectionsOrder{
            "Text1",         "List1",          "Command1", "cmdRouterPort", "txtPublicAddress",
            "txtPublicIPv6", "txtRouterDetail"};
    QTest::newRow("connections") << "TCPServForm" << false << connectionsOrder;
}

// Tab goes once round the window, top to bottom and the left column before the log, and comes
// back to where it started; Shift+Tab goes the same way back.
void TestKeyboard::tabOrderFollowsTheLayout()
{
    QFETCH(QString, windowName);
    QFETCH(bool, logShown);
    QFETCH(QStringList, order);
    if (logShown)
        findControl<QPushButton>(m_copy.window.get(), "Command2")->click();
    QWidget *top = m_copy.open(windowName);
    QVERIFY(top);
    // A dialog counts as active while its owner is; wait for it to hold the keyboard itself.
    QTRY_COMPARE(QApplication::activeWindow(), top);
    findControl<QWidget>(top, qPrintable(order.first()))->setFocus();

    QStringList forward{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 0; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        forward.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(forward, QStringList(order) << order.first());

    QStringList backward;
    for (qsizetype i = 0; i < order.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward, order);
}

void TestKeyboard::wholeStandaloneSessionByKeys()
{
    auto *dieCombo = findControl<QComboBox>(m_copy.window.get(), "DieCombo");
    auto *slider = findControl<QSlider>(m_copy.window.get(), "Slider1");
    auto *localOnly = findControl<QCheckBox>(m_copy.window.get(), "chkLocalOnly");
    auto *log = findControl<QListView>(m_copy.window.get(), "List1");
    auto *result = findControl<QLabel>(m_copy.window.get(), "ResultLabel");
    QSignalSpy ended(m_copy.window.get(), &AleacastMain::programEnded);

    // Misc > BTech Config by its access keys, then a die type from the list.
    openMenu(Qt::Key_M);
    press(Qt::Key_B);
    QTRY_COMPARE(QGuiApplication::focusWindow(), m_copy.window->windowHandle());
    QVERIFY(findControl<QAction>(m_copy.window.get(), "mnuBTechConfig")->isChecked());
    tabTo("DieCombo");
    press(Qt::Key_Down);
    QCOMPARE(dieCombo->currentText(), QStringLiteral("HitLoc. Ctr"));

    tabTo("txtComment", Qt::ShiftModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("at the ogre"));
    QCOMPARE(findControl<QLineEdit>(m_copy.window.get(), "txtComment")->text(),
             QStringLiteral("at the ogre"));

    tabTo("chkLocalOnly", Qt::ShiftModifier);
    press(Qt::Key_Space);
    QVERIFY(localOnly->isChecked());
    press(Qt::Key_Space);
    QVERIFY(!localOnly->isChecked());

    // Arrows move the repeat by one, page keys by five.
    tabTo("Slider1", Qt::ShiftModifier);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    press(Qt::Key_PageUp);
    QCOMPARE(slider->value(), 8);
    press(Qt::Key_PageDown);
    QCOMPARE(findControl<QLabel>(m_copy.window.get(), "lblRepeat")->text(),
             QStringLiteral("Repeat: 3"));

    tabTo("Command1", Qt::ShiftModifier);
    press(Qt::Key_Space);
    QCOMPARE(m_copy.window->log().rowCount(), 4);
    QVERIFY(m_copy.window->log().entry(3).contains(QStringLiteral("HitLoc. Ctr")));
    QVERIFY(m_copy.window->log().entry(3).contains(QStringLiteral("at the ogre")));
    // Each die of the scripted 2d6 shows 4.
    QCOMPARE(result->text(), QStringLiteral("8"));
    QCOMPARE(slider->value(), 1);
    // Enter rolls as well.
    press(Qt::Key_Return);
    QCOMPARE(m_copy.window->log().rowCount(), 5);

    tabTo("Command2", Qt::ShiftModifier);
    press(Qt::Key_Return);
    QVERIFY(m_copy.state.LogShown);
    // The open log takes the focus and its arrow keys walk the entries.
    tabTo("List1");
    QTRY_COMPARE(log->currentIndex().row(), 4);
    press(Qt::Key_Up);
    QCOMPARE(log->currentIndex().row(), 3);

    press(Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(m_copy.window->log().rowCount(), 0);

    press(Qt::Key_A, Qt::AltModifier);
    QPointer<frmAbout> about = m_copy.window->findChild<frmAbout *>();
    QVERIFY(about && about->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), about.data());
    press(Qt::Key_Escape);
    QTRY_VERIFY(!about);

    // File > Exit by its access keys ends the program. Offscreen has no window manager to give
    // the keyboard back to the main window once the box has gone; do what one would.
    m_copy.window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_copy.window.get());
    openMenu(Qt::Key_F);
    press(Qt::Key_X);
    QCOMPARE(ended.size(), 1);
}

QTEST_MAIN(TestKeyboard)
#include "TestKeyboard.moc"
