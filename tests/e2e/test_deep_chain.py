"""End to end: a long chain of newly found pages, each linking only to the next."""

import os
import re
import unittest

import harness
from fixture_server import FixtureServer

PAGES = 5000
LINK = re.compile(r'^/chain/p(\d+)\.html$')


def chain_page(target):
    match = LINK.match(target)
    if not match:
        return None
    n = int(match.group(1))
    if n < 1 or n > PAGES:
        return None
    if n == PAGES:
        return b'<html><body>end of the chain</body></html>\n'
    return b'<html><body><a href="p%d.html">next</a></body></html>\n' % (n + 1)


class DeepChain(harness.TempDirTestCase):

    def test_chain_is_mirrored_completely_depth_first(self):
        out = os.path.join(self.tmp, 'mirror')
        os.mkdir(out)
        with FixtureServer() as srv:
            srv.add_route('/chain/', chain_page)
            # Far fewer descriptors than levels: a page that kept its input or
            # output open while deeper pages are processed would run out.
            res = harness.run_vandrel([srv.url('/chain/p1.html'), out], timeout=1500,
                                      max_open_files=64)
            paths = srv.paths()

        self.assertEqual(res.status, 0, res.stdout[-2000:])
        self.assertEqual(paths, ['/chain/p%d.html' % n for n in range(1, PAGES + 1)])
        names = os.listdir(out)
        self.assertEqual([n for n in names if n.startswith('vdl')], [])
        self.assertEqual(sorted(names), sorted('p%d.html' % n for n in range(1, PAGES + 1)))
        for n in range(1, PAGES):
            with open(os.path.join(out, 'p%d.html' % n), 'rb') as f:
                self.assertEqual(
                    f.read(), b'<html><body><a HREF="p%d.html">next</a></body></html>\n' % (n + 1),
                    n)
        with open(os.path.join(out, 'p%d.html' % PAGES), 'rb') as f:
            self.assertEqual(f.read(), b'<html><body>end of the chain</body></html>\n')


if __name__ == '__main__':
    unittest.main()
