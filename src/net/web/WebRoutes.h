#pragma once

#include <QByteArray>

struct HttpRequest;

// What the web port answers a request head with: a page from the program's resources, the
// WebSocket, or a refusal. Nothing is read from disk.
struct WebAnswer
{
    // Hand the connection to the WebSocket server, which reads the head again itself.
    bool isUpgrade = false;
    int status = 0;
    // The whole response; empty for an upgrade.
    QByteArray bytes;
};

// The WebSocket may be opened only by this table's own page. The Host must be an IP literal with
// the web port, since a name could be an attacker's that resolves to us (DNS rebinding), and the
// Origin must be "http://" + that Host exactly.
[[nodiscard]] bool isPageOrigin(const HttpRequest &request, quint16 webPort);

[[nodiscard]] WebAnswer answerRequest(const HttpRequest &request, quint16 webPort);
// A response that carries only its status, for a head refused or never finished.
[[nodiscard]] QByteArray refusalResponse(int status);
