/*
 * Converts window geometry between twips and logical pixels, each axis at its own resolution.
 * Results in pixels are rounded to whole ones, while the way back to twips keeps its fractions.
 * Centring therefore measures and calculates in twips and rounds once, when the dialog is moved.
 */
#include "windowparts/Twips.h"

#include <QWidget>

namespace {

constexpr double TwipsPerInch = 1440.0;

} // namespace

int twipsToPixelsX(double twips, const QWidget *widget)
{
    // At 96 dpi a pixel is 15 twips, so 1000 twips come to 66.67 and round to 67.
    return qRound(twips * widget->logicalDpiX() / TwipsPerInch);
}

int twipsToPixelsY(double twips, const QWidget *widget)
{
    return qRound(twips * widget->logicalDpiY() / TwipsPerInch);
}

double pixelsToTwipsX(int pixels, const QWidget *widget)
{
    return pixels * TwipsPerInch / widget->logicalDpiX();
}

double pixelsToTwipsY(int pixels, const QWidget *widget)
{
    return pixels * TwipsPerInch / widget->logicalDpiY();
}

void placeInTwips(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(twipsToPixelsX(left, widget), twipsToPixelsY(top, widget),
                        twipsToPixelsX(width, widget), twipsToPixelsY(height, widget));
}

void resizeInTwips(QWidget *widget, int width, int height)
{
    widget->resize(twipsToPixelsX(width, widget), twipsToPixelsY(height, widget));
}

QRectF outerRectInTwips(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    return {pixelsToTwipsX(frame.x(), window), pixelsToTwipsY(frame.y(), window),
            pixelsToTwipsX(frame.width(), window), pixelsToTwipsY(frame.height(), window)};
}

void setOuterWidthInTwips(QWidget *window, int width)
{
    // Before the window is shown, or without a window manager, the frame is not known: then
    // the outer width is the client width.
    const int frameWidth = window->frameGeometry().width() - window->width();
    // resize() takes the client width, so the frame comes off first: at 96 dpi 3000 twips are 200
    // pixels, and a frame adding 8 leaves 192.
    window->resize(twipsToPixelsX(width, window) - frameWidth, window->height());
}

QPointF centredTopLeft(const QRectF &mainOuter, const QSizeF &dialogOuter)
{
    // A main window 6000 wide at 1000 and a dialog 3000 wide give 3000 + 1000 - 1500 = 2500.
    const float left =
            float(mainOuter.width()) / 2 + float(mainOuter.left()) - float(dialogOuter.width()) / 2;
    const float top = float(mainOuter.height()) / 2 + float(mainOuter.top())
            - float(dialogOuter.height()) / 2;
    return {left, top};
}

void centreOn(QWidget *dialog, const QWidget *mainWindow)
{
    const QPointF topLeft =
            centredTopLeft(outerRectInTwips(mainWindow), outerRectInTwips(dialog).size());
    // move() places the frame's corner, which is the dialog's outer left and top.
    dialog->move(twipsToPixelsX(topLeft.x(), dialog), twipsToPixelsY(topLeft.y(), dialog));
}
