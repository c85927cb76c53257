/*
 * Checks the copies that load players receive and decides when their next load lines may go out. A
 * received line passes from takeLines or takeLine to take, which parses it and either reports it
 * to the sample gate or records it in the worker's ledger and counts it in the sender's copies
 * slot. The copy that fills a slot pokes the sender's worker, and sendLoad then clears the slot
 * and moves the window on. Players have to be adopted before openLedger, because the ledger is
 * sized by them.
 */
#include "LoadTable.h"

#include "Loopback.h"

#include <algorithm>
#include <chrono>

// Id and count change in one store: id 3 becomes 3 << 24 with a count of 0, so a copy of sample 2
// no longer matches.
void SampleGate::open(std::uint64_t id)
{
    const std::lock_guard lock(m_mutex);
    m_state.store(id << CountBits);
    m_doneNs = 0;
}

void SampleGate::arrived(std::uint64_t id, std::uint32_t receivers, std::int64_t latencyNs)
{
    std::uint64_t state = m_state.load();
    do {
        // A failed exchange reloads state, so the id is compared again before each retry and a
        // copy cannot slip into a sample opened in between.
        if (state >> CountBits != id)
            return;
    } while (!m_state.compare_exchange_weak(state, state + 1));
    // state holds the word from before this copy was added: with 9 receivers, only the copy that
    // finds a count of 8 goes on.
    if ((state & ((1u << CountBits) - 1)) + 1 != receivers)
        return;
    const std::lock_guard lock(m_mutex);
    // The main thread may have given up on this sample and opened the next one meanwhile.
    if (m_state.load() >> CountBits != id)
        return;
    // Zero means "not complete yet" to wait, so a latency of 0 is stored as 1.
    m_doneNs = std::max<std::int64_t>(latencyNs, 1);
    m_done.notify_all();
}

std::optional<std::int64_t> SampleGate::wait(std::int64_t timeoutNs)
{
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so a sample completed before this call returns at
    // once, and a spurious wakeup does not end the wait.
    m_done.wait_for(lock, std::chrono::nanoseconds(timeoutNs), [this] { return m_doneNs != 0; });
    if (m_doneNs == 0)
        return std::nullopt;
    return m_doneNs;
}

LoadTable::LoadTable(const LoadOptions &o)
    : options(o)
    , players(std::size_t(o.players + o.webPlayers))
{
    // With 10 TCP and 2 web players, indexes 0 to 9 are Tcp and 10 and 11 are Web. Each copies
    // array starts zeroed.
    for (std::size_t i = 0; i < players.size(); ++i) {
        players[i].kind = i < std::size_t(o.players) ? PlayerKind::Tcp : PlayerKind::Web;
        players[i].copies = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(o.window));
    }
}

LoadWorker::LoadWorker(LoadTable &table, std::size_t id)
    : m_table(table)
    , m_id(id)
{
}

void LoadWorker::adopt(std::size_t index)
{
    LoadPlayer &player = m_table.players[index];
    player.worker = m_id;
    // Read before the push, so the first adopted player gets 0; this is its index in the ledger.
    player.local = m_mine.size();
    m_mine.push_back(index);
}

void LoadWorker::openLedger()
{
    m_ledger.emplace(m_mine.size(), m_table.players.size());
}

std::uint64_t LoadWorker::missing(std::size_t receiver, std::size_t sender) const
{
    return m_ledger->missing(m_table.players[receiver].local, sender,
                             m_table.players[sender].sent.load());
}

void LoadWorker::takeLines(std::size_t receiver, std::string &in)
{
    // Counted once a read, not once a line: the main thread only samples the total.
    std::uint64_t firstCopies = 0;
    takeWholeLines(in, [&](std::string_view line) { firstCopies += take(receiver, line); });
    m_delivered.fetch_add(firstCopies, std::memory_order_relaxed);
}

void LoadWorker::takeLine(std::size_t receiver, std::string_view text)
{
    m_delivered.fetch_add(take(receiver, text), std::memory_order_relaxed);
}

