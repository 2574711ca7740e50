// The extension and npq-host in a real browser: node checks.mjs chromium|firefox, with the set-up
// of run.sh in the environment (NPQ_BROWSER_SANDBOX, NPQ_HOST, NPQ_EXTENSION, NPQ_SOURCE_DIR,
// NPQ_ALLOWED, NPQ_REFUSED). Prints PASS/FAIL lines; the demo page's console goes to
// SANDBOX/stdout for the signatures' verification afterwards. NPQ_BROWSER_SCREENSHOT_DIR, when set,
// receives the demo page as it ended (demo-<browser>.png), for a look at what the page showed.
import {writeFileSync} from 'node:fs';
import {execFileSync} from 'node:child_process';
import {Checks, answerPicker, call, findPicker, launch, open, pageData, processesOf, sleep, waitForScripts, waitGone}
    from './lib.mjs';

const kind = process.argv[2];
const env = process.env;
const sandbox = env.NPQ_BROWSER_SANDBOX, host = env.NPQ_HOST, source = env.NPQ_SOURCE_DIR;
const allowed = env.NPQ_ALLOWED, refused = env.NPQ_REFUSED;
// Allowed too, but another origin than allowed: the two may not frame each other.
const otherAllowed = allowed.replace('//127.0.0.1:', '//localhost:');
const data = pageData(sandbox);
const sm2 = data.sm2Provider;
const checks = new Checks();
const hex = (code) => '0x' + (code >>> 0).toString(16).padStart(8, '0');

const E_ACCESSDENIED = 0x80070005, CANCELLED = 0xa0071002, NOT_READY = 0xa0072001, BROKEN_PIPE = 0x8007006d;
const E_INVALIDARG = 0x80070057;

// SelectCertificate over the two SM2 candidates: the picker opens and gets keys.
async function selectWithPicker(page, keys) {
    const pending = call(page, 'SelectCertificate', '', '', '', sm2);
    const window = await findPicker(source);
    if (!window) return {picker: false, answer: await Promise.race([pending, sleep(1000)])};
    const closed = await answerPicker(window, keys);
    return {picker: true, closed, answer: await pending};
}

// The demo page: one RSA candidate, then the picker over two SM2 ones (the second chosen), nine
// attributes and three signatures each; its console is verified with OpenSSL after the run.
async function demo(browser) {
    const page = await browser.newPage();
    const lines = [];
    const done = new Promise((resolve) => page.on('console', (m) => {
        lines.push(m.text());
        if (m.text() === 'NPQ-DONE') resolve();
    }));
    await page.goto(`${allowed}/demo/index.html?sm2=${encodeURIComponent(sm2)}`);
    const window = await findPicker(source);
    checks.check('demo: the picker opens for two SM2 certificates', !!window);
    if (window) checks.check('demo: Down, Enter choose in the picker', await answerPicker(window, ['Down', 'Return']));
    await Promise.race([done, sleep(30000)]);
    writeFileSync(`${sandbox}/stdout`, lines.join('\n') + '\n');
    if (env.NPQ_BROWSER_SCREENSHOT_DIR)
        await page.screenshot({path: `${env.NPQ_BROWSER_SCREENSHOT_DIR}/demo-${kind}.png`, fullPage: true});
    checks.check('demo: through the extension', lines.includes('Calls go through the extension'), lines);
    checks.check('demo: six signatures', lines.filter((l) => l.startsWith('SIG ')).length === 6, lines);
    checks.check('demo: no call failed', !lines.some((l) => /: failed: /.test(l)), lines);
    const sm2Subject = lines.filter((l) => l.startsWith('SubjectDN: '))[1];
    checks.check('demo: the second SM2 certificate chosen', sm2Subject === `SubjectDN: ${data.sm2b.subjectDN}`,
                 sm2Subject);
    await page.close();
}

