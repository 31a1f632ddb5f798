"""End to end: -j<N>, downloads that run ahead of the crawl. Every site is
mirrored with -j1 and with more connections into the same directory in turn:
the trees, the standard output (but for the number of progress dots), the exit
status and the requests must be the same, and the server never sees more
requests at once than the connections asked for."""

import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import unittest

import harness
from fixture_server import FixtureServer

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
DOTS = re.compile(rb' \.+$', re.M)
# Each answer waits this long, so that downloads that run ahead overlap.
DELAY = 0.005


class ParallelCase(harness.TempDirTestCase):
    # The PEM file the program trusts in place of the system's store, for a
    # server that speaks HTTPS.
    trust = None

    def make_server(self):
        return FixtureServer()

    def setUp(self):
        super().setUp()
        self.srv = self.make_server().start()
        self.addCleanup(self.srv.stop)
        self.srv.delay = DELAY
        self.out = os.path.join(self.tmp, 'mirror')

    def run_with(self, connections, start, args):
        """One run with -j<connections> into an emptied mirror directory:
        (result, tree, requests, busiest)."""
        shutil.rmtree(self.out, ignore_errors=True)
        os.mkdir(self.out)
        self.srv.clear()
        res = harness.run_vandrel(['-j%d' % connections] + list(args) +
                                  [self.srv.url(start), self.out], trust_file=self.trust)
        return res, harness.tree(self.out), self.srv.paths(), self.srv.busiest

    def assert_same_as_one_at_a_time(self, start, args=(), connections=8, runs_ahead=True):
        """Mirrors with -j1 and -j<connections> and compares the two. Returns
        the -j1 result."""
        one, one_tree, one_paths, one_busiest = self.run_with(1, start, args)
        many, many_tree, many_paths, many_busiest = self.run_with(connections, start, args)
        self.assertEqual(one_busiest, 1)
        self.assertEqual(many.status, one.status, many)
        self.assertEqual(DOTS.sub(b' .', many.stdout), DOTS.sub(b' .', one.stdout))
        # Standard error holds the summary alone, with the same counts.
        self.assertIsNotNone(harness.summary_counts(one.stderr), one)
        self.assertEqual(harness.summary_counts(many.stderr), harness.summary_counts(one.stderr))
        self.assertEqual(sorted(many_tree), sorted(one_tree))
        for path in one_tree:
            self.assertEqual(many_tree[path], one_tree[path], path)
        self.assertEqual(collections.Counter(many_paths), collections.Counter(one_paths))
        self.assertLessEqual(many_busiest, connections)
        if runs_ahead:
            self.assertGreater(many_busiest, 1, 'no download ran ahead')
        self.assertEqual([p for p in one_tree if os.path.basename(p).startswith('vdl')], [])
        return one


