#!/usr/bin/env python3
"""The real npq-host process driven through its pipes, as a browser drives it.

usage: host_process.py HOST SOURCE_DIR NPQ_CERT [--picker SET_ACTIVE_WINDOW]

Makes a sandbox platform root with the sample certificates (tests/e2e/setup/sample_certs.sh),
then selects, describes and signs through the host's framing and JSON, verifies the signatures
with scripts/verify-signatures.sh, and checks pages, origins and broken input. With --picker it
runs the host on a private Xvfb display: the picker centres over the active window (named by the
SET_ACTIVE_WINDOW helper, as a window manager names it), and a page is dropped while its picker is
open.
"""
import base64
import json
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST, SOURCE_DIR, NPQ_CERT = sys.argv[1:4]
PICKER = "--picker" in sys.argv[4:]
SET_ACTIVE_WINDOW = sys.argv[5] if PICKER else None
SM2_PROVIDER = "npQuarvex Software SM2 Provider"
ALLOWED = "http://127.0.0.1:8000"
REFUSED = "http://127.0.0.2:8000"
OTHER_ALLOWED = "http://localhost:8000"
INVALID_ARG, ACCESS_DENIED, BUSY = 0x80070057, 0x80070005, 0x800700AA
CANCELED, NO_CERTIFICATE = 0xA0071002, 0xA0071001


