// What the browser checks share: launching Debian's chromium or firefox-esr with the unpacked
// extension, calling window.npQuarvex in a page, answering the picker with real key presses, and
// finding the npq-host processes the browser started.
import {execFile} from 'node:child_process';
import {readdirSync, readlinkSync, readFileSync} from 'node:fs';
import {promisify} from 'node:util';
import puppeteer from 'puppeteer-core';

const run = promisify(execFile);
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// env: the sandbox's environment (platform root, HOME, display), which npq-host inherits.
export async function launch(kind, {extension, userDataDir, env}) {
    if (kind === 'chromium') {
        return puppeteer.launch({
            executablePath: '/usr/bin/chromium', headless: false, pipe: true, userDataDir, env,
            enableExtensions: [extension], defaultViewport: null,
            args: ['--no-sandbox', '--no-first-run', '--no-default-browser-check', '--disable-gpu',
                   '--password-store=basic', '--window-size=1000,700'],
        });
    }
    const browser = await puppeteer.launch({
        browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: false, env,
        defaultViewport: null, protocol: 'webDriverBiDi',
        extraPrefsFirefox: {'xpinstall.signatures.required': false},
    });
    await browser.installExtension(extension);
    return browser;
}

// Calls window.npQuarvex.METHOD(...args) in the page; resolves to {value} or {code, message}.
export function call(page, method, ...args) {
    return page.evaluate((method, args) => window.npQuarvex[method](...args).then(
        (value) => ({value}), (e) => ({code: e.code, message: e.message, isError: e instanceof Error})),
    method, args);
}

// Waits until the extension has registered its content scripts for the allow-list (it asks the
// host once it is installed): a page of url then gets window.npQuarvex. False after a minute.
export async function waitForScripts(browser, url) {
    const page = await browser.newPage();
    try {
        for (let waited = 0; waited < 60000; waited += 500) {
            await page.goto(url, {waitUntil: 'load'});
            if (await page.evaluate(() => typeof window.npQuarvex === 'object')) return true;
            await sleep(500);
        }
        return false;
    } finally {
        await page.close();
    }
}

// A page whose window.npQuarvex is there (the content script runs at document start).
export async function open(browser, url) {
    const page = await browser.newPage();
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForFunction(() => typeof window.npQuarvex === 'object', {timeout: 10000});
    return page;
}

// The picker's window id once it shows, or null after the finder's minute.
export async function findPicker(sourceDir) {
    try {
        const {stdout} = await run('sh', [`${sourceDir}/scripts/find-picker.sh`]);
        return stdout.trim() || null;
    } catch {
        return null;
    }
}

export async function windowExists(window) {
    try {
        await run('xdotool', ['getwindowname', window]);
        return true;
    } catch {
        return false;
    }
}

export async function waitGone(window, ms) {
    for (let waited = 0; waited < ms; waited += 100) {
        if (!(await windowExists(window))) return true;
        await sleep(100);
    }
    return false;
}

// Keys to the picker, as a user presses them; pressed again while it stays open (a press that
// lands before the window has the focus is lost).
export async function answerPicker(window, keys) {
    for (let attempt = 0; attempt < 3; attempt++) {
        await run('xdotool', ['windowactivate', '--sync', window]).catch(() => {});
        await run('xdotool', ['windowfocus', '--sync', window]).catch(() => {});
        for (const key of keys) {
            await run('xdotool', ['key', key]).catch(() => {});
            await sleep(200);
        }
        if (await waitGone(window, 3000)) return true;
    }
    return false;
}

// The ids of the running processes of the executable at path.
export function processesOf(path) {
    const ids = [];
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            if (readlinkSync(`/proc/${entry}/exe`) === path) ids.push(Number(entry));
        } catch {
            // Gone meanwhile, or not ours to read.
        }
    }
    return ids;
}

// The sample certificates as the setup step describes them (page-data.js: "var pageData = ...").
export function pageData(sandbox) {
    return new Function(`${readFileSync(`${sandbox}/page-data.js`, 'utf8')}; return pageData;`)();
}

// PASS/FAIL lines as the other end-to-end checks print them.
export class Checks {
    failed = 0;
    check(name, ok, detail) {
        console.log(`${ok ? 'PASS' : 'FAIL'} ${name}`);
        if (!ok) {
            this.failed++;
            if (detail !== undefined) console.log(`    ${JSON.stringify(detail)}`);
        }
        return ok;
    }
}
