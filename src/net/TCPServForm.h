#pragma once

#include "net/HostSession.h"
#include "net/PortMapping.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;

// The connections window: this machine's address, the connection count and list. It owns the
// host session and shows its state; hiding it, by OK or by its close box, keeps every socket.
class TCPServForm : public QWidget
{
    Q_OBJECT

public:
    TCPServForm(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                SocketContext &socketContext, QWidget *parent);

    [[nodiscard]] HostSession &session() { return m_session; }
    // The host's port on the home router, opened only when the user asks.
    [[nodiscard]] PortMapping &portMapping() { return m_portMapping; }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void Command1_Click();

private:
    void Form_Load();

    HostSession m_session;
    PortMapping m_portMapping;
    QLineEdit *m_text1 = nullptr;
    QLabel *m_label1 = nullptr;
    QListWidget *m_list1 = nullptr;
};
