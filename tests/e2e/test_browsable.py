"""End to end: -k, a mirror made to be browsed from disk. Links are found as
a browser finds them and rewritten relative to the stored page; what a page
needs comes from anywhere on its site; the type of a response decides how it
is read."""

import os
import shutil
import unittest

import harness
from fixture_server import SECOND_HOST, FixtureServer
from test_links import LinkCase, names_under


class BrowsableCase(LinkCase):

    def mirror_k(self, url, *options):
        res = harness.run_vandrel(['-k'] + list(options) + [url, self.out], timeout=120)
        self.assertEqual(res.status, 0, res)
        leftovers = [n for n in names_under(self.out)
                     if os.path.basename(n.rstrip(b'/')).startswith(b'vdl')]
        self.assertEqual(leftovers, [], res)
        return res

    def check_table(self, path, lines, mirrored_url=None, options=()):
        """Serves `path` made of the served sides of `lines` ((served, stored)
        pairs, stored None for a line that stays as it is), mirrors it with -k
        and compares the stored page line by line."""
        self.srv.add(path, b''.join(served + b'\n' for served, _ in lines))
        res = self.mirror_k(mirrored_url or self.srv.url(path), *options)
        stored = self.stored(os.path.basename(path).encode() or b'default.html').split(b'\n')
        for (served, expected), got in zip(lines, stored):
            self.assertEqual(got, served if expected is None else expected, served)
        self.assertEqual(len(stored), len(lines) + 1)
        return res


