#pragma once

#include <QByteArray>
#include <QString>

/**
 * The system services the About box's System Info button relies on: a registry read through its
 * 8-bit interface, a test that a file exists, and starting a program. This system has no
 * registry, so DesktopServices finds no key; tests put an in-memory registry in its place.
 */
class SystemServices
{
public:
    static constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002;
    static constexpr quint32 REG_SZ = 1;
    static constexpr quint32 REG_DWORD = 4;

    virtual ~SystemServices() = default;

    virtual bool openKey(quint32 root, const QString &path, quint32 accessMask, quint32 *key) = 0;
    // Reads the value into buffer, which holds *size bytes; *size becomes the bytes stored.
    virtual bool queryValue(quint32 key, const QString &name, quint32 *type, QByteArray &buffer,
                            quint32 *size) = 0;
    // Closing a key that was never opened does nothing.
    virtual void closeKey(quint32 key) = 0;
    [[nodiscard]] virtual bool fileExists(const QString &path) = 0;
    // Starts the program in a normal window; false when it cannot be started.
    virtual bool startProgram(const QString &path) = 0;
};

class DesktopServices : public SystemServices
{
public:
    bool openKey(quint32 root, const QString &path, quint32 accessMask, quint32 *key) override;
    bool queryValue(quint32 key, const QString &name, quint32 *type, QByteArray &buffer,
                    quint32 *size) override;
    void closeKey(quint32 key) override;
    [[nodiscard]] bool fileExists(const QString &path) override;
    bool startProgram(const QString &path) override;
};