// The nine attributes of the one RSA candidate, exactly as OpenSSL reads the certificate.
async function attributes(browser) {
    const page = await open(browser, `${allowed}/blank.html`);
    const before = await call(page, 'GetSignCertInfo', 'SubjectDN');
    checks.check('nothing selected on a new page', before.code === NOT_READY, before);
    const selected = await call(page, 'SelectCertificate', '', '', '', '');
    checks.check('one candidate selected without the picker', selected.value === true, selected);
    const expected = {SubjectDN: data.rsa.subjectDN, SubjectCN: data.rsa.subjectCN, IssuerDN: data.rsa.issuerDN,
                      SerialNumber: data.rsa.serial, CertType: 'RSA', CertTimeFrom: data.rsa.from,
                      CertTimeOut: data.rsa.to, SubjectKeyID: data.rsa.keyID, CertContent: data.rsa.der};
    for (const [name, value] of Object.entries(expected)) {
        const got = await call(page, 'GetSignCertInfo', name);
        checks.check(`attribute ${name}`, got.value === value, {got, value});
    }
    // Texts the plug-in refuses must not be changed on the way to the host and signed.
    for (const [name, text, code] of [['an unpaired surrogate', 'a\ud800b', 0x80070459],
                                      ['an embedded zero', 'a\u0000b', 0x80070057]]) {
        const signed = await call(page, 'SignMsgPKCS7', text, 'SHA-256', false);
        checks.check(`a text with ${name} is refused`, signed.code === code, signed);
    }
    const wrong = await call(page, 'GetSignCertInfo', 'NoSuchAttribute');
    const desc = await call(page, 'GetLastErrorDesc');
    checks.check('a failed call rejects with an Error carrying code and GetLastErrorDesc text',
                 wrong.isError && wrong.code === 0x80070057 && wrong.message === desc.value, {wrong, desc});
    await page.close();
}

async function cancel(browser) {
    const page = await open(browser, `${allowed}/blank.html`);
    const {picker, closed, answer} = await selectWithPicker(page, ['Escape']);
    checks.check('cancel: Escape closes the picker', picker && closed);
    checks.check('cancel: the call rejects with 0xa0071002', answer?.code === CANCELLED, answer);
    const desc = await call(page, 'GetLastErrorDesc');
    checks.check('cancel: GetLastErrorDesc agrees', desc.value?.endsWith(`(${hex(CANCELLED)})`), desc);
    await page.close();
}

// A page of an origin the allow-list cannot admit sees nothing of the extension and starts no
// host, also when it writes the extension's own channel messages with an allowed origin and
// another page's id in them.
async function refusedOrigin(browser) {
    const hostsBefore = processesOf(host);
    const page = await browser.newPage();
    await page.goto(`${refused}/blank.html`, {waitUntil: 'load'});
    await sleep(1000);
    checks.check('refused origin: no window.npQuarvex', await page.evaluate(() => !('npQuarvex' in window)));
    const forged = await page.evaluate((allowed) => new Promise((resolve) => {
        window.addEventListener('message', (e) => {
            if (e.data?.channel === 'npquarvex-answer' && e.data.id === 4242) resolve(e.data.error ?? e.data);
        });
        window.postMessage({channel: 'npquarvex-call', id: 4242, method: 'SelectCertificate', args: ['', '', '', ''],
                            origin: allowed, frameOrigin: allowed, ancestorOrigins: [], page: '1:0:1',
                            sender: {origin: allowed, url: allowed + '/blank.html'}}, '*');
        setTimeout(() => resolve('no answer'), 3000);
    }), allowed);
    checks.check('refused origin: a forged channel message gets no answer', forged === 'no answer', forged);
    const hostsAfter = processesOf(host);
    checks.check('refused origin: no host started for it',
                 hostsAfter.every((pid) => hostsBefore.includes(pid)), {hostsBefore, hostsAfter});
    // A page cannot reach the extension's messaging itself.
    const direct = await page.evaluate(() => typeof globalThis.chrome?.runtime?.connect === 'function' ||
                                             typeof globalThis.browser?.runtime?.connect === 'function');
    checks.check('refused origin: no extension messaging in page script', !direct);
    await page.close();
}