class LinkForms(BrowsableCase):
    """The forms a link is written in, each with what is stored in its place
    and what the server is asked for."""

    def test_link_forms_and_the_requests_they_make(self):
        origin = self.srv.url('/').rstrip('/').encode()
        other = self.srv.url('/', host=SECOND_HOST).encode()
        for target in ['/site/page.html', '/site/a.png', '/site/q.html?a=1&b=2', '/site/bg.png']:
            self.srv.add(target, b'<p>body of ' + target.encode() + b'</p>')
        # A "/" in the query does not make the base of the page's links.
        self.srv.add('/site/x.cgi?p=a/b', b'<img src="a.png">')
        for target in ['/static/logo.png', '/static/b.png', '/static/c.png', '/static/d.png']:
            self.srv.add(target, b'\x89PNG of ' + target.encode(), content_type='image/png')
        self.srv.add('/site/s.css?v=1', b'@import "more.css";\n'
                     b'body { background: url(/static/c.png) }\n', content_type='text/css')
        self.srv.add('/site/more.css', b'/* url(commented.png) */ p { color: red }\n',
                     content_type='text/css')
        self.srv.add('/site/data.json', b'{"href": "x.html"}', content_type='application/json')
        self.srv.add('/site/app.js', b'el.innerHTML = "<a href=\'js.html\'>";',
                     content_type='application/javascript')
        self.srv.add('/site/sub/', b'<a href="../index.html">up</a> <a href="deep/">d</a>')
        self.srv.add('/site/sub/deep/', b'<img src="/static/logo.png">')
        self.srv.add('/site/sub/?C=M', b'<a href="?C=N">by name</a>')
        self.srv.add('/site/sub/?C=N', b'sorted by name')
        self.srv.set_fault('/site/missing.html', 'status404')
        self.srv.set_fault('/site/gone.png', 'status', code=410)
        lines = [
            # Quote styles and keyword case: a relative link to a copy keeps
            # its bytes.
            (b'<a href="page.html">', None),
            (b"<a href='page.html#sec'>", None),
            (b'<A HREF=page.html>', None),
            # Site-absolute and absolute links in the scope become relative,
            # with their fragment.
            (b'<a Href="/site/page.html#x">', b'<a Href="page.html#x">'),
            (b'<a href="' + origin + b'/site/page.html">', b'<a href="page.html">'),
            # A page outside the scope is not copied: its absolute URL.
            (b'<a href="/license.html">', b'<a href="' + origin + b'/license.html">'),
            (b"<a href='../bugs.html#b'>", b"<a href='" + origin + b"/bugs.html#b'>"),
            (b'<a href="' + other + b'x.html">', None),
            # A directory link is a page, stored as default.html there.
            (b'<a href="sub/">', b'<a href="sub/default.html">'),
            # What a page needs comes from the whole site.
            (b'<img src="/static/logo.png" alt=x>', b'<img src="_site/static/logo.png" alt=x>'),
            (b'<img srcset="a.png 1x, /static/b.png 2x">',
             b'<img srcset="a.png 1x, _site/static/b.png 2x">'),
            (b"<div style='background:url(/static/d.png)'>",
             b"<div style='background:url(_site/static/d.png)'>"),
            # Quotes written as references are read as quotes, and kept.
            (b'<div style="background: url(&quot;/site/bg.png&quot;)">',
             b'<div style="background: url(&quot;bg.png&quot;)">'),
            (b'<style>p { background: url("/static/d.png") }</style>',
             b'<style>p { background: url("_site/static/d.png") }</style>'),
            # A query is part of the stored name, its "?" written "%3F".
            (b'<link rel="stylesheet" href="s.css?v=1">', b'<link rel="stylesheet" href="s.css%253Fv=1">'),
            (b'<a href="q.html?a=1&amp;b=2">', b'<a href="q.html%253Fa=1&amp;b=2">'),
            (b'<a href="/site/x.cgi?p=a/b">', b'<a href="x.cgi%253Fp=a%252Fb">'),
            # A query alone belongs to the directory's page.
            (b'<a href="sub/?C=M">', b'<a href="sub/default.html%253FC=M">'),
            (b'<meta http-equiv="refresh" content="5; url=/site/page.html">',
             b'<meta http-equiv="refresh" content="5; url=page.html">'),
            # Left alone: comments, scripts, running text, other schemes.
            (b'<!-- <a href="commented.html"> -->', None),
            (b'<script>var s = "<img src=\'scripted.png\'>";</script>', None),
            (b'a background color.  You can href=running.html', None),
            (b'<a href="mailto:a@b.example">m</a> <a href="javascript:go()">j</a>', None),
            (b'<a href="#top">t</a>', None),
            # Not scanned: what is neither markup nor a stylesheet.
            (b'<a href="data.json">', None),
            (b'<script src="app.js"></script>', None),
            # A failed answer is no copy: the absolute URL.
            (b'<a href="missing.html#m">', b'<a href="' + origin + b'/site/missing.html#m">'),
            (b'<img src=gone.png>', b'<img src=' + origin + b'/site/gone.png>'),
        ]
        res = self.check_table('/site/index.html', lines)

        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/page.html', '/site/sub/', '/site/sub/deep/',
            '/static/logo.png', '/site/a.png', '/static/b.png', '/static/d.png', '/site/bg.png',
            '/site/s.css?v=1', '/site/more.css', '/static/c.png', '/site/q.html?a=1&b=2',
            '/site/x.cgi?p=a/b', '/site/sub/?C=M', '/site/sub/?C=N',
            '/site/data.json', '/site/app.js', '/site/missing.html', '/site/gone.png'])
        self.assertEqual(names_under(self.out), sorted([
            b'_site/', b'_site/static/', b'_site/static/b.png', b'_site/static/c.png',
            b'_site/static/d.png', b'_site/static/logo.png', b'a.png', b'app.js', b'bg.png',
            b'data.json', b'index.html', b'more.css', b'page.html', b'q.html%3Fa=1&b=2',
            b'x.cgi%3Fp=a%2Fb',
            b's.css%3Fv=1', b'sub/', b'sub/default.html', b'sub/default.html%3FC=M',
            b'sub/default.html%3FC=N', b'sub/deep/',
            b'sub/deep/default.html']))
        # Stylesheets are rewritten against their own stored file; what is
        # not markup or a stylesheet is stored as it came.
        self.assertEqual(self.stored(b's.css%3Fv=1'), b'@import "more.css";\n'
                         b'body { background: url(_site/static/c.png) }\n')
        self.assertEqual(self.stored(b'more.css'), b'/* url(commented.png) */ p { color: red }\n')
        self.assertEqual(self.stored(b'app.js'), b'el.innerHTML = "<a href=\'js.html\'>";')
        self.assertEqual(self.stored(b'sub/default.html'),
                         b'<a href="../index.html">up</a> <a href="deep/default.html">d</a>')
        self.assertEqual(self.stored(b'x.cgi%3Fp=a%2Fb'), b'<img src="a.png">')
        self.assertEqual(self.stored(b'sub/default.html%3FC=M'),
                         b'<a href="default.html%253FC=N">by name</a>')
        self.assertEqual(self.stored(b'sub/deep/default.html'),
                         b'<img src="../../_site/static/logo.png">')
        self.assertIn(b'Error reading ' + origin + b'/site/missing.html\nThe server answered 404\n',
                      res.stdout)
        self.assertIn(b'Error reading ' + origin + b'/site/gone.png\nThe server answered 410\n',
                      res.stdout)

    def test_a_link_left_out_does_not_keep_a_requisite_from_being_copied(self):
        origin = self.srv.url('/').rstrip('/').encode()
        self.srv.add('/static/p.png', b'png', content_type='image/png')
        self.srv.add('/static/q.png', b'png', content_type='image/png')
        lines = [(b'<a href="/static/p.png">', b'<a href="' + origin + b'/static/p.png">'),
                 (b'<img src="/static/p.png">', b'<img src="_site/static/p.png">'),
                 # Once copied, a link to the copy reaches it from any element.
                 (b'<img src="/static/q.png">', b'<img src="_site/static/q.png">'),
                 (b'<a href="/static/q.png">', b'<a href="_site/static/q.png">')]
        self.check_table('/site/index.html', lines)
        self.assertEqual(self.srv.paths(), ['/site/index.html', '/static/p.png', '/static/q.png'])

    def test_base_sets_the_base_of_later_links(self):
        self.srv.add('/site/c/page.html', b'p')
        self.srv.add('/site/near.html', b'n')
        lines = [
            (b'<a href="near.html">', None),
            # The stored base names the stored page itself, so that its own
            # fragments and the rewritten links resolve as on the site.
            (b'<base href="/site/c/">', b'<base href="base.html">'),
            (b'<a href="page.html#p">', b'<a href="c/page.html#p">'),
            (b'<a href="#own">', None),
            # Only the first base counts.
            (b'<base href="/elsewhere/">', None),
            (b'<img src="../near.html">', b'<img src="near.html">'),
        ]
        self.check_table('/site/base.html', lines)
        self.assertEqual(self.srv.paths(),
                         ['/site/base.html', '/site/near.html', '/site/c/page.html'])

    def test_type_without_content_type_comes_from_the_suffix(self):
        for name, body in [('/site/p.htm', b'<img src="i.png">'), ('/site/dir/', b'<img src="j.png">'),
                           ('/site/s.css', b'a { background: url(k.png) }'),
                           ('/site/t.txt', b'<img src="never.png">')]:
            self.srv.add(name, body, content_type=None)
        for name in ['/site/i.png', '/site/dir/j.png', '/site/k.png']:
            self.srv.add(name, b'x', content_type=None)
        # A last name without a dot is asked for as written; the server's
        # redirect to it with "/" makes it a directory's page.
        self.srv.set_fault('/site/dir', 'redirect', location=self.srv.url('/site/dir/'))
        lines = [(b'<a href="p.htm"><a href="dir"><a href="t.txt">',
                  b'<a href="p.htm"><a href="dir/default.html"><a href="t.txt">'),
                 (b'<link rel=icon href="s.css">', None)]
        self.check_table('/site/index.html', lines)
        self.assertEqual(self.srv.paths(), [
            '/site/index.html', '/site/p.htm', '/site/i.png', '/site/dir', '/site/dir/',
            '/site/dir/j.png',
            '/site/t.txt', '/site/s.css', '/site/k.png'])
        self.assertEqual(self.stored(b't.txt'), b'<img src="never.png">')


