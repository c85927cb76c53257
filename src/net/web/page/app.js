// The page's controls, bound to the link with its host. Everything the host sends is put in
// as text (textContent, value), never as markup.
import { Link } from './link.js';

// The host's log bound: the oldest entry goes when a new one would pass it.
const MaxLogEntries = 32_767;
// Lines that come within this time are announced together, as the window does in one pass.
const AnnounceMs = 150;
const UserNameKey = 'aleacast.userName';

const byId = (id) => document.getElementById(id);
const controls = {
    userName: byId('txtUserName'),
    lastRoll: byId('txtLastRoll'),
    lastComment: byId('txtLastComment'),
    result: byId('ResultLabel'),
    dieType: byId('Label2'),
    setup: byId('Frame2'),
    repeat: byId('Slider1'),
    repeatLabel: byId('lblRepeat'),
    localOnly: byId('chkLocalOnly'),
    comment: byId('txtComment'),
    dieCombo: byId('DieCombo'),
    log: byId('List1'),
    clearLog: byId('mnuClearLog'),
    status: byId('status'),
    alert: byId('alert'),
    announcements: byId('announcements'),
};

// Appends, never re-renders: what comes between two frames goes in as one batch, so a replay
// of thousands of lines lays the list out once a frame. A hidden page draws no frames; what
// waits for one is bounded like the log.
class LogView
{
    #list;
    #pending = document.createDocumentFragment();
    #pendingCount = 0;
    #flushQueued = false;
    #atEnd = true;

    constructor(list)
    {
        this.#list = list;
        list.addEventListener('scroll', () => {
            this.#atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 8;
        }, { passive: true });
    }

