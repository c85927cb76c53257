/*
 * Keeps numbered lines in a ring of fixed size, where the number modulo the size picks the slot,
 * so append overwrites the oldest line once the ring is full.
 */
#include "net/web/LineStore.h"

LineStore::LineStore(qsizetype capacity, Composer compose)
    : m_compose(std::move(compose))
    , m_ring(size_t(qMax<qsizetype>(1, capacity)))
{
}

qint64 LineStore::append(const QString &line)
{
    ++m_latest;
    m_ring[size_t(m_latest % qint64(m_ring.size()))] = {line, {}};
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
    Kept &kept = m_ring[size_t(number % qint64(m_ring.size()))];
    if (kept.message.isEmpty())
        kept.message = m_compose(number, kept.line);
    return kept.message;
}
