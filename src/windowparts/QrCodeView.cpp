#include "windowparts/QrCodeView.h"

#include <QPainter>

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
    const int modules = m_code->size() + 2 * QrCode::QuietModules;
    // Whole pixels a module, so every module is as wide as every other and a camera reads it.
    const int scale = qMax(1, qMin(width(), height()) / modules);
    const int side = modules * scale;
    const int left = (width() - side) / 2 + QrCode::QuietModules * scale;
    const int top = (height() - side) / 2 + QrCode::QuietModules * scale;
    for (int y = 0; y < m_code->size(); ++y) {
        for (int x = 0; x < m_code->size(); ++x) {
            if (m_code->isDark(x, y))
                painter.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
        }
    }
}
