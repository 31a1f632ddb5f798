"""End-to-end: -u refreshes a mirror with conditional requests and never
loses a good copy."""

import email.utils
import os
import re
import shutil
import signal
import time
import unittest

import harness
from fixture_server import FixtureServer

OLD = 'Sun, 06 Nov 1994 08:49:37 GMT'
NEWER = 'Tue, 01 Jan 2019 00:00:00 GMT'
COUNTS = re.compile(rb'Refreshed: (\d+) unchanged, (\d+) changed, (\d+) new, (\d+) failed, '
                    rb'(\d+) gone from the site\n\Z')


def tagged(tag, date=OLD):
    return [('ETag', '"%s"' % tag), ('Last-Modified', date)]


def empty(directory):
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


class RefreshTestCase(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.srv = FixtureServer().start()
        self.addCleanup(self.srv.stop)
        self.add_site()

    def add_site(self):
        """Five resources, each with an entity tag and a date: three pages, a
        stylesheet and a picture."""
        self.srv.add('/site/', b'<html><body><a href="page.html">p</a>'
                     b'<link href="style.css"><img src="pic.png"></body></html>\n',
                     headers=tagged('root'))
        self.srv.add('/site/page.html', b'<html><body><a href="sub/deep.html">d</a>'
                     b'</body></html>\n', headers=tagged('page'))
        self.srv.add('/site/sub/deep.html', b'<html><body>deep</body></html>\n',
                     headers=tagged('deep'))
        self.srv.add('/site/style.css', b'p { color: red }\n', 'text/css', headers=tagged('css'))
        self.srv.add('/site/pic.png', b'\x89PNG picture', 'image/png', headers=tagged('pic'))

    def run_vandrel(self, *options):
        self.srv.clear()
        res = harness.run_vandrel(list(options) + [self.srv.url('/site/'), self.tmp], timeout=120)
        leftovers = [f for f in os.listdir(self.tmp) if f.startswith('vdl')]
        self.assertEqual(leftovers, [], res)
        return res

    def counts(self, res):
        match = COUNTS.search(res.stdout)
        self.assertIsNotNone(match, res)
        counts = tuple(int(n) for n in match.groups())
        # The summary on standard error ends with the same counts.
        self.assertEqual(harness.summary_refresh_counts(res.stderr), counts, res)
        return counts

    def snapshot(self):
        """Every file of the mirror, the refresh's own included: its bytes
        and its modification time."""
        found = {}
        for name in harness.files_under(self.tmp):
            path = os.path.join(self.tmp, name)
            if not name.endswith('/'):
                with open(path, 'rb') as f:
                    found[name] = (f.read(), os.stat(path).st_mtime_ns)
        return found

    def mirror(self, *options):
        res = self.run_vandrel('-u', *options)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.counts(res), (0, 0, 5, 0, 0))
        time.sleep(0.05)  # a file written later would show a later time
        return self.snapshot()


class UnchangedSiteTest(RefreshTestCase):
    def test_every_stored_resource_is_asked_once_conditionally_and_nothing_is_written(self):
        for options in ([], ['-k'], ['-j4'], ['-k', '-j4']):
            with self.subTest(options=options):
                empty(self.tmp)
                before = self.mirror(*options)
                res = self.run_vandrel('-u', *options)
                self.assertEqual(res.status, 0, res)
                self.assertEqual(res.stdout, b'Refreshed: 5 unchanged, 0 changed, 0 new, 0 failed, '
                                 b'0 gone from the site\n')
                self.assertEqual(sorted(r.target for r in self.srv.requests),
                                 ['/site/', '/site/page.html', '/site/pic.png',
                                  '/site/style.css', '/site/sub/deep.html'])
                for request in self.srv.requests:
                    self.assertEqual(request.headers.get('If-Modified-Since'), OLD, request)
                    self.assertTrue(request.headers.get('If-None-Match', '').startswith('"'),
                                    request)
                self.assertEqual(self.snapshot(), before)

    def test_a_mirror_made_without_refresh_is_asked_by_the_times_of_its_files(self):
        for options in ([], ['-j4']):
            with self.subTest(options=options):
                empty(self.tmp)
                self.refresh_a_mirror_made_without_refresh(options)

    def refresh_a_mirror_made_without_refresh(self, options):
        res = self.run_vandrel(*options)
        self.assertEqual(res.status, 0, res)
        time.sleep(0.05)
        before = self.snapshot()
        res = self.run_vandrel('-u', *options)
        self.assertEqual(res.status, 0, res)
        by_target = {}
        for request in self.srv.requests:
            by_target.setdefault(request.target, []).append(request)
        # Copies: one conditional request each, by the file's time, which is
        # the site's date. Pages were stored rewritten, without the body they
        # came with: asked again unconditionally for their links, and kept
        # as they are stored.
        [request] = by_target['/site/pic.png']
        self.assertEqual(request.headers.get('If-Modified-Since'), OLD)
        self.assertIsNone(request.headers.get('If-None-Match'))
        # The stylesheet, reached through HREF, is read as a page here.
        for target in ('/site/', '/site/page.html', '/site/sub/deep.html', '/site/style.css'):
            first, second = by_target[target]
            self.assertEqual(first.headers.get('If-Modified-Since'), OLD)
            self.assertIsNone(second.headers.get('If-Modified-Since'))
        self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
        after = self.snapshot()
        self.assertEqual({n: e for n, e in after.items() if not n.startswith('.vandrel-refresh/')},
                         before)
        # From now on the record answers.
        res = self.run_vandrel('-u', *options)
        self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
        self.assertEqual(len(self.srv.requests), 5)
        self.assertEqual(self.snapshot(), after)


