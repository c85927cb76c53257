#pragma once

#include <QString>

#include <variant>

// The messages a browser's page sends: text frames, one JSON object each, with a "type". See
// docs/BROWSER.md.
struct BrowserHello
{
    // The newest line number the page holds, 0 for none.
    qint64 last = 0;
};
struct BrowserRoll
{
    QString name;
    QString dieType;
    int repeat = 1;
    QString comment;
    bool localOnly = false;
};
struct BrowserHeartbeat
{
};
// A request refused with a message for the user; the socket stays open.
struct BrowserRefusal
{
    QString message;
};
// A message that ends the connection, with its WebSocket close code.
struct BrowserViolation
{
    int closeCode;
    QString reason;
};
using BrowserMessage =
        std::variant<BrowserHello, BrowserRoll, BrowserHeartbeat, BrowserRefusal, BrowserViolation>;

// Whether the page has said hello on this connection: a roll must come after it, a hello once.
enum class Greeting { NotYet, Done };

// Reads and checks one text message. Every field is checked in characters; a string longer than
// the line bound ends the connection as a message too big, since no roll line can hold it.
[[nodiscard]] BrowserMessage readBrowserMessage(const QString &text, Greeting greeting);
