#pragma once

#include <QObject>

#include <memory>

class CopyNetwork;
class MessageBoxes;
class QWidget;
class RollDisplay;
class TCPClientForm;
class TCPServForm;
class frmConnecting;
struct SocketContext;

/**
 * The windows of one copy besides its main window, each created on its first use: the
 * connections window showing the host's table, the Settings window with the client socket, and
 * the Connecting dialog. It also turns the client socket's events into what the windows show.
 */
class CopyWindows : public QObject
{
    Q_OBJECT

public:
    CopyWindows(MessageBoxes &messageBoxes, RollDisplay &display, SocketContext &socketContext,
                CopyNetwork &network, QWidget *mainWindow);
    ~CopyWindows() override;

    [[nodiscard]] TCPServForm &servForm();
    [[nodiscard]] TCPClientForm &clientForm();
    // The Connecting dialog, created hidden when it does not exist.
    [[nodiscard]] frmConnecting &connectingDialog();
    [[nodiscard]] frmConnecting *existingConnectingDialog() const { return m_frmConnecting.get(); }
    void destroyConnecting();
    // Hides every window of the copy that exists, creating none: these, the windows the main
    // window owns (the connections window, the About box, any message box) and the main window.
    void hideAll();

signals:
    // The client socket's connection is made; the Connecting dialog says so after this.
    void clientConnected();
    // The host closed the connection and the user has been told.
    void clientClosed();

private:
    MessageBoxes &m_messageBoxes;
    RollDisplay &m_display;
    SocketContext &m_socketContext;
    CopyNetwork &m_network;
    QWidget *m_mainWindow;
    // The connections window is shown with the main window as its owner, so it stays above it.
    // Settings and Connecting have no owner: top-level windows of their own. All three end with
    // the main window, through these, and the connections window before the table it shows.
    std::unique_ptr<TCPServForm> m_servForm;
    std::unique_ptr<TCPClientForm> m_clientForm;
    std::unique_ptr<frmConnecting> m_frmConnecting;
};
