// The extension's background: one native messaging port to npq-host for all pages. Each
// document's content script connects a port of its own; the page's tab, frame, document and origin
// come from that port's sender information, which the browser fills in. When the document goes
// away its port disconnects and the host drops that page's agent.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = 'org.npquarvex.agent';
const PAGE_PORT = 'npquarvex-page:';
// ERROR_BROKEN_PIPE: the host went away before it answered.
const HOST_GONE = 0x8007006d;
// E_INVALIDARG: a call the browser would not pass to the host.
const INVALID_ARG = 0x80070057;
// A result longer than this goes to the content script in parts: messages between the
// extension's own scripts are limited too (64 MiB in Chromium).
const PART_CHARS = 16 << 20;
// Frames nest no deeper than this in any page a bank serves.
const MAX_FRAME_DEPTH = 64;

let host = null;           // the native port, opened on the first call after a start or a host exit
let nextHostId = 1;
const hostCalls = new Map();    // host request id -> {port, id, parts}
const pages = new Map();        // page id -> {tabId, frameId, documentId}
// The documents the content scripts run in, by tab and frame: their origins as the browser
// reported them when they connected. A frame's call names its framing pages' origins from here.
const documents = new Map();    // `${tabId}:${frameId}` -> {port, documentId, origin}

function openHost() {
    const port = api.runtime.connectNative(HOST_NAME);
    port.onMessage.addListener((answer) => {
        const call = hostCalls.get(answer?.id);
        if (!call) return;
        if (typeof answer.part === 'string') {
            call.parts.push(answer.part);
            return;
        }
        hostCalls.delete(answer.id);
        if (answer.error) return reply(call, {error: answer.error});
        const result = call.parts.length ? call.parts.join('') + answer.result : answer.result;
        reply(call, {result});
    });
    port.onDisconnect.addListener(() => {
        if (host === port) host = null;
        const reason = api.runtime.lastError?.message ?? port.error?.message ?? 'npq-host exited.';
        const calls = [...hostCalls.values()];
        hostCalls.clear();
        for (const call of calls) reply(call, {error: {code: HOST_GONE, message: reason}});
    });
    return port;
}

function reply(call, body) {
    try {
        const {result} = body;
        if (typeof result === 'string' && result.length > PART_CHARS) {
            let begin = 0;
            for (; result.length - begin > PART_CHARS; begin += PART_CHARS)
                call.port.postMessage({id: call.id, part: result.slice(begin, begin + PART_CHARS)});
            call.port.postMessage({id: call.id, result: result.slice(begin)});
        } else {
            call.port.postMessage({id: call.id, ...body});
        }
    } catch {
        // The page went away while the host worked on its call.
    }
}

function drop(pageId) {
    if (!pages.delete(pageId)) return;
    // A host that is not running holds no agents; starting one only to drop nothing is pointless.
    if (host) host.postMessage({id: nextHostId++, op: 'drop', page: pageId});
}

api.runtime.onConnect.addListener((port) => {
    const sender = port.sender;
    if (!port.name.startsWith(PAGE_PORT) || !sender?.tab || sender.id !== api.runtime.id ||
        !Number.isInteger(sender.frameId)) {
        port.disconnect();
        return;
    }
    const tabId = sender.tab.id, frameId = sender.frameId;
    const documentId = sender.documentId ?? port.name.slice(PAGE_PORT.length);
    const pageId = `${tabId}:${frameId}:${documentId}`;
    // Only the origin the browser vouches for: without one the host refuses every call.
    const frameOrigin = typeof sender.origin === 'string' ? sender.origin : 'null';
    const documentKey = `${tabId}:${frameId}`;
    pages.set(pageId, {tabId, frameId, documentId: sender.documentId});
    documents.set(documentKey, {port, documentId: sender.documentId, origin: frameOrigin});

    // Calls leave in the order the page made them, though reading the frame tree may wait; one
    // that fails is answered and the next goes on.
    let queue = Promise.resolve();
    port.onMessage.addListener((message) => {
        queue = queue.then(() => forward(message)).catch((e) =>
            reply({port, id: message?.id}, {error: {code: HOST_GONE, message: String(e?.message ?? e)}}));
    });
    // The content script forwards only id, method and args; whatever else a message holds is not
    // read, so a page cannot name another origin or page.
    const forward = async (message) => {
        const ancestorOrigins = frameId === 0 ? [] : await framingOrigins(tabId, frameId);
        // The document may have gone while the browser answered: a call sent now would make an
        // agent nothing drops, or open a picker for a page that is no more.
        if (!pages.has(pageId)) return;
        const hostId = nextHostId++;
        const call = {port, id: message?.id, parts: []};
        hostCalls.set(hostId, call);
        try {
            if (!host) host = openHost();
            host.postMessage({id: hostId, op: 'call', page: pageId, frameOrigin, ancestorOrigins,
                              method: message?.method, args: message?.args});
        } catch (e) {
            // The browser refused the message itself (beyond its own size limit, say); the host
            // never saw it, and the page's later calls go on.
            hostCalls.delete(hostId);
            reply(call, {error: {code: INVALID_ARG, message: `The call could not be passed to npq-host: ${
                String(e?.message ?? e)}`}});
        }
    };
    port.onDisconnect.addListener(() => {
        if (documents.get(documentKey)?.port === port) documents.delete(documentKey);
        drop(pageId);
    });
});