class Sandbox:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="npq-host-test.")
        for sub in ("home", "platform", "runtime"):
            os.makedirs(os.path.join(self.path, sub))
        os.chmod(os.path.join(self.path, "runtime"), 0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "DISPLAY")}
        self.env.update(HOME=os.path.join(self.path, "home"), NPQ_PLATFORM_ROOT=os.path.join(self.path, "platform"),
                        XDG_RUNTIME_DIR=os.path.join(self.path, "runtime"), LANG="C.UTF-8",
                        NPQ_CERT=NPQ_CERT, NPQ_SOURCE_DIR=SOURCE_DIR)
        subprocess.run(["sh", os.path.join(SOURCE_DIR, "tests/e2e/setup/sample_certs.sh"), self.path],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.certs = os.path.join(self.path, "certs")

    def cert_der_base64(self, name):
        der = subprocess.run(["openssl", "x509", "-in", os.path.join(self.certs, name), "-outform", "DER"],
                             check=True, capture_output=True).stdout
        return base64.b64encode(der).decode()

    def serial(self, name):
        out = subprocess.run(["openssl", "x509", "-in", os.path.join(self.certs, name), "-noout", "-serial"],
                             check=True, capture_output=True, text=True).stdout
        return out.strip().split("=", 1)[1]

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Host:
    """One npq-host process; every byte it writes to standard output must be a whole frame."""

    def __init__(self, env):
        self.proc = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.frames = queue.Queue()
        self.parts = {}
        self.stray = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1

    def _read(self):
        out = self.proc.stdout
        while True:
            head = out.read(4)
            if len(head) < 4:
                if head:
                    self.stray.append(head)
                self.frames.put(None)
                return
            (length,) = struct.unpack("=I", head)
            body = out.read(length)
            if len(body) < length or length > 1 << 20:
                self.stray.append(head + body)
                self.frames.put(None)
                return
            frame = json.loads(body.decode("utf-8"))
            # A long result comes in parts, as the browser's background script joins them.
            if "part" in frame:
                self.parts.setdefault(frame["id"], []).append(frame["part"])
                continue
            if frame.get("id") in self.parts and "result" in frame:
                frame["result"] = "".join(self.parts.pop(frame["id"])) + frame["result"]
                frame["parts"] = True
            self.frames.put(frame)

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(self.frame(message))

    def answer(self, timeout=60):
        frame = self.frames.get(timeout=timeout)
        if frame is None:
            raise AssertionError("no answer: the output ended%s" %
                                 (" after bytes that are not a frame: %r" % self.stray[0][:80] if self.stray else ""))
        return frame

    @staticmethod
    def call_message(id, page, method, *args, frame=ALLOWED, ancestors=()):
        return {"id": id, "op": "call", "page": page, "frameOrigin": frame, "ancestorOrigins": list(ancestors),
                "method": method, "args": list(args)}

    @staticmethod
    def frame(message):
        body = json.dumps(message, ensure_ascii=True).encode()
        return struct.pack("=I", len(body)) + body

    def call(self, page, method, *args, frame=ALLOWED, ancestors=(), wait=True):
        self.next_id += 1
        self.send(self.call_message(self.next_id, page, method, *args, frame=frame, ancestors=ancestors))
        if not wait:
            return self.next_id
        answer = self.answer()
        assert answer["id"] == self.next_id, answer
        return answer

    def drop(self, page):
        self.next_id += 1
        self.send({"id": self.next_id, "op": "drop", "page": page})
        return self.next_id

    def dispose(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def close(self, timeout=30):
        self.proc.stdin.close()
        status = self.proc.wait(timeout=timeout)
        return status


def result(answer):
    if "error" in answer:
        raise AssertionError("call failed: %r" % answer)
    return answer["result"]


def code(answer):
    return answer["error"]["code"] if "error" in answer else 0


class HostTest(unittest.TestCase):
    sandbox = None

    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.remove()

    def start(self, env=None):
        host = Host(env or self.sandbox.env)
        self.addCleanup(host.dispose)
        return host

    def finish(self, host, status=0):
        self.assertEqual(host.close(), status, host.proc.stderr.read().decode(errors="replace"))
        self.assertEqual(host.stray, [], "bytes on standard output that are not frames")


@unittest.skipIf(PICKER, "certificate tests run without the picker's display")
class Certificates(HostTest):
    def test_select_describe_and_sign_verified_by_openssl(self):
        host = self.start()
        text = "中文 and English: 测试银行签名"
        rsa_page, sm2_page = "1:0:rsa", "2:0:sm2"
        self.assertIs(result(host.call(rsa_page, "SelectCertificate", "", "", "", "")), True)
        self.assertIs(result(host.call(sm2_page, "SelectCertificate", "", "", self.sandbox.serial("sm2-user1.crt"),
                                       SM2_PROVIDER)), True)
        # Two pages, two selections.
        self.assertEqual(result(host.call(rsa_page, "GetSignCertInfo", "CertType")), "RSA")
        self.assertEqual(result(host.call(sm2_page, "GetSignCertInfo", "certtype")), "SM2")
        for page, name in ((rsa_page, "rsa-user.crt"), (sm2_page, "sm2-user1.crt")):
            self.assertEqual(result(host.call(page, "GetSignCertInfo", "CertContent")),
                             self.sandbox.cert_der_base64(name))
            self.assertEqual(result(host.call(page, "GetSignCertInfo", "SerialNumber")).lstrip("0"),
                             self.sandbox.serial(name).lower().lstrip("0"))
            for info in ("SubjectDN", "SubjectCN", "IssuerDN", "CertTimeFrom", "CertTimeOut", "SubjectKeyID"):
                self.assertTrue(result(host.call(page, "GetSignCertInfo", info)), info)

        lines = []
        for page, alg, hashes in ((rsa_page, "rsa", ("SHA-1", "SHA-256")), (sm2_page, "sm2", ("",))):
            cert = result(host.call(page, "GetSignCertInfo", "CertContent"))
            for hash_name in hashes:
                for attach in (True, False):
                    signature = result(host.call(page, "SignMsgPKCS7", text, hash_name, attach))
                    form = "attached" if attach else "detached"
                    lines.append("SIG %s-%s-%s %s %s %s %s" % (alg, hash_name or "SM3", form, alg, form, signature,
                                                               cert))
        log = os.path.join(self.sandbox.path, "signatures.log")
        text_file = os.path.join(self.sandbox.path, "text.txt")
        with open(log, "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(text_file, "wb") as f:
            f.write(text.encode())
        check = subprocess.run(["sh", os.path.join(SOURCE_DIR, "scripts/verify-signatures.sh"), log, text_file],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count("verified"), 6, check.stdout)

        # A failure of one page is that page's last status only.
        # (the agent's own refusal of a keyword: unlike a malformed request, it is the page's status)
        failed = host.call(rsa_page, "GetSignCertInfo", "Bogus")
        self.assertEqual(code(failed), INVALID_ARG)
        self.assertTrue(failed["error"]["message"].endswith("(0x80070057)"), failed)
        self.assertTrue(result(host.call(rsa_page, "GetLastErrorDesc")).endswith("(0x80070057)"))
        self.assertTrue(result(host.call(sm2_page, "GetLastErrorDesc")).endswith("(0x00000000)"))
        self.finish(host)

    def test_large_texts_up_to_the_browsers_limits(self):
        host = self.start()
        page = "3:0:big"
        self.assertIs(result(host.call(page, "SelectCertificate", "", "", "", "")), True)
        # 512 Ki Chinese characters: 3 MiB of \\u escapes in, a small detached signature out.
        text = "签" * (512 * 1024)
        self.assertTrue(result(host.call(page, "SignMsgPKCS7", text, "SHA-256", False)))
        # 16 MiB of UTF-8 attached: an answer of 22 MB, far beyond the 1 MiB a browser takes at a
        # time, comes in parts that join into a signature OpenSSL verifies with the text inside.
        text = "签名 and text " * (16 * 1024 * 1024 // len("签名 and text ".encode()))
        answer = host.call(page, "SignMsgPKCS7", text, "SHA-256", True)
        self.assertTrue(answer.get("parts"), "a 22 MB answer in one frame")
        der = os.path.join(self.sandbox.path, "big.p7")
        with open(der, "wb") as f:
            f.write(base64.b64decode(result(answer), validate=True))
        out = subprocess.run(["openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", der],
                             capture_output=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, text.encode())
        self.assertTrue(result(host.call(page, "GetLastErrorDesc")).endswith("(0x00000000)"))
        self.finish(host)

    def test_refused_frame_and_framing_origins(self):
        host = self.start()
        for page, frame, ancestors in (("4:1:f", REFUSED, [ALLOWED]), ("4:0:t", ALLOWED, [REFUSED]),
                                       ("4:2:m", ALLOWED, [REFUSED, ALLOWED]), ("4:3:o", ALLOWED, [OTHER_ALLOWED])):
            refused = host.call(page, "SelectCertificate", "", "", "", "", frame=frame, ancestors=ancestors)
            self.assertEqual(code(refused), ACCESS_DENIED)
            self.assertEqual(code(host.call(page, "GetSignCertInfo", "CertType", frame=frame, ancestors=ancestors)),
                             ACCESS_DENIED)
            self.assertTrue(result(host.call(page, "GetLastErrorDesc", frame=frame, ancestors=ancestors))
                            .endswith("(0x80070005)"))
        # The same process still serves an allowed page, framed by its own origin too.
        self.assertIs(result(host.call("4:4:ok", "SelectCertificate", "", "", "", "", ancestors=[ALLOWED, ALLOWED])),
                      True)
        self.finish(host)
        # The message is in the user's language.
        host = self.start(dict(self.sandbox.env, LANGUAGE="zh_CN.UTF-8", LANG="zh_CN.UTF-8"))
        refused = host.call("4:3:zh", "SignMsgPKCS7", "t", "SHA-1", False, frame=REFUSED)
        self.assertTrue(refused["error"]["message"].startswith("拒绝访问"), refused)
        self.finish(host)

    def test_malformed_frames(self):
        host = self.start()
        host.send_raw(struct.pack("=I", 5) + b"{oops")
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (None, INVALID_ARG))
        self.assertIn("JSON", answer["error"]["message"])
        # Above 64 MiB, as Firefox delivers a page's call: skipped and answered, nothing else.
        big = b'{"id":42,"op":"call","page":"p","args":["' + b"x" * (70 << 20) + b'"]}'
        host.send_raw(struct.pack("=I", len(big)) + big)
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (42, INVALID_ARG))
        # Two million array elements in 4 MiB: refused by the reader before they cost memory.
        many = b'{"id":43,"op":"call","page":"p","frameOrigin":"' + REFUSED.encode() + \
            b'","ancestorOrigins":[],"method":"GetLastErrorDesc","args":[' + b"0," * (2 << 20) + b'0]}'
        host.send_raw(struct.pack("=I", len(many)) + many)
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (None, INVALID_ARG))
        self.assertIn("too many", answer["error"]["message"])
        # The connection goes on after all of them.
        self.assertTrue(result(host.call("5:0:p", "GetLastErrorDesc")).endswith("(0x00000000)"))
        # The largest length there is: answered from its head, then skipped; the input ending
        # inside it ends the host with a failure status.
        host.send_raw(struct.pack("=I", 0xFFFFFFF0) + b'{"id":44,' + b" " * 100)
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (44, INVALID_ARG))
        self.assertEqual(host.close(), 1)
        self.assertEqual(host.stray, [])

    def test_input_cut_inside_a_frame_ends_with_failure(self):
        host = self.start()
        host.send_raw(struct.pack("=I", 100) + b'{"id":1')
        self.finish(host, status=1)


