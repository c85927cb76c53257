#include "messages/Module1.h"
#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "net/session/ClientSession.h"
#include "net/session/HostSession.h"
#include "support/AccessibilityEvents.h"
#include "support/Controls.h"
#include "support/TableCopy.h"
#include "ui/AleacastMain.h"
#include "ui/frmAbout.h"
#include "windowparts/AccessibleNames.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTcpServer>
#include <QTest>

#include <memory>

// What a screen reader is told: the names of the controls of every window, read through Qt's
// accessibility interfaces as an assistive technology reads them.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void spokenCaptionDropsMarkerAndColon_data();
    void spokenCaptionDropsMarkerAndColon();
    void controlIsNamed_data();
    void controlIsNamed();
    void menuItemIsNamedAfterItsCaption_data();
    void menuItemIsNamedAfterItsCaption();
    void windowIsAnnouncedByItsRole_data();
    void windowIsAnnouncedByItsRole();
    void everyKeyboardControlHasAName_data();
    void everyKeyboardControlHasAName();
    void controlIsLabelledBeforeItsValue_data();
    void controlIsLabelledBeforeItsValue();
    void displayLabelsDescribeWhatTheyShow_data();
    void displayLabelsDescribeWhatTheyShow();
    void newRollsAreAnnouncedOncePerPass_data();
    void newRollsAreAnnouncedOncePerPass();
    void newRollLeavesTheFocusWhereItIs_data();
    void newRollLeavesTheFocusWhereItIs();
    void stateChangeIsAnnouncedOnce_data();
    void stateChangeIsAnnouncedOnce();
    void connectionMadeIsAnnouncedAndItsEndIsBoxed();

private:
    enum class Roll { Once, FiveTimes, ReceivedBatch, HundredBatches, ReceivedPartLine };

    std::unique_ptr<TableCopy> m_copy;
};

void TestAccessibility::init()
{
    m_copy = std::make_unique<TableCopy>();
}

void TestAccessibility::cleanup()
{
    m_copy.reset();
}

void TestAccessibility::spokenCaptionDropsMarkerAndColon_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("label with colon") << "Last Comment:"
                                      << "Last Comment";
    QTest::newRow("access key") << "E&xit"
                                << "Exit";
    QTest::newRow("access key first") << "&About.."
                                      << "About..";
    QTest::newRow("literal ampersand") << "Dice && Dragons:"
                                       << "Dice & Dragons";
    QTest::newRow("colon inside stays") << "Repeat: 1"
                                        << "Repeat: 1";
    QTest::newRow("marker at the end") << "Roll&"
                                       << "Roll";
    QTest::newRow("plain") << "Roll!"
                           << "Roll!";
}

void TestAccessibility::spokenCaptionDropsMarkerAndColon()
{
    QFETCH(QString, caption);
    QFETCH(QString, spoken);
    QCOMPARE(spokenCaption(caption), spoken);
}

void TestAccessibility::controlIsNamed_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");

    const auto row = [](const char *window, const char *control, const char *name) {
        QTest::addRow("%s %s", window, control) << window << control << name;
    };
    // Named after the label beside them.
    row("AleacastMain", "txtLastRoll", "Last Roll");
    row("AleacastMain", "txtLastComment", "Last Comment");
    row("AleacastMain", "txtComment", "Comment");
    row("AleacastMain", "List1", "Roller Log");
    row("AleacastMain", "Slider1", "Repeat");
    row("TCPClientForm", "Text2", "Host IP");
    row("TCPClientForm", "txtUserName", "UserName");
    row("TCPServForm", "Text1", "Server IP Address");
    row("TCPServForm", "List1", "Connections");
    row("TCPServForm", "txtPublicAddress", "Address for players");
    row("TCPServForm", "txtPublicIPv6", "IPv6 address for players");
    row("TCPServForm", "txtRouterDetail", "Details");
    // Named by their own caption.
    row("AleacastMain", "Command1", "Roll!");
    row("AleacastMain", "Command2", "Show Log >>");
    row("AleacastMain", "chkLocalOnly", "Local Only");
    row("TCPClientForm", "Command1", "OK");
    row("TCPServForm", "Command1", "OK");
    row("TCPServForm", "cmdRouterPort", "Open Port 1812 on Router");
    row("frmAbout", "cmdOK", "OK");
    row("frmAbout", "cmdSysInfo", "System Info...");
    row("frmConnecting", "cmdDismiss", "Dismiss");
    // Neither label nor caption: a steady descriptive name.
    // Named after what they are and what they show, as flat review reads them.
    row("AleacastMain", "ResultLabel", "Result: 100");
    row("AleacastMain", "Label2", "Rolled die type: 2d6");
    row("frmAbout", "picIcon", "Aleacast icon");
    row("frmConnecting", "ProgressBar1", "Countdown");
}

