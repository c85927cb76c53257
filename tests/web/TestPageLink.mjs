// The page's link with its host, driven with fake sockets and a clock that moves only when a
// test moves it. Run: node --test tests/web/TestPageLink.mjs
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import {
    HeartbeatMs, Link, MaxMessageBytes, SilenceMs,
} from '../../src/net/web/page/link.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const pageDir = join(root, 'src', 'net', 'web', 'page');

class FakeSocket
{
    constructor(url) {
        this.url = url;
        this.sent = [];
        this.closed = false;
    }

    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.closed = true; }
    open() { this.onopen?.(); }
    say(message) {
        this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
    }
    drop() { this.onclose?.({ code: 1006, reason: '' }); }
}

// A page and its host: every socket it opened, its timers, and what it was told.
class Table
{
    constructor({ random = () => 0.5 } = {}) {
        this.time = 0;
        this.timers = new Map();
        this.nextTimer = 1;
        this.sockets = [];
        this.lines = [];
        this.states = [];
        this.errors = [];
        this.link = new Link('ws://table.example/ws', {
            openSocket: (url) => {
                const socket = new FakeSocket(url);
                this.sockets.push(socket);
                return socket;
            },
            setTimer: (fn, ms) => {
                const id = this.nextTimer++;
                this.timers.set(id, { at: this.time + ms, ms, fn });
                return id;
            },
            clearTimer: (id) => this.timers.delete(id),
            now: () => this.time,
            random,
        });
        this.link.onLine = (text, shown, kind) => this.lines.push({ text, shown, kind });
        this.link.onLocal = (text, shown) => this.lines.push({ text, shown, kind: 'local' });
        this.link.onState = (state) => this.states.push(state);
        this.link.onError = (message) => this.errors.push(message);
        this.link.start();
    }

    get socket() { return this.sockets.at(-1); }

    // Runs every timer due within ms, in order, as the clock passes it.
    advance(ms) {
        const end = this.time + ms;
        for (;;) {
            const due = [...this.timers].filter(([, t]) => t.at <= end)
                    .sort((a, b) => a[1].at - b[1].at)[0];
            if (!due)
                break;
            this.timers.delete(due[0]);
            this.time = due[1].at;
            due[1].fn();
        }
        this.time = end;
    }

    // The delays of the timers now pending.
    pending() { return [...this.timers.values()].map((t) => t.ms); }

    welcome(latest, socket = this.socket) {
        socket.say({
            type: 'welcome', latest,
            dieSets: { general: ['1d20', '2d6'], btech: ['1d6', '2d6', 'Critical'] },
            defaults: { general: '2d6', btech: '2d6' },
            limits: { name: 256, comment: 32451, repeat: 10 },
        });
    }

    join(latest = 0) {
        this.socket.open();
        this.welcome(latest);
    }

    line(n, text = `Ann Rolled 2d6 for a ${n}`) {
        this.socket.say({ type: 'line', n, text, shown: { result: String(n) } });
    }

    texts() { return this.lines.map((line) => line.text); }
}

test('each line comes out once and in order across a reconnection', () => {
    const table = new Table();
    table.join();
    assert.deepEqual(table.sockets[0].sent, [{ type: 'hello', last: 0 }]);
    table.line(1);
    table.line(2);
    table.line(2);
    table.socket.drop();
    table.advance(1000);
    assert.equal(table.sockets.length, 2, 'it reconnects by itself');
    table.socket.open();
    assert.deepEqual(table.socket.sent, [{ type: 'hello', last: 2 }]);
    table.welcome(4);
    // The host replays from after the number it was told; an older one is ignored all the same.
    for (const n of [1, 3, 4, 4, 2])
        table.line(n);
    table.line(5);
    assert.deepEqual(table.texts(), [1, 2, 3, 4, 5].map((n) => `Ann Rolled 2d6 for a ${n}`));
    assert.equal(table.link.held, 5);
    assert.deepEqual(table.states, ['online', 'offline', 'online']);
});

test('what a page that held nothing is sent is history; what it missed is news', () => {
    const table = new Table();
    table.join(2);
    table.line(1);
    table.line(2);
    table.line(3);
    table.socket.drop();
    table.advance(1000);
    table.join(4);
    table.line(4);
    assert.deepEqual(table.lines.map((line) => line.kind), ['history', 'history', 'news', 'news']);
});

test('a host that numbers from 1 again is asked for everything it kept', () => {
    const table = new Table();
    table.join();
    table.line(7);
    table.socket.drop();
    table.advance(1000);
    table.join(2); // the host was restarted and has rolled twice since
    assert.equal(table.sockets.length, 3, 'a fresh connection at once, without a wait');
    assert.ok(table.sockets[1].closed);
    table.socket.open();
    assert.deepEqual(table.socket.sent, [{ type: 'hello', last: 0 }]);
    table.welcome(2);
    table.line(1);
    table.line(2);
    assert.deepEqual(table.texts(), [7, 1, 2].map((n) => `Ann Rolled 2d6 for a ${n}`));
});

test('retries wait 1 s doubling to 30 s, jittered, and start again at 1 s once back', () => {
    for (const [random, share] of [[() => 0, 0.5], [() => 0.999999, 1]]) {
        const table = new Table({ random });
        const waits = [];
        for (let i = 0; i < 7; ++i) {
            table.socket.drop();
            waits.push(...table.pending());
            table.advance(Math.max(...table.pending()));
        }
        const bases = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
        waits.forEach((wait, i) => assert.ok(Math.abs(wait - bases[i] * share) < 1,
                                             `retry ${i}: ${wait} ms`));
        table.join();
        table.socket.drop();
        const [afterWelcome] = table.pending();
        assert.ok(Math.abs(afterWelcome - 1000 * share) < 1, `after a welcome: ${afterWelcome} ms`);
    }
});

