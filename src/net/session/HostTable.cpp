#include "net/session/HostTable.h"

#include "app/AppInfo.h"

HostTable::HostTable(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                     SocketContext &socketContext, QObject *parent)
    : QObject(parent)
    , m_session(state, messageBoxes, display, socketContext)
    , m_portMapping(DicePort)
{
}

void HostTable::end(Connections connections)
{
    if (isEnding())
        return;
    if (connections == Connections::Close)
        m_session.closeConnections();
    m_endOnceClosed = connect(&m_portMapping, &PortMapping::closed, this, [this] {
        disconnect(m_endOnceClosed);
        m_endOnceClosed = {};
        emit ended();
    });
    m_portMapping.close();
}
