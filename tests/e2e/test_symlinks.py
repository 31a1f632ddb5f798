"""End to end: symbolic links inside the target directory never lead the
mirror outside it."""

import hashlib
import os
import stat
import unittest

import harness
from fixture_server import FixtureServer


def snapshot(root):
    """Every entry below root, links not followed: its kind, and the
    contents of files and the text of links."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            info = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(info.st_mode):
                tree[rel] = ('link', os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                tree[rel] = ('dir',)
            else:
                with open(path, 'rb') as f:
                    tree[rel] = ('file', hashlib.sha256(f.read()).hexdigest(), info.st_mode)
    return tree


class LinksInTheTarget(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        # What links inside the target point at.
        self.outside = os.path.join(self.tmp, 'outside')
        os.makedirs(os.path.join(self.outside, 'dir', 'sub'))
        for rel, body in (('victim.txt', b'victim'), ('dir/keep.txt', b'keep'),
                          ('dir/x.html', b'old x'), ('dir/sub/z.html', b'old z')):
            with open(os.path.join(self.outside, rel), 'wb') as f:
                f.write(body)
        self.before = snapshot(self.outside)
        self.out = os.path.join(self.tmp, 'mirror')
        os.mkdir(self.out)

    def tearDown(self):
        self.assertEqual(snapshot(self.outside), self.before, 'something outside the target changed')
        super().tearDown()

    def link(self, target, name):
        path = os.path.join(self.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.join(self.outside, target), path)

    def stored(self, rel):
        path = os.path.join(self.out, rel)
        self.assertFalse(os.path.islink(path), rel)
        with open(path, 'rb') as f:
            return f.read()

    def test_links_where_files_are_stored_are_replaced_by_the_files(self):
        cases = [
            # (local name that is a link, what it points at, linked from the start page)
            ('default.html', 'victim.txt', False),
            ('new.html', 'created.html', True),   # dangling
            ('copy.gif', 'created.gif', True),    # dangling, a copied resource
            ('page.html', 'dir', True),           # a link to a directory where a file belongs
            ('old.html', 'victim.txt', True),     # a link to a file outside
            ('old.gif', 'victim.txt', True),
        ]
        page = b''.join(b'<a HREF="%s">x</a>' % name.encode() for name, _, linked in cases
                        if linked and not name.endswith('.gif'))
        page += b'<img SRC="copy.gif"><img SRC="old.gif">'
        self.srv.add('/site/', page)
        for name, _, linked in cases:
            if linked:
                self.srv.add('/site/' + name, b'body of ' + name.encode())
        for name, target, _ in cases:
            self.link(target, name)

        res = harness.run_vandrel([self.srv.url('/site/'), self.out])

        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.stored('default.html'), page)
        self.assertEqual(self.stored('new.html'), b'body of new.html')
        self.assertEqual(self.stored('copy.gif'), b'body of copy.gif')
        # A link is never looked through: whatever it points at, the local
        # path counts as absent and the download replaces the link. Under
        # Wine a link to a file shows as that file, so it stays as a file
        # would; a link to a directory shows as a link, which no move on
        # Windows replaces with a file: the page is fetched and the failed
        # move reported.
        through = ('page.html', 'old.html', 'old.gif')
        if harness.WINE:
            for name in through:
                self.assertTrue(os.path.islink(os.path.join(self.out, name)), name)
            self.assertEqual(self.srv.paths(), ['/site/', '/site/new.html', '/site/page.html',
                                                '/site/copy.gif'])
            self.assertEqual(res.stdout.count(b'Cannot'), 1, res)
            self.assertIn(b'Cannot write file ' +
                          harness.shown_path(self.out + '/page.html').encode() + b'\n',
                          res.stdout)
        else:
            for name in through:
                self.assertEqual(self.stored(name), b'body of ' + name.encode())
            self.assertEqual(self.srv.paths(), ['/site/', '/site/new.html', '/site/page.html',
                                                '/site/old.html', '/site/copy.gif',
                                                '/site/old.gif'])
        self.assertFalse(os.path.exists(os.path.join(self.outside, 'created.html')))
        if not harness.WINE:
            self.assertNotIn(b'Cannot', res.stdout)

    def test_links_where_directories_are_needed_are_refused(self):
        self.link('dir', 'docs')
        os.mkdir(os.path.join(self.out, 'a'))
        self.link('dir', 'a/b')
        page = (b'<a href="docs/x.html">x</a><img src="docs/y.gif">'
                b'<a href="a/b/sub/z.html">z</a><a href="docs/">d</a><a href="ok/fine.html">ok</a>')
        self.srv.add('/site/', page)
        for rel in ('docs/x.html', 'docs/y.gif', 'a/b/sub/z.html', 'ok/fine.html'):
            self.srv.add('/site/' + rel, b'body of ' + rel.encode())

        res = harness.run_vandrel([self.srv.url('/site/'), self.out])

        self.assertEqual(res.status, 0, res)
        refused = [line for line in res.stdout.split(b'\n') if line.startswith(b'Cannot')]
        def shown(rel):
            return harness.shown_path(self.out + '/' + rel).encode()
        self.assertEqual(refused, [
            b'Cannot create directory ' + shown('docs'),
            b'Cannot create directory ' + shown('docs'),
            b'Cannot create directory ' + shown('a/b/sub'),
            b'Cannot create directory ' + shown('docs'),
        ])
        # The refused links keep their text; nothing was fetched for them.
        self.assertEqual(self.stored('default.html'),
                         page.replace(b'href="ok/fine.html"', b'HREF="ok/fine.html"'))
        self.assertEqual(self.srv.paths(), ['/site/', '/site/ok/fine.html'])
        self.assertEqual(self.stored('ok/fine.html'), b'body of ok/fine.html')
        self.assertTrue(os.path.islink(os.path.join(self.out, 'docs')))
        self.assertTrue(os.path.islink(os.path.join(self.out, 'a/b')))

    def test_target_directory_given_as_a_link_is_followed(self):
        real = os.path.join(self.tmp, 'real')
        os.mkdir(real)
        via = os.path.join(self.tmp, 'via')
        os.symlink(real, via)
        self.srv.add('/site/', b'<a href="sub/a.html">a</a>')
        self.srv.add('/site/sub/a.html', b'a')

        res = harness.run_vandrel([self.srv.url('/site/'), via])

        self.assertEqual(res.status, 0, res)
        self.assertEqual(harness.files_under(real), ['default.html', 'sub/', 'sub/a.html'])


if __name__ == '__main__':
    unittest.main()