class ChangedSiteTest(RefreshTestCase):
    def test_exactly_what_changed_is_stored_again_and_new_links_are_followed(self):
        for options in ([], ['-k']):
            with self.subTest(options=options):
                empty(self.tmp)
                self.add_site()
                before = self.mirror(*options)
                self.srv.add('/site/sub/deep.html', b'<html><body>deeper <a href="new.html">n</a>'
                             b'</body></html>\n', headers=tagged('deep2', NEWER))
                self.srv.add('/site/sub/new.html', b'<html><body>new</body></html>\n')
                self.srv.add('/site/style.css', b'p { color: blue }\n', 'text/css',
                             headers=tagged('css2', NEWER))
                res = self.run_vandrel('-u', *options)
                self.assertEqual(res.status, 0, res)
                self.assertEqual(self.counts(res), (3, 2, 1, 0, 0))
                after = self.snapshot()
                changed = sorted(name for name in after
                                 if name in before and after[name] != before[name])
                self.assertEqual([n for n in changed if not n.startswith('.vandrel-refresh/')],
                                 ['style.css', 'sub/deep.html'])
                self.assertIn('sub/new.html', after)
                self.assertEqual(after['style.css'][0], b'p { color: blue }\n')
                self.assertEqual(int(os.stat(os.path.join(self.tmp, 'style.css')).st_mtime),
                                 1546300800)

    def test_failures_and_resources_the_site_dropped_keep_their_copies(self):
        before = self.mirror()
        self.srv.set_fault('/site/style.css', 'status', code=503)
        self.srv.set_fault('/site/page.html', 'status404')
        self.srv.set_fault('/site/pic.png', 'status', code=410)
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        out = res.stdout.decode()
        for target, status in (('style.css', 503), ('page.html', 404), ('pic.png', 410)):
            self.assertIn('Error reading %s\nThe server answered %d\n'
                          % (self.srv.url('/site/' + target), status), out)
        self.assertEqual(self.counts(res), (2, 0, 0, 1, 2))
        # Below the page that is gone its stored copy's links are followed.
        self.assertIn('/site/sub/deep.html', [r.target for r in self.srv.requests])
        self.assertEqual(self.snapshot(), before)

    def test_a_copy_removed_from_the_mirror_is_downloaded_again(self):
        before = self.mirror()
        os.remove(os.path.join(self.tmp, 'style.css'))
        # A link where a copy was is no copy either; what it names stays.
        # Under Wine a link to a file shows as that file: the copy is only
        # removed there.
        outside = os.path.join(self.tmp, '..', os.path.basename(self.tmp) + '-outside')
        with open(outside, 'wb') as f:
            f.write(b'not the mirror\n')
        self.addCleanup(os.remove, outside)
        os.remove(os.path.join(self.tmp, 'pic.png'))
        if not harness.WINE:
            os.symlink(outside, os.path.join(self.tmp, 'pic.png'))
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        for request in self.srv.requests:
            conditional = request.target not in ('/site/style.css', '/site/pic.png')
            self.assertEqual('If-None-Match' in request.headers, conditional, request)
        self.assertEqual(self.counts(res), (3, 0, 2, 0, 0))
        after = self.snapshot()
        for name in ('style.css', 'pic.png'):
            self.assertEqual(after[name][0], before[name][0], name)
        self.assertFalse(os.path.islink(os.path.join(self.tmp, 'pic.png')))
        with open(outside, 'rb') as f:
            self.assertEqual(f.read(), b'not the mirror\n')

    # A resource counts once it is in place: one whose file cannot be
    # written has failed.
    def test_a_resource_whose_file_cannot_be_written_counts_as_failed(self):
        # A plain file where the directory of sub/deep.html goes.
        with open(os.path.join(self.tmp, 'sub'), 'wb') as f:
            f.write(b'in the way\n')
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        self.assertIn(b'Cannot open file ', res.stdout)
        self.assertEqual(self.counts(res), (0, 0, 4, 1, 0))

    def test_the_starting_page_failing_leaves_the_mirror_as_it_was(self):
        before = self.mirror()
        # The summary counts it as failed, or as gone from the site.
        for code, counts in ((500, (0, 0, 0, 1, 0)), (404, (0, 0, 0, 0, 1))):
            with self.subTest(code=code):
                self.srv.set_fault('/site/', 'status', code=code)
                res = self.run_vandrel('-u')
                self.assertEqual(res.status, 2, res)
                self.assertEqual(harness.summary_refresh_counts(res.stderr), counts, res)
                self.assertEqual(self.snapshot(), before)


