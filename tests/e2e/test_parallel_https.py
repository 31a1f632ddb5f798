"""End to end: -j<N> over HTTPS. The comparisons of test_parallel (-jN
leaves the tree, output, status and requests of -j1) against the fixture
speaking HTTPS, and a generated site from nginx over HTTP/2, whose transfers
share one connection. The program runs as the copy that trusts each test's
own certificate, never the system's store."""

import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import test_parallel
from fixture_server import FixtureServer, self_signed_certificate
from nginx_server import NginxServer


@harness.skip_under_wine('the Windows program trusts only the system\'s certificate store')
class SameMirrorOverHttps(test_parallel.SameMirror):
    """The same comparisons over HTTPS (HTTP/1.1: a connection for each
    transfer)."""

    def make_server(self):
        keys = tempfile.mkdtemp(prefix='vandrel-e2e-tls-')
        self.addCleanup(shutil.rmtree, keys, True)
        self.trust, key = self_signed_certificate(keys)
        return FixtureServer(tls=(self.trust, key))


@harness.skip_under_wine('the Windows program trusts only the system\'s certificate store')
class SameMirrorOverHttp2(harness.TempDirTestCase):
    """A generated site from nginx over HTTPS with HTTP/2: -j8 leaves what
    -j1 leaves, asks for the same URLs, and carries every transfer as a
    stream on one connection."""

    def test_generated_site(self):
        site = os.path.join(self.tmp, 'www')
        srv = NginxServer(site)
        self.addCleanup(srv.stop)
        # The site's absolute links name the server's port, chosen first.
        srv.start()
        subprocess.run([sys.executable, os.path.join(test_parallel.REPO, 'bench', 'compare_helper.py'),
                        'gen-site', os.path.join(site, 'gen'), '--port', str(srv.port),
                        '--scheme', 'https',
                        '--pages', '120', '--images', '30', '--seed', '7'],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = os.path.join(self.tmp, 'mirror')
        runs = {}
        for connections in (1, 8):
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            srv.clear()
            res = harness.run_vandrel(['-j%d' % connections, srv.url('/gen/index.html'), out],
                                      trust_file=srv.authority)
            runs[connections] = (res, harness.tree(out), srv.requests())
        (one, one_tree, one_log), (many, many_tree, many_log) = runs[1], runs[8]
        self.assertEqual(one.status, 0, one)
        self.assertEqual(many.status, one.status, many)
        self.assertEqual(test_parallel.DOTS.sub(b' .', many.stdout), test_parallel.DOTS.sub(b' .', one.stdout))
        # Standard error holds the summary alone, with the same counts.
        self.assertIsNotNone(harness.summary_counts(one.stderr), one)
        self.assertEqual(harness.summary_counts(many.stderr), harness.summary_counts(one.stderr))
        self.assertEqual(sorted(many_tree), sorted(one_tree))
        for path in one_tree:
            self.assertEqual(many_tree[path], one_tree[path], path)
        self.assertGreater(len(one_log), 100)
        self.assertEqual(collections.Counter(r[3] for r in many_log),
                         collections.Counter(r[3] for r in one_log))
        self.assertEqual({r[1] for r in many_log}, {'HTTP/2.0'})
        self.assertEqual(len({r[0] for r in one_log}), 1)
        self.assertEqual(len({r[0] for r in many_log}), 1, 'connections of -j8')


@harness.skip_under_wine('the Windows program trusts only the system\'s certificate store')
class ResetStreams(harness.TempDirTestCase):
    """A stream the server resets fails its download alone; with -t2 it is
    tried again as any transient failure is."""

    def test_a_reset_stream_is_a_failed_download_that_t_tries_again(self):
        site = os.path.join(self.tmp, 'www')
        os.mkdir(site)
        pages = {'p%d.html' % n: b'<p>page %d</p>\n' % n for n in range(6)}
        for name, body in pages.items():
            with open(os.path.join(site, name), 'wb') as f:
                f.write(body)
        with open(os.path.join(site, 'index.html'), 'wb') as f:
            f.write(b'<a href="reset.html">r</a>' +
                    b''.join(b'<a href="%s">p</a>' % name.encode() for name in sorted(pages)))
        srv = NginxServer(site)
        self.addCleanup(srv.stop)
        srv.start()
        reset = srv.url('/reset.html').encode()
        for args, tries in (([], 1), (['-t2'], 2)):
            with self.subTest(args=args):
                out = os.path.join(self.tmp, 'mirror%d' % tries)
                os.mkdir(out)
                srv.clear()
                res = harness.run_vandrel(args + ['-j4', srv.url('/index.html'), out],
                                          trust_file=srv.authority)
                self.assertEqual(res.status, 0, res)
                self.assertIn(b'Error reading %s\nThe call that failed was InternetOpenUrl' % reset,
                              res.stdout)
                retries = [line for line in res.stdout.split(b'\n')
                           if line.startswith(b'Will try ')]
                self.assertEqual(len(retries), tries - 1, res.stdout)
                for line in retries:
                    self.assertRegex(line, rb'^Will try %s again in 1(\.\d+)? s \(try 2 of 2\): 92 - '
                                     % re.escape(reset))
                requests = srv.requests()
                self.assertEqual([r[3] for r in requests].count('/reset.html'), tries)
                self.assertEqual({r[0] for r in requests}, {requests[0][0]})
                self.assertEqual(sorted(os.listdir(out)), sorted(list(pages) + ['index.html']))
                for name, body in pages.items():
                    with open(os.path.join(out, name), 'rb') as f:
                        self.assertEqual(f.read(), body, name)


@harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on to "
                         "the Windows program as the console events it handles")
