#pragma once

#include <QIcon>
#include <QPixmap>

class QWidget;

// The program's icon: a red die showing five pips, size x size device-independent pixels.
[[nodiscard]] QPixmap appIconPixmap(int size, qreal devicePixelRatio = 1.0);
[[nodiscard]] QIcon appIcon();

// Gives a window that is being shown the program's icon in the pass after its first frame:
// painting the icon at every size costs about as much as that frame itself.
void setAppIconAfterFirstFrame(QWidget *window);