test('a heartbeat every 10 s, and 30 s of silence closes the socket and reconnects', () => {
    const table = new Table();
    table.join();
    const first = table.socket;
    table.advance(HeartbeatMs);
    assert.deepEqual(first.sent.at(-1), { type: 'heartbeat' });
    table.advance(15_000); // 25 s: the host answers late, which still counts
    first.say({ type: 'heartbeat' });
    table.advance(SilenceMs - 1);
    assert.equal(first.closed, false, 'silent for less than 30 s');
    assert.equal(first.sent.filter((m) => m.type === 'heartbeat').length, 5);
    table.advance(1);
    assert.ok(first.closed, 'silent for 30 s');
    assert.deepEqual(table.states, ['online', 'offline']);
    table.advance(1000);
    assert.equal(table.sockets.length, 2);
});

test('a handshake that never completes counts as silence', () => {
    const table = new Table();
    table.advance(SilenceMs);
    assert.ok(table.sockets[0].closed);
    assert.deepEqual(table.states, ['offline']);
});

test('a lost network drops the socket, and its return brings the page back at once', () => {
    const table = new Table();
    table.join();
    table.link.networkLost();
    assert.ok(table.sockets[0].closed);
    for (const retry of [1, 2]) {
        table.advance(Math.max(...table.pending()));
        assert.equal(table.sockets.length, 1 + retry, 'retries go on');
        table.socket.drop();
    }
    assert.deepEqual(table.pending(), [3000], 'the third retry: 4 s, jittered');
    table.link.wake();
    assert.equal(table.sockets.length, 4, 'the network is back: no wait');
    table.join();
    table.link.wake();
    assert.equal(table.sockets.length, 4, 'a live socket is kept');
});

test('a page woken after its timers slept drops a socket silent for too long', () => {
    const table = new Table();
    table.join();
    // A sleeping phone runs no timers: the clock moves on without them.
    table.time += SilenceMs + 5000;
    table.link.wake();
    assert.ok(table.sockets[0].closed);
    table.advance(1000);
    assert.equal(table.sockets.length, 2);
});

test('messages that are not what the protocol says change nothing', () => {
    const table = new Table();
    table.join();
    const bad = [
        'not json', '[1,2]', 'null', '"line"', { type: 'line', n: '1', text: 'a' },
        { type: 'line', n: 1.5, text: 'a' }, { type: 'line', n: 0, text: 'a' },
        { type: 'line', n: 2, text: 7 }, { type: 'line', text: 'a' }, { type: 'local', text: null },
        { type: 'error' }, { type: 'welcome', latest: 0 }, { type: 'something new' },
    ];
    for (const message of bad)
        table.socket.say(message);
    assert.deepEqual(table.lines, []);
    assert.deepEqual(table.errors, []);
    assert.equal(table.link.held, 0);
    table.socket.say({ type: 'line', n: 1, text: 'Bo Rolled 1d6 for a 3',
                       shown: { result: '3', dieType: 5, lastRoll: '<b>x</b>', extra: 'x' } });
    assert.deepEqual(table.lines, [{ text: 'Bo Rolled 1d6 for a 3',
                                     shown: { result: '3', lastRoll: '<b>x</b>' }, kind: 'news' }]);
    table.socket.say({ type: 'error', message: 'Not a die type: 1d7' });
    assert.deepEqual(table.errors, ['Not a die type: 1d7']);
});

test('a roll goes out whole, or is refused here with the reason', () => {
    const table = new Table();
    const roll = { name: 'Ann', dieType: 'Punch Lt', repeat: 3, comment: 'for the door',
                   localOnly: true };
    assert.equal(table.link.roll(roll), 'offline');
    table.join();
    assert.equal(table.link.roll(roll), 'sent');
    assert.deepEqual(table.socket.sent.at(-1), { type: 'roll', ...roll });
    // Counted in bytes as sent: a comment of 11,000 three-byte characters is too long.
    assert.equal(table.link.roll({ ...roll, comment: '€'.repeat(11_000) }), 'tooLong');
    const room = MaxMessageBytes - JSON.stringify({ type: 'roll', ...roll, comment: '' }).length;
    assert.equal(table.link.roll({ ...roll, comment: 'x'.repeat(room) }), 'sent');
    assert.equal(table.socket.sent.filter((m) => m.type === 'roll').length, 2);
});

test('the page loads nothing but its own files, writes no markup, and stays under 64 KiB', () => {
    const files = readdirSync(pageDir).map((name) => join(pageDir, name));
    files.push(join(root, 'packaging', 'org.aleacast.Aleacast.svg')); // served as icon.svg
    const bytes = files.reduce((sum, file) => sum + statSync(file).size, 0);
    assert.ok(bytes < 64 * 1024, `${bytes} bytes`);
    const html = readFileSync(join(pageDir, 'index.html'), 'utf8');
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, 'an inline script');
    assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=/i, 'inline style or handler');
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//i, 'a file from elsewhere');
    const writesMarkup = /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/;
    for (const file of files.filter((f) => f.endsWith('.js')))
        assert.doesNotMatch(readFileSync(file, 'utf8'), writesMarkup, file);
});
