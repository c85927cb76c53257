#pragma once

#include "net/router/PortMapping.h"
#include "net/session/HostSession.h"
#include "net/web/WebLinks.h"
#include "net/web/WebTable.h"

#include <QObject>

#include <functional>

/**
 * The host's side of one copy: the session, with its listener and every player's connection,
 * the table for browser players on the web port, and the host's port on the home router. It
 * needs no window: the connections window shows it, and a copy ends it the same way with its
 * windows or without them.
 */
class HostTable : public QObject
{
    Q_OBJECT

public:
    // Closing the main window closes the players' connections; Exit leaves them to go with the
    // process.
    enum class Connections { Close, Leave };

    // The random source is the one the window's rolls draw from: browser players roll with it.
    HostTable(AppState &state, MessageBoxes &messageBoxes, RollDisplay &display,
              SocketContext &socketContext, RandomSource &random, QObject *parent = nullptr);

    [[nodiscard]] HostSession &session() { return m_session; }
    [[nodiscard]] WebTable &webTable() { return m_webTable; }
    // The web port; tests pick a free one instead of WebPort.
    void setWebPort(quint16 port) { m_webPort = port; }
    // Where this machine's address on its network comes from; tests give one of their own.
    void setLanAddress(std::function<QHostAddress()> lanAddress)
    {
        m_lanAddress = std::move(lanAddress);
    }

    // Server Mode: the session listens (it throws as HostSession::startListening does), then
    // browsers are served if the host lets them.
    void startListening();

    /**
     * Lets players join from a web browser, or stops them. Browsers are served only while the
     * session listens: a wish made before Server Mode waits for it. A failure to listen is shown
     * in a box and withdraws the wish.
     * @return whether the wish stands
     */
    bool setWebPlayers(bool on);
    [[nodiscard]] bool webPlayers() const { return m_webPlayers; }
    [[nodiscard]] bool isServingBrowsers() const { return m_webTable.isListening(); }
    // The links to give browser players, with this machine's address as it is now: empty while
    // browsers are not served.
    [[nodiscard]] WebLinks webLinks() const;
    // The host's port on the home router, opened only when the user asks.
    [[nodiscard]] PortMapping &portMapping() { return m_portMapping; }

    // Stops serving browsers and closes the players' connections as asked, then the router's port;
    // ended() follows once the router has answered, within PortMapping::CloseMs, or at once when
    // nothing was open there. The listener is left to the process. While an end is under way
    // another adds nothing.
    void end(Connections connections);
    [[nodiscard]] bool isEnding() const { return bool(m_endOnceClosed); }

signals:
    // The wish or the serving has changed, by the user or by a failure to listen.
    void webPlayersChanged();
    void ended();

private:
    // Starts the web table; on a failure, withdraws the wish and says why.
    bool serveBrowsers();

    MessageBoxes &m_messageBoxes;
    HostSession m_session;
    // After the session, which keeps the browsers' slots, and before the mapping it will use.
    WebTable m_webTable;
    PortMapping m_portMapping;
    quint16 m_webPort;
    std::function<QHostAddress()> m_lanAddress;
    bool m_webPlayers = false;
    // Set while the end waits for the router's port to close.
    QMetaObject::Connection m_endOnceClosed;
};
