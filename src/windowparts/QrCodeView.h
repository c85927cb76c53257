#pragma once

#include "net/web/QrCode.h"

#include <QWidget>

#include <optional>

// A QR code painted black on white with its quiet zone, as large as whole pixels a module let
// it be in the widget, centred; plain white without a code.
class QrCodeView : public QWidget
{
    Q_OBJECT

public:
    explicit QrCodeView(QWidget *parent);

    void setCode(std::optional<QrCode> code);
    [[nodiscard]] const std::optional<QrCode> &code() const { return m_code; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QrCode> m_code;
};
