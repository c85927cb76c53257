#include "ui/AleacastMain.h"

#include "app/AppState.h"
#include "app/MessageBoxes.h"
#include "dice/DieSets.h"
#include "dice/RandomSource.h"
#include "messages/RollLine.h"
#include "net/TCPClientForm.h"
#include "net/TCPServForm.h"
#include "ui/AccessKeyMenu.h"
#include "ui/AppIcon.h"
#include "ui/DisplayLabel.h"
#include "ui/RollLogView.h"
#include "ui/frmAbout.h"
#include "ui/frmConnecting.h"
#include "windowparts/AccessibleNames.h"
#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>

namespace {

constexpr int ClientWidth = 8685;
constexpr int ClientHeight = 6540;
constexpr int OpenLogOuterWidth = 8805;
// Beyond the right edge of the left column, when the log is closed.
constexpr int CollapsedMargin = 250;

} // namespace

AleacastMain::AleacastMain(AppState &state, RandomSource &random, MessageBoxes &messageBoxes,
                           SystemServices &services, SocketContext &socketContext, QWidget *parent)
    : QMainWindow(parent)
    , m_state(state)
    , m_random(random)
    , m_messageBoxes(messageBoxes)
    , m_services(services)
    , m_dice(random, state.PendingLocation)
    , m_display(*this)
    , m_network(state, messageBoxes, m_display, socketContext, random,
                {[this] { return clientForm().userName(); },
                 [this]() -> ClientSession & { return clientForm().session(); }})
    , m_windows(messageBoxes, m_display, socketContext, m_network, this)
    , m_rollCommand(state, m_dice, *this, m_display)
    , m_modes(state)
    , m_announcer(this, m_log)
{
    m_rollCommand.setNetwork(&m_network);
    connect(&m_network, &CopyNetwork::ended, this, &AleacastMain::programEnded);
    connect(&m_windows, &CopyWindows::clientConnected, this, &AleacastMain::onClientConnected);
    connect(&m_windows, &CopyWindows::clientClosed, this, &AleacastMain::onClientClosed);
    installAccessibleWindowRoles();
    setObjectName(QStringLiteral("AleacastMain"));
    buildMenus();
    showModes();
    buildControls();
    setGeometry(twipsToPixelsX(3030, this), twipsToPixelsY(2850, this),
                twipsToPixelsX(ClientWidth, this),
                menuBar()->sizeHint().height() + twipsToPixelsY(ClientHeight, this));
    Form_Load();
}

AleacastMain::~AleacastMain() = default;

void AleacastMain::buildMenus()
{
    // Let the log toggle, not the menu titles, decide how narrow the window gets; titles that
    // do not fit move behind the bar's extension button.
    menuBar()->setMinimumWidth(1);
    m_mnuFile = new AccessKeyMenu(tr("&File"), menuBar());
    menuBar()->addMenu(m_mnuFile);
    m_mnuFile->setObjectName(QStringLiteral("mnuFile"));
    m_mnuServerMode = addCommand(m_mnuFile, "mnuServerMode", tr("&Server Mode"),
                                 &AleacastMain::mnuServerMode_Click);
    m_mnuServerMode->setCheckable(true);
    m_mnuConnections = addCommand(m_mnuFile, "mnuConnections", tr("&Connections..."),
                                  &AleacastMain::mnuConnections_Click);
    addSeparator(m_mnuFile, "mnuSep1");
    m_mnuSettings =
            addCommand(m_mnuFile, "mnuSettings", tr("&Settings"), &AleacastMain::mnuSettings_Click);
    // Its caption follows the mode.
    m_mnuConnect = addCommand(m_mnuFile, "mnuConnect", {}, &AleacastMain::mnuConnect_Click);
    addSeparator(m_mnuFile, "mnuSep2");
    addCommand(m_mnuFile, "mnuExit", tr("E&xit"), &AleacastMain::mnuExit_Click);

    QMenu *misc = new AccessKeyMenu(tr("&Misc"), menuBar());
    menuBar()->addMenu(misc);
    misc->setObjectName(QStringLiteral("mnuMisc"));
    addCommand(misc, "mnuClearLog", tr("&Clear Log"), &AleacastMain::mnuClearLog_Click)
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addSeparator(misc, "mnuSep3");
    m_mnuBTechConfig = addCommand(misc, "mnuBTechConfig", tr("&BTech Config"),
                                  &AleacastMain::mnuBTechConfig_Click);
    m_mnuBTechConfig->setCheckable(true);
    m_mnuGeneralConfig = addCommand(misc, "mnuGeneralConfig", tr("&General Config"),
                                    &AleacastMain::mnuGeneralConfig_Click);
    m_mnuGeneralConfig->setCheckable(true);
    m_mnuGeneralConfig->setChecked(true);

    // The About title on the bar is itself the command.
    QAction *about = menuBar()->addAction(tr("&About.."));
    about->setObjectName(QStringLiteral("mnuAbout"));
    connect(about, &QAction::triggered, this, &AleacastMain::mnuAbout_Click);
}

