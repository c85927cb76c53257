#pragma once

#include <cstdint>

// Time and connections, as the load clients use them.

[[nodiscard]] std::int64_t nowNs();
constexpr std::int64_t NsPerUs = 1'000;
constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerS = 1'000'000'000;

// Starts a connection to 127.0.0.1:port on a non-blocking socket without Nagle's delay.
// Returns the socket, or -1 with errno set when the system refuses at once.
[[nodiscard]] int startLoopbackConnect(int port);
// Waits at most timeoutMs for a connection so started; false, with errno set, when it failed.
[[nodiscard]] bool awaitConnected(int fd, int timeoutMs);
