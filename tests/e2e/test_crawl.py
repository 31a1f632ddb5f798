"""End to end: the crawl over a real server, and the pages it stores."""

import os
import stat
import unittest

import harness
from fixture_server import FixtureServer


def temp_files(directory):
    """Every path below `directory` whose name begins with "vdl"."""
    return [p for p in harness.files_under(directory)
            if os.path.basename(p.rstrip('/')).startswith('vdl')]


class CrawlCase(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        self.out = os.path.join(self.tmp, 'mirror')
        os.mkdir(self.out)

    def mirror(self, start='/site/index.html', args=(), target=None, cwd=None):
        target = self.out if target is None else target
        res = harness.run_vandrel(list(args) + [self.srv.url(start), target], cwd=cwd)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(temp_files(self.out), [], res)
        return res

    def stored(self, relative):
        with open(os.path.join(self.out, relative), 'rb') as f:
            return f.read()

    def file_url(self, relative, base=None):
        base = self.out if base is None else base
        return harness.file_url(base + '/' + relative)


class StoredPages(CrawlCase):

    def test_links_are_rewritten_in_their_written_forms(self):
        site = self.srv.url('/site/').encode()
        # Each line as served and as stored; a line whose stored form is None
        # is stored unchanged.
        lines = [
            (b'<html><body>', None),
            (b'<a href="a.html#top">A</a>', b'<a HREF="a.html">A</a>'),
            (b'<A hReF = "' + site + b'b.html">B</A>',
             b'<A HREF="' + self.file_url('b.html') + b'">B</A>'),
            (b'<img src="img/p.gif"><IMG Src="' + site + b'img/q.gif">',
             b'<img SRC="img/p.gif"><IMG SRC="' + self.file_url('img/q.gif') + b'">'),
            (b'<table BACKGROUND = "bg.jpg">', b'<table background="bg.jpg">'),
            (b'<a href="http://other.invalid/x.html">elsewhere</a>', None),
            (b'<a href="/other/x.html">site-absolute, out of scope</a>', None),
            (b'<a href="../up.html">above the root</a>', None),
            (b'<a href="pack.ZIP">excluded</a>', None),
            (b'<a href="#only">fragment only</a>', None),
            (b'\x00\xff\x80 bytes kept', None),
            (b'</body></html>', None),
        ]
        page = b''.join(sent + b'\n' for sent, _ in lines)
        expected = b''.join((sent if stored is None else stored) + b'\n'
                            for sent, stored in lines)
        self.srv.add('/site/index.html', page)
        for path in ('a.html', 'b.html', 'img/p.gif', 'img/q.gif', 'bg.jpg', 'pack.ZIP'):
            self.srv.add('/site/' + path, b'body of ' + path.encode())
        self.srv.add('/up.html', b'up')
        self.srv.add('/other/x.html', b'other')

        self.mirror(args=['-x.zip'])

        self.assertEqual(self.stored('index.html'), expected)
        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/a.html', '/site/b.html', '/site/img/p.gif',
            '/site/img/q.gif', '/site/bg.jpg'])
        self.assertEqual(self.stored('img/q.gif'), b'body of img/q.gif')
        self.assertEqual(harness.files_under(self.out), [
            'a.html', 'b.html', 'bg.jpg', 'img/', 'img/p.gif', 'img/q.gif', 'index.html'])

    def test_file_links_are_absolute_for_a_relative_target(self):
        site = self.srv.url('/site/').encode()
        self.srv.add('/site/', b'<a href="' + site + b'sub/a.html">a</a><a href="sub/a.html">')
        self.srv.add('/site/sub/a.html', b'<img src="' + site + b'sub/p.gif">')
        self.srv.add('/site/sub/p.gif', b'GIF89a')

        self.mirror(start='/site/', target='mirror', cwd=self.tmp)

        base = os.path.realpath(self.out)
        self.assertEqual(self.stored('default.html'),
                         b'<a HREF="' + self.file_url('sub/a.html', base) + b'">a</a>'
                         b'<a HREF="sub/a.html">')
        self.assertEqual(self.stored('sub/a.html'),
                         b'<img SRC="' + self.file_url('sub/p.gif', base) + b'">')
        self.assertTrue(os.path.isabs(base))

    def test_pages_are_scanned_only_through_href_and_without_copy_only_suffix(self):
        self.srv.add('/site/index.html',
                     b'<frame src="frame.html"><body background="back.html">'
                     b'<a href="pack.zip"><a href="pic.gif"><a href="pic.JPG">'
                     b'<a href="notes.txt"><a href="image.png">')
        not_scanned = b'<a href="never.html">'
        for path in ('frame.html', 'back.html', 'pack.zip', 'pic.gif', 'pic.JPG'):
            self.srv.add('/site/' + path, not_scanned, content_type='application/octet-stream')
        self.srv.add('/site/notes.txt', b'<a href="t1.html">', content_type='text/plain')
        self.srv.add('/site/image.png', b'\x89PNG <a href="t2.html">', content_type='image/png')
        self.srv.add('/site/never.html', b'never')
        self.srv.add('/site/t1.html', b't1')
        self.srv.add('/site/t2.html', b't2')

        self.mirror()

        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/frame.html', '/site/back.html', '/site/pack.zip',
            '/site/pic.gif', '/site/pic.JPG', '/site/notes.txt', '/site/t1.html',
            '/site/image.png'])
        for path in ('frame.html', 'back.html', 'pack.zip', 'pic.gif', 'pic.JPG'):
            self.assertEqual(self.stored(path), not_scanned, path)
        self.assertEqual(self.stored('notes.txt'), b'<a HREF="t1.html">')
        # Served as image/png, it is not text: stored as it came.
        self.assertEqual(self.stored('image.png'), b'\x89PNG <a href="t2.html">')
        self.assertFalse(os.path.exists(os.path.join(self.out, 'never.html')))

    def test_directory_links_make_directories_without_download(self):
        site = self.srv.url('/site/').encode()
        self.srv.add('/site/index.html',
                     b'<a href="sub/">s</a><a href="docs">d</a><a href="' + site + b'x/y/">')
        for path in ('/site/sub/', '/site/docs/', '/site/docs', '/site/x/y/'):
            self.srv.add(path, b'listing')

        self.mirror()

        self.assertEqual(self.stored('index.html'),
                         b'<a HREF="sub/">s</a><a HREF="docs">d</a><a HREF="' +
                         self.file_url('x/y/') + b'">')
        self.assertEqual(self.srv.paths(), ['/site/index.html'])
        self.assertEqual(harness.files_under(self.out),
                         ['docs/', 'index.html', 'sub/', 'x/', 'x/y/'])

    @harness.skip_under_wine('Windows has no FIFOs')
    def test_a_fifo_where_a_file_goes_is_left_as_it_is(self):
        # Something is there already: it is never asked for, never opened
        # (which would wait for a writer) and the link names it.
        self.srv.add('/site/index.html', b'<img src="f.gif"><a href="a.html">')
        self.srv.add('/site/f.gif', b'GIF')
        self.srv.add('/site/a.html', b'a')
        fifo = os.path.join(self.out, 'f.gif')
        os.mkfifo(fifo)

        self.mirror()

        self.assertEqual(self.srv.paths(), ['/site/index.html', '/site/a.html'])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(self.stored('index.html'), b'<img SRC="f.gif"><a HREF="a.html">')

    def test_failed_downloads_keep_the_link_text(self):
        page = (b'<a href="gone.html"><img src="sub/empty.gif"><a href="gone.html">'
                b'<a href="nothere.html">')
        self.srv.add('/site/index.html', page)
        self.srv.add('/site/gone.html', b'<a href="never.html">')
        self.srv.set_fault('/site/gone.html', 'broken')
        self.srv.set_fault('/site/sub/empty.gif', 'empty')

        self.mirror()

        # An error page is a body like any other; an empty or broken one is not.
        self.assertEqual(self.stored('index.html'),
                         page.replace(b'href="nothere.html"', b'HREF="nothere.html"'))
        self.assertEqual(self.stored('nothere.html'), b'<html><body>Not found</body></html>\n')
        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/gone.html', '/site/sub/empty.gif',
            '/site/gone.html', '/site/nothere.html'])
        # The directory was made before the download was tried.
        self.assertEqual(harness.files_under(self.out), ['index.html', 'nothere.html', 'sub/'])


