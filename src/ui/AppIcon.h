#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icon: a red die showing five pips.
[[nodiscard]] QPixmap appIconPixmap(int size);
[[nodiscard]] QIcon appIcon();