class ValidatorKindsTest(RefreshTestCase):
    def test_what_is_sent_follows_what_the_site_gave(self):
        self.srv.add('/site/style.css', b'p {}\n', 'text/css', headers=[('Last-Modified', OLD)])
        self.srv.add('/site/pic.png', b'\x89PNG', 'image/png', headers=[('ETag', 'W/"weak"')])
        self.srv.add('/site/page.html', b'<html>no validators</html>\n')
        self.mirror_loose()
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        sent = {r.target: (r.headers.get('If-None-Match'), r.headers.get('If-Modified-Since'))
                for r in self.srv.requests}
        self.assertEqual(sent['/site/style.css'], (None, OLD))
        self.assertEqual(sent['/site/pic.png'], ('W/"weak"', None))
        # Neither: the file's own time, as for a mirror without a record.
        tag, since = sent['/site/page.html']
        self.assertIsNone(tag)
        self.assertIsNotNone(since)
        # The page without validators is stored again (with its page below
        # it gone); the rest was current.
        self.assertEqual(self.counts(res), (3, 1, 0, 0, 0))

    def mirror_loose(self):
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)


class BadInputTest(RefreshTestCase):
    def test_validators_that_cannot_be_trusted_are_not_kept_and_a_stray_304_stores_nothing(self):
        self.srv.add('/site/', b'<html><body><a href="page.html">p</a><link href="style.css">'
                     b'<img src="pic.png"><img src="odd.png"></body></html>\n',
                     headers=tagged('root'))
        # A tag too long to send back, a date in the future, a date that is none.
        self.srv.add('/site/style.css', b'p {}\n', 'text/css',
                     headers=[('ETag', '"%s"' % ('t' * 10000))])
        self.srv.add('/site/pic.png', b'\x89PNG', 'image/png',
                     headers=[('Last-Modified', 'Fri, 01 Jan 2100 00:00:00 GMT')])
        self.srv.add('/site/sub/deep.html', b'<html>deep</html>\n',
                     headers=[('Last-Modified', 'yesterday')])
        # A 304 to a request that named nothing to compare.
        self.srv.add('/site/odd.png', b'', 'image/png')
        self.srv.set_fault('/site/odd.png', 'status', code=304)
        started = time.time()
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        self.assertIn(b'Error reading %s\nThe server answered 304\n'
                      % self.srv.url('/site/odd.png').encode(), res.stdout)
        self.assertEqual(self.counts(res), (0, 0, 5, 1, 0))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, 'odd.png')))
        times = {}
        for name in ('style.css', 'pic.png', 'sub/deep.html'):
            times[name] = os.stat(os.path.join(self.tmp, name)).st_mtime
            self.assertLess(abs(times[name] - started), 60, name)
        res = self.run_vandrel('-u')
        self.assertEqual(res.status, 0, res)
        sent = {r.target: (r.headers.get('If-None-Match'), r.headers.get('If-Modified-Since'))
                for r in self.srv.requests}
        # Nothing kept for these: asked by the times of their files.
        for name, mtime in times.items():
            self.assertEqual(sent['/site/' + name],
                             (None, email.utils.formatdate(int(mtime), usegmt=True)), name)
        self.assertEqual(sent['/site/odd.png'], (None, None))
        self.assertEqual(self.counts(res), (2, 3, 0, 1, 0))
        for name in times:
            self.assertTrue(os.path.isfile(os.path.join(self.tmp, name)), name)


