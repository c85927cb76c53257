#pragma once

#include "DeliveryLedger.h"
#include "LoadLine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a run of the load client is asked for.
struct LoadOptions
{
    int port = 1812;
    int players = 10;
    int webPort = 0;
    int webPlayers = 0;
    int samples = 200;
    int gapMs = 5;
    int sampleTimeoutS = 2;
    int seconds = 5;
    int window = 8;
    // Lines a second each load sender sends at most; 0 leaves only the window.
    int rate = 0;
    int webRate = 0;
    int threads = 2;
    int webThreads = 2;
    int drainS = 5;
    int timeLimitS = 120;
    int serverPid = 0;
    std::string label = "host";
};

// A TCP player on port 1812, or a browser player on the web port.
enum class PlayerKind { Tcp, Web };
constexpr std::size_t PlayerKinds = 2;

// One player of either kind. The worker that owns it reads and writes it; other threads only
// touch the atomics: `sent` to check a sequence number, `copies` to count a line's receivers.
struct LoadPlayer
{
    PlayerKind kind = PlayerKind::Tcp;
    std::size_t worker = 0;
    std::size_t local = 0; // index among the worker's own players
    // The oldest of this sender's load lines that has not reached everyone yet.
    std::uint32_t oldest = 0;
    // When a paced sender may send its next load line.
    std::int64_t dueNs = 0;
    // The last fan-out sample this player received, to spot a second copy.
    std::uint64_t lastSample = 0;

    // What other workers read goes on a cache line of its own, away from the owner's writes.
    // Load lines numbered below `sent` exist.
    alignas(64) std::atomic<std::uint32_t> sent{0};
    // Receivers of each line in the window, by sequence number modulo the window.
    std::unique_ptr<std::atomic<std::uint32_t>[]> copies;

    [[nodiscard]] LoadRoller roller() const
    {
        return kind == PlayerKind::Web ? LoadRoller::Host : LoadRoller::Sender;
    }
};

enum class LoadPhase { Sampling, Load, Stop };

// Fan-out samples: one at a time, its id and its receiver count packed into one word so that a
// late copy of an earlier sample can never count for the current one.
class SampleGate
{
public:
    static constexpr int CountBits = 24;

    void open(std::uint64_t id);
    // A receiver's copy of sample `id`; the copy that completes it records the latency.
    void arrived(std::uint64_t id, std::uint32_t receivers, std::int64_t latencyNs);
    // The sample's latency, or nothing when it did not reach everyone in time.
    std::optional<std::int64_t> wait(std::int64_t timeoutNs);

private:
    std::atomic<std::uint64_t> m_state{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::int64_t m_doneNs = 0;
};

class LoadWorker;

// Every player of a run, TCP ones first, and the workers that own them.
struct LoadTable
{
    LoadOptions options;
    std::vector<LoadPlayer> players;
    std::vector<std::unique_ptr<LoadWorker>> workers;
    std::atomic<LoadPhase> phase{LoadPhase::Sampling};
    // Which kind of player sends in the load phase.
    std::atomic<PlayerKind> loadKind{PlayerKind::Tcp};
    std::atomic<std::int64_t> loadEndNs{0};
    SampleGate samples;
    std::atomic<std::uint64_t> dropped{0};

    explicit LoadTable(const LoadOptions &o);
    [[nodiscard]] std::uint32_t receivers() const { return std::uint32_t(players.size() - 1); }
};

/**
 * A thread that owns some players: it checks every copy they receive against its ledger and
 * sends their load lines as their windows and pace allow. How a line goes out and how the thread
 * is woken is the transport's.
 */
class LoadWorker
{
public:
    LoadWorker(LoadTable &table, std::size_t id);
    virtual ~LoadWorker() = default;

    void adopt(std::size_t index);
    // Starts the thread; the players it adopted are all it ever has.
    virtual void start() = 0;
    virtual void join() = 0;
    // A line of one of this worker's senders reached everyone, so its window has room, or the
    // load phase began.
    virtual void poke(bool fromOwnThread = false) = 0;
    // From the main thread, while no load runs.
    virtual void sendSample(std::size_t sender, std::uint64_t id) = 0;

    [[nodiscard]] const std::vector<std::size_t> &mine() const { return m_mine; }
    [[nodiscard]] std::uint64_t delivered() const
    {
        return m_delivered.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint64_t duplicated(PlayerKind sender) const
    {
        return m_duplicated[std::size_t(sender)];
    }
    [[nodiscard]] std::uint64_t reordered(PlayerKind sender) const
    {
        return m_reordered[std::size_t(sender)];
    }
    [[nodiscard]] std::uint64_t corrupt() const { return m_corrupt; }
    // Load lines of `sender` this worker's receiver has not had.
    [[nodiscard]] std::uint64_t missing(std::size_t receiver, std::size_t sender) const;

protected:
    // Once every player is adopted, before the thread starts.
    void openLedger();
    // Each whole line a receiver got, "~" included; counts the first copies of load lines.
    void takeLines(std::size_t receiver, std::string &in);
    void takeLine(std::size_t receiver, std::string_view text);
    void countCorrupt() { ++m_corrupt; }
    // Sends what the windows and the pace allow; the time the next paced line is due, or 0.
    std::int64_t sendLoad();
    virtual void queueLoad(std::size_t sender, const LoadLine &line) = 0;
    virtual void sendQueued(std::size_t sender) = 0;

    LoadTable &m_table;
    const std::size_t m_id;

private:
    int take(std::size_t receiver, std::string_view text);

    std::vector<std::size_t> m_mine;
    std::optional<DeliveryLedger> m_ledger;
    // Load line copies that arrived first time (in order or late), read by the main thread.
    std::atomic<std::uint64_t> m_delivered{0};
    std::uint64_t m_reordered[PlayerKinds] = {};
    std::uint64_t m_duplicated[PlayerKinds] = {};
    std::uint64_t m_corrupt = 0;
};
