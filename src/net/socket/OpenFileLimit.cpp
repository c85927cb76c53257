#include "net/socket/OpenFileLimit.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The kernel grows a process's descriptor table when a new descriptor falls past its end, and in
// a process with threads each growth waits until every CPU has passed a quiescent state: tens of
// milliseconds on a busy machine, spent inside the accept of a joining player on the GUI thread,
// several times over while a crowd joins. Grown once, before any thread starts, it waits for
// nothing. The table never shrinks, so one descriptor at the far end is enough.
void reserveDescriptorTable(rlim_t limit)
{
    const auto highest = int(std::min<rlim_t>(limit, ReservedDescriptors)) - 1;
    const int probe = eventfd(0, EFD_CLOEXEC);
    if (probe < 0)
        return;
    const int far = fcntl(probe, F_DUPFD_CLOEXEC, highest);
    if (far >= 0)
        close(far);
    close(probe);
}

} // namespace

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t old = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // Failing leaves the old limit, which still works for a smaller table.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = old;
    }
    reserveDescriptorTable(limit.rlim_cur);
}
