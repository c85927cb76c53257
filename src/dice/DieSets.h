#pragma once

#include <QStringList>

// The die-type texts the die list offers, in list order, and the entry selected on loading.
[[nodiscard]] const QStringList &GeneralDieSet();
[[nodiscard]] const QStringList &BTechDieSet();

constexpr int GeneralDefaultIndex = 6; // "2d6"
constexpr int BTechDefaultIndex = 1; // "2d6"
