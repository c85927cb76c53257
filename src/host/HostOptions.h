#pragma once

#include "app/AppInfo.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The program's name, as its messages begin with it.
inline const QString HostProgramName = QStringLiteral("aleacast-host");

// What the host without a window serves, as its command line asks.
struct HostSettings
{
    quint16 port = DicePort;
    bool web = false;
    quint16 webPort = WebPort;
    QHostAddress listen{QHostAddress::Any};
    bool openRouter = false;
};

// The program's exit statuses, as its help lists them.
namespace HostExit {
constexpr int Ended = 0;
constexpr int CannotServe = 1;
constexpr int Usage = 2;
} // namespace HostExit

struct HostCommandLine
{
    enum class Action { Serve, ShowHelp, ShowVersion, Refuse };

    Action action = Action::Serve;
    HostSettings settings;
    // Refuse: what is wrong, in one line.
    QString error;
};

// Reads a command line, the program's name first. Every option is taken once at most; a value
// is checked in full, so "--port 18l2" is refused rather than read as something else.
[[nodiscard]] HostCommandLine readHostCommandLine(const QStringList &arguments);
[[nodiscard]] QString hostHelpText();
[[nodiscard]] QString hostVersionText();