class StoredPermissions(CrawlCase):

    @harness.skip_under_wine("Windows files have no permission bits")
    def test_stored_files_have_ordinary_permissions_under_the_umask(self):
        # A short page (held in memory while it is scanned), a page too
        # long for that, a copy and a page named as no page by its type.
        long_page = b'<a href="img.gif">' + b' ' * (300 * 1024) + b'<a href="doc.pdf">'
        self.srv.add('/site/index.html', b'<a href="long.html">l</a><a href="odd.bin">o</a>')
        self.srv.add('/site/long.html', long_page)
        self.srv.add('/site/img.gif', b'GIF89a')
        self.srv.add('/site/doc.pdf', b'%PDF-1.4')
        self.srv.add('/site/odd.bin', b'\x00\x01', content_type='application/octet-stream')
        for mask, mode in ((0o022, 0o644), (0o027, 0o640)):
            for name in harness.files_under(self.out):
                os.remove(os.path.join(self.out, name))
            previous = os.umask(mask)
            try:
                self.mirror()
            finally:
                os.umask(previous)
            for name in ('index.html', 'long.html', 'img.gif', 'doc.pdf', 'odd.bin'):
                got = os.stat(os.path.join(self.out, name)).st_mode & 0o777
                self.assertEqual(got, mode, '%s under umask %o' % (name, mask))


