// The extension's content script in the frames of the pages the allow-list names: relays the
// calls of window.npQuarvex (page.js) to the background over one port per document and the answers
// back. Only the call's id, method and arguments go on; the background learns the page's tab,
// frame, document and origin from the browser, never from this script or the page.
(() => {
    'use strict';
    const api = globalThis.browser ?? globalThis.chrome;
    const methods = new Set(['SelectCertificate', 'GetSignCertInfo', 'SignMsgPKCS7', 'GetLastErrorDesc']);
    // Names this document where the browser gives the background no document id.
    const documentToken = crypto.randomUUID();
    const calls = new Set();
    const parts = new Map();   // call id -> the parts of a long result received so far
    // ERROR_BROKEN_PIPE, as for a host that went away; E_INVALIDARG for a call refused here.
    const BROKEN_PIPE = 0x8007006d, INVALID_ARG = 0x80070057;
    // What the host reads of one request, less room for what the background adds to it.
    const MAX_ARGUMENT_BYTES = (64 << 20) - (64 << 10);
    const MAX_ARGUMENTS = 4;
    let port = null;
    let quickDisconnects = 0;

    const answer = (message) => {
        if (typeof message.part === 'string') {
            if (!calls.has(message.id)) return;
            if (!parts.has(message.id)) parts.set(message.id, []);
            parts.get(message.id).push(message.part);
            return;
        }
        calls.delete(message.id);
        let result = message.result;
        const received = parts.get(message.id);
        parts.delete(message.id);
        if (received && typeof result === 'string') result = received.join('') + result;
        window.postMessage({channel: 'npquarvex-answer', id: message.id, result, error: message.error}, '*');
    };
    const refuse = (id, code, message) => answer({id, error: {code, message}});

    // Connected as the document starts, so that the background knows this document's origin before
    // a frame inside it calls; connected again when the background restarts (it sleeps when idle).
    const connect = () => {
        const connected = Date.now();
        port = api.runtime.connect({name: 'npquarvex-page:' + documentToken});
        port.onMessage.addListener(answer);
        port.onDisconnect.addListener(() => {
            port = null;
            // No answer comes for these calls.
            for (const id of [...calls])
                refuse(id, BROKEN_PIPE, 'The extension stopped before it answered.');
            quickDisconnects = Date.now() - connected < 1000 ? quickDisconnects + 1 : 0;
            // Not after the extension was removed or updated, nor when the background keeps refusing.
            if (api.runtime?.id && quickDisconnects < 3) {
                try {
                    connect();
                } catch {
                    port = null;
                }
            }
        });
    };
    try {
        connect();
    } catch {
        port = null;
    }

    const isArgument = (v) => v === null || ['string', 'number', 'boolean'].includes(typeof v);
    // Whether the arguments as UTF-8 JSON are larger than the host reads. A bound from their lengths
    // (no character takes more than six bytes there) settles almost every call without building the
    // JSON, which costs a second or more for a text of megabytes.
    const tooLarge = (args) => {
        let bound = 2;
        for (const a of args) bound += typeof a === 'string' ? 6 * a.length + 3 : 32;
        return bound > MAX_ARGUMENT_BYTES && new Blob([JSON.stringify(args)]).size > MAX_ARGUMENT_BYTES;
    };

    window.addEventListener('message', (event) => {
        const data = event.data;
        if (event.source !== window || !data || data.channel !== 'npquarvex-call') return;
        if (!Number.isSafeInteger(data.id) || !methods.has(data.method) || !Array.isArray(data.args) ||
            calls.has(data.id))
            return;
        calls.add(data.id);
        if (data.args.length > MAX_ARGUMENTS || !data.args.every(isArgument))
            return refuse(data.id, INVALID_ARG, 'wrong number or types of "args" for the method');
        if (tooLarge(data.args))
            return refuse(data.id, INVALID_ARG, 'The call is larger than the 64 MiB a browser passes to npq-host.');
        try {
            if (!port) connect();
            port.postMessage({id: data.id, method: data.method, args: data.args});
        } catch (e) {
            // The extension was updated or removed while this document stayed open.
            refuse(data.id, BROKEN_PIPE, String(e?.message ?? e));
        }
    });
})();
