/*
 * Sorts numbered lines into in order, reordered or duplicate as they arrive, keeping for each
 * receiver-sender pair the next number expected and the skipped numbers still open.
 */
#include "DeliveryLedger.h"

DeliveryLedger::DeliveryLedger(std::size_t receivers, std::size_t senders)
    : m_senders(senders)
    , m_next(receivers * senders, 0)
{
}

DeliveryLedger::Arrival DeliveryLedger::record(std::size_t receiver, std::size_t sender,
                                               std::uint32_t seq)
{
    const std::size_t pair = receiver * m_senders + sender;
    std::uint32_t &next = m_next[pair];
    if (seq == next) {
        ++next;
        return Arrival::InOrder;
    }
    if (seq > next) {
        // Expecting 3 and getting 5 notes 3 and 4 as gaps and expects 6 next; a later 3 is then
        // reordered, a second 3 a duplicate.
        std::set<std::uint32_t> &gaps = m_gaps[pair];
        for (std::uint32_t skipped = next; skipped < seq; ++skipped)
            gaps.insert(skipped);
        next = seq + 1;
        return Arrival::InOrder;
    }
    const auto found = m_gaps.find(pair);
    if (found == m_gaps.end() || found->second.erase(seq) == 0)
        return Arrival::Duplicate;
    if (found->second.empty())
        m_gaps.erase(found);
    return Arrival::Reordered;
}

std::uint64_t DeliveryLedger::missing(std::size_t receiver, std::size_t sender,
                                      std::uint32_t sent) const
{
    const std::size_t pair = receiver * m_senders + sender;
    const std::uint32_t next = m_next[pair];
    const auto found = m_gaps.find(pair);
    const std::uint64_t gaps = found == m_gaps.end() ? 0 : found->second.size();
    // Open gaps plus the tail that never came: one gap, next 6 and sent 8 make 3.
    return gaps + (sent > next ? sent - next : 0);
}
