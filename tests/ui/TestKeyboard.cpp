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

#include <memory>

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
    // Each returns false when it could not do its part, for the test to QVERIFY: a test that
    // went on would press keys into the wrong place and read a focus that is not there.

    // Presses a key where a real key press goes: an open menu, else the focused control, else
    // the active window. False when there is none of them.
    [[nodiscard]] static bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Opens a menu of the bar by Alt and its access key, and waits until it holds the keyboard.
    [[nodiscard]] static bool openMenu(Qt::Key accessKey);
    // Presses Tab, or Shift+Tab, until the named control has the focus.
    [[nodiscard]] static bool tabTo(const char *name,
                                    Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The objectName of the control with the focus; empty when nothing has it.
    [[nodiscard]] static QString focusedName();

    std::unique_ptr<TableCopy> m_copy;
};

void TestKeyboard::init()
{
    m_copy = std::make_unique<TableCopy>();
    QVERIFY(QTest::qWaitForWindowActive(m_copy->window.get()));
}

void TestKeyboard::cleanup()
{
    m_copy.reset();
}

bool TestKeyboard::press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        return false;
    QTest::keyClick(target, key, modifiers);
    return true;
}

bool TestKeyboard::openMenu(Qt::Key accessKey)
{
    if (!press(accessKey, Qt::AltModifier))
        return false;
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // Offscreen hands the popup the keyboard a little later; wait for it, so that it cannot
    // take the keyboard back from the window after it has closed.
    return menu && QTest::qWaitFor([menu] {
               return QGuiApplication::focusWindow() == menu->windowHandle();
           });
}

bool TestKeyboard::tabTo(const char *name, Qt::KeyboardModifiers modifiers)
{
    for (int i = 0; i < 20; ++i) {
        if (focusedName() == QLatin1String(name))
            return true;
        if (!press(Qt::Key_Tab, modifiers))
            return false;
    }
    qWarning("Tab never reaches %s", name);
    return false;
}

QString TestKeyboard::focusedName()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString();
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
            "Text1",         "List1",           "Command1",     "cmdRouterPort", "txtPublicAddress",
            "txtPublicIPv6", "txtRouterDetail", "chkWebPlayers"};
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
        m_copy->control<QPushButton>("Command2")->click();
    QWidget *top = m_copy->open(windowName);
    QVERIFY(top);
    // A dialog counts as active while its owner is; wait for it to hold the keyboard itself.
    QTRY_COMPARE(QApplication::activeWindow(), top);
    findControl<QWidget>(top, qPrintable(order.first()))->setFocus();

    QStringList forward{focusedName()};
    for (qsizetype i = 0; i < order.size(); ++i) {
        QVERIFY(press(Qt::Key_Tab));
        forward.append(focusedName());
    }
    QCOMPARE(forward, QStringList(order) << order.first());

    QStringList backward;
    for (qsizetype i = 0; i < order.size(); ++i) {
        QVERIFY(press(Qt::Key_Backtab, Qt::ShiftModifier));
        backward.prepend(focusedName());
    }
    QCOMPARE(backward, order);
}

void TestKeyboard::wholeStandaloneSessionByKeys()
{
    auto *dieCombo = m_copy->control<QComboBox>("DieCombo");
    auto *slider = m_copy->control<QSlider>("Slider1");
    auto *localOnly = m_copy->control<QCheckBox>("chkLocalOnly");
    auto *log = m_copy->control<QListView>("List1");
    auto *result = m_copy->control<QLabel>("ResultLabel");
    QSignalSpy ended(m_copy->window.get(), &AleacastMain::programEnded);

    // Misc > BTech Config by its access keys, then a die type from the list.
    QVERIFY(openMenu(Qt::Key_M));
    QVERIFY(press(Qt::Key_B));
    QTRY_COMPARE(QGuiApplication::focusWindow(), m_copy->window->windowHandle());
    QVERIFY(m_copy->control<QAction>("mnuBTechConfig")->isChecked());
    QVERIFY(tabTo("DieCombo"));
    QVERIFY(press(Qt::Key_Down));
    QCOMPARE(dieCombo->currentText(), QStringLiteral("HitLoc. Ctr"));

    QVERIFY(tabTo("txtComment", Qt::ShiftModifier));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("at the ogre"));
    QCOMPARE(m_copy->control<QLineEdit>("txtComment")->text(), QStringLiteral("at the ogre"));

    QVERIFY(tabTo("chkLocalOnly", Qt::ShiftModifier));
    QVERIFY(press(Qt::Key_Space));
    QVERIFY(localOnly->isChecked());
    QVERIFY(press(Qt::Key_Space));
    QVERIFY(!localOnly->isChecked());

    // Arrows move the repeat by one, page keys by five.
    QVERIFY(tabTo("Slider1", Qt::ShiftModifier));
    QVERIFY(press(Qt::Key_Right));
    QVERIFY(press(Qt::Key_Right));
    QVERIFY(press(Qt::Key_PageUp));
    QCOMPARE(slider->value(), 8);
    QVERIFY(press(Qt::Key_PageDown));
    QCOMPARE(m_copy->control<QLabel>("lblRepeat")->text(), QStringLiteral("Repeat: 3"));

    QVERIFY(tabTo("Command1", Qt::ShiftModifier));
    QVERIFY(press(Qt::Key_Space));
    QCOMPARE(m_copy->window->log().rowCount(), 4);
    QVERIFY(m_copy->window->log().entry(3).contains(QStringLiteral("HitLoc. Ctr")));
    QVERIFY(m_copy->window->log().entry(3).contains(QStringLiteral("at the ogre")));
    // Each die of the scripted 2d6 shows 4.
    QCOMPARE(result->text(), QStringLiteral("8"));
    QCOMPARE(slider->value(), 1);
    // Enter rolls as well.
    QVERIFY(press(Qt::Key_Return));
    QCOMPARE(m_copy->window->log().rowCount(), 5);

    QVERIFY(tabTo("Command2", Qt::ShiftModifier));
    QVERIFY(press(Qt::Key_Return));
    QVERIFY(m_copy->state.LogShown);
    // The open log takes the focus and its arrow keys walk the entries.
    QVERIFY(tabTo("List1"));
    QTRY_COMPARE(log->currentIndex().row(), 4);
    QVERIFY(press(Qt::Key_Up));
    QCOMPARE(log->currentIndex().row(), 3);

    QVERIFY(press(Qt::Key_L, Qt::ControlModifier));
    QCOMPARE(m_copy->window->log().rowCount(), 0);

    QVERIFY(press(Qt::Key_A, Qt::AltModifier));
    QPointer<frmAbout> about = m_copy->window->findChild<frmAbout *>();
    QVERIFY(about && about->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), about.data());
    QVERIFY(press(Qt::Key_Escape));
    QTRY_VERIFY(!about);

    // File > Exit by its access keys ends the program. Offscreen has no window manager to give
    // the keyboard back to the main window once the box has gone; do what one would.
    m_copy->window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_copy->window.get());
    QVERIFY(openMenu(Qt::Key_F));
    QVERIFY(press(Qt::Key_X));
    QCOMPARE(ended.size(), 1);
}

QTEST_MAIN(TestKeyboard)
#include "TestKeyboard.moc"
