#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icon: a red die showing five pips, size x size device-independent pixels.
[[nodiscard]] QPixmap appIconPixmap(int size, qreal devicePixelRatio = 1.0);
[[nodiscard]] QIcon appIcon();
