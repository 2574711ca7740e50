// Shared by the end-to-end pages: each check logs one "PASS name" or "FAIL name: why" line to the
// console; the run ends with "NPQ-DONE", also when a check throws.

function log(text) {
    console.log(text);
}

function show(value) {
    return value === undefined ? 'undefined' : JSON.stringify(value);
}

function check(name, ok, detail) {
    log((ok ? 'PASS ' : 'FAIL ') + name + (ok ? '' : ': ' + detail));
}

function expectEqual(name, actual, expected) {
    check(name, actual === expected, 'got ' + show(actual) + ', want ' + show(expected));
}

function endsWith(text, suffix) {
    return typeof text === 'string' && text.length >= suffix.length &&
        text.substring(text.length - suffix.length) === suffix;
}

function expectEndsWith(name, actual, suffix) {
    check(name, endsWith(actual, suffix), show(actual) + ' does not end with ' + show(suffix));
}

// Calls fn; returns {threw: false, value} or {threw: true, error}.
function attempt(fn) {
    try {
        return {threw: false, value: fn()};
    } catch (e) {
        return {threw: true, error: e};
    }
}

// A method the module refuses makes the engine throw "Error calling method on NPObject.".
function expectRefused(name, fn) {
    var r = attempt(fn);
    check(name, r.threw && r.error instanceof Error && !(r.error instanceof TypeError),
          r.threw ? 'threw ' + r.error : 'returned ' + show(r.value));
}

// The status code that closes a GetLastErrorDesc text: "...\n(0x%08x)".
function statusOf(description) {
    var m = /\n\(0x([0-9a-f]{8})\)$/.exec(description);
    return m ? '0x' + m[1] : null;
}

function plugin(id) {
    return document.getElementById(id);
}

function query(name) {
    var m = new RegExp('[?&]' + name + '=([^&]*)').exec(window.location.search);
    return m ? decodeURIComponent(m[1]) : null;
}

// Runs the page's checks once the document and its objects are ready.
function runChecks(body) {
    window.addEventListener('load', function () {
        try {
            body();
        } catch (e) {
            log('FAIL uncaught: ' + e);
        }
        log('NPQ-DONE');
    });
}

// Pages run with a setup step read what it wrote: SANDBOX/page-data.js defines pageData. Call
// while the document is being parsed (a script in the head).
function includeSandboxData() {
    var sandbox = query('sandbox');
    if (sandbox)
        document.write('<script src="file://' + sandbox + '/page-data.js"><\/script>');
}

// The status code of the last operation, as GetLastErrorDesc ends with it.
function lastStatus(npq) {
    return statusOf(npq.GetLastErrorDesc());
}

// Calls SelectCertificate, GetSignCertInfo and SignMsgPKCS7 of npq from a timer, which runs in the
// loop of whatever window a waiting call has open; the returned function gives their outcomes by
// name, or null while the timer has not run.
function callFromTimer(npq) {
    var outcomes = null;
    setTimeout(function () {
        outcomes = {};
        [['SelectCertificate', function () { return npq.SelectCertificate('', '', '', ''); }],
         ['GetSignCertInfo', function () { return npq.GetSignCertInfo('SubjectDN'); }],
         ['SignMsgPKCS7', function () { return npq.SignMsgPKCS7('text', 'SHA-1', true); }]].forEach(function (m) {
            var r = attempt(m[1]);
            outcomes[m[0]] = {threw: r.threw, value: r.value, status: lastStatus(npq)};
        });
    }, 0);
    return function () { return outcomes; };
}

// Each call of callFromTimer's was refused as busy (0x800700aa), the waiting call being open.
function expectRefusedAsBusy(outcomes, while_) {
    check('the timer ran while ' + while_ + ' was open', outcomes !== null, 'it did not');
    if (!outcomes) return;
    Object.keys(outcomes).forEach(function (name) {
        var t = outcomes[name];
        check(name + ' from the timer is refused as busy', t.threw && t.status === '0x800700aa',
              (t.threw ? 'threw' : 'returned ' + show(t.value)) + ', status ' + t.status);
    });
}