void TestAccessibility::controlIsNamed()
{
    QFETCH(QString, windowName);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QWidget *window = m_copy->open(windowName);
    QVERIFY(window);
    auto *widget = findControl<QWidget>(window, qPrintable(control));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestAccessibility::menuItemIsNamedAfterItsCaption_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    QTest::newRow("File") << "mnuFile"
                          << "File";
    QTest::newRow("Server Mode") << "mnuServerMode"
                                 << "Server Mode";
    QTest::newRow("Connections") << "mnuConnections"
                                 << "Connections...";
    QTest::newRow("Settings") << "mnuSettings"
                              << "Settings";
    QTest::newRow("Connect") << "mnuConnect"
                             << "Connect!";
    QTest::newRow("Exit") << "mnuExit"
                          << "Exit";
    QTest::newRow("Misc") << "mnuMisc"
                          << "Misc";
    QTest::newRow("Clear Log") << "mnuClearLog"
                               << "Clear Log";
    QTest::newRow("BTech Config") << "mnuBTechConfig"
                                  << "BTech Config";
    QTest::newRow("General Config") << "mnuGeneralConfig"
                                    << "General Config";
    QTest::newRow("About") << "mnuAbout"
                           << "About..";
}

// A menu item's interface is a child of its menu's (or the bar's) interface.
void TestAccessibility::menuItemIsNamedAfterItsCaption()
{
    QFETCH(QString, item);
    QFETCH(QString, name);
    QAction *action = nullptr;
    if (auto *menu = m_copy->window->findChild<QMenu *>(item))
        action = menu->menuAction();
    else
        action = m_copy->control<QAction>(qPrintable(item));
    QWidget *container = m_copy->window->menuBar();
    for (QMenu *menu : m_copy->window->menuBar()->findChildren<QMenu *>()) {
        if (menu->actions().contains(action))
            container = menu;
    }
    QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(container);
    QVERIFY(parent);
    QString spoken;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->object() == action)
            spoken = parent->child(i)->text(QAccessible::Name);
    }
    QCOMPARE(spoken, name);
}

void TestAccessibility::windowIsAnnouncedByItsRole_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::newRow("main window") << "AleacastMain" << QAccessible::Window;
    QTest::newRow("About") << "frmAbout" << QAccessible::Dialog;
    QTest::newRow("Settings") << "TCPClientForm" << QAccessible::Dialog;
    QTest::newRow("Connecting") << "frmConnecting" << QAccessible::Dialog;
    QTest::newRow("connections") << "TCPServForm" << QAccessible::Window;
}

void TestAccessibility::windowIsAnnouncedByItsRole()
{
    QFETCH(QString, windowName);
    QFETCH(QAccessible::Role, role);
    QWidget *window = m_copy->open(windowName);
    QVERIFY(window);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(window);
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), window->windowTitle());
}

