#pragma once

#include <QString>

// The program's identity, as the About box and untitled message boxes show it.
inline const QString AppTitle = QStringLiteral("Aleacast");

// The name of the installed desktop entry, without ".desktop", by which a desktop matches the
// running program's windows to its menu entry and icon.
inline const QString AppDesktopId = QStringLiteral("org.aleacast.Aleacast");

constexpr int VersionMajor = ALEACAST_VERSION_MAJOR;
constexpr int VersionMinor = ALEACAST_VERSION_MINOR;
constexpr int VersionRevision = ALEACAST_VERSION_PATCH;

// The TCP port every host listens on and every client connects to.
constexpr qint32 DicePort = 1812;
// The port browser players join on, while the host lets them.
constexpr qint32 WebPort = 1813;

// Where players find the project; the About box's disclaimer ends with it.
inline const QString AppWebAddress = QStringLiteral("https://aleacast.org");
