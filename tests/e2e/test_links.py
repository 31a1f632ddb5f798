"""End to end: link values as real pages write them, resources that are not
text, where the credentials go, and what reaches the terminal."""

import base64
import os
import re
import unittest
import urllib.parse

import harness
from fixture_server import SECOND_HOST, FixtureServer


def names_under(directory):
    """Sorted relative paths (bytes) of everything below `directory`, the
    bytes of each name as they are; directories end in b'/'."""
    top = os.fsencode(directory)
    found = []
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        prefix = b'' if rel == b'.' else rel + b'/'
        found += [prefix + d + b'/' for d in dirs]
        found += [prefix + f for f in files]
    return sorted(found)


class LinkCase(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer(second_host=SECOND_HOST).start()
        self.addCleanup(self.srv.stop)
        self.out = os.path.join(self.tmp, 'mirror')
        os.mkdir(self.out)

    def mirror(self, url, *extra):
        res = harness.run_vandrel([url, self.out] + list(extra), timeout=120)
        self.assertEqual(res.status, 0, res)
        leftovers = [n for n in names_under(self.out) if os.path.basename(n.rstrip(b'/'))
                     .startswith(b'vdl')]
        self.assertEqual(leftovers, [], res)
        return res

    def stored(self, relative):
        with open(os.path.join(os.fsencode(self.out), relative), 'rb') as f:
            return f.read()


class LinkValues(LinkCase):
    """Character references are decoded for what is requested and named, the
    bytes a URL cannot hold are percent-encoded in the request only, and a
    relative value keeps its text as written."""

    def test_requests_names_and_stored_page(self):
        site = self.srv.url('/site/').encode()
        # (as served, as stored, request target, local name); a stored form of
        # None means the line is stored as served; a link that is not fetched
        # has no target.
        links = [
            (b'<a href="git-fsmonitor&#45;&#45;daemon.html">d</a>',
             b'<a HREF="git-fsmonitor&#45;&#45;daemon.html">d</a>',
             '/site/git-fsmonitor--daemon.html', b'git-fsmonitor--daemon.html'),
            (b'<a href="x&#x2D;y.html#part">', b'<a HREF="x&#x2D;y.html">',
             '/site/x-y.html', b'x-y.html'),
            (b'<a href="q.html?x=1&amp;y=2">', b'<a HREF="q.html%3Fx=1&amp;y=2">',
             '/site/q.html?x=1&y=2', b'q.html?x=1&y=2'),
            (b'<a href="my file.html">', b'<a HREF="my file.html">',
             '/site/my%20file.html', b'my file.html'),
            (b'<a href="caf\xe9.html#top">', b'<a HREF="caf\xe9.html">',
             '/site/caf%E9.html', b'caf\xe9.html'),
            # A numeric reference above 0x7F names its character's UTF-8 bytes.
            (b'<a href="n&#233;e.html">', b'<a HREF="n&#233;e.html">',
             '/site/n%C3%A9e.html', b'n\xc3\xa9e.html'),
            (b'<a href="say&quot;hi&quot;.html">', b'<a HREF="say&quot;hi&quot;.html">',
             '/site/say%22hi%22.html', b'say"hi".html'),
            (b'<img src="&#112;ic&#x2E;gif">', b'<img SRC="&#112;ic&#x2E;gif">',
             '/site/pic.gif', b'pic.gif'),
            (b'<a href="' + site + b'abs&#46;html">',
             b'<a HREF="' + harness.file_url(self.out + '/abs.html') + b'">',
             '/site/abs.html', b'abs.html'),
            # A "#" that begins no reference still ends the text: "a&" names a
            # directory, which is made and not fetched.
            (b'<a href="a&#b.html">', b'<a HREF="a&">', None, b'a&/'),
            (b'<a href="#top">', None, None, None),
        ]
        # Under Wine a name Windows cannot hold is declined before it is
        # asked for: its link is kept and nothing is requested.
        links = [(served, served, None, None) if name and harness.name_on_disk(name) is None
                 else (served, stored, target, name) for served, stored, target, name in links]
        page = b''.join(served + b'\n' for served, _, _, _ in links)
        expected = b''.join((served if stored is None else stored) + b'\n'
                            for served, stored, _, _ in links)
        self.srv.add('/site/index.html', page)
        targets = [target for _, _, target, _ in links if target is not None]
        for target in targets:
            self.srv.add(target, b'body of ' + target.encode())

        res = self.mirror(self.srv.url('/site/index.html'))

        self.assertEqual(self.srv.paths(), ['/site/index.html'] + targets)
        self.assertEqual(self.stored(b'index.html'), expected)
        names = [name for _, _, _, name in links if name is not None]
        # Under Wine some names cannot be stored and the rest are kept in UTF-8.
        on_disk = [harness.name_on_disk(n) for n in names]
        self.assertEqual(names_under(self.out),
                         sorted([n for n in on_disk if n is not None] + [b'index.html']))
        files = [n for n in on_disk if not n or not n.endswith(b'/')]
        for target, name in zip(targets, files):
            if name is not None:
                self.assertEqual(self.stored(name), b'body of ' + target.encode(), name)
        # Progress lines show the URL that was built, not its request form.
        self.assertIn(b'Reading from ' + site + b'my file.html .\n', res.stdout)
        self.assertIn(b'Reading from ' + site + b'caf\xe9.html .\n', res.stdout)
        if not harness.WINE:
            self.assertIn(b'Reading from ' + site + b'q.html?x=1&y=2 .\n', res.stdout)


class RewrittenValues(LinkCase):
    """Every rewritten value, read as a browser reads it against the stored
    page's own file URL, names the stored file: "%", "?" and, in "file:///"
    values, blanks, "#" and bytes above 0x7F are percent-encoded."""

    NAMES = [b'q.css?2022.1', b'a%20b.rst', b'c%2Bd.html', b'e+f.html', b'my file.html',
             b'caf\xe9.gif', b'sub/100%.txt']

    def setUp(self):
        super().setUp()
        # A target directory whose own name a "file:///" value must encode.
        self.out = os.path.join(self.tmp, 'mir ror#1')
        os.mkdir(self.out)

    def page_file_url(self, relative):
        """The file URL a browser opens for the stored page `relative`."""
        path = urllib.parse.quote(self.out + '/' + relative)
        return ('file:///Z:' + path) if harness.WINE else ('file://' + path)

    def local_name(self, value, base):
        """The name below the target, as bytes, that the rewritten `value`
        reaches from the page at `base`, read as a browser reads it: resolved,
        its query and fragment cut off and the rest percent-decoded."""
        resolved = urllib.parse.urljoin(base, value.decode('latin-1'))
        parts = urllib.parse.urlsplit(resolved)
        self.assertEqual(parts.scheme, 'file', value)
        path = urllib.parse.unquote_to_bytes(parts.path.encode('latin-1'))
        if harness.WINE:
            self.assertTrue(path.startswith(b'/Z:'), value)
            path = path[3:]
        top = os.fsencode(self.out) + b'/'
        self.assertTrue(path.startswith(top), value)
        return path[len(top):]

    def test_every_rewritten_value_names_a_stored_file(self):
        site = self.srv.url('/site/').encode()
        page = b''.join(b'<img src="%s"><a href="%s%s">\n' % (name, site, name)
                        for name in self.NAMES)
        self.srv.add('/site/index.html', page)
        self.srv.add_route('/site/', lambda target: b'body of ' + target.encode())

        self.mirror(self.srv.url('/site/index.html'))

        with open(os.path.join(self.out, 'index.html'), 'rb') as f:
            stored = f.read()
        values = re.findall(rb'(?:SRC|HREF)="([^"]*)"', stored, re.I)
        self.assertEqual(len(values), 2 * len(self.NAMES), stored)
        base = self.page_file_url('index.html')
        requested = 0
        for name, relative, absolute in zip(self.NAMES, values[0::2], values[1::2]):
            on_disk = harness.name_on_disk(name)
            if on_disk is None:
                # Declined before it was asked for: both links are kept.
                self.assertEqual(relative, name)
                self.assertEqual(absolute, site + name)
                continue
            requested += 1
            for value in (relative, absolute):
                reached = self.local_name(value, base)
                self.assertEqual(reached, name, value)
                self.assertTrue(os.path.isfile(os.path.join(os.fsencode(self.out), on_disk)),
                                value)
        # Each name was asked for once, the relative and the absolute link
        # alike naming its one copy.
        self.assertEqual(len(self.srv.paths()), 1 + requested, self.srv.paths())


class MediaTypes(LinkCase):
    """A resource linked by HREF whose response names a media type that is not
    text is stored as it came; text types and an unnamed type are pages."""

    PNG = (b'\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR <img src="x.gif"> HREF=inner.html '
           + bytes(range(256)) + b' background="bg.gif"')
    PDF = b'%PDF-1.4\n<a href="inner2.html"> src="y.gif"\n\x00\xff\n%%EOF\n'

    def test_binaries_are_copied_and_text_is_scanned(self):
        # (name, content type, body, stored body)
        resources = [
            ('pic.png', 'image/png', self.PNG, self.PNG),
            ('doc.pdf', 'application/pdf', self.PDF, self.PDF),
            ('data.json', 'Application/JSON; charset=utf-8', b'{"a": 1} src="z.gif"',
             b'{"a": 1} src="z.gif"'),
            ('page.bin', 'text/html', b'<a href="from-bin.html">', b'<a HREF="from-bin.html">'),
            ('upper.txt', 'TEXT/Plain; Charset=ISO-8859-1', b'<a href="t.html">',
             b'<a HREF="t.html">'),
            ('pic.svg', 'image/svg+xml', b'<svg><image href="s.gif"/></svg>',
             b'<svg><image HREF="s.gif"/></svg>'),
            ('x.xhtml', 'application/xhtml+xml', b'<a href="xh.html">', b'<a HREF="xh.html">'),
            ('raw.dat', None, b'<a href="r.html">', b'<a HREF="r.html">'),
        ]
        self.srv.add('/site/index.html',
                     b''.join(b'<a href="%s">' % name.encode() for name, _, _, _ in resources))
        for name, content_type, body, _ in resources:
            self.srv.add('/site/' + name, body, content_type=content_type)
        for leaf in ('from-bin.html', 't.html', 's.gif', 'xh.html', 'r.html',
                     'x.gif', 'inner.html', 'bg.gif', 'inner2.html', 'y.gif', 'z.gif'):
            self.srv.add('/site/' + leaf, b'leaf')

        self.mirror(self.srv.url('/site/index.html'))

        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/pic.png', '/site/doc.pdf', '/site/data.json',
            '/site/page.bin', '/site/from-bin.html', '/site/upper.txt', '/site/t.html',
            '/site/pic.svg', '/site/s.gif', '/site/x.xhtml', '/site/xh.html',
            '/site/raw.dat', '/site/r.html'])
        for name, _, _, stored in resources:
            self.assertEqual(self.stored(name.encode()), stored, name)

    def test_a_non_text_resource_reached_otherwise_is_copied_as_before(self):
        # SRC and background values are copied whatever their type; a
        # copy-only suffix is copied even when it is served as text.
        self.srv.add('/site/index.html', b'<img src="a.html"><a href="b.gif">')
        self.srv.add('/site/a.html', b'<a href="never1.html">', content_type='text/html')
        self.srv.add('/site/b.gif', b'<a href="never2.html">', content_type='text/html')
        self.mirror(self.srv.url('/site/index.html'))
        self.assertEqual(self.srv.paths(), ['/site/index.html', '/site/a.html', '/site/b.gif'])
        self.assertEqual(self.stored(b'a.html'), b'<a href="never1.html">')
        self.assertEqual(self.stored(b'b.gif'), b'<a href="never2.html">')

    def test_the_start_page_is_a_page_whatever_its_type(self):
        self.srv.add('/site/start.png', b'\x89PNG <a href="s.html">', content_type='image/png')
        self.srv.add('/site/s.html', b'leaf')
        self.mirror(self.srv.url('/site/start.png'))
        self.assertEqual(self.srv.paths(), ['/site/start.png', '/site/s.html'])
        self.assertEqual(self.stored(b'start.png'), b'\x89PNG <a HREF="s.html">')


