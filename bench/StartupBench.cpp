// Start-up time, from exec until the program's first window is exposed on the X server,
// against a bare Qt Widgets window started the same way in the same run. Runs alternate so
// both see the same machine. Run under a display (Xvfb is fine):
//   bench/aleacast_startup_bench [runs [program [reference]]]
// (default: 10 runs of src/aleacast and bench/aleacast_bare_window of this build tree)

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from spawning the program to the first Expose of a window it created, or
// nothing when it showed none within the time limit.
std::optional<double> timeToFirstExpose(xcb_connection_t *x, xcb_window_t root,
                                        const std::string &program)
{
    const uint32_t watchRoot = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &watchRoot);
    xcb_flush(x);

    const auto start = Clock::now();
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;

    std::optional<double> exposed;
    const int fd = xcb_get_file_descriptor(x);
    while (!exposed && Clock::now() - start < std::chrono::seconds(20)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(x),
                                                                         &std::free);
        if (!event) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval wait{0, 100000};
            select(fd + 1, &readable, nullptr, nullptr, &wait);
            continue;
        }
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            // Watch every new top-level window for its first exposure.
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event.get());
            const uint32_t watchWindow = XCB_EVENT_MASK_EXPOSURE;
            xcb_change_window_attributes(x, created->window, XCB_CW_EVENT_MASK, &watchWindow);
            xcb_flush(x);
            break;
        }
        case XCB_EXPOSE:
            exposed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        default:
            break;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const uint32_t none = 0;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &none);
    xcb_flush(x);
    // Drop what the ended program's windows still reported.
    while (auto *left = xcb_poll_for_event(x))
        std::free(left);
    return exposed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string self = argv[0];
    const std::string benchDir = self.substr(0, self.rfind('/') + 1);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string program = argc > 2 ? argv[2] : benchDir + "../src/aleacast";
    const std::string reference = argc > 3 ? argv[3] : benchDir + "aleacast_bare_window";

    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display: run under Xvfb or a desktop\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    std::vector<double> ours;
    std::vector<double> bare;
    // One of each first, unmeasured, so that both start with warm caches.
    timeToFirstExpose(x, root, program);
    timeToFirstExpose(x, root, reference);
    for (int run = 0; run < runs; ++run) {
        const auto a = timeToFirstExpose(x, root, program);
        const auto b = timeToFirstExpose(x, root, reference);
        if (!a || !b) {
            std::fprintf(stderr, "a window did not show within 20 s\n");
            return 1;
        }
        ours.push_back(*a);
        bare.push_back(*b);
    }
    const double ratio = median(ours) / median(bare);
    std::printf("start-up to first expose, median of %d: Aleacast %.1f ms, bare Qt window %.1f ms "
                "(reference), ratio %.2f\n",
                runs, median(ours), median(bare), ratio);
    std::printf("RESULT runs=%d aleacast_ms=%.1f bare_ms=%.1f ratio=%.2f\n", runs, median(ours),
                median(bare), ratio);
    xcb_disconnect(x);
    return 0;
}
