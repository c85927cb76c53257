#pragma once

#include "net/web/LineStore.h"
#include "net/web/WebRoller.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketServer>

class ArrivalBudget;
class HostSession;
class QTcpSocket;
class RandomSource;
class WebPlayer;
struct BrowserRoll;

/**
 * The host's table for browser players, on the web port while started: the page from the
 * program's resources, one request per connection, and the WebSocket of the browser protocol,
 * whose players take slots of the host's list. Every line the host's table carries is numbered
 * and kept for the pages that come back.
 */
class WebTable : public QObject
{
    Q_OBJECT

public:
    // Well above the line bound in bytes: the longest legal roll is some 32,800 characters of
    // JSON, and a character takes up to three bytes. Fields are checked in characters after.
    static constexpr qint64 MaxMessageBytes = 4 * 32767;
    static constexpr int HeadMs = 10'000;
    // Connections still sending their request head; more are turned away at once.
    static constexpr int MaxPendingHeads = 64;

    // Both must outlive the table; the host keeps its browsers' slots after the table is gone.
    WebTable(HostSession &host, RandomSource &random, QObject *parent = nullptr);
    ~WebTable() override;

    // Starts serving on the port; false, with errorString(), when it cannot listen.
    [[nodiscard]] bool start(const QHostAddress &address, quint16 port);
    // Stops serving and ends every browser's connection; their slots read "CLOSED".
    void stop();
    [[nodiscard]] bool isListening() const { return m_http.isListening(); }
    [[nodiscard]] quint16 port() const { return m_http.serverPort(); }
    [[nodiscard]] QString errorString() const { return m_http.errorString(); }

    [[nodiscard]] const LineStore &lines() const { return m_lines; }
    [[nodiscard]] QByteArray welcomeMessage() const;
    [[nodiscard]] BrowserRolls rollFor(const BrowserRoll &roll) { return m_roller.roll(roll); }
    // The turns the host's connections take at their arrivals, which browsers take too.
    [[nodiscard]] ArrivalBudget &arrivals() const;

private:
    void onHttpConnection();
    void readHead(QTcpSocket *socket);
    void onWebSocket();
    void storeText(const QString &text);
    void flushPages();

    HostSession &m_host;
    WebRoller m_roller;
    LineStore m_lines;
    QTcpServer m_http;
    QWebSocketServer m_sockets;
    int m_pendingHeads = 0;
    QList<QPointer<WebPlayer>> m_players;
};