class LimitsTest(RefreshTestCase):
    def test_a_refresh_obeys_robots_and_keeps_what_it_may_not_ask_for(self):
        before = self.mirror()
        self.srv.add('/robots.txt', b'User-agent: *\nDisallow: /site/sub/\n', 'text/plain',
                     headers=tagged('robots'))
        res = self.run_vandrel('-u', '-r')
        self.assertEqual(res.status, 0, res)
        targets = [r.target for r in self.srv.requests]
        self.assertEqual(targets[0], '/robots.txt')
        self.assertIsNone(self.srv.requests[0].headers.get('If-Modified-Since'))
        self.assertIsNone(self.srv.requests[0].headers.get('If-None-Match'))
        self.assertNotIn('/site/sub/deep.html', targets)
        self.assertEqual(self.counts(res), (4, 0, 0, 0, 0))
        self.assertEqual(self.snapshot(), before)


    def test_each_limit_holds_in_a_refresh_in_either_mode(self):
        robots = b'User-agent: *\nDisallow: /site/sub/\n'
        for limit, options in ((['-r'], ['-k']), (['-r'], ['-j4']), (['-r'], ['-k', '-j4']),
                               (['-l1'], []), (['-l1'], ['-k', '-j4'])):
            with self.subTest(limit=limit, options=options):
                empty(self.tmp)
                self.srv.clear_fault('/robots.txt')
                before = self.mirror(*options)
                if limit == ['-r']:
                    self.srv.add('/robots.txt', robots, 'text/plain')
                else:
                    self.srv.set_fault('/robots.txt', 'status404')
                res = self.run_vandrel('-u', *(limit + options))
                self.assertEqual(res.status, 0, res)
                targets = [r.target for r in self.srv.requests]
                if limit == ['-r']:
                    self.assertEqual(targets[0], '/robots.txt')
                    self.assertEqual(targets.count('/robots.txt'), 1)
                else:
                    self.assertNotIn('/robots.txt', targets)
                self.assertNotIn('/site/sub/deep.html', targets)
                self.assertEqual(len(targets), 4 + (limit == ['-r']), targets)
                self.assertEqual(self.counts(res), (4, 0, 0, 0, 0))
                # What may not be asked for keeps its copy, and robots.txt
                # is not stored.
                self.assertEqual(self.snapshot(), before)

    def test_the_quota_counts_only_what_the_refresh_stores(self):
        self.mirror()
        res = self.run_vandrel('-u', '-m1')
        self.assertEqual(res.status, 0, res)
        self.assertEqual(len(self.srv.requests), 5)
        self.assertNotIn(b'quota', res.stdout)
        self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
        # A changed page is stored whole, and nothing starts after it.
        self.srv.add('/site/page.html', b'<html><body><a href="sub/deep.html">d</a> changed'
                     b'</body></html>\n', headers=tagged('page2', NEWER))
        res = self.run_vandrel('-u', '-m1')
        self.assertEqual(res.status, 0, res)
        self.assertEqual([r.target for r in self.srv.requests], ['/site/', '/site/page.html'])
        self.assertIn(b'The quota of 1 bytes is used up: no more downloads were started\n',
                      res.stdout)
        self.assertEqual(self.counts(res), (1, 1, 0, 0, 0))
        with open(os.path.join(self.tmp, 'page.html'), 'rb') as f:
            self.assertIn(b'changed', f.read())

class ParallelRefreshTest(RefreshTestCase):
    def test_parallel_refresh_prints_and_leaves_what_one_at_a_time_does(self):
        self.mirror('-k')
        self.srv.add('/site/style.css', b'p { color: blue }\n', 'text/css',
                     headers=tagged('css2', NEWER))
        self.srv.add('/site/sub/deep.html', b'<html><body><a href="n.html">n</a></body></html>\n',
                     headers=tagged('deep2', NEWER))
        self.srv.add('/site/sub/n.html', b'<html>n</html>\n')
        self.srv.set_fault('/site/pic.png', 'status', code=503)
        copy = self.tmp + '-copy'
        shutil.copytree(self.tmp, copy)
        self.addCleanup(shutil.rmtree, copy, True)
        results = []
        for directory, jobs in ((self.tmp, '-j1'), (copy, '-j4')):
            self.tmp = directory
            res = self.run_vandrel('-u', '-k', jobs)
            tree = {name: entry[0] for name, entry in self.snapshot().items()}
            results.append((res.status, re.sub(rb' \.+\n', b' \n', res.stdout), tree))
        self.assertEqual(results[0], results[1])
        self.assertEqual(self.counts(res), (2, 2, 1, 1, 0))


