/*
 * Passes a copy's outgoing roll lines to the client's session or to the host's table, and ends
 * both sides together. The table is built when first needed, and its ended() is passed on as this
 * object's own.
 */
#include "net/session/CopyNetwork.h"

#include "app/AppState.h"
#include "net/session/ClientSession.h"

CopyNetwork::CopyNetwork(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                         SocketContext &socketContext, RandomSource &random, ClientSide client,
                         QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_messageBoxes(messageBoxes)
    , m_display(display)
    , m_socketContext(socketContext)
    , m_random(random)
    , m_client(std::move(client))
{
}

HostTable &CopyNetwork::hostTable()
{
    if (!m_hostTable) {
        m_hostTable =
                new HostTable(m_state, m_messageBoxes, m_display, m_socketContext, m_random, this);
        connect(m_hostTable, &HostTable::ended, this, &CopyNetwork::ended);
    }
    return *m_hostTable;
}

QString CopyNetwork::userName()
{
    return m_client.userName();
}

void CopyNetwork::sendToHost(const QString &line)
{
    m_client.session().send(line);
}

void CopyNetwork::sendToAll(const QString &line)
{
    // Goes through hostTable(), so a first line to all creates the table even when nobody has
    // joined.
    hostTable().session().SendToAll(line);
}

void CopyNetwork::end(HostTable::Connections connections)
{
    if (isEnding())
        return;
    // Even when a socket error has closed it already: closing twice does nothing.
    if (m_state.ClientConnected)
        m_client.session().close();
    // Tests the member, since hostTable() would build a table only to end it; without one there is
    // no router port to wait for.
    if (!m_hostTable) {
        emit ended();
        return;
    }
    m_hostTable->end(connections);
}