class LinksAsABrowserReadsThem(BrowsableCase):
    """A "//" inside a relative path, a network-path link and a last name
    without a dot, each resolved and stored as a browser would reach them."""

    def test_empty_segments_network_paths_and_names_without_a_dot(self):
        for options in ([], ['-j4']):
            with self.subTest(options=options):
                self.empty_segments_network_paths_and_names_without_a_dot(options)

    def empty_segments_network_paths_and_names_without_a_dot(self, options):
        shutil.rmtree(self.out)
        os.mkdir(self.out)
        self.srv.clear()
        host = self.srv.url('/').rstrip('/')[len('http:'):].encode()
        self.srv.add('/k/img//x.png', b'png', content_type='image/png')
        self.srv.add('/k/sub//p.html', b'<a href="../../base.html"><img src="q.png">')
        self.srv.add('/k/sub//q.png', b'png', content_type='image/png')
        self.srv.add('/k/other.html', b'other')
        self.srv.add('/k/LICENSE', b'text', content_type='text/plain')
        self.srv.set_fault('/k/tree', 'redirect', location=self.srv.url('/k/tree/'))
        self.srv.add('/k/tree/', b'<a href="Makefile">')
        self.srv.add('/k/tree/Makefile', b'all:', content_type='text/plain')
        lines = [
            # Empty names go from the stored name, which the link reaches.
            (b'<img src="img//x.png">', b'<img src="img/x.png">'),
            (b'<a href="sub//p.html">', b'<a href="sub/p.html">'),
            # A host on the page's own scheme.
            (b'<a href="' + host + b'/k/other.html">', b'<a href="other.html">'),
            # Asked for as written; a directory only when the server says so.
            (b'<a href="LICENSE">', None),
            (b'<a href="tree">', b'<a href="tree/default.html">'),
        ]
        self.check_table('/k/base.html', lines, options=options)
        # Downloads that run ahead ask for the same, in their own order.
        self.assertEqual(sorted(self.srv.paths()), sorted([
            '/k/base.html', '/k/img//x.png', '/k/sub//p.html', '/k/sub//q.png', '/k/other.html',
            '/k/LICENSE', '/k/tree', '/k/tree/', '/k/tree/Makefile']))
        self.assertEqual(self.stored(b'sub/p.html'), b'<a href="../base.html"><img src="q.png">')
        self.assertEqual(self.stored(b'tree/default.html'), b'<a href="Makefile">')
        self.assertEqual(names_under(self.out), [
            b'LICENSE', b'base.html', b'img/', b'img/x.png', b'other.html', b'sub/',
            b'sub/p.html', b'sub/q.png', b'tree/', b'tree/Makefile', b'tree/default.html'])

        # Made again over the mirror: the directory the redirect made names
        # its page, and nothing present is asked for.
        self.srv.clear()
        self.check_table('/k/base.html', lines, options=options)
        self.assertEqual(self.srv.paths(), ['/k/base.html'])


