"""End to end: a run stopped by a signal part-way through a deep crawl leaves
no page cut short under its final name, and the next run completes the
mirror."""

import os
import signal
import stat
import subprocess
import threading
import unittest

import harness
from fixture_server import FixtureServer

CHAIN = 30
GATE = 20  # the chain page whose answer waits for the test
LEAVES = ('leaf1.html', 'leaf2.html', 'leaf3.html')


def chain_page(n):
    if n == CHAIN:
        return b'<html><body>end of the chain</body></html>\n'
    # Long enough to arrive in several blocks; the written forms are used,
    # so the stored page is the page as served.
    filler = b'<p>%s</p>\n' % (b'chain page %d ' % n * 40)
    return (b'<html><body>' + filler * 40 + b'<a HREF="p%d.html">next</a>' % (n + 1) +
            b'<a HREF="../index.html">up</a></body></html>\n')


def site_pages():
    pages = {
        'index.html': b''.join(b'<a HREF="%s">leaf</a>\n' % name.encode() for name in LEAVES) +
        b'<img SRC="pic.gif">\n<a HREF="chain/p1.html">chain</a>\n',
        'pic.gif': b'GIF89a picture',
    }
    for name in LEAVES:
        # Each leaf links back to the page in progress above it.
        pages[name] = b'<p>%s</p><a HREF="index.html">back</a>\n' % name.encode()
    for n in range(1, CHAIN + 1):
        pages['chain/p%d.html' % n] = chain_page(n)
    return pages


class Gate:
    """Holds one answer back: `reached` is set when the answer is held, the
    test lets it go on with release()."""

    def __init__(self):
        self.reached = threading.Event()
        self.released = threading.Event()

    def hold(self):
        self.reached.set()
        self.released.wait(60)

    def release(self):
        self.released.set()


class GatedServer(FixtureServer):
    """Serves the site; the gated page is held either before its headers or
    after the first half of its body."""

    def __init__(self, pages, gated_target, mid_body):
        super().__init__()
        self.gate = Gate()
        self.gated_target = gated_target
        self.mid_body = mid_body
        self.site_pages = pages
        for name, body in pages.items():
            self.add('/site/' + name, body)

    def _answer(self, handler, request):
        if request.target != self.gated_target or self.gate.released.is_set():
            return super()._answer(handler, request)
        if not self.mid_body:
            self.gate.hold()
            return super()._answer(handler, request)
        body = self.site_pages[request.target[len('/site/'):]]
        half = len(body) // 2
        try:
            handler.send_response(200)
            handler.send_header('Content-Type', 'text/html')
            handler.send_header('Content-Length', str(len(body)))
            handler.end_headers()
            handler.wfile.write(body[:half])
            handler.wfile.flush()
            self.gate.hold()
            handler.wfile.write(body[half:])
            handler.wfile.flush()
        except OSError:
            handler.close_connection = True


def is_temp(relative):
    return os.path.basename(relative.rstrip('/')).startswith('vdl')


@harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on to "
                         "the Windows program as the console events it handles, and a Windows "
                         "process cannot end by a signal")
