#include "net/web/QrCode.h"

#include <qrencode.h>

#include <memory>

std::optional<QrCode> QrCode::encode(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeData(int(text.size()),
                              reinterpret_cast<const unsigned char *>(text.data()), 0,
                              QR_ECLEVEL_M),
            &QRcode_free);
    // The library refuses a text past the largest version (ERANGE), and fails only so else.
    if (!code)
        return std::nullopt;
    const int size = code->width;
    QByteArray modules(qsizetype(size) * size, '\0');
    // Bit 0 says dark or light; the others tell what part of the code the module belongs to.
    for (qsizetype i = 0; i < modules.size(); ++i)
        modules[i] = char(code->data[i] & 1);
    return QrCode(size, std::move(modules));
}

QrCode::QrCode(int size, QByteArray modules)
    : m_size(size)
    , m_modules(std::move(modules))
{
}

bool QrCode::isDark(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_size || y >= m_size)
        return false;
    return m_modules.at(qsizetype(y) * m_size + x) != 0;
}
