/*
 * Plays the page's side of the WebSocket: it connects to a local port, sends commands as JSON text
 * and keeps incoming messages, parsed, in arrival order. The connection opens asynchronously, so
 * waitOpen() comes before the first send. Replies arrive only while an event loop runs, and the
 * queries see just what has arrived by then.
 */
#pragma once

#include "support/Sockets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>
#include <QWebSocket>

// A page's end of the WebSocket, keeping every message it got.
class Browser : public QObject
{
public:
    // The address given to the socket is its Origin, matching that of a page served from this
    // port.
    explicit Browser(quint16 port)
        : m_socket(QStringLiteral("http://127.0.0.1:%1").arg(port))
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            // Text that is not a JSON object is kept as an empty object, so the list still counts
            // it.
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    }

    [[nodiscard]] bool waitOpen()
    {
        // The spy exists before the state is checked, and no event loop runs in between, so the
        // signal cannot slip past.
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        return m_socket.state() == QAbstractSocket::ConnectedState || connected.wait(Timeout);
    }
    void send(const QJsonObject &message)
    {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }
    void hello(qint64 last) { send({{"type", "hello"}, {"last", last}}); }
    void roll(const QString &name, const QString &dieType, int repeat, bool localOnly,
              const QString &comment = {})
    {
        send({{"type", "roll"},
              {"name", name},
              {"dieType", dieType},
              {"repeat", repeat},
              {"comment", comment},
              {"localOnly", localOnly}});
    }
    // The texts of the messages of that type, in order.
    [[nodiscard]] QStringList texts(const QString &type) const
    {
        QStringList texts;
        for (const QJsonObject &message : messages) {
            if (message["type"] == type)
                texts.append(message["text"].toString());
        }
        return texts;
    }
    [[nodiscard]] QList<qint64> numbers() const
    {
        QList<qint64> numbers;
        for (const QJsonObject &message : messages) {
            if (message["type"] == "line")
                numbers.append(message["n"].toInteger());
        }
        return numbers;
    }
    [[nodiscard]] QWebSocket &socket() { return m_socket; }

    QList<QJsonObject> messages;

private:
    QWebSocket m_socket;
};
