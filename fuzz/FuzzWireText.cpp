// Windows-1252 decoding and encoding at the socket boundary. Input: wire bytes, and the same
// bytes read as UTF-16 text. Every byte must survive decoding and encoding again, one
// character per byte; a character the code page cannot carry goes out as "?" and nothing else.

#include "FuzzCheck.h"
#include "net/socket/WireText.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString decoded = decodeWireText(bytes);
    fuzzCheck(decoded.size() == bytes.size(), "one character per byte");
    fuzzCheck(encodeWireText(decoded) == bytes, "bytes survive decoding and encoding");

    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, std::size_t(text.size()) * sizeof(QChar));
    const QByteArray encoded = encodeWireText(text);
    fuzzCheck(encoded.size() == text.size(), "one byte per character");
    const QString back = decodeWireText(encoded);
    for (qsizetype i = 0; i < text.size(); ++i)
        fuzzCheck(back.at(i) == text.at(i) || encoded.at(i) == '?', "a character comes back");
    return 0;
}