class InterruptedRun(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.pages = site_pages()
        self.out = os.path.join(self.tmp, 'mirror')
        os.mkdir(self.out)

    def start_gated(self, mid_body):
        srv = GatedServer(self.pages, '/site/chain/p%d.html' % GATE, mid_body).start()
        self.addCleanup(srv.stop)
        self.addCleanup(srv.gate.release)
        proc = harness.start_vandrel([srv.url('/site/index.html'), self.out])
        self.addCleanup(self.end_process, proc)
        self.assertTrue(srv.gate.reached.wait(60), 'the crawl never reached the gated page')
        return srv, proc

    @staticmethod
    def end_process(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def assert_final_files_complete(self, allow_temp):
        """Every file under a final name holds the page as served; returns
        the relative paths of the files present."""
        found = []
        for relative in harness.files_under(self.out):
            if relative.endswith('/'):
                continue
            if is_temp(relative):
                self.assertTrue(allow_temp, 'temporary file left: %s' % relative)
                self.assertNotIn('/', relative, 'temporary file below the target: %s' % relative)
                continue
            path = os.path.join(self.out, relative)
            self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode), relative)
            with open(path, 'rb') as f:
                self.assertEqual(f.read(), self.pages[relative], relative)
            found.append(relative)
        return sorted(found)

    def assert_second_run_completes(self, expected_requests):
        with FixtureServer() as srv:
            for name, body in self.pages.items():
                srv.add('/site/' + name, body)
            res = harness.run_vandrel([srv.url('/site/index.html'), self.out], timeout=120)
            self.assertEqual(res.status, 0, res)
            self.assertEqual(srv.paths(), expected_requests)
        files = self.assert_final_files_complete(allow_temp=True)
        self.assertEqual(files, sorted(self.pages))

    def first_run_requests(self):
        return (['/site/index.html'] + ['/site/' + name for name in LEAVES] +
                ['/site/pic.gif'] + ['/site/chain/p%d.html' % n for n in range(1, GATE + 1)])

    def test_signal_removes_temporary_files_and_ends_the_process_by_it(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for mid_body in (False, True):
                with self.subTest(signal=signum.name, mid_body=mid_body):
                    self.tearDown_mirror()
                    srv, proc = self.start_gated(mid_body)
                    # The pages above the gated one are in progress: their
                    # outputs and inputs exist under temporary names now.
                    self.assertGreater(len([p for p in harness.files_under(self.out)
                                            if is_temp(p)]), 0)
                    proc.send_signal(signum)
                    srv.gate.release()
                    try:
                        stdout, stderr = proc.communicate(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail('the run did not end after %s' % signum.name)
                    self.assertEqual(proc.returncode, -signum, stdout[-2000:])
                    self.assertTrue(stdout.endswith(b'\nInterrupted\n'), stdout[-2000:])
                    self.assertEqual(stdout.count(b'Interrupted'), 1)
                    # The summary still ends the run, counting what was
                    # stored before it stopped.
                    counts = harness.summary_counts(stderr)
                    self.assertIsNotNone(counts, stderr)
                    self.assertEqual(counts[0], len(LEAVES) + 1, stderr)
                    self.assertEqual(srv.paths(), self.first_run_requests())
                    # Only what was complete is there: no page of the chain,
                    # nor the starting page, which waits for the chain.
                    files = self.assert_final_files_complete(allow_temp=False)
                    self.assertEqual(files, sorted(list(LEAVES) + ['pic.gif']))
                    self.assert_second_run_completes(
                        ['/site/index.html'] +
                        ['/site/chain/p%d.html' % n for n in range(1, CHAIN + 1)])

    def test_signal_ends_a_wait_on_a_silent_server_at_once(self):
        # The gated answer is never let go while the run lives: the run must
        # not wait for the server's silence to time out.
        for mid_body in (False, True):
            with self.subTest(mid_body=mid_body):
                self.tearDown_mirror()
                srv, proc = self.start_gated(mid_body)
                proc.send_signal(signal.SIGINT)
                try:
                    stdout, _ = proc.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail('the run waited on the silent server')
                srv.gate.release()
                self.assertEqual(proc.returncode, -signal.SIGINT, stdout[-2000:])
                self.assertTrue(stdout.endswith(b'Interrupted\n'), stdout[-2000:])
                self.assertNotIn(b'The call that failed', stdout)
                files = self.assert_final_files_complete(allow_temp=False)
                self.assertEqual(files, sorted(list(LEAVES) + ['pic.gif']))

    def test_killed_run_leaves_only_temporary_files_beside_complete_ones(self):
        srv, proc = self.start_gated(mid_body=True)
        proc.kill()
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        files = self.assert_final_files_complete(allow_temp=True)
        self.assertEqual(files, sorted(list(LEAVES) + ['pic.gif']))
        self.assertGreater(len([p for p in harness.files_under(self.out) if is_temp(p)]), 0)
        self.assert_second_run_completes(
            ['/site/index.html'] + ['/site/chain/p%d.html' % n for n in range(1, CHAIN + 1)])

    def test_signal_ends_the_wait_for_robots_txt_at_once(self):
        # The site's robots.txt is asked for first and never answered while
        # the run lives; the starting page is never asked for.
        for args in (['-r'], ['-r', '-k', '-j4']):
            with self.subTest(args=args):
                self.tearDown_mirror()
                srv = GatedServer(self.pages, '/robots.txt', False).start()
                self.addCleanup(srv.stop)
                self.addCleanup(srv.gate.release)
                proc = harness.start_vandrel(args + [srv.url('/site/index.html'), self.out])
                self.addCleanup(self.end_process, proc)
                self.assertTrue(srv.gate.reached.wait(60), 'robots.txt was never asked for')
                proc.send_signal(signal.SIGINT)
                try:
                    stdout, _ = proc.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail('the run waited for robots.txt')
                srv.gate.release()
                self.assertEqual(proc.returncode, -signal.SIGINT, stdout[-2000:])
                self.assertTrue(stdout.endswith(b'Interrupted\n'), stdout[-2000:])
                self.assertNotIn(b'robots.txt of', stdout)
                self.assertEqual(srv.paths(), ['/robots.txt'])
                self.assertEqual(harness.files_under(self.out), [])

    def tearDown_mirror(self):
        """A fresh, empty target for the next case."""
        for relative in reversed(harness.files_under(self.out)):
            path = os.path.join(self.out, relative.rstrip('/'))
            if relative.endswith('/'):
                os.rmdir(path)
            else:
                os.unlink(path)


class EndlessServer(FixtureServer):
    """Answers `endless_target` with a chunked body that never ends, sent as
    fast as it is taken; `flowing` is set once 64 MiB have gone out, more
    than the socket buffers on both ends can take, so the client is then
    reading the body and not still waiting for its open to return."""

    BLOCK = b'x' * 16384

    def __init__(self, endless_target):
        super().__init__()
        self.endless_target = endless_target
        self.flowing = threading.Event()

    def _answer(self, handler, request):
        if request.target != self.endless_target:
            return super()._answer(handler, request)
        sent = 0
        handler.close_connection = True
        try:
            handler.send_response(200)
            handler.send_header('Content-Type', 'text/html')
            handler.send_header('Transfer-Encoding', 'chunked')
            handler.end_headers()
            chunk = b'%x\r\n%s\r\n' % (len(self.BLOCK), self.BLOCK)
            while sent < 1 << 33:
                handler.wfile.write(chunk)
                sent += len(self.BLOCK)
                if sent >= 1 << 26:
                    self.flowing.set()
        except OSError:
            pass


@harness.skip_under_wine("POSIX signals go to the wine process, which does not pass them on to "
                         "the Windows program as the console events it handles")
class InterruptedEndlessBody(harness.TempDirTestCase):
    """An interruption while a fast body that never ends arrives stops the
    run between two blocks, with no temporary file left."""

    def test_the_run_stops_while_the_body_flows(self):
        # The starting page itself (held in memory, then written to its
        # file once too long to hold), and a resource copied to its file.
        for endless in ('/site/', '/site/endless.gif'):
            with self.subTest(endless=endless):
                out = os.path.join(self.tmp, endless.strip('/').replace('/', '-'))
                os.mkdir(out)
                srv = EndlessServer(endless).start()
                self.addCleanup(srv.stop)
                srv.add('/site/', b'<img src="endless.gif">')
                proc = harness.start_vandrel([srv.url('/site/'), out])
                try:
                    self.assertTrue(srv.flowing.wait(60), 'the body never began to flow')
                    proc.send_signal(signal.SIGINT)
                    stdout, _ = proc.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail('the run did not stop while the body flowed')
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                self.assertEqual(proc.returncode, -signal.SIGINT, stdout[-2000:])
                self.assertRegex(stdout, rb'Reading from \S+ \.*\nInterrupted\n\Z')
                self.assertEqual(harness.files_under(out), [])


class SpecialFileAtStartPage(harness.TempDirTestCase):

    def test_fifo_or_socket_at_the_start_page_is_refused_without_blocking(self):
        import socket as socket_module
        for kind in ('fifo', 'socket'):
            with self.subTest(kind=kind):
                out = os.path.join(self.tmp, kind)
                os.mkdir(out)
                page = os.path.join(out, 'default.html')
                if kind == 'fifo':
                    os.mkfifo(page)
                else:
                    sock = socket_module.socket(socket_module.AF_UNIX)
                    self.addCleanup(sock.close)
                    sock.bind(page)
                with FixtureServer() as srv:
                    srv.add('/site/', b'<p>start</p>\n')
                    try:
                        res = harness.run_vandrel([srv.url('/site/'), out], timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail('the run blocked on the %s' % kind)
                self.assertEqual(res.status, 2, res)
                # The Windows build, where no such file can be made, finds
                # something it cannot open at the page's place before it
                # writes; the POSIX build finds it when the page is moved
                # into place.
                message = b'Cannot open file ' if harness.WINE else b'Cannot write file '
                self.assertTrue(
                    res.stdout.endswith(message + harness.shown_path(page).encode() + b'\n'), res)
                mode = os.lstat(page).st_mode
                self.assertTrue(stat.S_ISFIFO(mode) if kind == 'fifo' else stat.S_ISSOCK(mode))
                self.assertEqual(harness.files_under(out), ['default.html'])


if __name__ == '__main__':
    unittest.main()