void TestAccessibility::everyKeyboardControlHasAName_data()
{
    QTest::addColumn<QString>("windowName");
    for (const char *window :
         {"AleacastMain", "frmAbout", "TCPClientForm", "TCPServForm", "frmConnecting"})
        QTest::newRow(window) << window;
}

// Whatever the keyboard can reach, a screen reader must be able to name; a control added
// later without a name fails here.
void TestAccessibility::everyKeyboardControlHasAName()
{
    QFETCH(QString, windowName);
    QWidget *top = m_copy->open(windowName);
    QVERIFY(top);
    int checked = 0;
    for (QWidget *widget : top->findChildren<QWidget *>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        ++checked;
    }
    QVERIFY(checked > 0);
}

namespace {

// What a screen reader reads first for a control: the label that labels it, else its name. Qt
// counts the frame around a control among its labels; Orca does not.
QString spokenLabel(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    for (const auto &[label, relation] : iface->relations(QAccessible::Label)) {
        if (auto *labelWidget = qobject_cast<QWidget *>(label->object());
            labelWidget && !labelWidget->isAncestorOf(widget))
            return label->text(QAccessible::Name);
    }
    return iface->text(QAccessible::Name);
}

} // namespace

void TestAccessibility::controlIsLabelledBeforeItsValue_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("spokenAtStart");
    QTest::addColumn<QString>("spokenOnceChanged");
    // The label beside the slider shows the value, which the slider reports after its name.
    QTest::newRow("repeat slider") << "Slider1"
                                   << "Repeat"
                                   << "Repeat";
    // Qt names a combo box after its entry on Linux: the list's label says what it is first.
    QTest::newRow("die list") << "DieCombo"
                              << "Die type: 2d6"
                              << "Die type: 3d6";
}

void TestAccessibility::controlIsLabelledBeforeItsValue()
{
    QFETCH(QString, control);
    QFETCH(QString, spokenAtStart);
    QFETCH(QString, spokenOnceChanged);
    auto *widget = findControl<QWidget>(m_copy->window.get(), qPrintable(control));
    QCOMPARE(spokenLabel(widget), spokenAtStart);
    if (auto *slider = qobject_cast<QSlider *>(widget))
        slider->setValue(4);
    else
        QTest::keyClick(widget, Qt::Key_Down);
    QCOMPARE(spokenLabel(widget), spokenOnceChanged);
}

void TestAccessibility::displayLabelsDescribeWhatTheyShow_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("result");
    QTest::newRow("at start-up") << -1 << "100";
    QTest::newRow("after a roll") << int(Roll::Once) << "8";
    QTest::newRow("after a received line") << int(Roll::ReceivedBatch) << "11";
}

// A screen reader reads the result and the die type at any moment, not only when a roll is
// announced: from their descriptions, and with what they are from their names.
void TestAccessibility::displayLabelsDescribeWhatTheyShow()
{
    QFETCH(int, how);
    QFETCH(QString, result);
    m_copy->random.setValues({0.3f, 0.9f});
    if (how == int(Roll::Once))
        m_copy->control<QPushButton>("Command1")->click();
    else if (how == int(Roll::ReceivedBatch))
        ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~Cy Rolled 3d6 for a 11~"),
                         m_copy->window->display());

    auto *resultLabel = m_copy->control<QLabel>("ResultLabel");
    // What came from the network is shown in a later pass.
    QTRY_COMPARE(resultLabel->text().trimmed(), result);
    for (const auto &[name, kind] :
         {std::pair{"ResultLabel", "Result: "}, std::pair{"Label2", "Rolled die type: "}}) {
        auto *label = m_copy->control<QLabel>(name);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(iface->text(QAccessible::Description), label->text());
        QCOMPARE(iface->text(QAccessible::Name), kind + label->text());
    }
}

