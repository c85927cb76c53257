#pragma once

#include <cstdint>

// What a load client reads about the host process from /proc; -1 where it cannot be read.

// User and system CPU time the process has used so far, in seconds.
[[nodiscard]] double cpuSecondsOf(int pid);
// Its resident memory, in KiB.
[[nodiscard]] std::int64_t residentKiBOf(int pid);
// How many descriptors it holds open.
[[nodiscard]] int openDescriptorsOf(int pid);
// Context switches, voluntary and not, of every thread it has now: each is a wake-up.
[[nodiscard]] std::int64_t contextSwitchesOf(int pid);
