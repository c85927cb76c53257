// The page's end of the table: one WebSocket to the host that served the page, carrying text
// messages that are one JSON object each, with a "type".
//   to the host:   hello {last}            first message on every connection
//                  roll {name, dieType, repeat, comment, localOnly}
//                  heartbeat               every 10 s; the host answers with one
//   from the host: welcome {latest, dieSets, defaults, limits}
//                  line {n, text, shown}   a roll of the table, numbered from 1 in the host's run
//                  local {text, shown}     a Local Only roll of this page
//                  error {message}         a request refused
//                  heartbeat
// No DOM here: the page binds this to its controls, and the tests drive it with fake sockets
// and timers.

export const HeartbeatMs = 10_000;
// A page cannot see the host's pings, and a phone's socket can die without a close event: a
// socket that has said nothing for this long is taken for dead.
export const SilenceMs = 30_000;
export const FirstRetryMs = 1_000;
export const LastRetryMs = 30_000;
// The host closes a connection whose message is longer than its line bound, so a roll that
// would not fit is refused here, where the player can still shorten it.
export const MaxMessageBytes = 32_767;

// The wait before retry number attempt (0 for the first): 1 s doubling up to 30 s, less up to
// half of it at random, so that pages dropped together do not come back together.
export function retryDelay(attempt, random)
{
    const base = Math.min(LastRetryMs, FirstRetryMs * 2 ** Math.min(attempt, 16));
    return base / 2 + random() * (base / 2);
}

const ShownFields = ['result', 'dieType', 'lastRoll', 'lastComment'];