void TestAccessibility::newRollsAreAnnouncedOncePerPass_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("logInsertions");
    QTest::addColumn<int>("newEntries");
    QTest::newRow("one local roll") << int(Roll::Once) << 1 << 1;
    QTest::newRow("five local rolls in one click") << int(Roll::FiveTimes) << 6 << 6;
    QTest::newRow("received text of three lines") << int(Roll::ReceivedBatch) << 1 << 3;
    // Received text is shown at most once a frame, together.
    QTest::newRow("a hundred received texts in one pass") << int(Roll::HundredBatches) << 1 << 100;
    QTest::newRow("received text without a line end") << int(Roll::ReceivedPartLine) << 0 << 0;
}

// A screen reader hears of each new roll from one notification per pass of the event loop: the
// newest entry, with how many came when more than one did. The log raises one event per batch
// of lines, so a flood of lines costs a few events, not one per line.
void TestAccessibility::newRollsAreAnnouncedOncePerPass()
{
    QFETCH(int, how);
    QFETCH(int, logInsertions);
    QFETCH(int, newEntries);
    // Open, the log selects each newest entry as it comes.
    m_copy->control<QPushButton>("Command2")->click();
    auto *log = m_copy->control<QListView>("List1");
    const int rowsBefore = log->model()->rowCount();
    AccessibilityEvents events;

    m_copy->random.setValues({0.3f, 0.9f});
    switch (Roll(how)) {
    case Roll::Once:
        m_copy->control<QPushButton>("Command1")->click();
        break;
    case Roll::FiveTimes:
        m_copy->control<QSlider>("Slider1")->setValue(5);
        m_copy->control<QPushButton>("Command1")->click();
        break;
    case Roll::ReceivedBatch:
        ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~Bob Rolled 1d20 for a 12 : hi~"
                                        "Cy Rolled 3d6 for a 11~"),
                         m_copy->window->display());
        break;
    case Roll::HundredBatches:
        for (int i = 1; i <= 100; ++i)
            ShowReceivedText(QStringLiteral("Ann Rolled 1d100 for a %1~").arg(i),
                             m_copy->window->display());
        break;
    case Roll::ReceivedPartLine:
        ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7"), m_copy->window->display());
        break;
    }
    // The announcement comes with the pass that selects the newest entry.
    QTRY_COMPARE(log->model()->rowCount(), rowsBefore + newEntries);
    QTRY_COMPARE(log->currentIndex().row(), log->model()->rowCount() - 1);
    QCoreApplication::processEvents();

    const QString newest =
            newEntries > 0 ? m_copy->window->log().entry(rowsBefore + newEntries - 1) : QString();
    QStringList expected;
    if (newEntries == 1)
        expected.append(newest);
    else if (newEntries > 1)
        expected.append(
                QStringLiteral("%1 new log entries, the last: %2").arg(newEntries).arg(newest));
    QCOMPARE(events.announcements(), expected);
    // The value of a label is no announcement: Orca drops it, and Qt warns about it.
    QVERIFY(events.of(QAccessible::ValueChanged,
                      findControl<QLabel>(m_copy->window.get(), "ResultLabel"))
                    .isEmpty());
    const QList<AccessibilityEvents::Event> insertions =
            events.of(QAccessible::TableModelChanged, log);
    QCOMPARE(insertions.size(), logInsertions);
    if (logInsertions > 0)
        QCOMPARE(insertions.first().detail.toInt(), rowsBefore);
}

void TestAccessibility::newRollLeavesTheFocusWhereItIs_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("logFocusEvents");
    QTest::addColumn<QStringList>("announced");
    // The log selects the roll without telling the screen reader that its entry has the focus.
    QTest::newRow("typing a comment") << "txtComment" << 0 << QStringList{"Ann Rolled 2d6 for a 7"};
    QTest::newRow("on Roll!") << "Command1" << 0 << QStringList{"Ann Rolled 2d6 for a 7"};
    // In the log, the screen reader follows the selection to the roll: nothing more to say.
    QTest::newRow("in the open log") << "List1" << 1 << QStringList{};
}