// The origins of the pages that frame a frame, parent first, read from the browser's frame tree
// at the time of the call. A framing page where no content script runs (an origin the allow-list
// cannot admit, about:blank, a sandboxed document) or whose document has changed is "null".
async function framingOrigins(tabId, frameId) {
    let frames;
    try {
        frames = await api.webNavigation.getAllFrames({tabId});
    } catch {
        return ['null'];
    }
    const byId = new Map((frames ?? []).map((frame) => [frame.frameId, frame]));
    let frame = byId.get(frameId);
    if (!frame) return ['null'];
    const origins = [];
    while (frame.parentFrameId >= 0) {
        const parent = byId.get(frame.parentFrameId);
        if (!parent || origins.length === MAX_FRAME_DEPTH) return [...origins, 'null'];
        const known = documents.get(`${tabId}:${parent.frameId}`);
        const same = known && (!parent.documentId || !known.documentId || parent.documentId === known.documentId);
        origins.push(same ? known.origin : 'null');
        frame = parent;
    }
    return origins;
}

// Backstops for a port that outlives its document: a closed tab, a frame that navigated.
api.tabs.onRemoved.addListener((tabId) => {
    for (const [pageId, page] of pages) if (page.tabId === tabId) drop(pageId);
    for (const key of [...documents.keys()]) if (key.startsWith(`${tabId}:`)) documents.delete(key);
});
api.webNavigation.onCommitted.addListener((details) => {
    if (!details.documentId) return;
    for (const [pageId, page] of pages) {
        if (page.tabId === details.tabId && page.frameId === details.frameId && page.documentId &&
            page.documentId !== details.documentId)
            drop(pageId);
    }
});

// The content scripts run only in pages of the hosts the allow-list names, so that no other site
// sees window.npQuarvex or can start the host. The host gives the patterns once per browser
// start, over a connection of its own that ends at once.
function originPatterns() {
    return new Promise((resolve) => {
        let port;
        try {
            port = api.runtime.connectNative(HOST_NAME);
        } catch {
            resolve([]);
            return;
        }
        port.onMessage.addListener((answer) => {
            resolve(Array.isArray(answer?.result) ? answer.result.filter((p) => typeof p === 'string') : []);
            port.disconnect();
        });
        port.onDisconnect.addListener(() => resolve([]));
        port.postMessage({id: 1, op: 'origins'});
    });
}

const scriptsFor = (matches, suffix) => [
    {id: `npquarvex-content${suffix}`, matches, js: ['content.js'], allFrames: true, runAt: 'document_start',
     persistAcrossSessions: false},
    {id: `npquarvex-page${suffix}`, matches, js: ['page.js'], allFrames: true, runAt: 'document_start',
     world: 'MAIN', persistAcrossSessions: false},
];

async function registerScripts() {
    const patterns = await originPatterns();
    const registered = await api.scripting.getRegisteredContentScripts();
    if (registered.length) await api.scripting.unregisterContentScripts({ids: registered.map((s) => s.id)});
    if (!patterns.length) return;
    try {
        await api.scripting.registerContentScripts(scriptsFor(patterns, ''));
    } catch {
        // A pattern this browser does not take must not cost the others their scripts.
        for (const [i, pattern] of patterns.entries())
            await api.scripting.registerContentScripts(scriptsFor([pattern], `-${i}`)).catch(() => {});
    }
}

// One registration at a time: a start that is also an install must not register the same ids twice.
let registering = Promise.resolve();
const refreshScripts = () => {
    registering = registering.then(registerScripts).catch(() => {});
};
api.runtime.onInstalled.addListener(refreshScripts);
api.runtime.onStartup.addListener(refreshScripts);
