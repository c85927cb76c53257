// Start-up time, from exec until the program's first window is exposed on the X server,
// against a bare Qt Widgets window started the same way in the same run. A third program, the
// bare window with one line of text, shows how much of the difference any window with text
// pays before it can show. Runs alternate so all three see the same machine. Run under a
// display (Xvfb is fine):
//   bench/aleacast_startup_bench [runs [program [reference [text reference]]]]
// (default: 10 runs of src/aleacast, bench/aleacast_bare_window and bench/aleacast_text_window
// of this build tree)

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
    const std::vector<std::string> programs = {
            argc > 2 ? argv[2] : benchDir + "../src/aleacast",
            argc > 3 ? argv[3] : benchDir + "aleacast_bare_window",
            argc > 4 ? argv[4] : benchDir + "aleacast_text_window",
    };

    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display: run under Xvfb or a desktop\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    std::vector<std::vector<double>> times(programs.size());
    // One of each first, unmeasured, so that all start with warm caches.
    for (const std::string &program : programs)
        timeToFirstExpose(x, root, program);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const auto time = timeToFirstExpose(x, root, programs[i]);
            if (!time) {
                std::fprintf(stderr, "%s showed no window within 20 s\n", programs[i].c_str());
                return 1;
            }
            times[i].push_back(*time);
        }
    }
    const double ours = median(times[0]);
    const double bare = median(times[1]);
    const double text = median(times[2]);
    std::printf("start-up to first expose, median of %d: Aleacast %.1f ms, bare Qt window %.1f ms "
                "(reference), ratio %.2f\n",
                runs, ours, bare, ours / bare);
    std::printf("the bare window with one line of text: %.1f ms, ratio %.2f to the bare window; "
                "Aleacast to it %.2f\n",
                text, text / bare, ours / text);
    std::printf("RESULT runs=%d aleacast_ms=%.1f bare_ms=%.1f ratio=%.2f text_ms=%.1f "
                "text_ratio=%.2f aleacast_to_text=%.2f\n",
                runs, ours, bare, ours / bare, text, text / bare, ours / text);
    xcb_disconnect(x);
    return 0;
}