class SameMirror(ParallelCase):

    def test_generated_site(self):
        site = os.path.join(self.tmp, 'gen')
        subprocess.run([sys.executable, os.path.join(REPO, 'bench', 'compare_helper.py'),
                        'gen-site', site, '--port', str(self.srv.port),
                        '--scheme', self.srv.scheme, '--pages', '120',
                        '--images', '30', '--seed', '7'],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for path, body in harness.tree(site).items():
            kind = 'text/html' if path.endswith('.html') else 'image/gif'
            self.srv.add('/gen/' + path.replace(os.sep, '/'), body, content_type=kind)
        self.assert_same_as_one_at_a_time('/gen/index.html')
        self.assert_same_as_one_at_a_time('/gen/index.html', args=['-k'])

    def test_chain(self):
        def page(target):
            n = int(re.match(r'/chain/p(\d+)\.html$', target).group(1))
            if n == 60:
                return b'<html>end</html>\n'
            return b'<a href="p%d.html">next</a><img src="i%d.gif">\n' % (n + 1, n)
        self.srv.add_route('/chain/p', page)
        self.srv.add_route('/chain/i', lambda target: b'GIF89a', content_type='image/gif')
        self.assert_same_as_one_at_a_time('/chain/p1.html')
        self.assert_same_as_one_at_a_time('/chain/p1.html', args=['-k'])

    def test_browsable_links_stylesheets_bases_and_failures(self):
        # What a browsable mirror reads differently: markup and stylesheets
        # (nested, imported, in attributes), a <base href>, requisites from
        # the rest of the site, pages outside the scope left alone, and a
        # failed download asked for once however often it is linked.
        shared = self.srv.url('/k/shared.html').encode()
        self.srv.add('/k/index.html', (
            b'<link rel="stylesheet" href="css/main.css"><img srcset="i1.gif 1x, i2.gif 2x">'
            b'<a href="a.html">a</a><a href="b.html#top">b</a><a href="bad.html">bad</a>'
            b'<a href="d.html">d</a>'
            b'<div style="background: url(&quot;i3.gif&quot;)"></div>'
            b'<a href="/elsewhere/page.html">out</a><img src="/elsewhere/logo.gif">'
            b'<a href="' + shared + b'">shared</a><a href="//' +
            self.srv.url('/k/shared.html').split('//', 1)[1].encode() + b'">again</a>'
            b'<script>var s = "<a href=\'never.html\'>";</script>'
            b'<a href="missing.html">404</a><a href="bad.html">bad again</a>'
            b'<a href="a.html?x=1">query</a><a href="mailto:x@y">mail</a>\n'))
        self.srv.add('/k/a.html', b'<base href="sub/"><a href="s.html">s</a>'
                                  b'<img src="../i1.gif"><a href="../bad.html">bad</a>\n')
        self.srv.add('/k/a.html?x=1', b'<a href="index.html">home</a>\n')
        self.srv.add('/k/b.html', b'<style>@import "css/more.css"; p{background:url(i4.gif)}'
                                  b'</style><a href="a.html">a</a><a href="c.html">c</a>\n')
        self.srv.add('/k/c.html', b'<a href="index.html">i</a><img src="i4.gif">\n')
        self.srv.add('/k/d.html', b'<a href="bad.html">bad</a><img src="i2.gif">\n')
        self.srv.add('/k/sub/s.html', b'<a href="../c.html">c</a><img src="s.gif">\n')
        self.srv.add('/k/shared.html', b'<p>shared</p>\n')
        self.srv.add('/k/css/main.css', b'@import url(more.css); body{background:url(../i5.gif)}',
                     content_type='text/css')
        self.srv.add('/k/css/more.css', b'p{background:url("../i1.gif")}', content_type='text/css')
        self.srv.add('/k/bad.html', b'cut short')
        self.srv.set_fault('/k/bad.html', 'broken')
        for n in range(1, 6):
            self.srv.add('/k/i%d.gif' % n, b'GIF89a%d' % n, content_type='image/gif')
        self.srv.add('/k/sub/s.gif', b'GIF89as', content_type='image/gif')
        self.srv.add('/elsewhere/logo.gif', b'GIF89al', content_type='image/gif')
        self.srv.add('/elsewhere/page.html', b'never asked for')
        self.assert_same_as_one_at_a_time('/k/index.html', args=['-k'], connections=4)
        paths = self.srv.paths()
        # What the comparison stood on.
        self.assertEqual(paths.count('/k/bad.html'), 1, paths)
        self.assertEqual(paths.count('/k/shared.html'), 1, paths)
        self.assertEqual(paths.count('/k/css/more.css'), 1, paths)
        self.assertIn('/elsewhere/logo.gif', paths)
        self.assertIn('/k/sub/s.html', paths)
        self.assertIn('/k/a.html?x=1', paths)
        self.assertNotIn('/elsewhere/page.html', paths)
        self.assertNotIn('/k/never.html', paths)

    def test_links_the_crawl_never_asks_for_are_never_run_ahead(self):
        # A link that names a directory is made, never asked for; a keyword
        # inside an earlier link's value is passed over once that link has
        # been rewritten (written with ";": in this mode a query's "?" has no
        # local name on Windows, so the link would be declined there).
        self.srv.add('/site/index.html', (
            b'<a href="a.html;src=i.gif">a</a><a href="sub/">sub</a>' +
            b''.join(b'<img src="p%d.gif">' % n for n in range(8)) + b'\n'))
        self.srv.add('/site/a.html;src=i.gif', b'a\n')
        for path in ['/site/i.gif', '/site/sub/'] + ['/site/p%d.gif' % n for n in range(8)]:
            self.srv.add(path, b'GIF89a', content_type='image/gif')
        self.assert_same_as_one_at_a_time('/site/index.html', connections=4)
        paths = self.srv.paths()
        self.assertIn('/site/a.html;src=i.gif', paths)
        self.assertNotIn('/site/i.gif', paths)
        self.assertNotIn('/site/sub/', paths)

    def test_a_link_that_failed_meanwhile_is_not_run_ahead_again(self):
        # Under -k a failed URL is asked for once. The starting page's links
        # are listed as it begins, more than two connections' downloads
        # before gone.html; the nested q.html asks for gone.html first, and
        # it fails there. The starting page's own gone.html, queued only once
        # room comes back, is not asked for again.
        self.srv.add('/f/index.html', (
            b'<a href="q.html">q</a>' +
            b''.join(b'<img src="p%d.gif">' % n for n in range(2 * 64 + 8)) +
            b'<a href="gone.html">gone</a>\n'))
        self.srv.add('/f/q.html', b'<a href="gone.html">gone</a>\n')
        for n in range(2 * 64 + 8):
            self.srv.add('/f/p%d.gif' % n, b'GIF89a', content_type='image/gif')
        self.assert_same_as_one_at_a_time('/f/index.html', args=['-k'], connections=2)
        self.assertEqual(self.srv.paths().count('/f/gone.html'), 1)

    def test_cycles_shared_paths_failures_exclusions_and_prefixes(self):
        other = self.srv.url('/other/')
        # The root is compared without regard to case: both spellings name
        # one local file.
        shouted = self.srv.url('/SITE/shared.html').encode()
        self.srv.add('/site/index.html', (
            b'<a href="a.html">a</a><a href="b.html">b</a><a href="sub/s.html">sub</a>'
            b'<a href="' + shouted + b'">shared</a><a href="shared.html">the same file</a>'
            b'<a href="bad.html">bad</a>'
            b'<a href="pack.zip">excluded</a><a href="' + other.encode() + b'o.html">o</a>'
            b'<a href="/elsewhere/e.html">out of scope</a><img src="i1.gif"><img src="i2.gif">'
            b'<a href="bad.html">bad again</a><a href="missing.html">404</a>\n'))
        self.srv.add('/site/a.html', b'<a href="b.html">b</a><a href="index.html">back</a>'
                                     b'<a href="bad.html">bad</a><img src="i2.gif">\n')
        self.srv.add('/site/b.html', b'<a href="a.html">a</a><a href="c.html">c</a>\n')
        self.srv.add('/site/c.html', b'<a href="a.html">a</a><a href="index.html">i</a>\n')
        self.srv.add('/site/sub/s.html', b'<a href="../a.html">up</a><a href="../c.html">c</a>\n')
        self.srv.add('/SITE/shared.html', b'shared\n')
        self.srv.add('/site/shared.html', b'never asked for: the same local file\n')
        self.srv.add('/site/bad.html', b'cut short')
        self.srv.set_fault('/site/bad.html', 'broken')
        self.srv.add('/site/pack.zip', b'zip')
        self.srv.add('/site/i1.gif', b'GIF89a1', content_type='image/gif')
        self.srv.add('/site/i2.gif', b'GIF89a2', content_type='image/gif')
        self.srv.add('/other/o.html', b'<a href="p.html">p</a>\n')
        self.srv.add('/other/p.html', b'<a href="o.html">o</a>\n')
        self.srv.add('/elsewhere/e.html', b'out of scope')
        one = self.assert_same_as_one_at_a_time(
            '/site/index.html', args=['-x.zip', '-i' + other], connections=4)
        paths = self.srv.paths()
        # What the comparison stood on: the failing link asked at each
        # occurrence, the shared file once, the excluded links, the
        # out-of-scope ones and those in scope by -i but outside the root
        # (they have no local name) never.
        self.assertEqual(paths.count('/site/bad.html'), 3, paths)
        self.assertEqual(paths.count('/SITE/shared.html'), 1, paths)
        self.assertNotIn('/site/shared.html', paths)
        self.assertNotIn('/site/pack.zip', paths)
        self.assertNotIn('/elsewhere/e.html', paths)
        self.assertNotIn('/other/o.html', paths)
        self.assertIn(b'Error reading', one.stdout)

    def test_connections_one_to_sixteen(self):
        self.srv.add('/site/index.html', b'<a href="a.html">a</a>\n')
        self.srv.add('/site/a.html', b'a\n')
        for value in ('0', '17', '', 'x'):
            res = harness.run_vandrel(['-j' + value, self.srv.url('/site/index.html'), self.tmp])
            self.assertEqual(res.status, 2, value)
            self.assertEqual(res.stdout, b'The number of connections must be between 1 and 16\n')
        self.assert_same_as_one_at_a_time('/site/index.html', connections=16, runs_ahead=False)


class HeldAnswers(FixtureServer):
    """Holds back the answers to every target under /site/held/ until the
    test ends; `held` counts them."""

    def __init__(self):
        super().__init__()
        self.released = threading.Event()
        self.held = threading.Semaphore(0)

    def _answer(self, handler, request):
        if request.target.startswith('/site/held/'):
            self.held.release()
            self.released.wait(60)
        return super()._answer(handler, request)


@harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on to "
                         "the Windows program as the console events it handles")
