#pragma once

#include "app/MessageBoxes.h"

#include <QString>

#include <cstddef>
#include <string>
#include <sys/types.h>

// Message boxes of a bench: printed, so a run never waits on a click.
class PrintedMessages : public MessageBoxes
{
public:
    void show(const QString &text, Icon icon, const QString &title) override;
};

/**
 * Players on plain sockets in a child process, so their work never counts against the copy
 * being measured. Start it before QApplication exists; each command returns once done.
 */
class PlayerSwarm
{
public:
    PlayerSwarm();
    ~PlayerSwarm();
    PlayerSwarm(const PlayerSwarm &) = delete;
    PlayerSwarm &operator=(const PlayerSwarm &) = delete;

    // Connects count more players to 127.0.0.1:port; each names itself with a first line.
    bool connectPlayers(int count, quint16 port);
    // Each connected player sends this many roll lines.
    bool sendLines(int linesPerPlayer);
    // Beside the connected players: this many connect, send one line, close cycles.
    bool churn(int cycles, quint16 port);
    // Listens on port and takes every connection that comes, as a silent host would.
    bool listen(quint16 port);

    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    bool command(const QString &line);

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

// Appends player's roll line number n: "P3 Rolled 2d6 for a 9 : word 7~".
void appendPlayerLine(std::string &to, std::size_t player, long long n, const char *word);

// How often the threads of this process were switched to, all of them.
[[nodiscard]] long long contextSwitches();
