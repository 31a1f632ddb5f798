"""End to end: the options of how the program asks: -a (the User-Agent) and
-w (the least time between two requests to one host, across all
connections together)."""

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
        # Starts are 300 ms apart at the client; the loopback adds no more
        # than a few milliseconds of difference to their arrival.
        self.assertGreater(min(gaps), 0.28, gaps)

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


if __name__ == '__main__':
    unittest.main()
