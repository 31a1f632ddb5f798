"""The command line, run against the built binary: refusals, help requests,
the option walk and the limits, from the table in command_line_cases.json."""

import base64
import json
import os
import re
import socket
import unittest

import harness
from fixture_server import HeldConnection

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_FILE = os.path.join(HERE, "command_line_cases.json")
REPEAT = re.compile(r"\{rep:(.):(\d+)\}")


def project_version():
    """The version in CMakeLists.txt's project(), the one "-v" prints."""
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(vandrel VERSION ([0-9.]+)", f.read()).group(1)


def load_cases():
    with open(CASES_FILE, encoding="utf-8") as f:
        return json.load(f)


class CommandLineCases(harness.TempDirTestCase):
    def expand(self, text, places, shown=False, pattern=False):
        """`text` with its placeholders filled; with `shown`, a local path
        (and the slashes that follow it) as the program prints it; with
        `pattern`, each value escaped for a regular expression."""
        text = REPEAT.sub(lambda m: m.group(1) * int(m.group(2)), text)
        for name, value in places.items():
            if pattern:
                text = text.replace("{" + name + "}", re.escape(value))
            elif shown:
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
                    "version": project_version(),
                }
                if harness.WINE and "windows" in case:
                    case = dict(case, **case["windows"])
                args = [self.expand(a, places) for a in case["args"]]
                match = case.get("match", "exact")
                expected = self.expand(case["stdout"], places, shown=True,
                                       pattern=match == "pattern").encode()
                res = harness.run_vandrel(args, timeout=120)
                self.assertEqual(res.status, case["status"], res)
                if match == "exact":
                    self.assertEqual(res.stdout, expected)
                elif match == "pattern":
                    self.assertRegex(res.stdout, b"\\A" + expected + b"\\Z")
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


@harness.skip_under_wine("the wine process's own argument vector keeps its copy of the "
                         "password; the program can blank only the Windows copy")
class PasswordInProcessListing(harness.TempDirTestCase):
    """A password on the command line is blanked in the process's argument
    list while the program runs, whether it is an argument of its own or part
    of the starting URL."""

    def setUp(self):
        super().setUp()
        self.server = HeldConnection()
        self.addCleanup(self.server.close)

    def listing_while_held(self, args):
        """Starts the program with `args` against self.server, which holds its
        request unanswered; the process's argument list, read once the
        request has arrived (so after the command line was read), and the
        request's head."""
        proc = harness.start_vandrel(args)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()

        self.addCleanup(stop)
        try:
            head = self.server.accept(timeout=60)
        except socket.timeout:
            stop()
            self.fail("the program never connected: %r" % (proc.communicate(),))
        self.assertIsNone(proc.poll(), "the program ended while its request was held")
        with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
            return f.read(), head

    def test_password_argument_is_blanked(self):
        password = b"Pw-7f3a9c-not-for-listings"
        url = b"http://127.0.0.1:%d/" % self.server.port
        cmdline, _ = self.listing_while_held([url, self.tmp, "someuser", password])
        self.assertIn(b"someuser", cmdline)
        self.assertIn(url, cmdline)
        self.assertNotIn(password, cmdline)
        # Not even a piece of it is left.
        self.assertNotIn(password[:8], cmdline)

    def test_password_in_the_starting_url_is_blanked(self):
        password = b"Pw-in-url-5c1d9e"
        before = b"http://someuser:"
        after = b"@127.0.0.1:%d/dir/" % self.server.port
        cmdline, head = self.listing_while_held([before + password + after, self.tmp])
        self.assertNotIn(password[:6], cmdline)
        # Only the password's bytes are blanked; the rest of the argument stays.
        blanked = before + b"\0" * len(password) + after
        self.assertIn(b"\0" + blanked + b"\0", cmdline)
        # The request still carried the credentials of the URL.
        auth = b"Authorization: Basic " + base64.b64encode(b"someuser:" + password)
        self.assertIn(auth + b"\r\n", head)
        self.assertTrue(head.startswith(b"GET /dir/ HTTP/1.1\r\n"), head)


if __name__ == "__main__":
    unittest.main()
