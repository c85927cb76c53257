// How soon a window answers, as a window manager asks it: every interval it sends the window
// _NET_WM_PING and times the answer, which the toolkit sends from its event loop, so the figure
// is how long input would wait. Runs for the given time, then prints one line:
//   PING samples=N p50_ms=X p99_ms=Y max_ms=Z lost=L
// usage: aleacast_window_ping WINDOW-ID SECONDS [INTERVAL-MS]   (under the window's display)

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

// A signal handler may write this type safely, and volatile makes the loop read it afresh.
volatile std::sig_atomic_t stopped = 0;

// Waits for the server's reply, one round trip per name. The 0 asks for the atom to be created if
// it does not exist, so NONE means the request failed. The reply is malloc'd and ours to free.
xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(x, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Takes a copy, so sorting leaves the caller's order alone. Of 50 values, a share of 0.99 gives
// 49.5, cut to index 49, the largest; the min keeps a share of 1 inside the vector.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

} // namespace

// Exits with 0 if at least one ping was answered, 1 for no display or no answer, and 2 for too few
// arguments.
int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WINDOW-ID SECONDS [INTERVAL-MS]\n", argv[0]);
        return 2;
    }
    // Base 0 accepts the window id in hexadecimal with 0x as well as in decimal.
    const auto window = xcb_window_t(std::stoul(argv[1], nullptr, 0));
    const double seconds = std::stod(argv[2]);
    const int intervalMs = argc > 3 ? std::stoi(argv[3]) : 20;

    std::signal(SIGTERM, [](int) { stopped = 1; });
    std::signal(SIGINT, [](int) { stopped = 1; });
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "window ping: no display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // The answer goes to the root window, to whoever watches its structure.
    const uint32_t watchRoot = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &watchRoot);
    const xcb_atom_t protocols = atom(x, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(x, "_NET_WM_PING");

    std::unordered_map<uint32_t, Clock::time_point> sent;
    std::vector<double> answers;
    uint32_t next = 1;
    const Clock::time_point end = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point due = Clock::now();
    while (Clock::now() < end && !stopped) {
        if (Clock::now() >= due) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = ping;
            // The protocol has a timestamp here that the answer returns unchanged, so a serial
            // number can pair each answer with its ping.
            message.data.data32[1] = next;
            message.data.data32[2] = window;
            // With an empty event mask the server delivers the message to the client that created
            // the window.
            xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&message));
            // Flushed before the clock is read; otherwise the ping could sit in xcb's buffer while
            // its time ran.
            xcb_flush(x);
            sent[next++] = Clock::now();
            // Counted from the last due time, not from now, so delays do not lower the rate. At 20
            // ms, a loop held up until 65 sends the pings due at 20, 40 and 60 in successive
            // turns.
            due += std::chrono::milliseconds(intervalMs);
        }
        pollfd watch{xcb_get_file_descriptor(x), POLLIN, 0};
        // Waits at most 1 ms, so the next due time and the stop flag are looked at soon.
        poll(&watch, 1, 1);
        while (std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event{
                xcb_poll_for_event(x), &std::free}) {
            // The top bit marks events sent by another client, as these answers are, and is masked
            // off before comparing.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto *answer = reinterpret_cast<xcb_client_message_event_t *>(event.get());
            if (answer->data.data32[0] != ping)
                continue;
            const auto found = sent.find(answer->data.data32[1]);
            if (found == sent.end())
                continue;
            answers.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - found->second)
                            .count());
            // Erased so that a repeated answer is not counted twice, and so that what remains in
            // the map at the end is the lost count. Pings still unanswered when time runs out are
            // included in it.
            sent.erase(found);
        }
    }
    std::printf("PING samples=%zu p50_ms=%.2f p99_ms=%.2f max_ms=%.2f lost=%zu\n", answers.size(),
                percentile(answers, 0.5), percentile(answers, 0.99),
                answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()),
                sent.size());
    xcb_disconnect(x);
    return answers.empty() ? 1 : 0;
}
