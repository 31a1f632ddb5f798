"""End to end: the options of how the program asks: -a (the User-Agent), -w
(the least time between two requests to one host, across all connections
together) and -t (tries for each resource)."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import harness
from fixture_server import SECOND_HOST, FixtureServer, self_signed_certificate

PAGES = 6


class SiteCase(harness.TempDirTestCase):
    """A site of an index and its pages, mirrored into an emptied directory."""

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

    def interrupt_when(self, args, asked):
        """Starts a run with `args`, interrupts it 0.3 s after asked() first
        holds, and checks that it ended at once, by the signal; returns its
        output."""
        proc = harness.start_vandrel(args)
        try:
            deadline = time.monotonic() + 30
            while not asked() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(asked())
            time.sleep(0.3)  # the run now waits
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            stdout, _ = proc.communicate(timeout=30)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(proc.returncode, -signal.SIGINT, stdout)
            self.assertTrue(stdout.endswith(b'Interrupted\n'), stdout)
            return stdout
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


class NetworkOptionsCase(SiteCase):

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
        self.interrupt_when(['-w600', self.srv.url('/site/index.html'), self.out],
                            lambda: len(self.srv.requests) > 0)
        self.assertEqual(len(self.srv.requests), 1)
        # The starting page was still being read for its links: no file is
        # left, its temporary one neither.
        self.assertEqual([f for f in harness.files_under(self.out) if not f.endswith('/')], [])

def retry_lines(stdout):
    return [line for line in stdout.split(b'\n') if line.startswith(b'Will try ')]


class TriesCase(SiteCase):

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
        self.assertEqual(harness.summary_counts(res.stderr)[2], 0, res.stderr)
        asked = [r.time for r in self.srv.requests if r.target == '/site/p1.html']
        self.assertEqual(len(asked), 2)
        self.assertGreaterEqual(asked[1] - asked[0], 0.95)

        # A refresh of the copy tries again alike, and waits between two
        # requests as asked.
        self.srv.set_fault('/site/p1.html', 'status', code=503, times=1,
                           headers=[('Retry-After', '1')])
        self.srv.clear()
        res = harness.run_vandrel(['-u', '-t2', '-w0.2', self.srv.url('/site/index.html'),
                                   self.out], timeout=120)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(len(retry_lines(res.stdout)), 1, res.stdout)
        self.assertEqual(self.stored(1), b'<html><body>page 1</body></html>\n')
        times = [r.time for r in self.srv.requests]
        self.assertGreater(min(b - a for a, b in zip(times, times[1:])), 0.15, times)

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
        for options in (['-t2'], ['-t2', '-j2']):
            with self.subTest(options=options):
                self.srv.clear()
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                self.interrupt_while_p0_waits(options)

    def interrupt_while_p0_waits(self, options):
        self.interrupt_when(options + [self.srv.url('/site/index.html'), self.out],
                            lambda: '/site/p0.html' in self.srv.paths())
        self.assertEqual(self.srv.paths().count('/site/p0.html'), 1)

# A browser's export: lines for the site's host by path, secure, expiry and
# HttpOnly, for another host, for a domain that no address is in, and a
# line of three fields.
COOKIES = (
    '# Netscape HTTP Cookie File\n'
    '# This file was exported; edit at your own risk.\n'
    '\n'
    '127.0.0.1\tFALSE\t/site/\tFALSE\t0\tsite\t1\n'
    '127.0.0.1\tFALSE\t/other/\tFALSE\t0\tother\t2\n'
    '127.0.0.2\tFALSE\t/\tTRUE\t0\tsecure\t3\n'
    '127.0.0.1\tFALSE\t/\tFALSE\t1\texpired\t4\n'
    '127.0.0.2\tFALSE\t/\tFALSE\t0\tsecond\t5\n'
    '#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tlasting\tsix 6\n'
    '.0.0.1\tTRUE\t/\tFALSE\t0\tsuffix\t7\n'
    '127.0.0.1\tFALSE\t/\n')
BAD_LINE = 11


def cookies_of(request):
    line = request.headers.get('Cookie')
    return set(line.split('; ')) if line else set()


class CookieFileCase(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer(second_host=SECOND_HOST).start()
        self.addCleanup(self.srv.stop)
        self.srv.add('/site/index.html', '<a HREF="a.html">a</a> <a HREF="b.html">b</a>\n',
                     headers=[('Set-Cookie', 'visit=9; Path=/')])
        for name in ('a', 'b'):
            self.srv.add('/site/%s.html' % name, 'page %s\n' % name)
        self.cookies = os.path.join(self.tmp, 'cookies.txt')
        with open(self.cookies, 'w') as f:
            f.write(COOKIES)
        self.out = os.path.join(self.tmp, 'mirror')

    def mirror(self, *args, trust_file=None):
        if os.path.exists(self.out):
            shutil.rmtree(self.out)
        os.mkdir(self.out)
        return harness.run_vandrel(list(args) + [self.out], timeout=120, trust_file=trust_file)

    def test_cookies_of_the_file_go_where_their_rules_let_them(self):
        before = os.stat(self.cookies)
        res = self.mirror('-c' + self.cookies, self.srv.url('/site/index.html'))
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout.split(b'\n')[0].decode(),
                         'The cookie file %s: line %d is not a cookie and is skipped'
                         % (self.cookies, BAD_LINE))
        requests = self.srv.requests
        self.assertEqual([r.target for r in requests],
                         ['/site/index.html', '/site/a.html', '/site/b.html'])
        self.assertEqual(cookies_of(requests[0]), {'site=1', 'lasting=six 6'})
        # The cookie the site set goes along with those of the file.
        for r in requests[1:]:
            self.assertEqual(cookies_of(r), {'site=1', 'lasting=six 6', 'visit=9'}, r)

        # The other host gets its own, the secure one not over http.
        self.srv.clear()
        res = self.mirror('-C' + self.cookies, self.srv.url('/site/index.html', host=SECOND_HOST))
        self.assertEqual(res.status, 0, res)
        self.assertEqual({frozenset(cookies_of(r)) for r in self.srv.requests[:1]},
                         {frozenset({'second=5'})})

        # Only read.
        after = os.stat(self.cookies)
        self.assertEqual((after.st_size, after.st_mtime_ns), (before.st_size, before.st_mtime_ns))
        with open(self.cookies) as f:
            self.assertEqual(f.read(), COOKIES)

    @harness.skip_under_wine("the Windows program trusts only the system's certificate store")
    def test_a_secure_cookie_goes_over_https(self):
        keys = tempfile.mkdtemp(prefix='vandrel-e2e-tls-')
        self.addCleanup(shutil.rmtree, keys, True)
        cert, key = self_signed_certificate(keys)
        srv = FixtureServer(tls=(cert, key)).start()
        self.addCleanup(srv.stop)
        srv.add('/site/index.html', 'secure page\n')
        with open(self.cookies, 'w') as f:
            f.write('127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t1\n')
        res = self.mirror('-c' + self.cookies, srv.url('/site/index.html'), trust_file=cert)
        self.assertEqual(res.status, 0, res)
        self.assertEqual([cookies_of(r) for r in srv.requests], [{'secure=1'}])

    def test_a_file_that_cannot_be_read_ends_the_run_before_any_request(self):
        large = os.path.join(self.tmp, 'large.txt')
        with open(large, 'wb') as f:
            f.truncate(100 << 20)
        cases = (
            ('-c', 'The cookie file -c needs a name\n'),
            ('-c' + os.path.join(self.tmp, 'missing.txt'), 'The cookie file -c %s cannot be read\n'
             % os.path.join(self.tmp, 'missing.txt')),
            ('-c' + self.tmp, 'The cookie file -c %s cannot be read\n'
             % self.tmp),
            ('-c' + large, 'The cookie file -c %s is larger than 16 MiB\n'
             % large),
        )
        for option, message in cases:
            with self.subTest(option=option):
                res = self.mirror(option, self.srv.url('/site/index.html'))
                self.assertEqual((res.status, res.stdout.decode()), (2, message))
                self.assertEqual(self.srv.requests, [])
                self.assertEqual(os.listdir(self.out), [])


if __name__ == '__main__':
    unittest.main()