QAction *AleacastMain::addCommand(QMenu *menu, const char *name, const QString &text,
                                  void (AleacastMain::*click)())
{
    QAction *action = addMenuItem(menu, name, text);
    connect(action, &QAction::triggered, this, click);
    return action;
}

void AleacastMain::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(client);

    QLabel *label4 = addLabel(client, "Label4", tr("Last Roll:"), 240, 0, 2895, 255);
    m_txtLastRoll = addControl(new QLineEdit(client), "txtLastRoll", 240, 240, 2895, 285);
    nameAfterLabel(m_txtLastRoll, label4);
    QLabel *label5 = addLabel(client, "Label5", tr("Last Comment:"), 240, 600, 2895, 255);
    m_txtLastComment = addControl(new QLineEdit(client), "txtLastComment", 240, 840, 2895, 285);
    nameAfterLabel(m_txtLastComment, label5);
    m_command2 = addControl(new QPushButton(tr("Show Log >>"), client), "Command2", 720, 1320, 1935,
                            375);
    // Enter presses a focused button, as Space does.
    m_command2->setAutoDefault(true);
    connect(m_command2, &QPushButton::clicked, this, &AleacastMain::Command2_Click);

    m_frame1 =
            addControl(new QGroupBox(tr("Die Results"), client), "Frame1", 240, 1920, 2895, 2295);
    m_resultLabel =
            addControl(new DisplayLabel(tr("Result"), boldFont(QStringLiteral("Comic Sans MS"), 48),
                                        QColor(128, 0, 0), Qt::black, m_frame1),
                       "ResultLabel", 480, 240, 2055, 1455);
    m_resultLabel->setValue(QStringLiteral("100"));
    m_label2 = addControl(
            new DisplayLabel(tr("Rolled die type"), boldFont(QStringLiteral("MS Sans Serif"), 13.5),
                             palette().color(QPalette::WindowText), QColor(128, 128, 0), m_frame1),
            "Label2", 480, 1800, 2055, 375);
    m_label2->setValue(QStringLiteral("2d6"));

    auto *frame2 =
            addControl(new QGroupBox(tr("Roll Setup"), client), "Frame2", 240, 4320, 2895, 2175);
    auto *roll = addControl(new QPushButton(tr("Roll!"), frame2), "Command1", 120, 240, 1335, 375);
    roll->setFont(boldFont(QStringLiteral("MS Sans Serif"), 8.25));
    roll->setAutoDefault(true);
    connect(roll, &QPushButton::clicked, this, &AleacastMain::Command1_Click);
    m_lblRepeat = addLabel(frame2, "lblRepeat", tr("Repeat: 1"), 1680, 120, 1095, 255);
    m_slider1 = addControl(new QSlider(Qt::Horizontal, frame2), "Slider1", 1560, 360, 1095, 495);
    m_slider1->setRange(1, 10);
    m_slider1->setSingleStep(1);
    m_slider1->setPageStep(5);
    m_slider1->setTickPosition(QSlider::TicksBelow);
    m_slider1->setTickInterval(1);
    connect(m_slider1, &QSlider::valueChanged, this, &AleacastMain::Slider1_Change);
    // Not the label beside it, which carries the value too: a screen reader reads a control's
    // label before its role and then the value, which the slider reports itself.
    m_slider1->setAccessibleName(tr("Repeat"));
    m_chkLocalOnly = addControl(new QCheckBox(tr("Local Only"), frame2), "chkLocalOnly", 120, 840,
                                1335, 255);
    QLabel *label1 = addLabel(frame2, "Label1", tr("Comment:"), 120, 1200, 1575, 255);
    m_txtComment = addControl(new QLineEdit(frame2), "txtComment", 120, 1440, 2655, 285);
    nameAfterLabel(m_txtComment, label1);
    m_txtComment->setMaxLength(int(MaxCommentLength));
    m_dieCombo = addControl(new QComboBox(frame2), "DieCombo", 120, 1800, 2655, 315);
    m_dieCombo->setEditable(false);
    // No label stands beside the list.
    labelDropDownList(m_dieCombo, "lblDieType", tr("Die type"));
    m_announcer.announceKeyedChoices(m_dieCombo);

    QLabel *label3 = addLabel(client, "Label3", tr("Roller Log:"), 3480, 0, 2775, 255);
    m_list1 = addControl(new RollLogView(m_log, client), "List1", 3480, 360, 5055, 6105);
    nameAfterLabel(m_list1, label3);
    connect(m_list1, &RollLogView::newestEntryDue, this, &AleacastMain::announceNewestRoll);
}

