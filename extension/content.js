// The extension's content script in every frame: relays the calls of window.npQuarvex (page.js)
// to the background over one port per document and the answers back. Only the call's id, method
// and arguments go on; the background learns the page's tab, frame, document and origin from the
// browser, never from this script or the page.
(() => {
    'use strict';
    const api = globalThis.browser ?? globalThis.chrome;
    const methods = new Set(['SelectCertificate', 'GetSignCertInfo', 'SignMsgPKCS7', 'GetLastErrorDesc']);
    // Names this document where the browser gives the background no document id.
    const documentToken = crypto.randomUUID();
    const calls = new Set();
    // ERROR_BROKEN_PIPE, as for a host that went away.
    const BROKEN_PIPE = 0x8007006d;
    let port = null;

    const answer = (message) => {
        calls.delete(message.id);
        window.postMessage({channel: 'npquarvex-answer', id: message.id, result: message.result,
                            error: message.error}, '*');
    };

    const connect = () => {
        port = api.runtime.connect({name: 'npquarvex-page:' + documentToken});
        port.onMessage.addListener(answer);
        port.onDisconnect.addListener(() => {
            port = null;
            // The extension was reloaded or stopped: no answer comes for these calls.
            for (const id of [...calls])
                answer({id, error: {code: BROKEN_PIPE, message: 'The extension stopped before it answered.'}});
        });
    };

    const isArgument = (v) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

    window.addEventListener('message', (event) => {
        const data = event.data;
        if (event.source !== window || !data || data.channel !== 'npquarvex-call') return;
        if (!Number.isSafeInteger(data.id) || !methods.has(data.method) || !Array.isArray(data.args) ||
            !data.args.every(isArgument))
            return;
        calls.add(data.id);
        try {
            if (!port) connect();
            port.postMessage({id: data.id, method: data.method, args: data.args});
        } catch (e) {
            // The extension was updated or removed while this document stayed open.
            answer({id: data.id, error: {code: BROKEN_PIPE, message: String(e?.message ?? e)}});
        }
    });
})();