@harness.skip_under_wine("a starting URL without a path names its page after the host and "
                         "port, and a colon in a local name is declined on Windows")
class CredentialsOrigin(LinkCase):
    """Credentials go only to the scheme, host and port of the starting URL,
    even when a starting URL without a path puts every host in scope."""

    def test_no_authorization_for_other_hosts_and_ports(self):
        other = FixtureServer().start()
        self.addCleanup(other.stop)
        here = 'http://127.0.0.1:%d' % self.srv.port
        self.srv.add('/', ('<a href="%s/a.html"><a href="%s/b.html">'
                           '<a href="%s"><img src="%s/p.gif">'
                           '<a href="HTTP://127.0.0.1:%d/d.html">'
                           % (here, other.url('').rstrip('/'),
                              self.srv.url('/c.html', host=SECOND_HOST), here,
                              self.srv.port)).encode())
        for path in ('/a.html', '/c.html', '/p.gif', '/d.html'):
            self.srv.add(path, b'leaf')
        other.add('/b.html', b'<a href="%s/e.html">' % here.encode())
        self.srv.add('/e.html', b'leaf')

        # The command line accepts a starting URL without a path.
        self.mirror(here, 'user', 'pw')

        sent = 'Basic ' + base64.b64encode(b'user:pw').decode()
        self.assertEqual([(r.target, r.headers.get('Authorization')) for r in self.srv.requests],
                         [('/', sent), ('/a.html', sent), ('/e.html', sent), ('/c.html', None),
                          ('/p.gif', sent), ('/d.html', sent)])
        self.assertEqual([(r.target, r.headers.get('Authorization')) for r in other.requests],
                         [('/b.html', None)])


