#pragma once

#include "net/session/Player.h"
#include "net/web/BrowserMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

class HostSession;
class QWebSocket;
class WebTable;

/**
 * A player in a web browser, over a WebSocket: it rolls through the host's engine and gets
 * every line of the table, numbered, from the table's store. See docs/BROWSER.md for its rules.
 */
class WebPlayer : public QObject, public Player
{
    Q_OBJECT

public:
    static constexpr int PingMs = 10'000;
    static constexpr int SilentMs = 30'000;
    // Messages a second a page may send on average, and in one burst.
    static constexpr int FloodRate = 20;
    static constexpr int FloodBurst = 40;

    // Takes the socket, already open.
    WebPlayer(QWebSocket *socket, WebTable &table);
    // A player that never got a slot is turned away: the table is full.
    ~WebPlayer() override;

    // The slot the host gave it; from now on it reports to the host.
    void join(HostSession &host, qint16 index);
    // Ends the connection as the host stops serving browsers; its close is reported.
    void end();

    [[nodiscard]] qint16 state() const override;
    [[nodiscard]] qint32 localPort() const override;
    [[nodiscard]] qint32 remotePort() const override;
    // The relay's text is in the table's store already: this sends what the page lacks of it.
    void send(const QByteArray &text) override;
    void close(CloseReason reason) override;

    // The ping timer's handler: pings, or closes a socket silent for SilentMs.
    void checkAlive();
    // Writes what waits for the page to its socket now, as far as the socket takes it.
    void flush();

private:
    void onTextMessage(const QString &text);
    void takeWaiting();
    void onDisconnected();
    void endSlot();
    void heard();
    void take(const BrowserMessage &message);
    void catchUp();
    void violate(int closeCode, const QString &reason);
    void sendMessage(const QByteArray &message);

    QWebSocket *m_socket;
    WebTable &m_table;
    HostSession *m_host = nullptr;
    qint16 m_index = 0;
    bool m_isEnding = false;
    Greeting m_greeting = Greeting::NotYet;
    // The newest line number sent to the page.
    qint64 m_sentUpTo = 0;
    QTimer m_ping;
    QElapsedTimer m_heard;
    QElapsedTimer m_floodClock;
    double m_floodTokens = FloodBurst;
    // Messages waiting for their turn among the host's arrivals, whether that turn is posted, and
    // whether the socket's close waits for it.
    QStringList m_waiting;
    bool m_isArrivalPosted = false;
    bool m_isEndHeld = false;
    bool m_isRefused = false;
};
