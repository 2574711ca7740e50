// The extension's background over a stand-in for the browser's extension API: what no real browser
// can be made to do on purpose (refuse a message to the host, answer the frame tree only after the
// page has gone) and the bookkeeping around it. node --test background_test.mjs EXTENSION_DIR
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import vm from 'node:vm';

const extensionDir = process.env.NPQ_EXTENSION_DIR ?? process.argv[2];
const source = readFileSync(`${extensionDir}/background.js`, 'utf8');
const INVALID_ARG = 0x80070057;

const event = () => {
    const listeners = [];
    return {addListener: (f) => listeners.push(f), fire: (...args) => listeners.forEach((f) => f(...args))};
};

class Port {
    constructor(name, sender) {
        this.name = name;
        this.sender = sender;
        this.onMessage = event();
        this.onDisconnect = event();
        this.sent = [];
        this.throwOnPost = null;
    }
    postMessage(message) {
        if (this.throwOnPost) throw this.throwOnPost;
        this.sent.push(message);
    }
    disconnect() {
        this.disconnected = true;
    }
}

// A browser with one tab whose frames are given as {frameId: {parentFrameId, documentId}}.
function browser(frames = {0: {parentFrameId: -1}}) {
    const natives = [];
    let frameTree = () => Promise.resolve(Object.entries(frames).map(([id, f]) => ({frameId: Number(id), ...f})));
    const api = {
        runtime: {
            id: 'ext', onConnect: event(), onInstalled: event(), onStartup: event(),
            connectNative: () => {
                const port = new Port('native');
                natives.push(port);
                return port;
            },
        },
        tabs: {onRemoved: event()},
        webNavigation: {onCommitted: event(), getAllFrames: () => frameTree()},
        scripting: {
            registered: [],
            getRegisteredContentScripts: async () => api.scripting.registered,
            unregisterContentScripts: async () => { api.scripting.registered = []; },
            registerContentScripts: async (scripts) => { api.scripting.registered.push(...scripts); },
        },
    };
    vm.runInNewContext(source, {chrome: api, console, URL});
    return {
        api, natives,
        setFrameTree: (f) => { frameTree = f; },
        // A content script's port from a frame of tab 7.
        connect(frameId, origin, documentId = `doc${frameId}`, more = {}) {
            const port = new Port(`npquarvex-page:token${frameId}`,
                                  {id: 'ext', tab: {id: 7}, frameId, documentId, ...(origin && {origin}), ...more});
            api.runtime.onConnect.fire(port);
            return port;
        },
    };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
// Values made inside the background's own realm, as plain data of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
const calls = (native) => plain(native.sent.filter((m) => m.op === 'call'));

test('a send the browser refuses answers that call and the page goes on', async () => {
    const b = browser();
    const page = b.connect(0, 'http://127.0.0.1:8000');
    page.onMessage.fire({id: 1, method: 'GetLastErrorDesc', args: []});
    await settle();
    const native = b.natives[0];
    native.sent.length = 0;
    native.throwOnPost = new Error('Message exceeded maximum allowed size');
    page.onMessage.fire({id: 2, method: 'SignMsgPKCS7', args: ['x', 'SHA-1', false]});
    await settle();
    assert.deepEqual(plain(page.sent.at(-1)).error.code, INVALID_ARG);
    assert.equal(page.sent.at(-1).id, 2);
    native.throwOnPost = null;
    page.onMessage.fire({id: 3, method: 'GetLastErrorDesc', args: []});
    await settle();
    assert.deepEqual(calls(native).map((m) => m.method), ['GetLastErrorDesc']);
    // The refused call left no entry behind: an answer naming it reaches nobody.
    native.onMessage.fire({id: calls(native)[0].id - 1, result: 'stale'});
    assert.equal(page.sent.filter((m) => m.result === 'stale').length, 0);
});

test('a call whose document goes while the frame tree is read is never sent', async () => {
    const b = browser({0: {parentFrameId: -1, documentId: 'doc0'}, 3: {parentFrameId: 0, documentId: 'doc3'}});
    b.connect(0, 'http://127.0.0.1:8000');
    const frame = b.connect(3, 'http://127.0.0.1:8000');
    let answerTree;
    b.setFrameTree(() => new Promise((resolve) => { answerTree = resolve; }));
    frame.onMessage.fire({id: 1, method: 'SelectCertificate', args: ['', '', '', '']});
    await settle();
    frame.onDisconnect.fire();
    answerTree([{frameId: 0, parentFrameId: -1, documentId: 'doc0'}, {frameId: 3, parentFrameId: 0, documentId: 'doc3'}]);
    await settle();
    assert.equal(b.natives.length, 0, 'the host was started for a page that is gone');
});

test('a frame names every framing page by the origin its own document reported', async () => {
    const b = browser({0: {parentFrameId: -1, documentId: 'doc0'}, 1: {parentFrameId: 0, documentId: 'doc1'},
                       2: {parentFrameId: 1, documentId: 'doc2'}, 4: {parentFrameId: 0, documentId: 'doc4'},
                       5: {parentFrameId: 4, documentId: 'doc5'}, 6: {parentFrameId: 0, documentId: 'new6'}});
    b.connect(0, 'https://top.example');
    b.connect(1, 'https://middle.example');
    const inner = b.connect(2, 'https://inner.example');
    // Frame 4 runs no content script (an origin the allow-list cannot admit); frame 6 has navigated
    // since its content script connected.
    const underUnknown = b.connect(5, 'https://inner.example');
    b.connect(6, 'https://inner.example', 'old6');
    const underStale = b.connect(8, 'https://inner.example');
    b.setFrameTree(async () => [{frameId: 0, parentFrameId: -1, documentId: 'doc0'},
                                {frameId: 1, parentFrameId: 0, documentId: 'doc1'},
                                {frameId: 2, parentFrameId: 1, documentId: 'doc2'},
                                {frameId: 4, parentFrameId: 0, documentId: 'doc4'},
                                {frameId: 5, parentFrameId: 4, documentId: 'doc5'},
                                {frameId: 6, parentFrameId: 0, documentId: 'new6'},
                                {frameId: 8, parentFrameId: 6, documentId: 'doc8'}]);
    for (const [i, port] of [inner, underUnknown, underStale].entries()) port.onMessage.fire({id: i, method: 'GetLastErrorDesc', args: []});
    await settle();
    await settle();
    const sent = calls(b.natives[0]);
    assert.deepEqual(sent.map((m) => m.ancestorOrigins), [
        ['https://middle.example', 'https://top.example'],
        ['null', 'https://top.example'],
        ['null', 'https://top.example'],
    ]);
    assert.ok(sent.every((m) => m.frameOrigin === 'https://inner.example'));
});

test('only an origin the browser reports is passed on', async () => {
    const b = browser();
    const page = b.connect(0, undefined, 'doc0', {url: 'http://127.0.0.1:8000/page.html'});
    page.onMessage.fire({id: 1, method: 'GetLastErrorDesc', args: []});
    await settle();
    assert.equal(calls(b.natives[0])[0].frameOrigin, 'null');
});

test('a long result arrives in parts and reaches the page whole, in parts it can take', async () => {
    const b = browser();
    const page = b.connect(0, 'http://127.0.0.1:8000');
    page.onMessage.fire({id: 9, method: 'SignMsgPKCS7', args: ['x', 'SHA-1', true]});
    await settle();
    const native = b.natives[0];
    const hostId = calls(native)[0].id;
    const big = 'A'.repeat((16 << 20) + 5);
    native.onMessage.fire({id: hostId, part: big.slice(0, 1 << 20)});
    native.onMessage.fire({id: hostId, part: big.slice(1 << 20, 2 << 20)});
    native.onMessage.fire({id: hostId, result: big.slice(2 << 20)});
    const messages = plain(page.sent.filter((m) => m.id === 9));
    assert.deepEqual(messages.map((m) => Object.keys(m).sort()), [['id', 'part'], ['id', 'result']]);
    assert.equal(messages[0].part + messages[1].result, big);
});

test('content scripts are registered for the patterns the host gives, once per start', async () => {
    const b = browser();
    b.api.runtime.onInstalled.fire();
    b.api.runtime.onStartup.fire();
    for (let i = 0; i < 2; i++) {
        await settle();
        const native = b.natives[i];
        assert.deepEqual(plain(native.sent), [{id: 1, op: 'origins'}]);
        native.onMessage.fire({id: 1, result: ['https://bank.example/*', 'http://[::1]/*']});
        assert.ok(native.disconnected, 'the patterns\' connection stays open');
        await settle();
        await settle();
    }
    const scripts = plain(b.api.scripting.registered);
    assert.deepEqual(scripts.map((s) => [s.js[0], s.world ?? 'ISOLATED', s.matches.join(' ')]), [
        ['content.js', 'ISOLATED', 'https://bank.example/* http://[::1]/*'],
        ['page.js', 'MAIN', 'https://bank.example/* http://[::1]/*'],
    ]);
});
