#pragma once

#include "net/session/ClientSession.h"

#include <QWidget>

class QLineEdit;

// The Settings window: the host to connect to and this player's user name. It owns the client
// session; hiding it, by OK or by its close box, keeps what was typed and the connection.
class TCPClientForm : public QWidget
{
    Q_OBJECT

public:
    TCPClientForm(MessageBoxes &messageBoxes, RollDisplay &display, SocketContext &socketContext,
                  QWidget *parent = nullptr);

    [[nodiscard]] ClientSession &session() { return m_session; }
    [[nodiscard]] QString hostText() const;
    [[nodiscard]] QString userName() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void Command1_Click();

private:
    ClientSession m_session;
    QLineEdit *m_text2 = nullptr;
    QLineEdit *m_txtUserName = nullptr;
};