class DeepRefreshTest(RefreshTestCase):
    DEPTH = 40  # deeper than the pages the crawl keeps open at once

    def add_site(self):
        """A chain of pages, each linking first to the next and then, after
        it, to a picture of its own and to a stylesheet, so that every page's
        later links are read when the crawl comes back to it."""
        for i in range(self.DEPTH):
            name = '/site/' if i == 0 else '/site/p%d.html' % i
            after = b'' if i + 1 == self.DEPTH else b'<a href="p%d.html">next</a>' % (i + 1)
            self.srv.add(name, b'<html><body>%s<img src="i%d.png"><link href="s.css">'
                         b'</body></html>\n' % (after, i), headers=tagged('p%d' % i))
            self.srv.add('/site/i%d.png' % i, b'\x89PNG %d' % i, 'image/png',
                         headers=tagged('i%d' % i))
        self.srv.add('/site/s.css', b'p { color: red }\n', 'text/css', headers=tagged('css'))

    def test_every_page_of_a_deep_chain_is_read_again_for_its_links(self):
        total = 2 * self.DEPTH + 1
        for options in (['-k'], ['-k', '-j4']):
            with self.subTest(options=options):
                empty(self.tmp)
                self.add_site()
                res = self.run_vandrel('-u', *options)
                self.assertEqual(self.counts(res), (0, 0, total, 0, 0))
                time.sleep(0.05)
                before = self.snapshot()
                # The picture of the second page, read after the crawl came
                # back up the whole chain, and one near the bottom.
                for i in (1, self.DEPTH - 2):
                    self.srv.add('/site/i%d.png' % i, b'\x89PNG new', 'image/png',
                                 headers=tagged('new%d' % i, NEWER))
                res = self.run_vandrel('-u', *options)
                self.assertEqual(res.status, 0, res)
                self.assertEqual(self.counts(res), (total - 2, 2, 0, 0, 0))
                self.assertEqual(len(self.srv.requests), total)
                after = self.snapshot()
                changed = sorted(name for name in after if after[name] != before.get(name)
                                 and not name.startswith('.vandrel-refresh/'))
                self.assertEqual(changed, ['i1.png', 'i%d.png' % (self.DEPTH - 2)])


