"""The command line, run against the built binary: refusals, help requests,
the option walk and the limits, from the table in command_line_cases.json."""

import json
import os
import re
import socket
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_FILE = os.path.join(HERE, "command_line_cases.json")
REPEAT = re.compile(r"\{rep:(.):(\d+)\}")


def load_cases():
    with open(CASES_FILE, encoding="utf-8") as f:
        return json.load(f)


class CommandLineCases(harness.TempDirTestCase):
    def expand(self, text, places, shown=False):
        """`text` with its placeholders filled; with `shown`, a local path
        (and the slashes that follow it) as the program prints it."""
        text = REPEAT.sub(lambda m: m.group(1) * int(m.group(2)), text)
        for name, value in places.items():
            if shown:
                text = re.sub(r"\{" + name + r"\}(/*)",
                              lambda m, v=value: harness.shown_path(v + m.group(1)), text)
            else:
                text = text.replace("{" + name + "}", value)
        return text

    def test_table(self):
        table = load_cases()
        self.assertGreater(len(table["cases"]), 0)
        for index, case in enumerate(table["cases"]):
            with self.subTest(case["name"]):
                # Each case gets its own directories.
                base = os.path.join(self.tmp, "case%d" % index)
                target = os.path.join(base, "target")
                os.makedirs(target)
                plain = os.path.join(base, "plain")
                with open(plain, "wb"):
                    pass
                places = {
                    "tmp": target,
                    "file": plain,
                    "missing": os.path.join(base, "missing"),
                    "port": str(harness.closed_port()),
                    "usage": table["usage"],
                }
                if harness.WINE and "windows" in case:
                    case = dict(case, **case["windows"])
                args = [self.expand(a, places) for a in case["args"]]
                expected = self.expand(case["stdout"], places, shown=True).encode()
                res = harness.run_vandrel(args, timeout=120)
                self.assertEqual(res.status, case["status"], res)
                if case.get("match", "exact") == "exact":
                    self.assertEqual(res.stdout, expected)
                else:
                    # The checks passed and the run tried the closed port:
                    # the fetcher's report follows, and the temporary file
                    # is gone again.
                    self.assertTrue(
                        res.stdout.startswith(expected + b"Error reading "),
                        "stdout %r does not start with %r"
                        % (res.stdout[:400], expected + b"Error reading "),
                    )
                # Refused or failed, nothing is left behind: no temporary
                # file in the target, and the missing directory stays missing.
                self.assertEqual(harness.files_under(target), [])
                self.assertEqual(harness.files_under(base), ["plain", "target/"])


class HeldConnection:
    """A loopback server that accepts one connection and never answers."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None

    def accept(self, timeout):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.listener.close()


@harness.skip_under_wine("the wine process's own argument vector keeps its copy of the "
                         "password; the program can blank only the Windows copy")
class PasswordInProcessListing(harness.TempDirTestCase):
    PASSWORD = "Pw-7f3a9c-not-for-listings"

    def test_password_is_blanked_while_running(self):
        server = HeldConnection()
        self.addCleanup(server.close)
        url = "http://127.0.0.1:%d/" % server.port
        proc = harness.start_vandrel([url, self.tmp, "someuser", self.PASSWORD])

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()

        self.addCleanup(stop)
        try:
            # Once the request has arrived the command line has been read.
            server.accept(timeout=60)
        except socket.timeout:
            stop()
            self.fail("the program never connected: %r" % (proc.communicate(),))
        self.assertIsNone(proc.poll(), "the program ended while its request was held")
        with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
            cmdline = f.read()
        self.assertIn(b"someuser", cmdline)
        self.assertIn(url.encode(), cmdline)
        self.assertNotIn(self.PASSWORD.encode(), cmdline)
        # Not even a piece of it is left.
        self.assertNotIn(self.PASSWORD[:8].encode(), cmdline)


if __name__ == "__main__":
    unittest.main()
