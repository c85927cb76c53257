#pragma once

#include "net/router/PortMapping.h"
#include "net/session/HostSession.h"

#include <QObject>

/**
 * The host's side of one copy: the session, with its listener and every player's connection,
 * and the host's port on the home router. It needs no window: the connections window shows it,
 * and a copy ends it the same way with its windows or without them.
 */
class HostTable : public QObject
{
    Q_OBJECT

public:
    // Closing the main window closes the players' connections; Exit leaves them to go with the
    // process.
    enum class Connections { Close, Leave };

    HostTable(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
              SocketContext &socketContext, QObject *parent = nullptr);

    [[nodiscard]] HostSession &session() { return m_session; }
    // The host's port on the home router, opened only when the user asks.
    [[nodiscard]] PortMapping &portMapping() { return m_portMapping; }

    // Closes the players' connections as asked, then the router's port; ended() follows once
    // the router has answered, within PortMapping::CloseMs, or at once when nothing was open
    // there. The listener is left to the process. While an end is under way another adds
    // nothing.
    void end(Connections connections);
    [[nodiscard]] bool isEnding() const { return bool(m_endOnceClosed); }

signals:
    void ended();

private:
    HostSession m_session;
    PortMapping m_portMapping;
    // Set while the end waits for the router's port to close.
    QMetaObject::Connection m_endOnceClosed;
};