// A frame's call is checked against the frame's origin and every framing page's, up to the top,
// as the browser reports them: all of the frame's own allowed origin, as in the plug-in.
async function frames(browser) {
    const inner = `${allowed}/blank.html`;
    const framed = (outer, url) => `${outer}/frame.html?inner=${encodeURIComponent(url)}`;
    for (const [name, top, want] of [
        ['allowed page framed by a refused one', framed(refused, inner), E_ACCESSDENIED],
        ['allowed page framed by an allowed one', framed(allowed, inner), 0],
        ['allowed page in a refused frame of an allowed page', framed(allowed, framed(refused, inner)), E_ACCESSDENIED],
        ['allowed page framed by another allowed origin', framed(otherAllowed, inner), E_ACCESSDENIED]]) {
        const page = await browser.newPage();
        await page.goto(top, {waitUntil: 'load'});
        let frame = null;
        for (let waited = 0; !frame && waited < 10000; waited += 100) {
            frame = page.frames().find((f) => f.url() === inner);
            if (!frame) await sleep(100);
        }
        await frame.waitForFunction(() => typeof window.npQuarvex === 'object', {timeout: 10000});
        const answer = await call(frame, 'SelectCertificate', '', '', '', '');
        checks.check(`frames: ${name}`, want ? answer.code === want : answer.value === true, answer);
        await page.close();
    }
    // A refused frame posts the channel's call to its allowed parent: the parent's content script
    // takes calls from its own window only, so nothing is selected in the parent's name.
    const refusedInner = `${refused}/blank.html`;
    const page = await open(browser, framed(allowed, refusedInner));
    const frame = page.frames().find((f) => f.url() === refusedInner);
    await frame.evaluate(() => window.parent.postMessage(
        {channel: 'npquarvex-call', id: 77, method: 'SelectCertificate', args: ['', '', '', '']}, '*'));
    await sleep(3000);
    const selected = await call(page, 'GetSignCertInfo', 'SubjectDN');
    checks.check('frames: a frame cannot call in its parent\'s name', selected.code === NOT_READY, selected);
    await page.close();
}

