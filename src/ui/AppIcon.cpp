#include "ui/AppIcon.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <QtMath>

namespace {

// Watches the window's first exposure, leaves the icon to the next pass, and goes.
class IconAfterFirstFrame : public QObject
{
    Q_OBJECT

public:
    explicit IconAfterFirstFrame(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                    m_window, [window = m_window] { window->setWindowIcon(appIcon()); },
                    Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

QPixmap appIconPixmap(int size, qreal devicePixelRatio)
{
    // Painted at the screen's own resolution, so a scaled screen shows it sharp.
    const int pixels = qCeil(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);

    painter.setPen(QPen(QColor(64, 0, 0), 1.5));
    painter.setBrush(QColor(160, 16, 16));
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QPointF pips[] = {{9, 9}, {23, 9}, {16, 16}, {9, 23}, {23, 23}};
    for (const QPointF &pip : pips)
        painter.drawEllipse(pip, 3, 3);
    return pixmap;
}

QIcon appIcon()
{
    // The window manager gets every size in one request; with 256 px as well it passes what an
    // X server without the big-requests extension takes, and the window has no icon at all. The
    // menu and the software centre take the installed theme icon, at every size.
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128})
        icon.addPixmap(appIconPixmap(size));
    return icon;
}

void setAppIconAfterFirstFrame(QWidget *window)
{
    window->windowHandle()->installEventFilter(new IconAfterFirstFrame(window));
}

#include "AppIcon.moc"