// Returns 1 for the first copy of a load line, 0 for anything else.
int LoadWorker::take(std::size_t index, std::string_view text)
{
    LoadPlayer &receiver = m_table.players[index];
    const std::optional<LoadLine> line = parseLoadLine(text);
    // The range test comes first because the roller test indexes players with the sender number
    // from the line.
    if (!line || line->sender >= m_table.players.size()
        || line->roller != m_table.players[line->sender].roller()) {
        ++m_corrupt;
        return 0;
    }
    LoadPlayer &sender = m_table.players[line->sender];
    if (line->sender == index) {
        // A browser gets its own lines, as its page shows only what the host sends; a TCP
        // player's own line sent back is one copy too many.
        if (receiver.kind == PlayerKind::Tcp)
            ++m_duplicated[std::size_t(sender.kind)];
        return 0;
    }
    if (line->kind == LoadLineKind::Sample) {
        // lastSample starts at 0, so sample ids must start at 1 and rise; an id of 0 would count
        // as a duplicate.
        if (line->seq <= receiver.lastSample) {
            ++m_duplicated[std::size_t(sender.kind)];
            return 0;
        }
        receiver.lastSample = line->seq;
        m_table.samples.arrived(line->seq, m_table.receivers(),
                                nowNs() - std::int64_t(line->sentNs));
        return 0;
    }
    // The acquire pairs with the release store in sendLoad; a number at or above sent belongs to
    // no line sent so far.
    if (line->seq >= sender.sent.load(std::memory_order_acquire)) {
        ++m_corrupt;
        return 0;
    }
    const auto seq = std::uint32_t(line->seq);
    switch (m_ledger->record(receiver.local, line->sender, seq)) {
    case DeliveryLedger::Arrival::Duplicate:
        ++m_duplicated[std::size_t(sender.kind)];
        return 0;
    case DeliveryLedger::Arrival::Reordered:
        ++m_reordered[std::size_t(sender.kind)];
        break;
    case DeliveryLedger::Arrival::InOrder:
        break;
    }
    const std::uint32_t had = sender.copies[seq % std::uint32_t(m_table.options.window)].fetch_add(
            1, std::memory_order_acq_rel);
    if (had + 1 == m_table.receivers())
        m_table.workers[sender.worker]->poke(sender.worker == m_id);
    return 1;
}

// A result of 0 means that no paced line is waiting for its time, also once the load has ended.
std::int64_t LoadWorker::sendLoad()
{
    const std::int64_t now = nowNs();
    if (now >= m_table.loadEndNs.load())
        return 0;
    const PlayerKind kind = m_table.loadKind.load();
    const int rate = kind == PlayerKind::Web ? m_table.options.webRate : m_table.options.rate;
    const std::int64_t intervalNs = rate > 0 ? NsPerS / rate : 0;
    const auto window = std::uint32_t(m_table.options.window);
    std::int64_t nextDueNs = 0;
    for (const std::size_t index : m_mine) {
        LoadPlayer &player = m_table.players[index];
        if (player.kind != kind)
            continue;
        const std::uint32_t sent = player.sent.load(std::memory_order_relaxed);
        while (player.oldest < sent
               && player.copies[player.oldest % window].load(std::memory_order_acquire)
                       == m_table.receivers()) {
            player.copies[player.oldest % window].store(0, std::memory_order_relaxed);
            ++player.oldest;
        }
        // With a window of 8, sent 20 and oldest 15, five lines are out, so an unpaced sender may
        // add three.
        if (sent - player.oldest >= window)
            continue;
        if (intervalNs > 0 && now < player.dueNs) {
            nextDueNs = nextDueNs == 0 ? player.dueNs : std::min(nextDueNs, player.dueNs);
            continue;
        }
        // A paced sender sends one line per interval, counted from when it sent: never faster
        // than its rate, however late the worker wakes.
        const std::uint32_t count = intervalNs > 0 ? 1 : window - (sent - player.oldest);
        // Counted as sent before any copy can come back.
        player.sent.store(sent + count, std::memory_order_release);
        for (std::uint32_t k = 0; k < count; ++k)
            queueLoad(index,
                      {LoadLineKind::Load, std::uint32_t(index), sent + k, std::uint64_t(nowNs()),
                       player.roller()});
        sendQueued(index);
        if (intervalNs > 0) {
            player.dueNs = now + intervalNs;
            nextDueNs = nextDueNs == 0 ? player.dueNs : std::min(nextDueNs, player.dueNs);
        }
    }
    return nextDueNs;
}
