// Wire format: every character of a text is one byte of Windows-1252, in both directions, with
// nothing added. Bytes 0x00..0x7F and 0xA0..0xFF are the Latin-1 characters of the same value;
// 0x80..0x9F hold the code page's 27 typographic characters. Its five undefined bytes (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) decode to the C1 controls of the same value, so any byte a peer sends survives
// being decoded and encoded again. A character the code page cannot carry is sent as '?'.
#include "net/socket/WireText.h"

#include <array>

namespace {

// clang-format off
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80..0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88..0x8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90..0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98..0x9F
};
// clang-format on

constexpr unsigned char HighControlsFirst = 0x80;

char16_t decodeByte(unsigned char byte)
{
    if (byte >= HighControlsFirst && byte < HighControlsFirst + HighControls.size())
        return HighControls[byte - HighControlsFirst];
    return byte;
}

// Works per UTF-16 unit: a character outside the BMP is two units and so becomes "??", which
// keeps the byte count equal to QString::size(), the length every line limit is measured in.
char encodeUnit(char16_t unit)
{
    const bool latin1 = unit < HighControlsFirst || (unit >= 0xA0 && unit <= 0xFF);
    if (latin1)
        return char(unit);
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == unit)
            return char(HighControlsFirst + i);
    }
    return '?';
}

} // namespace

QByteArray encodeWireText(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = encodeUnit(text.at(i).unicode());
    return bytes;
}

QString decodeWireText(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar(decodeByte(static_cast<unsigned char>(bytes.at(i))));
    return text;
}
