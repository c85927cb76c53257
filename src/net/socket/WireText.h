#pragma once

#include <QByteArray>
#include <QString>

// Text on the wire is Windows-1252, one byte per character; see WireText.cpp.
[[nodiscard]] QByteArray encodeWireText(const QString &text);
[[nodiscard]] QString decodeWireText(const QByteArray &bytes);