class InterruptedStreams(harness.TempDirTestCase):
    """A signal while -j8 streams run on one HTTP/2 connection ends them all
    at once and leaves no temporary file."""

    def test_a_signal_ends_every_stream_and_removes_every_temporary_file(self):
        site = os.path.join(self.tmp, 'www')
        os.makedirs(os.path.join(site, 'slow'))
        # Each file would take five minutes at the server's rate.
        for n in range(12):
            with open(os.path.join(site, 'slow', 'p%d.gif' % n), 'wb') as f:
                f.write(b'GIF89a' + bytes([n]) * 300000)
        with open(os.path.join(site, 'index.html'), 'wb') as f:
            f.write(b''.join(b'<img src="slow/p%d.gif">' % n for n in range(12)))
        srv = NginxServer(site)
        self.addCleanup(srv.stop)
        srv.start()
        out = os.path.join(self.tmp, 'mirror')
        os.mkdir(out)
        proc = harness.start_vandrel(['-j8', srv.url('/index.html'), out],
                                     trust_file=srv.authority)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        # Each download in progress has its temporary file; give the streams
        # time to begin once they all have one.
        deadline = time.monotonic() + 30
        while (len([p for p in harness.files_under(out) if os.path.basename(p).startswith('vdl')])
               < 8 and time.monotonic() < deadline and proc.poll() is None):
            time.sleep(0.05)
        time.sleep(1)
        proc.send_signal(signal.SIGTERM)
        try:
            stdout, _ = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail('the run waited for the streams')
        self.assertEqual(proc.returncode, -signal.SIGTERM, stdout[-2000:])
        self.assertEqual(stdout, b'Reading from ' + srv.url('/index.html').encode() +
                         b' .\nInterrupted\n')
        self.assertEqual(harness.files_under(out), ['slow/'])
        # nginx logs a stream when it ends: the starting page and the eight
        # downloads that were running, all on one connection.
        for _ in range(100):
            requests = srv.requests()
            if len(requests) >= 9:
                break
            time.sleep(0.05)
        slow = [r for r in requests if r[3].startswith('/slow/')]
        self.assertEqual(len(slow), 8, requests)
        self.assertEqual(len({r[0] for r in requests}), 1, requests)


if __name__ == '__main__':
    unittest.main()