class InterruptedTransfers(harness.TempDirTestCase):

    def test_a_signal_stops_every_transfer_and_removes_every_temporary_file(self):
        srv = HeldAnswers().start()
        self.addCleanup(srv.stop)
        self.addCleanup(srv.released.set)
        srv.add('/site/index.html',
                b''.join(b'<a href="held/p%d.html">p</a>' % n for n in range(12)))
        srv.add_route('/site/held/', lambda target: b'page')
        out = os.path.join(self.tmp, 'mirror')
        os.mkdir(out)
        proc = harness.start_vandrel(['-j4', srv.url('/site/index.html'), out])
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        for _ in range(4):
            self.assertTrue(srv.held.acquire(timeout=30), 'fewer transfers than connections')
        self.assertFalse(srv.held.acquire(timeout=0.5), 'more transfers than connections')
        proc.send_signal(signal.SIGTERM)
        try:
            stdout, _ = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail('the run waited for the held transfers')
        self.assertEqual(proc.returncode, -signal.SIGTERM, stdout[-2000:])
        self.assertEqual(stdout, b'Reading from ' + srv.url('/site/index.html').encode() +
                         b' .\nInterrupted\n')
        # The starting page was in progress: nothing is left but the
        # directory its links needed, no temporary file either.
        self.assertEqual(harness.files_under(out), ['held/'])


if __name__ == '__main__':
    unittest.main()
