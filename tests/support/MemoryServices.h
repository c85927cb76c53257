#pragma once

#include "ui/core/SystemServices.h"

#include <QHash>
#include <QSet>
#include <QStringList>

// An in-memory registry with files and a program starter that only record what they are asked.
class MemoryServices : public SystemServices
{
public:
    struct Value
    {
        quint32 type;
        QByteArray data;
    };

    void setValue(const QString &keyPath, const QString &name, quint32 type,
                  const QByteArray &data);
    // A key that exists but refuses the access mask the caller asks for.
    void denyKey(const QString &keyPath) { m_denied.insert(keyPath); }
    void addFile(const QString &path) { m_files.insert(path); }
    void setStartFails(bool fails) { m_startFails = fails; }

    bool openKey(quint32 root, const QString &path, quint32 accessMask, quint32 *key) override;
    bool queryValue(quint32 key, const QString &name, quint32 *type, QByteArray &buffer,
                    quint32 *size) override;
    void closeKey(quint32 key) override;
    [[nodiscard]] bool fileExists(const QString &path) override { return m_files.contains(path); }
    bool startProgram(const QString &path) override;

    QStringList started;
    int openKeys = 0;
    quint32 lastAccessMask = 0;

private:
    QHash<QString, QHash<QString, Value>> m_keys;
    QSet<QString> m_denied;
    QSet<QString> m_files;
    QHash<quint32, QString> m_handles;
    quint32 m_nextHandle = 1;
    bool m_startFails = false;
};
