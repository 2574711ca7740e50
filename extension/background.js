// The extension's background: one native messaging port to npq-host for all pages. Each
// document's content script connects a port of its own; the page's tab, frame, document and origins
// come from that port's sender information, which the browser fills in. When the document goes
// away its port disconnects and the host drops that page's agent.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = 'org.npquarvex.agent';
const PAGE_PORT = 'npquarvex-page:';
// ERROR_BROKEN_PIPE: the host went away before it answered.
const HOST_GONE = 0x8007006d;

let host = null;           // the native port, opened on the first call after a start or a host exit
let nextHostId = 1;
const hostCalls = new Map();    // host request id -> {port, id}
const pages = new Map();        // page id -> {tabId, frameId, documentId}

const originOf = (url) => {
    try {
        return new URL(url).origin;
    } catch {
        return 'null';
    }
};

function openHost() {
    const port = api.runtime.connectNative(HOST_NAME);
    port.onMessage.addListener((answer) => {
        const call = hostCalls.get(answer?.id);
        if (!call) return;
        hostCalls.delete(answer.id);
        reply(call, answer.error ? {error: answer.error} : {result: answer.result});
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

function toHost(message) {
    if (!host) host = openHost();
    host.postMessage(message);
}

function reply(call, body) {
    try {
        call.port.postMessage({id: call.id, ...body});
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
    const frameOrigin = sender.origin ?? originOf(sender.url);
    pages.set(pageId, {tabId, frameId, documentId: sender.documentId});

    // Calls leave in the order the page made them, though reading the top origin may wait.
    let queue = Promise.resolve();
    port.onMessage.addListener((message) => {
        queue = queue.then(() => forward(port, message));
    });
    // The content script forwards only id, method and args; whatever else a message holds is not
    // read, so a page cannot name another origin or page.
    const forward = async (port, message) => {
        const topOrigin = frameId === 0 ? frameOrigin : await topOriginOf(tabId, sender.tab);
        const hostId = nextHostId++;
        hostCalls.set(hostId, {port, id: message?.id});
        toHost({id: hostId, op: 'call', page: pageId, frameOrigin, topOrigin, method: message?.method,
                args: message?.args});
    };
    port.onDisconnect.addListener(() => drop(pageId));
});

// The origin of the tab's top-level page, read from the browser at the time of the call.
async function topOriginOf(tabId, senderTab) {
    try {
        const frame = await api.webNavigation.getFrame({tabId, frameId: 0});
        if (frame?.url) return originOf(frame.url);
    } catch {
        // Fall back to the tab's address below.
    }
    return originOf(senderTab.url ?? '');
}

// Backstops for a port that outlives its document: a closed tab, a frame that navigated.
api.tabs.onRemoved.addListener((tabId) => {
    for (const [pageId, page] of pages) if (page.tabId === tabId) drop(pageId);
});
api.webNavigation.onCommitted.addListener((details) => {
    if (!details.documentId) return;
    for (const [pageId, page] of pages) {
        if (page.tabId === details.tabId && page.frameId === details.frameId && page.documentId &&
            page.documentId !== details.documentId)
            drop(pageId);
    }
});