class ReadLikeABrowser(BrowsableCase):
    """Values read as HTML's tokenizer and CSS's read them: references and
    escapes decoded before a value is split or scanned."""

    def test_references_escapes_and_tokenizer_states(self):
        for name in ['u.png', 'v.png', 'a.png', 'b.png', 'c.png', 'd.png', 'e.png', 'f.png',
                     'h.png', 'g.png', 'w.png', 't.png']:
            self.srv.add('/r/' + name, b'png ' + name.encode(), content_type='image/png')
        self.srv.add('/r/i.css', b'p { color: red }\n', content_type='text/css')
        # A stylesheet reads escapes as <style> and style attributes do.
        self.srv.add('/r/k.css', b'a{b:url(w\\2e png)}\n', content_type='text/css')
        for name in ['p.html', 'm.html']:
            self.srv.add('/r/' + name, b'page ' + name.encode())
        lines = [
            # A hex escape ends at one blank; "\23" is a "#".
            (b'<style>a{b:url(u\\2e png)}</style>', b'<style>a{b:url(u.png)}</style>'),
            (b'<div style="b:url(v.png\\23w)">', b'<div style="b:url(v.png#w)">'),
            (b'<p style="b:url(g\\2e png)"><link rel=stylesheet href=k.css>',
             b'<p style="b:url(g.png)"><link rel=stylesheet href=k.css>'),
            (b'<style>@\\69mport \'i.css\'; /*/ url(n.png) */</style>', None),
            # Named references, and a "#" written as one.
            (b'<img src="a&period;png">', b'<img src="a.png">'),
            (b'<a href="p.html&#35;sec">', b'<a href="p.html#sec">'),
            # srcset and style values are read once decoded.
            (b'<img srcset="b.png&#32;2x"><img srcset="c.png, d.png">', None),
            (b'<p style="b:u&#x72l(e.png)"><p style="b:url(&#39;f.png\')">', None),
            (b'<meta http-equiv="refresh" content=".5; url=m.html">', None),
            # No raw text inside <math>; an escaped script part runs on.
            (b'<math><style></style><img src=h.png></math>', None),
            (b'<svg><title><img src=t.png></title></svg>', None),
            (b'<script><!--<script></script><a href=s.html>--></script>', None),
        ]
        self.check_table('/r/index.html', lines)
        self.assertEqual(sorted(self.srv.paths()), sorted([
            '/r/index.html', '/r/u.png', '/r/v.png', '/r/i.css', '/r/a.png', '/r/p.html',
            '/r/b.png', '/r/c.png', '/r/d.png', '/r/e.png', '/r/f.png', '/r/m.html',
            '/r/h.png', '/r/g.png', '/r/k.css', '/r/w.png', '/r/t.png']))


    def test_base_is_decoded_like_every_value(self):
        self.srv.add('/r/c/k.png', b'png', content_type='image/png')
        lines = [(b'<base href="c&sol;">', b'<base href="base.html">'),
                 (b'<img src="k&period;png">', b'<img src="c/k.png">')]
        self.check_table('/r/base.html', lines)
        self.assertEqual(self.srv.paths(), ['/r/base.html', '/r/c/k.png'])


