#include "net/web/LineStore.h"

LineStore::LineStore(qsizetype capacity)
    : m_ring(size_t(qMax<qsizetype>(1, capacity)))
{
}

qint64 LineStore::append(const QByteArray &message)
{
    ++m_latest;
    m_ring[size_t(m_latest % qint64(m_ring.size()))] = message;
    return m_latest;
}

qint64 LineStore::oldest() const
{
    return qMax<qint64>(1, m_latest - qint64(m_ring.size()) + 1);
}

qint64 LineStore::firstAfter(qint64 last) const
{
    if (last > m_latest || last < oldest())
        return oldest();
    return last + 1;
}

const QByteArray &LineStore::message(qint64 number) const
{
    Q_ASSERT(number >= oldest() && number <= m_latest);
    return m_ring[size_t(number % qint64(m_ring.size()))];
}
