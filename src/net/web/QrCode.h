#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A QR code of a text, as a square of modules, dark or light, for a window to paint with a
// quiet zone of QuietModules around it. Made by libqrencode, in byte mode at error correction
// level M, in the smallest version that holds the text.
class QrCode
{
public:
    // The light border a reader needs around the code, in modules.
    static constexpr int QuietModules = 4;

    // No code when the text is empty or longer than the largest version holds at level M.
    [[nodiscard]] static std::optional<QrCode> encode(QByteArrayView text);

    // Modules along a side.
    [[nodiscard]] int size() const { return m_size; }
    // Row y, column x, from the top left; false outside the square.
    [[nodiscard]] bool isDark(int x, int y) const;

    friend bool operator==(const QrCode &, const QrCode &) = default;

private:
    QrCode(int size, QByteArray modules);

    int m_size = 0;
    // One byte a module, row by row: 1 dark, 0 light.
    QByteArray m_modules;
};
