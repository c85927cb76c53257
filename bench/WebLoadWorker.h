#pragma once

#include "LoadTable.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <vector>

class QObject;
class QTimer;
class QWebSocket;

// The newest line number a web table has, as its welcome says; -1 when it did not answer.
[[nodiscard]] std::int64_t latestWebLine(int port, int timeoutMs);

/**
 * Browser players on a Qt thread of their own, each a WebSocket joined as the page joins: hello
 * with the newest line number the host had before the run, so no page is sent the lines of
 * earlier runs, then rolls whose comments are load lines. The host composes each roll's line,
 * so what they measure is the host's own line, sent back to them as `line` messages.
 */
class WebLoadWorker : public LoadWorker
{
public:
    // `joined` counts the players the host has welcomed, over all web workers.
    WebLoadWorker(LoadTable &table, std::size_t id, std::int64_t latestLine,
                  std::atomic<int> &joined);
    ~WebLoadWorker() override;

    void start() override;
    void join() override;
    void poke(bool fromOwnThread = false) override;
    void sendSample(std::size_t sender, std::uint64_t id) override;

private:
    void connectNext();
    void onMessage(std::size_t index, const QString &text);
    void runLoad();
    void queueLoad(std::size_t sender, const LoadLine &line) override;
    // Each roll went out as it was queued.
    void sendQueued(std::size_t) override { }
    void sendRoll(std::size_t sender, const LoadLine &line);

    const std::int64_t m_latestLine;
    std::atomic<int> &m_joined;
    QThread m_thread;
    // Lives in m_thread, and the sockets and the pace timer with it.
    QObject *m_context = nullptr;
    QTimer *m_due = nullptr;
    // By the player's local index.
    std::vector<QWebSocket *> m_sockets;
    std::vector<bool> m_welcomed;
    std::size_t m_opened = 0;
    int m_opening = 0;
    std::atomic<bool> m_wakePending{false};
};