    append(text)
    {
        const entry = document.createElement('li');
        entry.textContent = text;
        this.#pending.append(entry);
        if (++this.#pendingCount > MaxLogEntries) {
            this.#pending.firstChild.remove();
            this.#pendingCount -= 1;
        }
        if (!this.#flushQueued) {
            this.#flushQueued = true;
            requestAnimationFrame(() => this.#flush());
        }
    }

    clear()
    {
        this.#pending = document.createDocumentFragment();
        this.#pendingCount = 0;
        this.#list.replaceChildren();
        this.#atEnd = true;
    }

    #flush()
    {
        this.#flushQueued = false;
        this.#list.append(this.#pending);
        this.#pendingCount = 0;
        let over = this.#list.childElementCount - MaxLogEntries;
        while (over-- > 0)
            this.#list.firstElementChild.remove();
        // Newest in view, as the window selects it, unless the player has scrolled back to read.
        if (this.#atEnd)
            this.#list.scrollTop = this.#list.scrollHeight;
    }
}

// One polite live region; each announcement is a new paragraph, so two equal rolls in a row
// are both heard, and the focus never moves.
class Announcer
{
    #region;
    #count = 0;
    #newest = '';
    #timer = null;

    constructor(region) { this.#region = region; }

    add(text)
    {
        this.#count += 1;
        this.#newest = text;
        this.#timer ??= setTimeout(() => this.#say(), AnnounceMs);
    }

    #say()
    {
        this.#timer = null;
        const text = this.#count === 1
                ? this.#newest
                : `${this.#count} new log entries, the last: ${this.#newest}`;
        this.#count = 0;
        const said = document.createElement('p');
        said.textContent = text;
        this.#region.append(said);
        while (this.#region.childElementCount > 3)
            this.#region.firstElementChild.remove();
    }
}

const log = new LogView(controls.log);
const announcer = new Announcer(controls.announcements);
let dieSets = null;
let hasBeenOffline = false;

function remember(key, value)
{
    try {
        localStorage.setItem(key, value);
    } catch {
        // Storage off: the name is simply typed again after a reload.
    }
}

function recall(key)
{
    try {
        return localStorage.getItem(key) ?? '';
    } catch {
        return '';
    }
}

function show(shown)
{
    if (shown.result !== undefined)
        controls.result.textContent = shown.result;
    if (shown.dieType !== undefined)
        controls.dieType.textContent = shown.dieType;
    if (shown.lastRoll !== undefined)
        controls.lastRoll.value = shown.lastRoll;
    if (shown.lastComment !== undefined)
        controls.lastComment.value = shown.lastComment;
}

// The display shows the newest of the lines that came since the last frame, each field as the
// last line that fills it left it.
let unshown = null;

function receive(text, shown, kind = 'news')
{
    log.append(text);
    if (unshown === null) {
        unshown = {};
        requestAnimationFrame(() => {
            show(unshown);
            unshown = null;
        });
    }
    Object.assign(unshown, shown);
    if (kind === 'news')
        announcer.add(text);
}

function setStatus(text, kind)
{
    controls.status.textContent = text;
    controls.status.className = `status ${kind}`;
}

function setAlert(text)
{
    if (controls.alert.textContent !== text)
        controls.alert.textContent = text;
}

function chosenSet()
{
    return document.querySelector('input[name="dieSet"]:checked').value;
}

// Fills the die list with the chosen set and selects its default, as the window's menu does.
function loadDieSet(welcome)
{
    const set = chosenSet();
    const options = welcome.dieSets[set].map((text) => new Option(text, text));
    controls.dieCombo.replaceChildren(...options);
    controls.dieCombo.value = welcome.defaults[set];
}

function sameSets(a, b)
{
    return a !== null && JSON.stringify(a.dieSets) === JSON.stringify(b.dieSets);
}

function setRepeat(value)
{
    controls.repeat.value = String(value);
    controls.repeatLabel.textContent = controls.repeat.value;
}

const link = new Link(`${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/ws`, {
    openSocket: (url) => new WebSocket(url),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (id) => clearTimeout(id),
    now: () => performance.now(),
    random: Math.random,
});

link.onWelcome = (welcome) => {
    // A reconnection keeps the player's die type unless the host's sets have changed.
    if (!sameSets(dieSets, welcome)) {
        dieSets = welcome;
        loadDieSet(welcome);
    }
    const { name, comment, repeat } = welcome.limits;
    if (name)
        controls.userName.maxLength = name;
    if (comment)
        controls.comment.maxLength = comment;
    if (repeat)
        controls.repeat.max = String(repeat);
};
link.onState = (state) => {
    if (state === 'online') {
        setStatus(hasBeenOffline ? 'Back online' : 'Online', 'online');
    } else {
        hasBeenOffline = true;
        setStatus('Offline: reconnecting…', 'offline');
    }
};
link.onLine = receive;
link.onLocal = receive;
link.onError = (message) => setAlert(message);

function roll(event)
{
    event.preventDefault();
    const name = controls.userName.value;
    if (name === '') {
        setAlert('Type a UserName before rolling.');
        return;
    }
    const repeat = Number(controls.repeat.value);
    const sent = link.roll({
        name,
        dieType: controls.dieCombo.value,
        repeat,
        comment: controls.comment.value,
        localOnly: controls.localOnly.checked,
    });
    if (sent === 'offline') {
        setAlert('Offline: the roll was not sent. Roll again once back online.');
    } else if (sent === 'tooLong') {
        setAlert('Too long to send: shorten the comment.');
    } else if (sent === 'sent') {
        setAlert('');
        if (repeat !== 1)
            log.append(`Rolling ${repeat} times...`);
        if (repeat > 1)
            setRepeat(1);
    }
}

controls.userName.value = recall(UserNameKey);
controls.userName.addEventListener('input', () => remember(UserNameKey, controls.userName.value));
controls.repeat.addEventListener('input', () => setRepeat(controls.repeat.value));
controls.setup.addEventListener('submit', roll);
// A held Enter repeats some thirty times a second, which the host takes for a flood and ends
// the connection; one press is one roll.
controls.setup.addEventListener('keydown', (event) => {
    if (event.repeat && event.key === 'Enter')
        event.preventDefault();
});
controls.clearLog.addEventListener('click', () => log.clear());
for (const choice of document.querySelectorAll('input[name="dieSet"]')) {
    choice.addEventListener('change', () => {
        if (dieSets)
            loadDieSet(dieSets);
    });
}
window.addEventListener('offline', () => link.networkLost());
window.addEventListener('online', () => link.wake());
window.addEventListener('pageshow', () => link.wake());
document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible')
        link.wake();
});

link.start();
