#include "net/session/HostTable.h"

#include "app/AppInfo.h"
#include "app/MessageBoxes.h"
#include "net/router/RouterAddresses.h"

HostTable::HostTable(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
                     SocketContext &socketContext, RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_messageBoxes(messageBoxes)
    , m_session(state, messageBoxes, display, socketContext)
    , m_webTable(m_session, random)
    , m_portMapping(DicePort)
    , m_webPort(WebPort)
    , m_lanAddress(lanAddress)
{
    connect(this, &HostTable::webPlayersChanged, this, [this] {
        if (m_session.isListening())
            mapServedPorts();
    });
}

void HostTable::startListening()
{
    m_session.startListening();
    if (m_webPlayers)
        serveBrowsers();
    mapServedPorts();
}

void HostTable::mapServedPorts()
{
    // The router maps what is served: the table's port, and the web port beside it while
    // browsers are. Refused only for another table's port while open, which a session that
    // listens on one port never asks.
    const auto tablePort = quint16(m_session.listenPort());
    m_portMapping.setPorts(isServingBrowsers() ? QList<quint16>{tablePort, m_webTable.port()}
                                               : QList<quint16>{tablePort});
}

bool HostTable::setWebPlayers(bool on)
{
    if (on == m_webPlayers || isEnding())
        return m_webPlayers;
    m_webPlayers = on;
    if (on && m_session.isListening()) {
        serveBrowsers();
    } else {
        if (!on)
            m_webTable.stop();
        emit webPlayersChanged();
    }
    // What stands now: a failure's box may have taken a new tick.
    return m_webPlayers;
}

void HostTable::serveBrowsers()
{
    if (m_webTable.start(m_session.listenAddress(), m_webPort)) {
        emit webPlayersChanged();
        return;
    }
    // Withdrawn before the box, whose event loop may take a new tick, which starts afresh.
    m_webPlayers = false;
    emit webPlayersChanged();
    m_messageBoxes.show(tr("Players cannot join from a web browser: port %1 cannot be opened "
                           "here (%2).")
                                .arg(m_webPort)
                                .arg(m_webTable.errorString()),
                        MessageBoxes::Icon::Exclamation);
}

WebLinks HostTable::webLinks() const
{
    if (!isServingBrowsers())
        return {};
    // The internet link only once the router forwards the web port itself.
    const bool open = m_portMapping.state() == PortMapping::State::Open;
    return ::webLinks(m_lanAddress(),
                      open ? m_portMapping.publicAddress(m_webTable.port()) : QString(),
                      m_webTable.port());
}

void HostTable::end(Connections connections)
{
    if (isEnding())
        return;
    m_webTable.stop();
    if (connections == Connections::Close)
        m_session.closeConnections();
    m_endOnceClosed = connect(&m_portMapping, &PortMapping::closed, this, [this] {
        disconnect(m_endOnceClosed);
        m_endOnceClosed = {};
        emit ended();
    });
    m_portMapping.close();
}