class DeepChains(BrowsableCase):
    """A chain deeper than the pages kept open: each page's scan goes on
    where it stood once the pages below it are done, whether its bytes were
    held in memory or mapped from its file."""

    def chain(self, count, pad):
        def page(i, served):
            site_image = b'/img.png' if served else b'_site/img.png'
            first = b'/site/p0.html' if served else b'p0.html'
            following = b'<a href="p%d.html#n">next</a>' % (i + 1) if i + 1 < count else b''
            return (b'<img src=' + site_image + b'>' + following + b'<p>' + b'x' * pad +
                    b'</p><a href="' + first + b'">first</a><img src="i%d.png">' % i)
        for i in range(count):
            self.srv.add('/site/p%d.html' % i, page(i, True))
            self.srv.add('/site/i%d.png' % i, b'png', content_type='image/png')
        self.srv.add('/img.png', b'png', content_type='image/png')
        self.mirror_k(self.srv.url('/site/p0.html'))
        for i in range(count):
            self.assertEqual(self.stored(b'p%d.html' % i), page(i, False), i)
        # Every page and image once, the site's image once, depth first.
        self.assertEqual(self.srv.paths(), ['/site/p0.html', '/img.png'] +
                         ['/site/p%d.html' % i for i in range(1, count)] +
                         ['/site/i%d.png' % i for i in reversed(range(count))])

    def test_pages_held_in_memory(self):
        self.chain(40, 100)

    def test_pages_mapped_from_their_files(self):
        self.chain(34, 300000)


class DefaultModeUnchanged(BrowsableCase):
    """Without -k the same page is read by keyword, as before."""

    def test_without_the_flag_links_are_found_by_keyword(self):
        self.srv.add('/site/index.html', b'<!-- <a href="c.html"> --><a href="/license.html">\n')
        self.srv.add('/site/c.html', b'c')
        self.mirror(self.srv.url('/site/index.html'))
        self.assertEqual(self.srv.paths(), ['/site/index.html', '/site/c.html'])
        self.assertEqual(self.stored(b'index.html'),
                         b'<!-- <a HREF="c.html"> --><a href="/license.html">\n')


if __name__ == '__main__':
    unittest.main()
