// Runs in the page's own script world: gives page script window.npQuarvex. Each call goes by
// window.postMessage to the extension's content script of this document, which alone can reach
// the extension; nothing a page adds to these messages is passed on.
(() => {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, 'npQuarvex')) return;

    // Kept before any page script runs, so a page cannot reroute the calls of this object.
    const post = window.postMessage.bind(window);
    const addListener = window.addEventListener.bind(window);
    const waiting = new Map();
    let nextId = 1;

    addListener('message', (event) => {
        const data = event.data;
        if (event.source !== window || !data || data.channel !== 'npquarvex-answer') return;
        const call = waiting.get(data.id);
        if (!call) return;
        waiting.delete(data.id);
        if (data.error) {
            const error = new Error(String(data.error.message));
            error.code = Number(data.error.code) >>> 0;
            call.reject(error);
        } else {
            call.resolve(data.result);
        }
    });

    // Values JSON carries as the plug-in's script values; anything else reaches the host as null,
    // which it refuses as a wrong argument.
    const argument = (value) =>
        typeof value === 'string' || typeof value === 'boolean' || (typeof value === 'number' && isFinite(value))
            ? value : null;

    const call = (method, args) => new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, {resolve, reject});
        post({channel: 'npquarvex-call', id, method, args: Array.from(args, argument)}, '*');
    });

    const api = Object.freeze({
        SelectCertificate(...args) { return call('SelectCertificate', args); },
        GetSignCertInfo(...args) { return call('GetSignCertInfo', args); },
        SignMsgPKCS7(...args) { return call('SignMsgPKCS7', args); },
        GetLastErrorDesc(...args) { return call('GetLastErrorDesc', args); },
    });
    Object.defineProperty(window, 'npQuarvex', {value: api, enumerable: true});
})();
