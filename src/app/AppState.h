#pragma once

#include <QString>

// Operating modes held in AppState::LinkMode.
constexpr qint16 ModeHost = 1;
constexpr qint16 ModeClient = 2;
constexpr qint16 ModeStandalone = 3;

/**
 * The program-wide variables of one running copy. Every window and handler of a copy works on
 * the same instance, handed in by reference, so several copies (a host and its clients) can
 * live side by side in one process. The start-up values are set by the main window's load step.
 */
struct AppState
{
    qint16 LinkMode = ModeStandalone;
    bool ClientConnected = false;
    // Connection sockets created so far on the host; also the highest element index.
    qint16 SocketCount = 0;
    // Set false before each host send, true by any host send completion.
    bool SendDone = false;
    // Empty, or "<" + location text + ">" left by the last location roll.
    QString PendingLocation;
    bool LogShown = false;
};
