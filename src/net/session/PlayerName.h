#pragma once

#include <QString>

// The name a player's first text gives its slot: the first line up to its first blank, or the
// whole line when it has none, so that every first line names its slot.
[[nodiscard]] QString playerName(const QString &firstText);