void AleacastMain::Form_Load()
{
    loadDieSet(GeneralDieSet(), GeneralDefaultIndex);
    m_state.LinkMode = ModeStandalone;
    // The log starts collapsed through the toggle itself, so the caption and the width are set
    // the way every later click sets them; the toggle flips LogShown to false.
    m_state.LogShown = true;
    Command2_Click();
    m_state.ClientConnected = false;
    m_state.SocketCount = 0;
    m_random.seedFromClock();
    m_state.PendingLocation.clear();
}

void AleacastMain::Form_Unload()
{
    endProgram(HostTable::Connections::Close);
}

void AleacastMain::closeEvent(QCloseEvent *event)
{
    // The close is never refused.
    event->accept();
    Form_Unload();
}

qint32 AleacastMain::repeatCount() const
{
    return m_slider1->value();
}

void AleacastMain::setRepeatCount(qint32 count)
{
    m_slider1->setValue(count);
}

QString AleacastMain::selectedDieType() const
{
    return m_dieCombo->currentText();
}

bool AleacastMain::isLocalOnly() const
{
    return m_chkLocalOnly->isChecked();
}

QString AleacastMain::comment() const
{
    return m_txtComment->text();
}

void AleacastMain::setResultCaption(const QString &text)
{
    m_resultLabel->setValue(text);
}

void AleacastMain::setDieTypeCaption(const QString &text)
{
    m_label2->setValue(text);
}

void AleacastMain::setLastRoll(const QString &text)
{
    m_txtLastRoll->setText(text);
}

void AleacastMain::setLastComment(const QString &text)
{
    m_txtLastComment->setText(text);
}

void AleacastMain::appendLog(const QString &entry, LogSelection selection)
{
    appendLogEntries(QStringList{entry}, selection);
}

void AleacastMain::appendLogEntries(const QStringList &entries, LogSelection selection)
{
    if (entries.isEmpty())
        return;
    m_log.append(entries);
    if (selection == LogSelection::Newest)
        m_list1->selectNewestLater();
}

void AleacastMain::announceNewestRoll()
{
    // Once per pass of the event loop, however many lines came in it. A player in the log hears
    // the newest entry as the selection moves there.
    if (m_list1->hasFocus())
        m_announcer.skipNewEntries();
    else
        m_announcer.announceNewEntries();
}

void AleacastMain::showCentred(QWidget *dialog)
{
    centreOn(dialog, this);
    dialog->show();
    // A window's frame is known only once it is on screen: centre it again with its frame.
    centreOn(dialog, this);
    dialog->raise();
    dialog->activateWindow();
}

void AleacastMain::Command1_Click()
{
    m_rollCommand.run();
}

void AleacastMain::Command2_Click()
{
    m_state.LogShown = !m_state.LogShown;
    m_command2->setText(m_state.LogShown ? tr("Hide Log <<") : tr("Show Log >>"));
    applyLogWidth();
    // Qt's own event for a new caption carries the button, not the caption, and Orca cannot
    // speak it. The load step's run is no news.
    if (isVisible())
        m_announcer.announce(m_command2->text());
}

void AleacastMain::applyLogWidth()
{
    // The closed width follows the frame of the left column each time; it is not stored.
    const int collapsed = int(pixelsToTwipsX(m_frame1->x() + m_frame1->width(), this));
    setOuterWidthInTwips(this, m_state.LogShown ? OpenLogOuterWidth : collapsed + CollapsedMargin);
    // A closed log lies beyond the window's edge. Hidden, Tab cannot lose the focus in it, and
    // a busy table costs no layout of a list nobody sees.
    m_list1->setVisible(m_state.LogShown);
    if (m_state.LogShown)
        m_list1->showNewestEntry();
}

void AleacastMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The load step sized the window before its frame was known; now the outer width can hold.
    if (!m_frameKnown) {
        m_frameKnown = true;
        applyLogWidth();
        setAppIconAfterFirstFrame(this);
    }
}

void AleacastMain::Slider1_Change(int value)
{
    m_lblRepeat->setText(tr("Repeat: %1").arg(value));
}

