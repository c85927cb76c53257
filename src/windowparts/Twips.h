#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

class QWidget;

// Window geometry in twips (1/1440 inch), converted at the widget's logical resolution, so
// high-DPI scaling keeps every window in proportion.

[[nodiscard]] int twipsToPixelsX(double twips, const QWidget *widget);
[[nodiscard]] int twipsToPixelsY(double twips, const QWidget *widget);
[[nodiscard]] double pixelsToTwipsX(int pixels, const QWidget *widget);
[[nodiscard]] double pixelsToTwipsY(int pixels, const QWidget *widget);

// Places a child at left, top with width x height, all in twips within its parent.
void placeInTwips(QWidget *widget, int left, int top, int width, int height);

// Names a child control and places it, in twips within its parent; returns it for further setup.
template <typename Widget>
Widget *addControl(Widget *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    placeInTwips(widget, left, top, width, height);
    return widget;
}

// Sizes a widget's client area (inside its frame) in twips.
void resizeInTwips(QWidget *widget, int width, int height);

// A window's outer rectangle (its frame included) in twips.
[[nodiscard]] QRectF outerRectInTwips(const QWidget *window);

// Sets a window's outer width in twips, keeping its height and position.
void setOuterWidthInTwips(QWidget *window, int width);

/**
 * Where a dialog of the given outer size goes so that it is centred on the main window's outer
 * rectangle: half the main window's size plus its corner, less half the dialog's, in single
 * precision and unrounded. Nothing keeps the result on the screen.
 */
[[nodiscard]] QPointF centredTopLeft(const QRectF &mainOuter, const QSizeF &dialogOuter);

// Moves the dialog (created, not necessarily shown) to the centre of the main window.
void centreOn(QWidget *dialog, const QWidget *mainWindow);
