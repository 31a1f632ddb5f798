"""End-to-end: a stored file takes the response's Last-Modified as its
modification time, in every run; an invalid or future date leaves it the
time it was stored."""

import os
import time
import unittest

import harness
from fixture_server import FixtureServer

OLD = 'Sun, 06 Nov 1994 08:49:37 GMT'
OLD_SECONDS = 784111777
NEWER = 'Tue, 01 Jan 2019 00:00:00 GMT'
NEWER_SECONDS = 1546300800


class ModificationTimeTest(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        dated = lambda date: [('Last-Modified', date)]
        big = b'<html><body>' + b'x' * 300000 + b'<a href="deep.html">d</a></body></html>\n'
        self.srv.add('/site/', b'<html><body><a href="page.html">p</a><a href="big.html">b</a>'
                     b'<img src="pic.png"><a href="held.png">h</a><a href="bad.css">c</a>'
                     b'<a href="future.txt">f</a><a href="plain.txt">n</a></body></html>\n',
                     headers=dated(OLD))
        self.srv.add('/site/page.html', b'<html><body>page</body></html>\n', headers=dated(NEWER))
        self.srv.add('/site/big.html', big, headers=dated(OLD))
        self.srv.add('/site/deep.html', b'deep', headers=dated(NEWER))
        self.srv.add('/site/pic.png', b'\x89PNG', 'image/png', headers=dated(NEWER))
        # Reached through HREF: held in memory as a page may be, then copied.
        self.srv.add('/site/held.png', b'\x89PNG held', 'image/png', headers=dated(OLD))
        self.srv.add('/site/bad.css', b'p {}', 'text/css', headers=dated('yesterday'))
        self.srv.add('/site/future.txt', b'later', 'text/plain',
                     headers=dated('Fri, 31 Dec 9999 23:59:59 GMT'))
        self.srv.add('/site/plain.txt', b'plain', 'text/plain')

    def check(self, *options):
        before = time.time()
        res = harness.run_vandrel(list(options) + [self.srv.url('/site/'), self.tmp], timeout=120)
        after = time.time()
        self.assertEqual(res.status, 0, res)
        expected = {
            'default.html': OLD_SECONDS, 'page.html': NEWER_SECONDS, 'big.html': OLD_SECONDS,
            'deep.html': NEWER_SECONDS, 'pic.png': NEWER_SECONDS, 'held.png': OLD_SECONDS,
        }
        for name, seconds in expected.items():
            with self.subTest(options=options, name=name):
                self.assertEqual(int(os.stat(os.path.join(self.tmp, name)).st_mtime), seconds)
        for name in ('bad.css', 'future.txt', 'plain.txt'):
            with self.subTest(options=options, name=name):
                mtime = os.stat(os.path.join(self.tmp, name)).st_mtime
                self.assertGreaterEqual(mtime, before - 5)
                self.assertLessEqual(mtime, after + 5)

    def test_every_stored_file_takes_the_date_of_its_response(self):
        self.check()

    def test_with_parallel_downloads_and_in_a_browsable_mirror(self):
        for options in (['-j4'], ['-k'], ['-k', '-j4']):
            for name in os.listdir(self.tmp):
                os.remove(os.path.join(self.tmp, name))
            self.check(*options)


if __name__ == '__main__':
    unittest.main()
