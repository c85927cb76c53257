#pragma once

#include "dice/DiceEngine.h"
#include "messages/RollCommand.h"
#include "messages/RollDisplay.h"
#include "messages/RollLog.h"
#include "messages/ThrottledDisplay.h"
#include "net/session/CopyNetwork.h"
#include "ui/CopyWindows.h"
#include "ui/RollAnnouncer.h"
#include "ui/core/ModeMenus.h"

#include <QMainWindow>
#include <QPointer>

class DisplayLabel;
class MessageBoxes;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class RandomSource;
class RollLogView;
class SystemServices;
class TCPClientForm;
class TCPServForm;
class frmAbout;
class frmConnecting;
struct AppState;
struct SocketContext;

/**
 * The main window of one copy: the latest roll in large type, the roll setup, the log beside
 * it, and the menus. It binds the controls to the roll command, the copy's sockets and its
 * state. Its roll setup and roll display are its controls, read and written by the roll
 * command and, through display(), by the sockets.
 */
class AleacastMain : public QMainWindow, private RollSetup, private RollDisplay
{
    Q_OBJECT

public:
    AleacastMain(AppState &state, RandomSource &random, MessageBoxes &messageBoxes,
                 SystemServices &services, SocketContext &socketContext, QWidget *parent = nullptr);
    ~AleacastMain() override;

    // The roll display as everything but the window writes it: what received text writes
    // reaches the controls at most once a frame.
    [[nodiscard]] RollDisplay &display() { return m_display; }
    [[nodiscard]] const RollLog &log() const { return m_log; }

    // The connections window showing the host's table, created hidden on first use.
    [[nodiscard]] TCPServForm &servForm() { return m_windows.servForm(); }
    // The Settings window with the client socket, created hidden on first use.
    [[nodiscard]] TCPClientForm &clientForm() { return m_windows.clientForm(); }
    // The Connecting dialog, created hidden when it does not exist.
    [[nodiscard]] frmConnecting &connectingDialog() { return m_windows.connectingDialog(); }
    [[nodiscard]] frmConnecting *existingConnectingDialog() const
    {
        return m_windows.existingConnectingDialog();
    }

    // Places a dialog over this window by the centring rule and shows it modeless.
    void showCentred(QWidget *dialog);

signals:
    // The copy is over: Exit was chosen or the window was closed.
    void programEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void Command1_Click();
    void Command2_Click();
    void Slider1_Change(int value);
    void mnuClearLog_Click();
    void mnuGeneralConfig_Click();
    void mnuBTechConfig_Click();
    void mnuAbout_Click();
    void mnuExit_Click();
    void mnuServerMode_Click();
    void mnuConnections_Click();
    void mnuSettings_Click();
    void mnuConnect_Click();

private:
    [[nodiscard]] qint32 repeatCount() const override;
    void setRepeatCount(qint32 count) override;
    [[nodiscard]] QString selectedDieType() const override;
    [[nodiscard]] bool isLocalOnly() const override;
    [[nodiscard]] QString comment() const override;

    void setResultCaption(const QString &text) override;
    void setDieTypeCaption(const QString &text) override;
    void setLastRoll(const QString &text) override;
    void setLastComment(const QString &text) override;
    void appendLog(const QString &entry, LogSelection selection) override;
    void appendLogEntries(const QStringList &entries, LogSelection selection) override;

    void Form_Load();
    void Form_Unload();
    void endProgram(HostTable::Connections connections);
    void buildControls();
    void buildMenus();
    QAction *addCommand(QMenu *menu, const char *name, const QString &text,
                        void (AleacastMain::*click)());
    void loadDieSet(const QStringList &dieSet, int selected);
    void applyLogWidth();
    void showModes();
    void onClientConnected();
    void onClientClosed();
    void announceNewestRoll();

    AppState &m_state;
    RandomSource &m_random;
    MessageBoxes &m_messageBoxes;
    SystemServices &m_services;
    DiceEngine m_dice;
    RollLog m_log;
    // Every writer of the roll display writes here; received text reaches the controls once a
    // frame. It and the sockets come before the windows, so they outlive the windows that show
    // them.
    ThrottledDisplay m_display;
    CopyNetwork m_network;
    CopyWindows m_windows;
    RollCommand m_rollCommand;
    QPointer<frmAbout> m_about;
    ModeMenus m_modes;
    RollAnnouncer m_announcer;
    bool m_frameKnown = false;

    QLineEdit *m_txtLastRoll = nullptr;
    QLineEdit *m_txtLastComment = nullptr;
    QPushButton *m_command2 = nullptr;
    QGroupBox *m_frame1 = nullptr;
    DisplayLabel *m_resultLabel = nullptr;
    DisplayLabel *m_label2 = nullptr;
    QLabel *m_lblRepeat = nullptr;
    QSlider *m_slider1 = nullptr;
    QCheckBox *m_chkLocalOnly = nullptr;
    QLineEdit *m_txtComment = nullptr;
    QComboBox *m_dieCombo = nullptr;
    RollLogView *m_list1 = nullptr;

    QMenu *m_mnuFile = nullptr;
    QAction *m_mnuServerMode = nullptr;
    QAction *m_mnuConnections = nullptr;
    QAction *m_mnuSettings = nullptr;
    QAction *m_mnuConnect = nullptr;
    QAction *m_mnuBTechConfig = nullptr;
    QAction *m_mnuGeneralConfig = nullptr;
};