// Texts far beyond a browser's 1 MiB per answer: a 16 MiB attached signature comes back whole and
// OpenSSL verifies it with the text inside; a call above 64 MiB is refused before it leaves the
// page's process, and the host that serves every page goes on.
async function large(browser) {
    const page = await open(browser, `${allowed}/blank.html`);
    const selected = await call(page, 'SelectCertificate', '', '', '', '');
    checks.check('large: one candidate selected', selected.value === true, selected);
    const hosts = processesOf(host);
    const piece = '签名 and text ';
    const count = (16 << 20) / Buffer.byteLength(piece);
    const signed = await page.evaluate(async (piece, count) => {
        const started = performance.now();
        try {
            const signature = await window.npQuarvex.SignMsgPKCS7(piece.repeat(count), 'SHA-256', true);
            return {signature, ms: performance.now() - started};
        } catch (e) {
            return {code: e.code, message: e.message};
        }
    }, piece, count);
    if (checks.check('large: a 16 MiB attached signature', typeof signed.signature === 'string',
                     {code: signed.code, message: signed.message})) {
        console.log(`MEASURE ${kind}: 16 MiB attached through the extension in ${Math.round(signed.ms)} ms`);
        const der = `${sandbox}/large.p7`;
        writeFileSync(der, Buffer.from(signed.signature, 'base64'));
        let content = null;
        try {
            content = execFileSync('openssl', ['cms', '-verify', '-binary', '-noverify', '-inform', 'DER', '-in', der],
                                   {maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore']});
        } catch {
            // Reported below.
        }
        checks.check('large: OpenSSL verifies it, with the text inside',
                     content !== null && content.equals(Buffer.from(piece.repeat(count))));
    }
    const oversized = await page.evaluate(() => window.npQuarvex.SignMsgPKCS7('x'.repeat(70e6), 'SHA-256', false)
        .then(() => ({value: true}), (e) => ({code: e.code, message: e.message})));
    checks.check('large: a call above 64 MiB is refused with 0x80070057', oversized.code === E_INVALIDARG, oversized);
    const after = await call(page, 'GetSignCertInfo', 'CertType');
    const now = processesOf(host);
    checks.check('large: the same host serves the page afterwards',
                 after.value === 'RSA' && now.length === hosts.length && now.every((pid) => hosts.includes(pid)),
                 {after, hosts, now});
    await page.close();
}

// Two tabs each keep their own selection.
async function twoTabs(browser) {
    const first = await open(browser, `${allowed}/blank.html`);
    const second = await open(browser, `${allowed}/blank.html`);
    const rsa = await call(first, 'SelectCertificate', '', '', '', '');
    const {answer} = await selectWithPicker(second, ['Down', 'Return']);
    checks.check('two tabs: both select', rsa.value === true && answer?.value === true, {rsa, answer});
    const a = await call(first, 'GetSignCertInfo', 'SubjectDN');
    const b = await call(second, 'GetSignCertInfo', 'SubjectDN');
    checks.check('two tabs: separate selections', a.value === data.rsa.subjectDN && b.value === data.sm2b.subjectDN,
                 {a, b});
    await first.close();
    await second.close();
}

// Closing a tab while its picker is open closes the picker; other tabs go on.
async function closedTab(browser) {
    const page = await open(browser, `${allowed}/blank.html`);
    const other = await open(browser, `${allowed}/blank.html`);
    call(page, 'SelectCertificate', '', '', '', sm2).catch(() => {});
    const window = await findPicker(source);
    checks.check('closed tab: the picker opened', !!window);
    await page.close();
    if (window) checks.check('closed tab: its picker closes', await waitGone(window, 10000));
    const answer = await call(other, 'SelectCertificate', '', '', '', '');
    checks.check('closed tab: another tab still selects', answer.value === true, answer);
    await other.close();
}

// The host killed while a call waits: the page gets an error, the next call starts a new host.
async function hostKilled(browser) {
    const page = await open(browser, `${allowed}/blank.html`);
    const pending = call(page, 'SelectCertificate', '', '', '', sm2);
    const window = await findPicker(source);
    const hosts = processesOf(host);
    checks.check('host killed: one host runs', hosts.length === 1, hosts);
    for (const pid of hosts) process.kill(pid, 'SIGKILL');
    const answer = await Promise.race([pending, sleep(10000).then(() => 'no answer')]);
    checks.check('host killed: the waiting call rejects with 0x8007006d', answer?.isError === true &&
                 answer.code === BROKEN_PIPE && answer.message.length > 0, answer);
    if (window) checks.check('host killed: its picker is gone', await waitGone(window, 5000));
    const again = await call(page, 'SelectCertificate', '', '', '', '');
    const now = processesOf(host);
    checks.check('host killed: the next call works with a new host',
                 again.value === true && now.length === 1 && !hosts.includes(now[0]), {again, now});
    await page.close();
}

// Not a check: the figures of bench.html through the extension, for scripts/extension-bench.sh.
async function bench(browser) {
    const page = await browser.newPage();
    const done = new Promise((resolve) => page.on('console', (m) => {
        if (m.text().startsWith('BENCH ')) console.log(m.text());
        if (m.text() === 'NPQ-DONE') resolve();
    }));
    await page.goto(`${allowed}/bench.html`);
    await Promise.race([done, sleep(120000)]);
    await page.close();
}

const checkGroups = {demo, attributes, cancel, refusedOrigin, frames, large, twoTabs, closedTab, hostKilled};
const groups = {...checkGroups, bench};
const only = env.NPQ_BROWSER_ONLY ? env.NPQ_BROWSER_ONLY.split(',') : Object.keys(checkGroups);
const browser = await launch(kind, {extension: env.NPQ_EXTENSION, userDataDir: `${sandbox}/profile`, env});
try {
    checks.check('the extension registers its scripts for the allowed pages',
                 await waitForScripts(browser, `${allowed}/blank.html`));
    for (const name of only) {
        try {
            await groups[name](browser);
        } catch (e) {
            checks.check(`${name}: ran to the end`, false, String(e?.stack ?? e));
        }
    }
} finally {
    await browser.close().catch(() => {});
}
process.exit(checks.failed ? 1 : 0);