@unittest.skipUnless(PICKER, "needs --picker and a display of its own")
class Picker(HostTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        read_end, write_end = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # GLib writes its debug messages to standard output: none may get between the answers.
        cls.env = dict(cls.sandbox.env, DISPLAY=":" + number, G_MESSAGES_DEBUG="all")

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.kill()
        cls.xvfb.wait()
        super().tearDownClass()

    def find_picker(self):
        found = subprocess.run(["sh", os.path.join(SOURCE_DIR, "scripts/find-picker.sh")], env=self.env,
                               capture_output=True, text=True)
        self.assertTrue(found.stdout.strip(), "the picker did not appear")
        return found.stdout.strip()

    def picker_gone(self, window, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            if window not in shown:
                return True
            time.sleep(0.1)
        return False

    def test_drop_cancels_the_open_picker_while_other_calls_are_answered(self):
        host = self.start(self.env)
        self.assertTrue(result(host.call("7:0:other", "GetLastErrorDesc")))
        waiting = host.call("6:0:picker", "SelectCertificate", "", "", "", SM2_PROVIDER, wait=False)
        window = self.find_picker()
        # The page with the open picker is busy; another page is answered at once.
        busy = host.call("6:0:picker", "GetSignCertInfo", "CertType")
        self.assertEqual(code(busy), BUSY)
        self.assertEqual(code(host.call("7:0:other", "SelectCertificate", "", "", "", "")), 0)
        self.assertEqual(result(host.call("7:0:other", "GetSignCertInfo", "CertType")), "RSA")
        dropped = host.drop("6:0:picker")
        answers = {a["id"]: a for a in (host.answer(), host.answer())}
        self.assertEqual(sorted(answers), sorted([waiting, dropped]))
        self.assertEqual(code(answers[waiting]), CANCELED)
        self.assertIs(answers[dropped]["result"], True)
        self.assertTrue(self.picker_gone(window))
        # The dropped page's id starts afresh; the other page keeps its selection.
        self.assertTrue(result(host.call("6:0:picker", "GetLastErrorDesc")).endswith("(0x00000000)"))
        self.assertEqual(result(host.call("7:0:other", "GetSignCertInfo", "CertType")), "RSA")
        self.finish(host)

    def test_requests_written_with_a_picker_call_are_served_at_once(self):
        host = self.start(self.env)
        # One write: a call that opens the picker, another page's call, and the first page's drop.
        # Nothing more comes, so each must be served from what was read.
        ids = [host.next_id + 1, host.next_id + 2, host.next_id + 3]
        host.next_id += 3
        host.send_raw(Host.frame(Host.call_message(ids[0], "11:0:p", "SelectCertificate", "", "", "", SM2_PROVIDER)) +
                      Host.frame(Host.call_message(ids[1], "11:1:q", "GetLastErrorDesc")) +
                      Host.frame({"id": ids[2], "op": "drop", "page": "11:0:p"}))
        answers = {a["id"]: a for a in (host.answer(timeout=60), host.answer(timeout=60), host.answer(timeout=60))}
        self.assertEqual(sorted(answers), ids)
        self.assertEqual(code(answers[ids[0]]), CANCELED)
        self.assertTrue(result(answers[ids[1]]).endswith("(0x00000000)"))
        self.assertIs(answers[ids[2]]["result"], True)
        deadline = time.time() + 30
        while self.pickers() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.pickers(), set())
        self.finish(host)

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env, capture_output=True,
                             text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return [int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")]

    def test_picker_centres_over_the_active_window(self):
        # A stand-in for the browser's window, well away from the screen's centre (640, 512).
        browser = subprocess.Popen(["xlogo", "-geometry", "480x360+720+560"], env=self.env)
        self.addCleanup(lambda: (browser.kill(), browser.wait()))
        window = ""
        for _ in range(100):
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], env=self.env,
                                    capture_output=True, text=True).stdout.strip()
            if window:
                break
            time.sleep(0.1)
        self.assertTrue(window, "xlogo did not appear")
        subprocess.run([SET_ACTIVE_WINDOW, window], env=self.env, check=True)
        bx, by, bw, bh = self.geometry(window)

        host = self.start(self.env)
        waiting = host.call("9:0:p", "SelectCertificate", "", "", "", SM2_PROVIDER, wait=False)
        picker = self.find_picker()
        px, py, pw, ph = self.geometry(picker)
        # Across, centred over the browser's window; down, the picker centres itself on the screen
        # once its rows fix its height, as it does in the plug-in.
        self.assertLessEqual(abs((px + pw // 2) - (bx + bw // 2)), 2, (px, py, pw, ph, bx, by, bw, bh))
        owner = subprocess.run(["xprop", "-id", picker, "WM_TRANSIENT_FOR"], env=self.env, capture_output=True,
                               text=True).stdout
        self.assertIn(hex(int(window)), owner)
        subprocess.run(["xdotool", "windowfocus", "--sync", picker], env=self.env)
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True)
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (waiting, CANCELED))
        self.finish(host)

    def pickers(self):
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Windows Security$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return set(shown)

    def test_pickers_of_two_pages_at_once(self):
        host = self.start(self.env)
        first = host.call("10:0:a", "SelectCertificate", "", "", "", SM2_PROVIDER, wait=False)
        self.find_picker()
        second = host.call("10:1:b", "SelectCertificate", "", "", "", SM2_PROVIDER, wait=False)
        deadline = time.time() + 60
        while len(self.pickers()) < 2 and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.pickers()), 2, "the second page's picker did not open")
        # The first page's picker is under the second's loop: its drop is answered at once, its
        # selection when the second picker has closed. Nothing is lost either way.
        drop_first = host.drop("10:0:a")
        self.assertEqual(host.answer()["id"], drop_first)
        drop_second = host.drop("10:1:b")
        answers = {a["id"]: a for a in (host.answer(), host.answer(), host.answer())}
        self.assertEqual(sorted(answers), sorted([drop_second, first, second]))
        self.assertEqual((code(answers[first]), code(answers[second])), (CANCELED, CANCELED))
        deadline = time.time() + 30
        while self.pickers() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.pickers(), set())
        self.finish(host)

    def test_closed_port_cancels_the_picker_and_ends_the_host(self):
        host = self.start(self.env)
        waiting = host.call("8:0:p", "SelectCertificate", "", "", "", SM2_PROVIDER, wait=False)
        window = self.find_picker()
        host.proc.stdin.close()
        self.assertEqual(host.proc.wait(timeout=30), 0)
        # The cancelled call's answer is still written if the pipe takes it.
        answer = host.answer()
        self.assertEqual((answer["id"], code(answer)), (waiting, CANCELED))
        self.assertTrue(self.picker_gone(window))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