class CrawlOrder(CrawlCase):

    def test_self_and_mutual_links_are_downloaded_once(self):
        site = self.srv.url('/site/').encode()
        self.srv.add('/site/index.html', b'<a href="a.html"><a href="b.html"><a href="index.html">')
        self.srv.add('/site/a.html',
                     b'<a href="a.html">me</a><a href="b.html"><a href="' + site + b'a.html">')
        self.srv.add('/site/b.html', b'<a href="a.html">back</a><a href="./b.html">')

        self.mirror()

        self.assertEqual(self.srv.paths(), ['/site/index.html', '/site/a.html', '/site/b.html'])
        self.assertEqual(self.stored('a.html'),
                         b'<a HREF="a.html">me</a><a HREF="b.html"><a HREF="' +
                         self.file_url('a.html') + b'">')
        self.assertEqual(self.stored('b.html'), b'<a HREF="a.html">back</a><a HREF="./b.html">')

    def test_requests_follow_depth_first_order(self):
        self.srv.add('/site/index.html', b'<a href="a/one.html"><img src="top.gif"><a href="z.html">')
        self.srv.add('/site/a/one.html', b'<a href="two.html"><a href="../b/three.html">')
        self.srv.add('/site/a/two.html', b'<img src="deep.gif"><a href="four">')
        self.srv.add('/site/b/three.html', b'<a href="../a/one.html"><a href="five.html">')
        self.srv.add('/site/b/five.html', b'end')
        for path in ('/site/top.gif', '/site/a/deep.gif', '/site/z.html'):
            self.srv.add(path, b'leaf')

        self.mirror()

        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/a/one.html', '/site/a/two.html', '/site/a/deep.gif',
            '/site/b/three.html', '/site/b/five.html', '/site/top.gif', '/site/z.html'])
        self.assertEqual(self.stored('b/three.html'),
                         b'<a HREF="../a/one.html"><a HREF="five.html">')

    def test_second_run_downloads_only_the_start_page_and_new_links(self):
        self.srv.add('/site/index.html', b'<a href="a.html"><img src="p.gif">')
        self.srv.add('/site/a.html', b'<a href="b.html">')
        self.srv.add('/site/b.html', b'b')
        self.srv.add('/site/p.gif', b'GIF')
        self.mirror()
        self.assertEqual(len(self.srv.paths()), 4)

        self.srv.clear()
        self.srv.add('/site/index.html', b'<a href="a.html"><img src="p.gif"><a href="new.html">')
        self.srv.add('/site/new.html', b'<a href="b.html">new</a>')
        self.srv.add('/site/a.html', b'changed on the server')
        self.mirror()

        self.assertEqual(self.srv.paths(), ['/site/index.html', '/site/new.html'])
        self.assertEqual(self.stored('index.html'),
                         b'<a HREF="a.html"><img SRC="p.gif"><a HREF="new.html">')
        self.assertEqual(self.stored('a.html'), b'<a HREF="b.html">')
        self.assertEqual(self.stored('new.html'), b'<a HREF="b.html">new</a>')

    def test_connections_are_reused_across_downloads(self):
        count = 200
        self.srv.add('/site/index.html',
                     b''.join(b'<img src="r%d.gif">' % n for n in range(count)))
        for n in range(count):
            self.srv.add('/site/r%d.gif' % n, b'resource %d' % n)

        self.mirror()

        self.assertEqual(len(self.srv.paths()), count + 1)
        self.assertEqual(self.stored('r199.gif'), b'resource 199')
        self.assertLessEqual(self.srv.connection_count, 3)


if __name__ == '__main__':
    unittest.main()
