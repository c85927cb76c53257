/*
 * Serves registry reads from nested hashes and hands out increasing numbers as key handles. A
 * query needs a handle from openKey(), which closeKey() makes invalid; the count of open keys lets
 * a test find a leaked one.
 */
#include "support/MemoryServices.h"

#include <cstring>

void MemoryServices::setValue(const QString &keyPath, const QString &name, quint32 type,
                              const QByteArray &data)
{
    m_keys[keyPath].insert(name, {type, data});
}

bool MemoryServices::openKey(quint32 root, const QString &path, quint32 accessMask, quint32 *key)
{
    // Noted before the checks, so a refused open shows its mask too.
    lastAccessMask = accessMask;
    if (root != HKEY_LOCAL_MACHINE || !m_keys.contains(path) || m_denied.contains(path))
        return false;
    *key = m_nextHandle++;
    m_handles.insert(*key, path);
    ++openKeys;
    return true;
}

bool MemoryServices::queryValue(quint32 key, const QString &name, quint32 *type, QByteArray &buffer,
                                quint32 *size)
{
    const auto handle = m_handles.constFind(key);
    if (handle == m_handles.constEnd())
        return false;
    const auto &values = m_keys.value(*handle);
    const auto value = values.constFind(name);
    // Four bytes do not fit a size of 3: the call fails and leaves the outputs untouched.
    if (value == values.constEnd() || quint32(value->data.size()) > *size)
        return false;
    std::memcpy(buffer.data(), value->data.constData(), std::size_t(value->data.size()));
    *size = quint32(value->data.size());
    *type = value->type;
    return true;
}

void MemoryServices::closeKey(quint32 key)
{
    // Closing a handle twice lowers the count once.
    if (m_handles.remove(key))
        --openKeys;
}

bool MemoryServices::startProgram(const QString &path)
{
    if (m_startFails)
        return false;
    started.append(path);
    return true;
}
