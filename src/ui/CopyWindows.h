#pragma once

#include <QObject>

#include <memory>

class MessageBoxes;
class QWidget;
class RollDisplay;
class TCPClientForm;
class TCPServForm;
class frmConnecting;
struct AppState;
struct SocketContext;

/**
 * The windows of one copy besides its main window, each created on its first use: the
 * connections window with the host's sockets, the Settings window with the client socket, and
 * the Connecting dialog. It also turns the client socket's events into what the windows show.
 */
class CopyWindows : public QObject
{
    Q_OBJECT

public:
    CopyWindows(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                SocketContext &socketContext, QWidget *mainWindow);
    ~CopyWindows() override;

    [[nodiscard]] TCPServForm &servForm();
    [[nodiscard]] bool hasServForm() const { return m_servForm != nullptr; }
    [[nodiscard]] TCPClientForm &clientForm();
    // The Connecting dialog, created hidden when it does not exist.
    [[nodiscard]] frmConnecting &connectingDialog();
    [[nodiscard]] frmConnecting *existingConnectingDialog() const { return m_frmConnecting.get(); }
    void destroyConnecting();
    // Hides each of these windows that exists, creating none.
    void hideAll();

signals:
    // The client socket's connection is made; the Connecting dialog says so after this.
    void clientConnected();
    // The host closed the connection and the user has been told.
    void clientClosed();

private:
    AppState &m_state;
    MessageBoxes &m_messageBoxes;
    RollDisplay &m_display;
    SocketContext &m_socketContext;
    QWidget *m_mainWindow;
    // The connections window is shown with the main window as its owner, so it stays above it
    // and goes with it. The design shows Settings and Connecting without an owner: top-level
    // windows of their own, which end with the main window all the same, through these.
    TCPServForm *m_servForm = nullptr;
    std::unique_ptr<TCPClientForm> m_clientForm;
    std::unique_ptr<frmConnecting> m_frmConnecting;
};