class PrintedTexts(LinkCase):
    """Control bytes from a page are shown as \\xNN in every printed URL, path
    and link text; every other byte as it is."""

    def test_control_bytes_are_escaped(self):
        site = self.srv.url('/site/').encode()
        long_value = b'\x1b' + b'l' * 600
        too_long_for_base = b'\x02' + b'm' * 500
        too_long_for_path = b'\x03' + b'n' * 300 + b'.html'
        self.srv.add('/site/index.html',
                     b'<a href="ctl\x01\x1b[31m\x7f.html">\n'
                     b'<a href="gone\x07.html">\n'
                     b'<a href="' + long_value + b'">\n'
                     b'<a href="' + too_long_for_base + b'">\n'
                     b'<a href="' + too_long_for_path + b'">\n'
                     b'<a href="caf\xe9\t.html">\n')
        self.srv.add('/site/ctl%01%1B[31m%7F.html', b'leaf')
        self.srv.add('/site/gone%07.html', b'leaf')
        self.srv.set_fault('/site/gone%07.html', 'broken')
        self.srv.add('/site/caf%E9%09.html', b'leaf')

        res = self.mirror(self.srv.url('/site/index.html'))

        # Under Wine the names with control bytes are declined before they
        # are asked for, in a message that shows the URL the same way.
        fetched = ['/site/ctl%01%1B[31m%7F.html', '/site/gone%07.html', '/site/caf%E9%09.html']
        self.assertEqual(self.srv.paths(), ['/site/index.html'] + ([] if harness.WINE else fetched))
        reading = b'BuildFileName: Unsafe path for URL ' if harness.WINE else b'Reading from '
        failed = b'BuildFileName: Unsafe path for URL ' if harness.WINE else b'Error reading '
        progress = b'' if harness.WINE else b' .'
        lines = res.stdout.split(b'\n')
        expected = [
            b'Reading from ' + site + b'index.html .',
            reading + site + b'ctl\\x01\\x1B[31m\\x7F.html' + progress,
            failed + site + b'gone\\x07.html',
            b'URL too long in file ' +
            os.fsencode(harness.shown_path(self.out + '/index.html')) + b': \\x1B' + b'l' * 511,
            b'BuildUrl: Full URL too long for relative URL \\x02' + b'm' * 500,
            b'BuildFileName: File name too long for URL ' + site + b'\\x03' + b'n' * 300 +
            b'.html',
            reading + site + b'caf\xe9\\x09.html' + progress,
        ]
        for line in expected:
            self.assertIn(line, lines, res.stdout)
        for byte in res.stdout:
            self.assertFalse(byte < 0x20 and byte != 0x0a or byte == 0x7f, res.stdout)
        # The names on disk keep their bytes (where the build can store them).
        for name in (b'ctl\x01\x1b[31m\x7f.html', b'caf\xe9\t.html'):
            if harness.name_on_disk(name) is not None:
                self.assertEqual(self.stored(harness.name_on_disk(name)), b'leaf')


if __name__ == '__main__':
    unittest.main()