class KeptLinksTest(RefreshTestCase):
    LIST = os.path.join('.vandrel-refresh', 'links', 'page.html')

    def damage(self, how):
        """Does `how` to the list of page.html's links; returns whether the
        run is to report it."""
        path = os.path.join(self.tmp, self.LIST)
        with open(path, 'rb') as f:
            kept = f.read()
        if how == 'cut':
            with open(path, 'wb') as f:
                f.write(kept[:len(kept) // 2])
        elif how == 'edited':
            at = kept.index(b'sub/deep.html')
            with open(path, 'wb') as f:
                f.write(kept[:at] + b'sub/beep.html' + kept[at + 13:])
        elif how == 'foreign':
            shutil.copyfile(os.path.join(self.tmp, '.vandrel-refresh', 'links', 'default.html'),
                            path)
        elif how == 'directory':
            os.remove(path)
            os.mkdir(path)
        elif how == 'link':
            outside = os.path.join(self.tmp, '..', os.path.basename(self.tmp) + '-list')
            with open(outside, 'wb') as f:
                f.write(kept)
            self.addCleanup(os.remove, outside)
            os.remove(path)
            os.symlink(outside, path)
        elif how == 'removed':
            os.remove(path)
        return how in ('cut', 'edited', 'foreign')

    def test_a_page_whose_list_cannot_be_used_is_asked_again_for_its_links(self):
        cases = ['cut', 'edited', 'foreign', 'directory', 'removed'] + \
            ([] if harness.WINE else ['link'])
        for how in cases:
            with self.subTest(how=how):
                empty(self.tmp)
                before = self.mirror()
                reported = self.damage(how)
                res = self.run_vandrel('-u')
                self.assertEqual(res.status, 0, res)
                self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
                self.assertEqual(b'The list of links ' in res.stdout, reported, res)
                # Conditionally, then once more without conditions for its
                # links, which are followed.
                asked = [r for r in self.srv.requests if r.target == '/site/page.html']
                self.assertEqual(['If-None-Match' in r.headers for r in asked], [True, False])
                self.assertEqual(len(self.srv.requests), 6)
                after = self.snapshot()
                self.assertEqual({n: after[n] for n in after if not n.startswith('.vandrel')},
                                 {n: before[n] for n in before if not n.startswith('.vandrel')})
                # Its list is whole again, but where a directory stands in
                # its way.
                res = self.run_vandrel('-u')
                self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
                self.assertEqual(len(self.srv.requests), 6 if how == 'directory' else 5)
                self.assertNotIn(b'The list of links ', res.stdout)

    def test_a_copy_refreshed_in_the_other_mode_reads_each_page_once_more(self):
        self.mirror()
        # The lists are those of the mode last used: after each switch every
        # page (the stylesheet too, read for its links in both modes) is
        # asked once more, without conditions, and then no more.
        pages = ['/site/', '/site/page.html', '/site/style.css', '/site/sub/deep.html']
        for options, again in ((['-k'], pages), (['-k'], []), ([], pages)):
            with self.subTest(options=options):
                res = self.run_vandrel('-u', *options)
                self.assertEqual(self.counts(res), (5, 0, 0, 0, 0))
                self.assertNotIn(b'The list of links ', res.stdout)
                self.assertEqual(sorted(r.target for r in self.srv.requests
                                        if 'If-None-Match' not in r.headers), again)
                self.assertEqual(len(self.srv.requests), 5 + len(again))


class InterruptedRefreshTest(RefreshTestCase):
    def test_a_killed_or_interrupted_refresh_is_completed_by_the_next(self):
        # POSIX signals go to the wine process, which does not pass them on.
        signals = [signal.SIGKILL] + ([] if harness.WINE else [signal.SIGTERM])
        for signum in signals:
            with self.subTest(signal=signum.name):
                empty(self.tmp)
                self.add_site()
                self.interrupt_a_refresh(signum)

    def interrupt_a_refresh(self, signum):
        self.mirror('-k')
        for n in range(1, 6):
            self.srv.add('/site/sub/p%d.html' % n, b'<html>%d</html>\n' % n, headers=tagged('n%d' % n))
        self.srv.add('/site/sub/deep.html', b'<html><body>' + b''.join(
            b'<a href="p%d.html">%d</a>' % (n, n) for n in range(1, 6)) + b'</body></html>\n',
            headers=tagged('deep2', NEWER))
        self.srv.delay = 0.2
        proc = harness.start_vandrel(['-u', '-k', self.srv.url('/site/'), self.tmp])
        time.sleep(1.2)
        proc.send_signal(signum)
        proc.communicate()
        self.srv.delay = 0
        leftovers = [name for name in harness.files_under(self.tmp)
                     if os.path.basename(name.rstrip('/')).startswith('vdl')]
        if signum == signal.SIGKILL:
            for name in leftovers:
                os.remove(os.path.join(self.tmp, name))
        else:
            self.assertEqual(proc.returncode, -signum)
            self.assertEqual(leftovers, [])
        res = self.run_vandrel('-u', '-k')
        self.assertEqual(res.status, 0, res)
        for n in range(1, 6):
            with open(os.path.join(self.tmp, 'sub', 'p%d.html' % n), 'rb') as f:
                self.assertEqual(f.read(), b'<html>%d</html>\n' % n)
        res = self.run_vandrel('-u', '-k')
        self.assertEqual(self.counts(res), (10, 0, 0, 0, 0))


class OptionTest(RefreshTestCase):
    def test_the_flag_takes_no_value_and_the_refresh_directory_is_reserved(self):
        for flag in ('-ux', '-U1'):
            res = harness.run_vandrel([flag, self.srv.url('/site/'), self.tmp])
            self.assertEqual(res.status, 2, res)
            self.assertEqual(res.stdout, b'Unknown flag "%s"\n' % flag.encode())
        self.srv.add('/site/', b'<html><a href=".vandrel-refresh/pages/default.html">r</a>'
                     b'</html>\n')
        self.srv.add('/site/.vandrel-refresh/pages/default.html', b'not the original')
        res = self.run_vandrel('-U')
        self.assertEqual(res.status, 0, res)
        self.assertIn(b"The directory .vandrel-refresh is the refresh's own: %s is not stored\n"
                      % self.srv.url('/site/.vandrel-refresh/pages/default.html').encode(),
                      res.stdout)
        self.assertEqual([r.target for r in self.srv.requests], ['/site/'])


if __name__ == '__main__':
    unittest.main()
