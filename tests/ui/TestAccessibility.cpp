#include "app/AppState.h"
#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "support/Controls.h"
#include "support/MemoryServices.h"
#include "support/RecordingMessageBoxes.h"
#include "support/ScriptedRandom.h"
#include "ui/AccessibleNames.h"
#include "ui/AleacastMain.h"
#include "ui/frmAbout.h"
#include "ui/frmConnecting.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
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
    void everyKeyboardControlHasAName_data();
    void everyKeyboardControlHasAName();

private:
    // The window a row names, created and shown as its command would show it.
    QWidget *window(const QString &name);

    AppState m_state;
    ScriptedRandom m_random;
    RecordingMessageBoxes m_boxes;
    MemoryServices m_services;
    std::unique_ptr<AleacastMain> m_window;
};

void TestAccessibility::init()
{
    m_state = AppState();
    m_random.setValues({0.5f});
    m_window = std::make_unique<AleacastMain>(m_state, m_random, m_boxes, m_services);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestAccessibility::cleanup()
{
    m_window.reset();
}

QWidget *TestAccessibility::window(const QString &name)
{
    if (name == u"AleacastMain")
        return m_window.get();
    if (name == u"frmAbout") {
        findControl<QAction>(m_window.get(), "mnuAbout")->trigger();
        return m_window->findChild<frmAbout *>();
    }
    if (name == u"TCPClientForm")
        return &m_window->clientForm();
    if (name == u"TCPServForm")
        return &m_window->servForm();
    if (name == u"frmConnecting")
        return &m_window->connectingDialog();
    qFatal("no window %s", qPrintable(name));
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
    // Named by their own caption.
    row("AleacastMain", "Command1", "Roll!");
    row("AleacastMain", "Command2", "Show Log >>");
    row("AleacastMain", "chkLocalOnly", "Local Only");
    row("TCPClientForm", "Command1", "OK");
    row("TCPServForm", "Command1", "OK");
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
    auto *widget = findControl<QWidget>(window(windowName), qPrintable(control));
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
    if (auto *menu = m_window->findChild<QMenu *>(item))
        action = menu->menuAction();
    else
        action = findControl<QAction>(m_window.get(), qPrintable(item));
    QWidget *container = m_window->menuBar();
    for (QMenu *menu : m_window->menuBar()->findChildren<QMenu *>()) {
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
    QWidget *top = window(windowName);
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

QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
