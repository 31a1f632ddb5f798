"""End to end: the options of how the program asks: -a (the User-Agent), -w
(the least time between two requests to one host, across all connections
together) and -t (tries for each resource)."""

import os
import shutil
import signal
import time
import unittest

import harness
from fixture_server import FixtureServer

PAGES = 6


class NetworkOptionsCase(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        links = ''.join('<a HREF="p%d.html">p%d</a>\n' % (n, n) for n in range(PAGES))
        self.srv.add('/site/index.html', '<html><body>%s</body></html>\n' % links)
        for n in range(PAGES):
            self.srv.add('/site/p%d.html' % n, '<html><body>page %d</body></html>\n' % n)
        self.out = os.path.join(self.tmp, 'mirror')
        os.mkdir(self.out)

    def mirror(self, *options):
        """One run into an emptied mirror directory."""
        shutil.rmtree(self.out)
        os.mkdir(self.out)
        return harness.run_vandrel(list(options) + [self.srv.url('/site/index.html'), self.out],
                                   timeout=120)

    def test_agent_is_sent_with_every_request(self):
        for options, agent in (((), 'KivInternet'),
                               (('-aMirror/2.0 (test; +http://x/)',), 'Mirror/2.0 (test; +http://x/)'),
                               (('-j4', '-AOther'), 'Other')):
            with self.subTest(options=options):
                self.srv.clear()
                res = self.mirror(*options)
                self.assertEqual(res.status, 0, res)
                requests = self.srv.requests
                self.assertEqual(len(requests), PAGES + 1)
                self.assertEqual({r.headers.get('User-Agent') for r in requests}, {agent})

    def test_wait_spaces_the_requests_to_a_host_across_connections(self):
        one = self.mirror('-j1')
        self.srv.clear()
        res = self.mirror('-j4', '-w0.3')
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout.replace(b'.', b''), one.stdout.replace(b'.', b''))
        times = sorted(r.time for r in self.srv.requests)
        self.assertEqual(len(times), PAGES + 1)
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        # Starts are at least 300 ms apart at the client; the way to the
        # server takes each request a little longer or shorter (a few tens of
        # milliseconds under Wine), which one gap may show but the distance
        # from the first cannot add up.
        self.assertGreater(min(gaps), 0.25, gaps)
        for k, at in enumerate(times):
            self.assertGreater(at - times[0], 0.3 * k - 0.03, (k, gaps))

    @harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on")
    def test_interruption_ends_a_wait_at_once(self):
        proc = harness.start_vandrel(['-w600', self.srv.url('/site/index.html'), self.out])
        try:
            deadline = time.monotonic() + 30
            while not self.srv.requests and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(len(self.srv.requests), 1)
            time.sleep(0.3)  # the run is now waiting for its second request
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            stdout, _ = proc.communicate(timeout=30)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(proc.returncode, -signal.SIGINT, stdout)
            self.assertTrue(stdout.endswith(b'Interrupted\n'), stdout)
            self.assertEqual(len(self.srv.requests), 1)
            # The starting page was still being read for its links: no
            # file is left, its temporary one neither.
            self.assertEqual([f for f in harness.files_under(self.out) if not f.endswith('/')], [])
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


def retry_lines(stdout):
    return [line for line in stdout.split(b'\n') if line.startswith(b'Will try ')]


