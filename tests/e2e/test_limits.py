"""End to end: what -r (robots.txt), -l<N> (depth) and -m<size> (quota) keep
from being asked for, checked against the server's table of requests, in a
plain and a browsable mirror and with downloads that run ahead (-j4), whose
output, tree and requests must be those of -j1."""

import collections
import os
import re
import shutil

import harness
from fixture_server import FixtureServer

DOTS = re.compile(rb' \.+$', re.M)


class LimitsCase(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        self.out = os.path.join(self.tmp, 'mirror')

    def run_mirror(self, args, start='/site/index.html', refused=False):
        """One run into an emptied mirror: (result, tree, requests). A
        command line that is `refused` starts no run."""
        shutil.rmtree(self.out, ignore_errors=True)
        os.mkdir(self.out)
        self.srv.clear()
        res = harness.run_vandrel(list(args) + [self.srv.url(start), self.out])
        found = harness.tree(self.out)
        if refused:
            # No run, so no summary either.
            self.assertEqual(res.stderr, b'', res)
        else:
            # Standard error holds the summary alone; a file stored is one
            # in the tree.
            counts = harness.summary_counts(res.stderr)
            self.assertIsNotNone(counts, res)
            self.assertEqual(counts[0], len(found), res)
        self.assertEqual([p for p in found if os.path.basename(p).startswith('vdl')], [], res)
        return res, found, self.srv.paths()

    def each_mode(self, args, start='/site/index.html'):
        """Runs `args` plain and with -k, each with -j1 and -j4; the -j4 run
        must equal the -j1 run but for progress dots and the order of its
        requests. Yields (browsable, result, tree, requests) of the -j1 runs."""
        for browsable in (False, True):
            mode = ['-k'] if browsable else []
            one, one_tree, one_paths = self.run_mirror(mode + list(args), start)
            many, many_tree, many_paths = self.run_mirror(['-j4'] + mode + list(args), start)
            with self.subTest(args=args, browsable=browsable, jobs=4):
                self.assertEqual(many.status, one.status, many)
                self.assertEqual(DOTS.sub(b' .', many.stdout), DOTS.sub(b' .', one.stdout))
                self.assertEqual(many_tree, one_tree)
                self.assertEqual(collections.Counter(many_paths), collections.Counter(one_paths))
                # The rules come before anything else is asked of the site.
                if one_paths and one_paths[0] == '/robots.txt':
                    self.assertEqual(many_paths[0], '/robots.txt')
            yield browsable, one, one_tree, one_paths

    def kept(self, browsable, link, attribute='href'):
        """How a link that is not followed stands in a stored page."""
        if browsable:
            return ('%s="%s"' % (attribute, self.srv.url('/site/' + link))).encode()
        return ('%s="%s"' % (attribute, link)).encode()


ROBOTS = (b'# for everyone else: nothing\n'
          b'User-agent: *\n'
          b'Disallow: /\n'
          b'\n'
          b'User-agent: OtherBot\n'
          b'User-agent: kivinternet/1.0\n'
          b'Disallow: /site/private/\n'
          b'Allow: /site/private/open\n'
          b'Disallow: /*.php$\n'
          b'Disallow: /site/*/secret\n'
          b'Disallow: /site/%63old.html\n')


class Robots(LimitsCase):

    def add_site(self):
        self.srv.add('/site/index.html', (
            b'<a href="a.html">a</a>'
            b'<a href="private/p.html">disallowed</a>'
            b'<a href="private/open.html">allowed by the longer rule</a>'
            b'<a href="x.php">anchored</a><a href="x.phps">past the anchor</a>'
            b'<img src="img/secret/s.gif"><img src="img/i.gif">'
            b'<a href="cold.html">an escaped rule</a>\n'))
        self.srv.add('/site/a.html', b'<a href="private/q.html">q</a><a href="index.html">i</a>\n')
        for path in ('private/p.html', 'private/q.html', 'private/open.html', 'x.php',
                     'x.phps', 'cold.html'):
            self.srv.add('/site/' + path, b'page ' + path.encode() + b'\n')
        for path in ('img/secret/s.gif', 'img/i.gif'):
            self.srv.add('/site/' + path, b'GIF89a', content_type='image/gif')

    def test_allow_disallow_wildcards_and_anchors(self):
        self.srv.add('/robots.txt', ROBOTS, content_type='text/plain')
        self.add_site()
        allowed = ['/robots.txt', '/site/index.html', '/site/a.html', '/site/private/open.html',
                   '/site/x.phps', '/site/img/i.gif']
        for browsable, res, found, paths in self.each_mode(['-r']):
            self.assertEqual(res.status, 0, res)
            # Asked for once each, the rules first; what they exclude never.
            self.assertEqual(paths, allowed)
            self.assertNotIn('robots.txt', found)
            index = found['index.html']
            for link in ('private/p.html', 'x.php', 'cold.html'):
                self.assertIn(self.kept(browsable, link), index)
            self.assertIn(self.kept(browsable, 'img/secret/s.gif', 'src'), index)
            self.assertIn(self.kept(browsable, 'private/q.html'), found['a.html'])
            self.assertEqual(sorted(found), ['a.html', 'img/i.gif', 'index.html',
                                             'private/open.html', 'x.phps'])

    def test_a_missing_file_allows_everything(self):
        self.add_site()
        for _browsable, res, found, paths in self.each_mode(['-r']):
            self.assertEqual(res.status, 0, res)
            self.assertEqual(paths[0], '/robots.txt')
            self.assertEqual(paths.count('/robots.txt'), 1)
            self.assertEqual(len(paths), 11)
            self.assertIn('private/q.html', found)
            self.assertNotIn('robots.txt', found)

    def test_no_file_that_can_be_read_allows_nothing(self):
        self.add_site()
        unreadable = self.srv.url('/')[:-1]
        for fault, options, report in [
                ('status', {'code': 500}, b'The server answered 500\n'),
                ('redirect', {'location': self.srv.url('/robots.txt')}, b'InternetOpenUrl\n')]:
            self.srv.set_fault('/robots.txt', fault, **options)
            for _browsable, res, found, paths in self.each_mode(['-r']):
                self.assertEqual(res.status, 2, res)
                self.assertEqual(set(paths), {'/robots.txt'})
                self.assertLessEqual(len(paths), 21)
                self.assertTrue(res.stdout.startswith(
                    b'Error reading ' + self.srv.url('/robots.txt').encode() + b'\n'), res)
                self.assertIn(report, res.stdout)
                self.assertTrue(res.stdout.endswith(
                    b'The robots.txt of ' + unreadable.encode() +
                    b' could not be read: nothing more is requested from there\n'), res)
                self.assertEqual(found, {})

    def test_the_groups_are_those_of_the_agent_given(self):
        self.srv.add('/robots.txt', ROBOTS, content_type='text/plain')
        self.add_site()
        for agent, paths_expected in [
                ('OtherBot/3.1 (+http://example.org/bot)',
                 ['/robots.txt', '/site/index.html', '/site/a.html', '/site/private/open.html',
                  '/site/x.phps', '/site/img/i.gif']),
                # No group names it: those of "*" exclude everything.
                ('KivInternetX/1.0', ['/robots.txt'])]:
            with self.subTest(agent=agent):
                res, found, paths = self.run_mirror(['-r', '-a' + agent])
                self.assertEqual(paths, paths_expected)
                self.assertEqual({r.headers.get('User-Agent') for r in self.srv.requests},
                                 {agent})
                self.assertEqual(res.status, 0 if len(paths) > 1 else 2, res)

    def test_an_excluded_starting_page_is_not_asked_for(self):
        self.srv.add('/robots.txt', b'User-agent: *\nDisallow: /site/index\n')
        self.add_site()
        for _browsable, res, found, paths in self.each_mode(['-r']):
            self.assertEqual(res.status, 2, res)
            self.assertEqual(paths, ['/robots.txt'])
            self.assertEqual(found, {})
            self.assertTrue(res.stdout.endswith(
                b'The robots.txt of its site excludes the starting URL ' +
                self.srv.url('/site/index.html').encode() + b'\n'), res)

    def test_a_large_file_with_binary_bytes_is_read_to_500_kib(self):
        self.srv.add('/robots.txt', (b'\x00\xff\xfe\x89PNG\r\n\x1a\n' + ROBOTS +
                                     b'#' * (10 << 20) + b'\nDisallow: /site/a.html\n'),
                     content_type='application/octet-stream')
        self.add_site()
        res, found, paths = self.run_mirror(['-r'])
        self.assertEqual(res.status, 0, res)
        self.assertEqual(paths, ['/robots.txt', '/site/index.html', '/site/a.html',
                                 '/site/private/open.html', '/site/x.phps', '/site/img/i.gif'])

    # One that never ended would otherwise keep the run at its first request.
    def test_a_file_longer_than_500_kib_is_not_downloaded_whole(self):
        self.srv.add('/robots.txt', ROBOTS + b'#' * (32 << 20) + b'\n', content_type='text/plain')
        self.add_site()
        res, _found, _paths = self.run_mirror(['-r'])
        self.assertEqual(res.status, 0, res)
        line = re.search(rb'^Reading from \S*/robots\.txt( \.*)$', res.stdout, re.M)
        self.assertIsNotNone(line, res)
        # One dot a block of at most 16 KiB: 32 MiB whole would be 2,048.
        self.assertLess(len(line.group(1)), 200, res)

    def test_the_file_is_stored_only_where_a_page_links_it(self):
        self.srv.add('/robots.txt', b'User-agent: *\nDisallow: /no/\n', content_type='text/plain')
        self.srv.add('/index.html', b'<a href="no/n.html">n</a><a href="yes.html">y</a>\n')
        self.srv.add('/yes.html', b'<a href="robots.txt">the rules</a>\n')
        res, found, paths = self.run_mirror(['-r'], start='/index.html')
        self.assertEqual(res.status, 0, res)
        self.assertEqual(paths, ['/robots.txt', '/index.html', '/yes.html', '/robots.txt'])
        self.assertEqual(found['robots.txt'], b'User-agent: *\nDisallow: /no/\n')
        self.srv.add('/yes.html', b'no link\n')
        res, found, paths = self.run_mirror(['-r'], start='/index.html')
        self.assertEqual(paths, ['/robots.txt', '/index.html', '/yes.html'])
        self.assertEqual(sorted(found), ['index.html', 'yes.html'])


    def test_a_site_that_cannot_be_reached_is_asked_nothing_more(self):
        site = 'http://127.0.0.1:%d' % harness.closed_port()
        for mode in ([], ['-k'], ['-j4']):
            with self.subTest(mode=mode):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                res = harness.run_vandrel(mode + ['-r', site + '/site/index.html', self.out])
                self.assertEqual(res.status, 2, res)
                self.assertTrue(res.stdout.startswith(
                    b'Error reading ' + site.encode() + b'/robots.txt\n'), res)
                self.assertTrue(res.stdout.endswith(
                    b'The robots.txt of ' + site.encode() +
                    b' could not be read: nothing more is requested from there\n'), res)
                self.assertEqual(res.stdout.count(b'Error reading'), 1, res)
                self.assertEqual(os.listdir(self.out), [])


class Depth(LimitsCase):

    def add_site(self):
        # Four pages at depth 1, each leading down a chain of its own.
        self.srv.add('/site/index.html', b''.join(
            b'<a href="a%d.html">a</a>' % n for n in range(1, 5)) + b'<img src="i.gif">\n')
        for n in range(1, 5):
            self.srv.add('/site/a%d.html' % n, b'<a href="b%d.html">b</a>\n' % n)
            self.srv.add('/site/b%d.html' % n, b'<a href="c%d.html">c</a><img src="j%d.gif">\n'
                         % (n, n))
            self.srv.add('/site/c%d.html' % n, b'<a href="index.html">back</a>\n')
            self.srv.add('/site/j%d.gif' % n, b'GIF89a', content_type='image/gif')
        self.srv.add('/site/i.gif', b'GIF89a', content_type='image/gif')

    def test_links_deeper_than_the_limit_are_not_asked_for(self):
        self.add_site()
        level = {0: ['index.html'],
                 1: ['a%d.html' % n for n in range(1, 5)] + ['i.gif'],
                 2: ['b%d.html' % n for n in range(1, 5)]}
        for limit in (0, 1, 2):
            expected = sorted(p for d in range(limit + 1) for p in level[d])
            for browsable, res, found, paths in self.each_mode(['-l%d' % limit]):
                self.assertEqual(res.status, 0, res)
                self.assertEqual(sorted(paths), ['/site/' + p for p in expected])
                self.assertEqual(sorted(found), expected)
                # The first link past the limit keeps its text.
                if limit == 0:
                    self.assertIn(self.kept(browsable, 'a1.html'), found['index.html'])
                    self.assertIn(self.kept(browsable, 'i.gif', 'src'), found['index.html'])
                elif limit == 1:
                    self.assertIn(self.kept(browsable, 'b2.html'), found['a2.html'])
                else:
                    self.assertIn(self.kept(browsable, 'c3.html'), found['b3.html'])
                    self.assertIn(self.kept(browsable, 'j3.gif', 'src'), found['b3.html'])


class Quota(LimitsCase):

    def test_no_download_starts_once_the_stored_bodies_reach_the_quota(self):
        index = b''.join(b'<img src="f%d.gif">' % n for n in range(1, 9)) + b'\n'
        self.srv.add('/site/index.html', index)
        body = b"GIF89a" + bytes(range(256)) * 3
        for n in range(1, 9):
            self.srv.add('/site/f%d.gif' % n, body, content_type='image/gif')
        # The page and two images stay below 2 KiB; the third crosses it.
        self.assertLess(len(index) + 2 * len(body), 2048)
        self.assertGreaterEqual(len(index) + 3 * len(body), 2048)
        for browsable, res, found, paths in self.each_mode(['-m2K']):
            self.assertEqual(res.status, 0, res)
            self.assertEqual(paths, ['/site/index.html', '/site/f1.gif', '/site/f2.gif',
                                     '/site/f3.gif'])
            # What was running is stored whole.
            self.assertEqual(sorted(found), ['f1.gif', 'f2.gif', 'f3.gif', 'index.html'])
            for n in (1, 2, 3):
                self.assertEqual(found['f%d.gif' % n], body)
            self.assertIn(self.kept(browsable, 'f4.gif', 'src'), found['index.html'])
            self.assertTrue(res.stdout.endswith(
                b'f3.gif .\nThe quota of 2048 bytes is used up: no more downloads were started\n'),
                res)
        # A quota that the site does not reach says nothing.
        res, found, paths = self.run_mirror(['-m1M'])
        self.assertEqual(len(paths), 9)
        self.assertNotIn(b'quota', res.stdout)


class BadValues(LimitsCase):

    def test_a_bad_value_ends_the_run_before_any_request(self):
        depth = b'The depth limit -l must be a number between 0 and 1000000\n'
        quota = (b'The quota -m must be a number of bytes of at least 1, with K, M or G for '
                 b'KiB, MiB or GiB\n')
        self.srv.add('/site/index.html', b'page\n')
        for args, message in [(['-r', '-l'], depth), (['-l1000001'], depth), (['-L-1'], depth),
                              (['-r', '-m0'], quota), (['-m'], quota), (['-M1T'], quota),
                              (['-m5 K'], quota)]:
            with self.subTest(args=args):
                res, found, paths = self.run_mirror(args, refused=True)
                self.assertEqual(res.status, 2, res)
                self.assertEqual(res.stdout, message)
                self.assertEqual(paths, [])
                self.assertEqual(found, {})
