#include "messages/Module1.h"
#include "support/AccessibilityEvents.h"
#include "support/Controls.h"
#include "support/TableCopy.h"
#include "ui/AccessibleNames.h"
#include "ui/AleacastMain.h"
#include "ui/frmAbout.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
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
    void displayLabelsDescribeWhatTheyShow_data();
    void displayLabelsDescribeWhatTheyShow();
    void newRollsRaiseEventsOncePerPass_data();
    void newRollsRaiseEventsOncePerPass();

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
    row("AleacastMain", "ResultLabel", "Result");
    row("AleacastMain", "Label2", "Rolled die type");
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
        // The die list is named after its entry on Linux; it says what it is in its
        // description.
        if (iface->role() == QAccessible::ComboBox)
            QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Die type"));
        ++checked;
    }
    QVERIFY(checked > 0);
}

void TestAccessibility::displayLabelsDescribeWhatTheyShow_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("result");
    QTest::newRow("at start-up") << -1 << "100";
    QTest::newRow("after a roll") << int(Roll::Once) << "8";
    QTest::newRow("after a received line") << int(Roll::ReceivedBatch) << "11";
}

// A screen reader reads the result and the die type from their descriptions, at any moment, not
// only after the pass that announces a roll.
void TestAccessibility::displayLabelsDescribeWhatTheyShow()
{
    QFETCH(int, how);
    QFETCH(QString, result);
    m_copy->random.setValues({0.3f, 0.9f});
    if (how == int(Roll::Once))
        m_copy->control<QPushButton>("Command1")->click();
    else if (how == int(Roll::ReceivedBatch))
        ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7~Cy Rolled 3d6 for a 11~"),
                         *m_copy->window);

    auto *resultLabel = m_copy->control<QLabel>("ResultLabel");
    // What came from the network is shown in a later pass.
    QTRY_COMPARE(resultLabel->text().trimmed(), result);
    for (const char *name : {"ResultLabel", "Label2"}) {
        auto *label = m_copy->control<QLabel>(name);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(iface->text(QAccessible::Description), label->text());
    }
}

void TestAccessibility::newRollsRaiseEventsOncePerPass_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("logInsertions");
    QTest::addColumn<int>("resultChanges");
    QTest::addColumn<int>("rowsAdded");
    QTest::newRow("one local roll") << int(Roll::Once) << 1 << 1 << 1;
    QTest::newRow("five local rolls in one click") << int(Roll::FiveTimes) << 6 << 1 << 6;
    QTest::newRow("received text of three lines") << int(Roll::ReceivedBatch) << 1 << 1 << 3;
    // Received text is shown at most once a frame, together.
    QTest::newRow("a hundred received texts in one pass")
            << int(Roll::HundredBatches) << 1 << 1 << 100;
    QTest::newRow("received text without a line end") << int(Roll::ReceivedPartLine) << 0 << 0 << 0;
}

// A screen reader hears of each new roll from the result and the log. The log raises one
// event per batch of lines and the result one per pass of the event loop, so a flood of
// lines costs a few events, not one per line.
void TestAccessibility::newRollsRaiseEventsOncePerPass()
{
    QFETCH(int, how);
    QFETCH(int, logInsertions);
    QFETCH(int, resultChanges);
    QFETCH(int, rowsAdded);
    // Open, the log selects each newest entry as it comes.
    m_copy->control<QPushButton>("Command2")->click();
    auto *result = m_copy->control<QLabel>("ResultLabel");
    auto *dieType = m_copy->control<QLabel>("Label2");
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
                         *m_copy->window);
        break;
    case Roll::HundredBatches:
        for (int i = 1; i <= 100; ++i)
            ShowReceivedText(QStringLiteral("Ann Rolled 1d100 for a %1~").arg(i), *m_copy->window);
        break;
    case Roll::ReceivedPartLine:
        ShowReceivedText(QStringLiteral("Ann Rolled 2d6 for a 7"), *m_copy->window);
        break;
    }
    // The result's event comes with the pass that selects the newest entry.
    QTRY_COMPARE(log->model()->rowCount(), rowsBefore + rowsAdded);
    QTRY_COMPARE(log->currentIndex().row(), log->model()->rowCount() - 1);
    QCoreApplication::processEvents();

    const QList<AccessibilityEvents::Event> changes = events.of(QAccessible::ValueChanged, result);
    QCOMPARE(changes.size(), resultChanges);
    if (resultChanges > 0) {
        QCOMPARE(changes.first().detail.toString(), result->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(result)->text(QAccessible::Description),
                 result->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(dieType)->text(QAccessible::Description),
                 dieType->text());
    }
    const QList<AccessibilityEvents::Event> insertions =
            events.of(QAccessible::TableModelChanged, log);
    QCOMPARE(insertions.size(), logInsertions);
    if (logInsertions > 0)
        QCOMPARE(insertions.first().detail.toInt(), rowsBefore);
}

QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
