#pragma once

#include "messages/RollCommand.h"
#include "net/session/HostTable.h"

#include <QObject>

#include <functional>

class ClientSession;
class RandomSource;

// The client's side of a copy. The Settings window holds it and is made on its first use, which
// reading the user name may be, so each is looked up when it is needed.
struct ClientSide
{
    std::function<QString()> userName;
    std::function<ClientSession &()> session;
};

/**
 * The sockets of one copy: the client's side, and the host's table, made on its first use and
 * owned here, so that the end of the program reaches it whether a window shows it or not. The
 * roll command's lines go out over them; the end closes them.
 */
class CopyNetwork : public QObject, public RollNetwork
{
    Q_OBJECT

public:
    CopyNetwork(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                SocketContext &socketContext, RandomSource &random, ClientSide client,
                QObject *parent = nullptr);

    // Created on first use.
    [[nodiscard]] HostTable &hostTable();

    [[nodiscard]] QString userName() override;
    void sendToHost(const QString &line) override;
    void sendToAll(const QString &line) override;

    // Closes the client socket when connected and ends the host's table as asked; ended()
    // follows once the router's port is closed, at once without a table. While the table's end
    // is under way another adds nothing.
    void end(HostTable::Connections connections);
    [[nodiscard]] bool isEnding() const { return m_hostTable && m_hostTable->isEnding(); }

signals:
    void ended();

private:
    AppState &m_state;
    MessageBoxes &m_messageBoxes;
    RollDisplay &m_display;
    SocketContext &m_socketContext;
    RandomSource &m_random;
    ClientSide m_client;
    HostTable *m_hostTable = nullptr;
};