void AleacastMain::mnuClearLog_Click()
{
    // What came before the click goes with the rest.
    m_display.flush();
    m_log.clear();
}

void AleacastMain::loadDieSet(const QStringList &dieSet, int selected)
{
    m_dieCombo->clear();
    m_dieCombo->addItems(dieSet);
    m_dieCombo->setCurrentIndex(selected);
}

void AleacastMain::mnuGeneralConfig_Click()
{
    loadDieSet(GeneralDieSet(), GeneralDefaultIndex);
    m_mnuGeneralConfig->setChecked(true);
    m_mnuBTechConfig->setChecked(false);
}

void AleacastMain::mnuBTechConfig_Click()
{
    loadDieSet(BTechDieSet(), BTechDefaultIndex);
    m_mnuGeneralConfig->setChecked(false);
    m_mnuBTechConfig->setChecked(true);
}

void AleacastMain::mnuAbout_Click()
{
    if (!m_about)
        m_about = new frmAbout(m_messageBoxes, m_services, this);
    showCentred(m_about);
}

void AleacastMain::mnuExit_Click()
{
    endProgram(HostTable::Connections::Leave);
}

// Every way of ending comes here: Exit, closing the window, and the signals, which close it.
// A port opened on the router is closed before the program ends, and a grant still on its way
// is taken back, which takes a bounded time; with neither the program ends at once.
void AleacastMain::endProgram(HostTable::Connections connections)
{
    // Under way already: a second Exit, close or signal has nothing to add.
    if (m_network.isEnding())
        return;
    // The user is done: every window goes now, whatever the router has yet to answer.
    m_windows.hideAll();
    m_network.end(connections);
}

void AleacastMain::mnuServerMode_Click()
{
    // Triggering toggled the check mark; only entering host mode may set it.
    showModes();
    // The connections window loads here, hidden, before the host's table listens.
    HostTable &table = servForm().table();
    const HostSession &session = table.session();
    if (session.isListening()) {
        m_messageBoxes.show(tr("Server Mode is already on: players can join on port %1.")
                                    .arg(session.listenPort()));
        return;
    }
    try {
        table.startListening();
    } catch (const std::exception &error) {
        m_messageBoxes.show(
                tr("Server Mode could not start: %1").arg(QString::fromUtf8(error.what())),
                MessageBoxes::Icon::Critical);
        return;
    }
    m_modes.enterHostMode();
    showModes();
    // The new caption is the news, and a screen reader hears nothing of a caption that changes.
    m_announcer.announce(windowTitle());
}

void AleacastMain::showModes()
{
    const ModeMenus::Items &items = m_modes.items();
    setWindowTitle(items.caption);
    m_mnuServerMode->setEnabled(items.serverModeEnabled);
    m_mnuServerMode->setChecked(items.serverModeChecked);
    m_mnuConnections->setEnabled(items.connectionsEnabled);
    m_mnuConnect->setText(items.connectCaption);
    m_mnuConnect->setEnabled(items.connectEnabled);
}

void AleacastMain::mnuConnections_Click()
{
    showCentred(&servForm());
}

void AleacastMain::mnuSettings_Click()
{
    showCentred(&clientForm());
}

void AleacastMain::mnuConnect_Click()
{
    // Whatever fails on the way ends the command here; what was done before stays done.
    try {
        TCPClientForm &settings = clientForm();
        if (m_state.ClientConnected) {
            settings.session().close();
            m_modes.clientDisconnected();
            showModes();
            return;
        }
        if (settings.userName().isEmpty()) {
            m_messageBoxes.show(
                    tr("You must set a UserName from File | Settings before connecting!"),
                    MessageBoxes::Icon::Exclamation);
            return;
        }
        settings.session().connectTo(settings.hostText());
        showCentred(&connectingDialog());
    } catch (const std::exception &error) {
        m_messageBoxes.show(tr("Error Connecting to Remote Host! ")
                                    + QString::fromUtf8(error.what()),
                            MessageBoxes::Icon::Critical, tr("TCP Client"));
    }
}

void AleacastMain::onClientConnected()
{
    // The caption names the host box as it reads now, edited during the attempt or not.
    m_modes.clientConnected(clientForm().hostText());
    showModes();
    // The Connecting dialog's "Connected!" goes unspoken: the new caption says it, and where.
    m_announcer.announce(windowTitle());
}

void AleacastMain::onClientClosed()
{
    // Nothing to announce: the message box has said so, and the window says its new caption as
    // it becomes active again.
    m_modes.clientClosed();
    showModes();
}
