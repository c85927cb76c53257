/*
 * Ties together the host's session, the table for browser players and the port on the router. The
 * wish to serve browsers is kept apart from the serving itself, which starts once the session
 * listens. Ending stops the browsers first, then closes the connections if asked, and last the
 * router's port, whose closed signal completes the end.
 */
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
}

void HostTable::startListening()
{
    m_session.startListening();
    // Reached only when the session listens, as a refusal throws. A failed start has already
    // emitted the signal in serveBrowsers().
    if (m_webPlayers && serveBrowsers())
        emit webPlayersChanged();
}

bool HostTable::setWebPlayers(bool on)
{
    if (on == m_webPlayers || isEnding())
        return m_webPlayers;
    m_webPlayers = on;
    // Before the session listens, turning this on only records the wish, and startListening() acts
    // on it later.
    if (!on)
        m_webTable.stop();
    else if (m_session.isListening() && !serveBrowsers())
        return false;
    emit webPlayersChanged();
    return m_webPlayers;
}

bool HostTable::serveBrowsers()
{
    if (m_webTable.start(QHostAddress::Any, m_webPort))
        return true;
    // Withdrawn before the box, whose event loop may take a new tick, which starts afresh.
    m_webPlayers = false;
    emit webPlayersChanged();
    m_messageBoxes.show(tr("Players cannot join from a web browser: port %1 cannot be opened "
                           "here (%2).")
                                .arg(m_webPort)
                                .arg(m_webTable.errorString()),
                        MessageBoxes::Icon::Exclamation);
    return false;
}

WebLinks HostTable::webLinks() const
{
    if (!isServingBrowsers())
        return {};
    // The public address counts only while the mapping is open; otherwise an empty one is passed.
    const bool open = m_portMapping.state() == PortMapping::State::Open;
    return ::webLinks(m_lanAddress(), open ? m_portMapping.publicAddress() : QString(),
                      m_webTable.port());
}

void HostTable::end(Connections connections)
{
    if (isEnding())
        return;
    m_webTable.stop();
    if (connections == Connections::Close)
        m_session.closeConnections();
    // Connected before close() is called, because closed() may come from within that call when
    // nothing is open. The stored connection is also what isEnding() reads.
    m_endOnceClosed = connect(&m_portMapping, &PortMapping::closed, this, [this] {
        // Dropped before ended() goes out, so a receiver finds isEnding() false and a later
        // closing of the port does not emit ended() again.
        disconnect(m_endOnceClosed);
        m_endOnceClosed = {};
        emit ended();
    });
    m_portMapping.close();
}