// Orca moves its idea of the focus wherever Qt says the focus is, and then speaks nothing of
// what the player types; a new roll must say only what it is.
void TestAccessibility::newRollLeavesTheFocusWhereItIs()
{
    QFETCH(QString, focused);
    QFETCH(int, logFocusEvents);
    QFETCH(QStringList, announced);
    AleacastMain *window = m_copy->window.get();
    auto *log = findControl<QListView>(window, "List1");
    // Open, so the list selects each roll as it comes; closed, it is hidden and selects nothing.
    findControl<QPushButton>(window, "Command2")->click();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *control = findControl<QWidget>(window, qPrintable(focused));
    control->setFocus();
    QTRY_VERIFY(control->hasFocus());
    ShowReceivedText(QStringLiteral("Bob Rolled 1d20 for a 12~"), window->display());
    QTRY_COMPARE(log->currentIndex().row(), 0);
    QCoreApplication::processEvents();
    AccessibilityEvents events;

    ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~"), window->display());
    QTRY_COMPARE(log->currentIndex().row(), 1);
    QCoreApplication::processEvents();

    QVERIFY(control->hasFocus());
    QCOMPARE(events.of(QAccessible::Focus, log).size(), logFocusEvents);
    QCOMPARE(events.announcements(), announced);
    QVERIFY(log->selectionModel()->isSelected(log->currentIndex()));
}

void TestAccessibility::stateChangeIsAnnouncedOnce_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("Show Log") << "Command2" << QStringList{"Hide Log <<"};
    QTest::newRow("Server Mode") << "mnuServerMode" << QStringList{"Aleacast - Server Mode"};
    // Orca says nothing when the arrow keys change the entry of the focused list.
    QTest::newRow("Down on the die list") << "DieCombo" << QStringList{"3d6"};
    // A die set chosen from the menu puts the list back at "2d6" unseen: the menu said it.
    QTest::newRow("BTech Config") << "mnuBTechConfig" << QStringList{};
}

void TestAccessibility::stateChangeIsAnnouncedOnce()
{
    QFETCH(QString, command);
    QFETCH(QStringList, announced);
    AleacastMain *window = m_copy->window.get();
    window->servForm().session().setListenPort(0);
    AccessibilityEvents events;
    if (auto *action = window->findChild<QAction *>(command)) {
        action->trigger();
    } else if (auto *button = window->findChild<QPushButton *>(command)) {
        button->click();
    } else {
        auto *combo = findControl<QComboBox>(window, qPrintable(command));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        QTest::keyClick(combo, Qt::Key_Down);
    }
    QCOMPARE(events.announcements(), announced);
}

// The connection made is news the Connecting dialog does not speak; its end by the host is
// told by a message box, which a screen reader reads, and nothing more.
void TestAccessibility::connectionMadeIsAnnouncedAndItsEndIsBoxed()
{
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost, 0));
    AleacastMain *window = m_copy->window.get();
    TCPClientForm &settings = window->clientForm();
    settings.session().setRemotePort(host.serverPort());
    findControl<QLineEdit>(&settings, "Text2")->setText(QStringLiteral("127.0.0.1"));
    findControl<QLineEdit>(&settings, "txtUserName")->setText(QStringLiteral("Ann"));
    AccessibilityEvents events;

    findControl<QAction>(window, "mnuConnect")->trigger();
    QTRY_VERIFY(m_copy->state.ClientConnected);
    QTRY_VERIFY(host.hasPendingConnections());
    QCOMPARE(events.announcements(), QStringList{"Aleacast - Connected to 127.0.0.1"});

    events.clear();
    host.nextPendingConnection()->close();
    QTRY_COMPARE(m_copy->boxes.texts(), QStringList{"Connection Closed!"});
    QTRY_VERIFY(!m_copy->state.ClientConnected);
    QCOMPARE(events.announcements(), QStringList{});
}

QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