class TriesCase(NetworkOptionsCase):

    def page(self, n):
        return self.srv.url('/site/p%d.html' % n)

    def stored(self, n):
        path = os.path.join(self.out, 'p%d.html' % n)
        if not os.path.exists(path):
            return None
        with open(path, 'rb') as f:
            return f.read()

    def test_a_busy_answer_is_tried_again_after_the_wait_it_asks_for(self):
        self.srv.set_fault('/site/p1.html', 'status', code=503, times=1,
                           headers=[('Retry-After', '1')])
        res = self.mirror('-t2')
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.stored(1), b'<html><body>page 1</body></html>\n')
        self.assertEqual(retry_lines(res.stdout), [
            b'Will try %s again in 1 s (try 2 of 2): the server answered 503'
            % self.page(1).encode()])
        self.assertNotIn(b'Error reading', res.stdout)
        asked = [r.time for r in self.srv.requests if r.target == '/site/p1.html']
        self.assertEqual(len(asked), 2)
        self.assertGreaterEqual(asked[1] - asked[0], 0.95)

    def test_tries_used_up_report_the_last_failure_as_one_try_does(self):
        self.srv.set_fault('/site/p1.html', 'status', code=503)
        self.srv.set_fault('/site/p2.html', 'broken', times=1)
        once = self.mirror()
        self.assertIsNone(self.stored(2))
        self.srv.set_fault('/site/p2.html', 'broken', times=1)
        res = self.mirror('-t2')
        self.assertEqual(res.status, 0, res)
        self.assertIsNone(self.stored(1))
        # The body cut short the first time came whole the second.
        self.assertEqual(self.stored(2), b'<html><body>page 2</body></html>\n')
        lines = retry_lines(res.stdout)
        self.assertEqual(len(lines), 2, res.stdout)
        self.assertRegex(lines[0], rb'^Will try http://\S+/p1.html again in 1(\.\d+)? s '
                                   rb'\(try 2 of 2\): the server answered 503$')
        self.assertRegex(lines[1], rb'^Will try http://\S+/p2.html again in 1(\.\d+)? s '
                                   rb'\(try 2 of 2\): \d+ - ')
        # But for the retry lines and p2's second try, the output is that of
        # one try: p1's last failure is reported as a single try reports it.
        error = b'Error reading %s\nThe server answered 503\n' % self.page(1).encode()
        self.assertEqual(once.stdout.count(error), 1)
        self.assertEqual(res.stdout.count(error), 1)
        self.assertEqual(res.stdout.count(b'Error reading'), 1, res.stdout)
        # The summary counts failed downloads, not failed tries: p1 and p2
        # with one try each, p1 alone with two.
        self.assertEqual(harness.summary_counts(once.stderr)[2], 2, once.stderr)
        self.assertEqual(harness.summary_counts(res.stderr)[2], 1, res.stderr)

    def test_waits_hold_no_connection_and_many_at_once_show_what_one_shows(self):
        def faults():
            for n in (0, 1):
                self.srv.set_fault('/site/p%d.html' % n, 'status', code=503, times=1,
                                   headers=[('Retry-After', '2')])
            self.srv.set_fault('/site/p3.html', 'status', code=429, times=2,
                               headers=[('Retry-After', '0')])
            self.srv.set_fault('/site/p4.html', 'broken', times=1)

        results = {}
        for options in (('-t3',), ('-j2', '-t3'), ('-k', '-t3'), ('-k', '-j4', '-t3')):
            faults()
            self.srv.clear()
            res = self.mirror(*options)
            self.assertEqual(res.status, 0, res)
            for n in range(PAGES):
                self.assertTrue(self.stored(n), (options, n))
            # Every download ended well: the tries that failed before are no
            # failures of the summary.
            self.assertEqual(harness.summary_counts(res.stderr)[2], 0, (options, res.stderr))
            results[options] = res.stdout.replace(b'.', b'')
            if options == ('-j2', '-t3'):
                # Two connections, both pages that wait 2 s: the other pages
                # are asked for while they wait.
                first = {}
                for r in self.srv.requests:
                    first.setdefault(r.target, r.time)
                retried = [r.time for r in self.srv.requests if r.target == '/site/p0.html'][1]
                for n in (2, 5):
                    self.assertLess(first['/site/p%d.html' % n], retried - 1, n)
        self.assertEqual(len(retry_lines(results[('-t3',)])), 5)
        self.assertEqual(results[('-j2', '-t3')], results[('-t3',)])
        self.assertEqual(results[('-k', '-j4', '-t3')], results[('-k', '-t3')])

    @harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on")
    def test_interruption_ends_a_wait_for_the_next_try_at_once(self):
        self.srv.set_fault('/site/p0.html', 'status', code=503, headers=[('Retry-After', '300')])
        proc = harness.start_vandrel(['-t2', self.srv.url('/site/index.html'), self.out])
        try:
            deadline = time.monotonic() + 30
            while '/site/p0.html' not in self.srv.paths() and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            stdout, _ = proc.communicate(timeout=30)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(proc.returncode, -signal.SIGINT, stdout)
            self.assertTrue(stdout.endswith(b'Interrupted\n'), stdout)
            self.assertEqual(self.srv.paths().count('/site/p0.html'), 1)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


if __name__ == '__main__':
    unittest.main()
