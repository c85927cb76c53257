#pragma once

#include "net/session/HostTable.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

// The connections window: this machine's address, the connection count and list, and the
// router's controls. It shows the host's table; hiding it, by OK or by its close box, keeps
// every socket.
class TCPServForm : public QWidget
{
    Q_OBJECT

public:
    TCPServForm(HostTable &table, QWidget *parent);

    [[nodiscard]] HostTable &table() { return m_table; }
    [[nodiscard]] HostSession &session() { return m_table.session(); }
    [[nodiscard]] PortMapping &portMapping() { return m_table.portMapping(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void Command1_Click();
    void chkWebPlayers_Click(bool checked);

private:
    void Form_Load();
    void showWebPlayers();

    HostTable &m_table;
    QLineEdit *m_text1 = nullptr;
    QLabel *m_label1 = nullptr;
    QListWidget *m_list1 = nullptr;
    QCheckBox *m_chkWebPlayers = nullptr;
    QLabel *m_lblWebLink = nullptr;
    QLineEdit *m_txtWebLink = nullptr;
    QLabel *m_lblWebInternetLink = nullptr;
    QLineEdit *m_txtWebInternetLink = nullptr;
};
