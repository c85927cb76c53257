#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

/**
 * What a group of receivers got from every sender, line by line: each sender numbers its lines
 * 0, 1, 2, ... and every receiver should get each of them once, in that order. A line that
 * skips ahead leaves a gap; a gap filled later was reordered, a line that fills no gap is a
 * duplicate, and what is still missing at the end was lost.
 */
class DeliveryLedger
{
public:
    enum class Arrival { InOrder, Reordered, Duplicate };

    DeliveryLedger(std::size_t receivers, std::size_t senders);

    Arrival record(std::size_t receiver, std::size_t sender, std::uint32_t seq);
    // Lines numbered below `sent` that the receiver has not had from the sender.
    [[nodiscard]] std::uint64_t missing(std::size_t receiver, std::size_t sender,
                                        std::uint32_t sent) const;

private:
    std::size_t m_senders;
    // The next number expected on each receiver-sender pair.
    std::vector<std::uint32_t> m_next;
    // Gaps are rare, so only pairs that have one keep a set.
    std::map<std::size_t, std::set<std::uint32_t>> m_gaps;
};
