"""End to end: the run's report on standard error. The summary line always
ends a run there; the status line appears only where standard error is a
terminal (a pseudo-terminal here), is gone at the end, and never garbles the
lines of standard output that share its terminal."""

import os
import pty
import re
import select
import struct
import subprocess
import termios
import fcntl
import time
import unittest

import harness
from fixture_server import FixtureServer

DOTS = re.compile(rb' \.+$', re.M)
STATUS = re.compile(rb'(\d+) pages read, (\d+) files stored, [^\r\n]*?, (\d+) failed')
# Each answer waits this long, so that a run lasts long enough for the
# status line to be drawn several times.
DELAY = 0.06
PAGES = 12


def screen(stream):
    """The lines a terminal shows after `stream`: a carriage return goes back
    to the start of the line, a line feed down to the next, and every other
    byte takes the cell under the cursor. Trailing blanks and empty lines at
    the end are dropped."""
    rows = [bytearray()]
    column = 0
    for byte in stream:
        if byte == 0x0d:
            column = 0
        elif byte == 0x0a:
            rows.append(bytearray())
            column = 0
        else:
            row = rows[-1]
            if column >= len(row):
                row.extend(b' ' * (column + 1 - len(row)))
            row[column] = byte
            column += 1
    lines = [bytes(r).rstrip(b' ') for r in rows]
    while lines and lines[-1] == b'':
        lines.pop()
    return lines


def run_on_terminal(args, stdout_too):
    """Runs the program with standard error on a pseudo-terminal, 100
    columns wide, and standard output there too or else in a pipe. Returns
    (status, what the terminal received, standard output of the pipe or
    None, seconds taken)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 100, 0, 0))
    started = time.monotonic()
    proc = subprocess.Popen([harness.binary()] + args, env=harness.clean_env(),
                            stdin=subprocess.DEVNULL,
                            stdout=slave if stdout_too else subprocess.PIPE, stderr=slave)
    os.close(slave)
    received = bytearray()
    piped = bytearray()
    readers = [master] + ([] if stdout_too else [proc.stdout.fileno()])
    deadline = started + 60
    while readers and time.monotonic() < deadline:
        ready, _, _ = select.select(readers, [], [], 1)
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's last writer is gone
                chunk = b''
            if not chunk:
                readers.remove(fd)
            elif fd == master:
                received += chunk
            else:
                piped += chunk
    os.close(master)
    if proc.poll() is None:
        proc.kill()
    status = proc.wait(timeout=10)
    if proc.stdout is not None:
        proc.stdout.close()
    return status, bytes(received), None if stdout_too else bytes(piped), time.monotonic() - started


class RunReport(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer()
        self.srv.start()
        self.addCleanup(self.srv.stop)
        links = ''.join('<a href="p%d.html">%d</a>\n' % (i, i) for i in range(PAGES))
        index = (links + '<img src="gone.png">\n').encode()
        page = b'<img src="pic.png">page\n'
        picture = b'\x89PNG' * 5000
        self.srv.add('/site/index.html', index)
        for i in range(PAGES):
            self.srv.add('/site/p%d.html' % i, page)
        self.srv.add('/site/pic.png', picture, content_type='image/png')
        # What the summary shows of the bodies received.
        self.received = b'%.1f KiB' % ((len(index) + PAGES * len(page) + len(picture)) / 1024)
        self.srv.set_fault('/site/gone.png', 'status', code=503)
        self.srv.delay = DELAY
        self.count = 0

    def target(self):
        self.count += 1
        path = os.path.join(self.tmp, 'out%d' % self.count)
        os.mkdir(path)
        return path

    def piped(self, options):
        """A run with both outputs in pipes, as the reference."""
        return harness.run_vandrel(options + [self.srv.url('/site/index.html'), self.target()])

    def test_summary_alone_on_standard_error_in_a_pipe(self):
        for options in ([], ['-j4'], ['-k', '-j4']):
            with self.subTest(options=options):
                out = self.target()
                res = harness.run_vandrel(options + [self.srv.url('/site/index.html'), out])
                self.assertEqual(res.status, 0, res)
                files = [f for f in harness.files_under(out) if not f.endswith('/')]
                # The index, the pages and the picture; the failed picture
                # is the one failure.
                self.assertEqual(len(files), PAGES + 2, files)
                self.assertEqual(harness.summary_counts(res.stderr),
                                 (PAGES + 2, self.received, 1), res.stderr)
                # Nothing of the status line, not even a carriage return,
                # and no refresh's counts without -u.
                self.assertNotIn(b'\r', res.stderr)
                self.assertIsNone(harness.summary_refresh_counts(res.stderr))

    def test_starting_page_not_downloaded_still_ends_with_the_summary(self):
        self.srv.set_fault('/site/index.html', 'status', code=503)
        res = self.piped([])
        self.assertEqual(res.status, 2, res)
        self.assertEqual(harness.summary_counts(res.stderr), (0, b'0 B', 1), res.stderr)

    @harness.skip_under_wine("a pseudo-terminal is no Windows console")
    def test_status_line_shares_the_terminal_without_garbling_standard_output(self):
        for options in ([], ['-j4']):
            with self.subTest(options=options):
                reference = self.piped(options)
                status, received, _, seconds = run_on_terminal(
                    options + [self.srv.url('/site/index.html'), self.target()], stdout_too=True)
                self.assertEqual(status, reference.status, received)
                # The status line was drawn, over the run, with its figures.
                drawn = STATUS.findall(received)
                self.assertTrue(drawn, received)
                # With -j, the downloads running and waiting too.
                self.assertEqual(bool(re.search(rb'\d+ running, \d+ waiting', received)),
                                 bool(options), received)
                # Its figures change at most four times a second (a draw
                # after every line of standard output repeats them).
                figures = {m.group(0) for m in STATUS.finditer(received)}
                self.assertLessEqual(len(figures), seconds * 4 + 2, figures)
                # What is left on the screen is standard output, line by
                # line as a pipe receives it (the terminal adds a carriage
                # return to every line feed), then the summary: the status
                # line neither broke into a line nor stayed.
                lines = screen(received)
                self.assertEqual(DOTS.sub(b' .', b'\n'.join(lines[:-1]) + b'\n'),
                                 DOTS.sub(b' .', reference.stdout))
                self.assertIsNotNone(harness.summary_counts(lines[-1] + b'\n'), lines[-1])

    @harness.skip_under_wine("a pseudo-terminal is no Windows console")
    def test_status_line_on_its_own_terminal_leaves_standard_output_alone(self):
        reference = self.piped(['-j4'])
        status, received, stdout, _ = run_on_terminal(
            ['-j4', self.srv.url('/site/index.html'), self.target()], stdout_too=False)
        self.assertEqual(status, 0, received)
        self.assertTrue(STATUS.search(received), received)
        self.assertEqual(DOTS.sub(b' .', stdout), DOTS.sub(b' .', reference.stdout))
        # Cleared at the end: the summary is all the terminal shows.
        lines = screen(received)
        self.assertEqual(len(lines), 1, lines)
        self.assertIsNotNone(harness.summary_counts(lines[0] + b'\n'), lines)


if __name__ == '__main__':
    unittest.main()