function isObject(value)
{
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isTextList(value)
{
    return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

// Only the fields the page shows, and only as text.
function shownFields(value)
{
    const shown = {};
    if (isObject(value)) {
        for (const field of ShownFields) {
            if (typeof value[field] === 'string')
                shown[field] = value[field];
        }
    }
    return shown;
}

function readWelcome(message)
{
    const { dieSets, defaults, limits } = message;
    if (!Number.isSafeInteger(message.latest) || message.latest < 0 || !isObject(dieSets)
        || !isTextList(dieSets.general) || !isTextList(dieSets.btech))
        return null;
    const defaultOf = (set) => (isObject(defaults) && typeof defaults[set] === 'string'
                                && dieSets[set].includes(defaults[set]) ? defaults[set]
                                                                         : dieSets[set][0]);
    const limitOf = (name) => (isObject(limits) && Number.isSafeInteger(limits[name])
                               && limits[name] > 0 ? limits[name] : undefined);
    return {
        latest: message.latest,
        dieSets: { general: dieSets.general, btech: dieSets.btech },
        defaults: { general: defaultOf('general'), btech: defaultOf('btech') },
        limits: { name: limitOf('name'), comment: limitOf('comment'), repeat: limitOf('repeat') },
    };
}

/**
 * The connection to the host, kept up for as long as the page is open. What the host says
 * comes out through the on* callbacks; the number of the newest line held survives every
 * reconnection, so each line comes out once and in order.
 *
 * env: openSocket(url) gives a WebSocket; setTimer(fn, ms) and clearTimer(id); now() in ms;
 * random() in [0, 1).
 */
export class Link
{
    onWelcome = () => {};
    onLine = () => {};
    onLocal = () => {};
    onError = () => {};
    // 'online' once welcomed, 'offline' when the connection is lost; each change once.
    onState = () => {};

    #url;
    #env;
    #socket = null;
    #state = 'connecting';
    #welcomed = false;
    #held = 0;
    #historyUpTo = 0;
    #attempt = 0;
    #lastHeard = 0;
    #retryTimer = null;
    #heartbeatTimer = null;
    #silenceTimer = null;

    constructor(url, env)
    {
        this.#url = url;
        this.#env = env;
    }

    // The number of the newest line this page holds, 0 for none.
    get held() { return this.#held; }
    get isOnline() { return this.#welcomed; }

    start() { this.#open(); }

    // Sends a roll request: 'sent', or why not: 'offline', 'tooLong'.
    roll({ name, dieType, repeat, comment, localOnly })
    {
        if (!this.#welcomed)
            return 'offline';
        const text = JSON.stringify({ type: 'roll', name, dieType, repeat, comment, localOnly });
        if (new TextEncoder().encode(text).length > MaxMessageBytes)
            return 'tooLong';
        this.#socket.send(text);
        return 'sent';
    }

    // The page is seen again or the network is back: timers may have slept meanwhile.
    wake()
    {
        if (this.#socket) {
            if (this.#env.now() - this.#lastHeard >= SilenceMs)
                this.#lost();
            return;
        }
        this.#attempt = 0;
        this.#open();
    }

    // The browser says it has lost the network: the socket is of no use. Retries go on all the
    // same, since a browser can take itself for offline where the host is still reachable (on
    // this machine, say).
    networkLost()
    {
        if (this.#socket)
            this.#lost();
    }

    #open()
    {
        this.#retryTimer = this.#stop(this.#retryTimer);
        let socket;
        try {
            socket = this.#env.openSocket(this.#url);
        } catch {
            this.#lost();
            return;
        }
        this.#socket = socket;
        this.#welcomed = false;
        socket.onopen = () => {
            if (socket !== this.#socket)
                return;
            socket.send(JSON.stringify({ type: 'hello', last: this.#held }));
            this.#beat();
        };
        socket.onmessage = (event) => {
            if (socket === this.#socket)
                this.#receive(event.data);
        };
        socket.onclose = () => {
            if (socket === this.#socket)
                this.#lost();
        };
        // A failed connection or socket is followed by its close.
        socket.onerror = () => {};
        // The wait for silence covers a handshake that never ends too.
        this.#heard();
        this.#watch();
    }

    #receive(data)
    {
        this.#heard();
        let message;
        try {
            message = JSON.parse(data);
        } catch {
            return;
        }
        if (!isObject(message))
            return;
        switch (message.type) {
        case 'welcome':
            this.#welcome(message);
            break;
        case 'line':
            if (!this.#welcomed || typeof message.text !== 'string'
                || !Number.isSafeInteger(message.n) || message.n <= this.#held)
                return;
            this.#held = message.n;
            this.onLine(message.text, shownFields(message.shown),
                        message.n <= this.#historyUpTo ? 'history' : 'news');
            break;
        case 'local':
            if (this.#welcomed && typeof message.text === 'string')
                this.onLocal(message.text, shownFields(message.shown));
            break;
        case 'error':
            if (typeof message.message === 'string')
                this.onError(message.message);
            break;
        default:
            break;
        }
    }

    #welcome(message)
    {
        const welcome = this.#welcomed ? null : readWelcome(message);
        if (!welcome)
            return;
        if (welcome.latest < this.#held) {
            // The host has started a new run and numbers from 1 again; a fresh hello gets what
            // it has kept of it.
            this.#held = 0;
            this.#close();
            this.#open();
            return;
        }
        // A page that holds nothing is sent what the table rolled before it came: history, not
        // news. After a drop, what it missed is news.
        if (this.#held === 0)
            this.#historyUpTo = welcome.latest;
        this.#welcomed = true;
        this.#attempt = 0;
        this.onWelcome(welcome);
        this.#setState('online');
    }

    #setState(state)
    {
        if (state === this.#state)
            return;
        this.#state = state;
        this.onState(state);
    }

    #lost()
    {
        this.#close();
        this.#setState('offline');
        this.#retryTimer = this.#env.setTimer(() => {
            this.#retryTimer = null;
            this.#open();
        }, retryDelay(this.#attempt++, this.#env.random));
    }

    #close()
    {
        this.#heartbeatTimer = this.#stop(this.#heartbeatTimer);
        this.#silenceTimer = this.#stop(this.#silenceTimer);
        const socket = this.#socket;
        this.#socket = null;
        this.#welcomed = false;
        if (socket) {
            socket.onopen = socket.onmessage = socket.onclose = null;
            try {
                socket.close();
            } catch {
                // Already closing.
            }
        }
    }

    #beat()
    {
        this.#heartbeatTimer = this.#env.setTimer(() => {
            this.#socket.send(JSON.stringify({ type: 'heartbeat' }));
            this.#beat();
        }, HeartbeatMs);
    }

    #heard() { this.#lastHeard = this.#env.now(); }

    // One timer for the silence, moved on when it fires rather than at every message: a replay
    // of thousands of lines costs no timer work.
    #watch()
    {
        const left = this.#lastHeard + SilenceMs - this.#env.now();
        this.#silenceTimer = this.#env.setTimer(() => {
            this.#silenceTimer = null;
            if (this.#env.now() - this.#lastHeard >= SilenceMs)
                this.#lost();
            else
                this.#watch();
        }, Math.max(0, left));
    }

    #stop(timer)
    {
        if (timer !== null)
            this.#env.clearTimer(timer);
        return null;
    }
}
