#include "windowparts/QrCodeView.h"

#include <QPainter>
#include <QtMath>

QrCodeView::QrCodeView(QWidget *parent)
    : QWidget(parent)
{
}

void QrCodeView::setCode(std::optional<QrCode> code)
{
    if (code == m_code)
        return;
    m_code = std::move(code);
    update();
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!m_code)
        return;
    // In the screen's own pixels, whole ones a module, so every module is as wide as every
    // other at any scale and a camera reads it.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    const int width = qFloor(this->width() * ratio);
    const int height = qFloor(this->height() * ratio);
    const int modules = m_code->size() + 2 * QrCode::QuietModules;
    const int scale = qMax(1, qMin(width, height) / modules);
    const int side = modules * scale;
    const int left = (width - side) / 2 + QrCode::QuietModules * scale;
    const int top = (height - side) / 2 + QrCode::QuietModules * scale;
    for (int y = 0; y < m_code->size(); ++y) {
        for (int x = 0; x < m_code->size(); ++x) {
            if (m_code->isDark(x, y))
                painter.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
        }
    }
}
