"""End-to-end: what the page fetcher sends and stores, through the real binary."""

import os
import re
import shutil
import ssl
import tempfile
import unittest
import urllib.request

import harness
from fixture_server import SECOND_HOST, FixtureServer, ProxyServer, self_signed_certificate

PAGE = b'<html><body><p>A page without links.</p></body></html>\n'


class FetchTestCase(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.srv = FixtureServer(second_host=SECOND_HOST).start()
        self.addCleanup(self.srv.stop)

    def run_vandrel(self, *args, env=None):
        res = harness.run_vandrel(list(args), env=env, timeout=120)
        leftovers = [f for f in os.listdir(self.tmp) if f.startswith('vdl')]
        self.assertEqual(leftovers, [], 'temporary files left behind: %r' % (res,))
        return res

    def stored(self, name):
        with open(os.path.join(self.tmp, name), 'rb') as f:
            return f.read()


class RequestHeaderTest(FetchTestCase):
    def test_plain_request_names_the_agent_and_accepts_anything(self):
        self.srv.add('/site/', PAGE)
        res = self.run_vandrel(self.srv.url('/site/'), self.tmp)
        self.assertEqual(res.status, 0, res)
        [req] = self.srv.requests
        self.assertEqual(req.method, 'GET')
        self.assertEqual(req.target, '/site/')
        self.assertEqual(req.headers.get_all('User-Agent'), ['KivInternet'])
        self.assertEqual(req.headers.get_all('Accept'), ['*/*'])
        self.assertIsNone(req.headers.get('Authorization'))
        self.assertIsNone(req.headers.get('Accept-Encoding'))
        self.assertIsNone(req.headers.get('Cookie'))

    def test_basic_authorization_only_with_user_name_and_password(self):
        cases = [
            (['user', 'secret'], 'Basic dXNlcjpzZWNyZXQ='),
            (['', ''], 'Basic Og=='),
            (['Aladdin', 'open sesame'], 'Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=='),
            (['onlyuser'], None),  # three positional arguments: no credentials
        ]
        self.srv.add('/site/', PAGE)
        for extra, expected in cases:
            with self.subTest(extra=extra):
                self.srv.clear()
                res = self.run_vandrel(self.srv.url('/site/'), self.tmp, *extra)
                self.assertEqual(res.status, 0, res)
                [req] = self.srv.requests
                self.assertEqual(req.headers.get('Authorization'), expected)
                self.assertEqual(req.headers.get_all('Accept'), ['*/*'])
                for word in extra:
                    if word:
                        self.assertNotIn(word.encode(), res.stdout)

    def test_authorization_stays_with_the_host_it_was_meant_for(self):
        # 127.0.0.1 and 127.0.0.2 are the same server but different hosts.
        self.srv.add('/site/final.html', PAGE)
        self.srv.set_fault('/site/', 'redirect',
                           location=self.srv.url('/site/final.html', host=SECOND_HOST))
        self.srv.set_fault('/site/same.html', 'redirect', location=self.srv.url('/site/final.html'))
        for path, kept in (('/site/', False), ('/site/same.html', True)):
            with self.subTest(path=path):
                self.srv.clear()
                res = self.run_vandrel(self.srv.url(path), self.tmp, 'user', 'pw')
                self.assertEqual(res.status, 0, res)
                first, second = self.srv.requests
                self.assertEqual(first.headers.get('Authorization'), 'Basic dXNlcjpwdw==')
                self.assertEqual(second.target, '/site/final.html')
                self.assertEqual(second.headers.get('Authorization') is not None, kept)


class ProxyTest(FetchTestCase):
    def setUp(self):
        super().setUp()
        self.proxy = ProxyServer(body=PAGE).start()
        self.addCleanup(self.proxy.stop)

    def test_named_proxy_carries_the_request(self):
        res = self.run_vandrel('-p127.0.0.1:%d' % self.proxy.port, 'http://site.invalid/dir/',
                               self.tmp)
        self.assertEqual(res.status, 0, res)
        # Wine's copy of the Windows library names the default port.
        expected_target = 'http://site.invalid:80/dir/' if harness.WINE else 'http://site.invalid/dir/'
        self.assertEqual(self.proxy.targets(), [expected_target])
        self.assertEqual(res.stdout, b'Reading from http://site.invalid/dir/ using proxy '
                         b'127.0.0.1:%d .\n' % self.proxy.port)
        self.assertEqual(self.stored('default.html'), PAGE)
        self.assertEqual(self.srv.requests, [])

    def test_empty_proxy_goes_direct_and_is_still_named(self):
        self.srv.add('/site/', PAGE)
        res = self.run_vandrel('-p', self.srv.url('/site/'), self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout,
                         b'Reading from %s using proxy  .\n' % self.srv.url('/site/').encode())
        self.assertEqual(self.srv.paths(), ['/site/'])
        self.assertEqual(self.proxy.requests, [])

    def test_proxy_environment_variables_are_ignored(self):
        self.srv.add('/site/', PAGE)
        proxy_url = 'http://127.0.0.1:%d/' % self.proxy.port
        env = {name: proxy_url for name in
               ('http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy',
                'ALL_PROXY')}
        res = self.run_vandrel(self.srv.url('/site/'), self.tmp, env=env)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.srv.paths(), ['/site/'])
        self.assertEqual(self.proxy.requests, [])
        self.assertNotIn(b'using proxy', res.stdout)
        # With a proxy named on the command line, no_proxy exempts nothing.
        env['no_proxy'] = env['NO_PROXY'] = '*'
        res = self.run_vandrel('-p127.0.0.1:%d' % self.proxy.port, self.srv.url('/site/'),
                               self.tmp, env=env)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.proxy.targets(), [self.srv.url('/site/')])
        self.assertEqual(self.srv.paths(), ['/site/'])


class OnePageRunTest(FetchTestCase):
    def test_directory_url_is_stored_as_default_html(self):
        self.srv.add('/site/', PAGE)
        url = self.srv.url('/site/')
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout, b'Reading from %s .\n' % url.encode())
        self.assertEqual(harness.files_under(self.tmp), ['default.html'])
        self.assertEqual(self.stored('default.html'), PAGE)

    def test_page_url_is_stored_under_its_own_name(self):
        self.srv.add('/site/page.html', PAGE)
        res = self.run_vandrel(self.srv.url('/site/page.html'), self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(harness.files_under(self.tmp), ['page.html'])
        self.assertEqual(self.stored('page.html'), PAGE)

    def test_large_body_prints_a_dot_per_block(self):
        body = (b'<p>' + b'x' * 92 + b'</p>\n') * 400  # 40,000 bytes, no links
        self.assertEqual(len(body), 40000)
        self.srv.add('/site/big.html', body)
        url = self.srv.url('/site/big.html')
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertRegex(res.stdout, re.compile(rb'\AReading from ' + re.escape(url.encode()) +
                                                rb' \.{3,}\n\Z'))
        self.assertEqual(self.stored('big.html'), body)

    def test_error_page_is_stored_like_any_page(self):
        self.srv.add('/site/gone.html', PAGE)
        self.srv.set_fault('/site/gone.html', 'status404')
        res = self.run_vandrel(self.srv.url('/site/gone.html'), self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.stored('gone.html'), PAGE)

    def test_an_answer_that_delivers_nothing_is_a_failed_download(self):
        # A busy server's page under the image's name, a login page under
        # the page's name: neither is stored, their links are kept, and each
        # is asked for again at its next occurrence and in the next run.
        site = self.srv.url('/site/')
        page = b'<img src="y.png"><a href="p.html"><img src="y.png">\n'
        self.srv.add('/site/', page)
        self.srv.add('/site/y.png', b'PNG', content_type='image/png')
        self.srv.add('/site/p.html', b'<a href="never.html">')
        self.srv.set_fault('/site/y.png', 'status', code=503)
        self.srv.set_fault('/site/p.html', 'status', code=401)
        res = self.run_vandrel(site, self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout, (
            b'Reading from %s .\n'
            b'Error reading %sy.png\nThe server answered 503\n'
            b'Error reading %sp.html\nThe server answered 401\n'
            b'Error reading %sy.png\nThe server answered 503\n') % ((site.encode(),) * 4))
        self.assertEqual(self.srv.paths(), ['/site/', '/site/y.png', '/site/p.html', '/site/y.png'])
        self.assertEqual(self.stored('default.html'), page)
        self.assertEqual(harness.files_under(self.tmp), ['default.html'])

        self.srv.clear()
        self.srv.clear_fault('/site/y.png')
        self.srv.clear_fault('/site/p.html')
        self.assertEqual(self.run_vandrel(site, self.tmp).status, 0)
        self.assertEqual(self.srv.paths(), ['/site/', '/site/y.png', '/site/p.html',
                                            '/site/never.html'])
        self.assertEqual(self.stored('y.png'), b'PNG')

    def test_a_starting_page_that_is_not_delivered_ends_with_status_2(self):
        self.srv.add('/site/', PAGE)
        url = self.srv.url('/site/')
        for code in (429, 500, 503):
            with self.subTest(code=code):
                self.srv.set_fault('/site/', 'status', code=code)
                res = self.run_vandrel(url, self.tmp)
                self.assertEqual(res.status, 2, res)
                self.assertEqual(res.stdout, b'Error reading %s\nThe server answered %d\n'
                                 % (url.encode(), code))
                self.assertEqual(harness.files_under(self.tmp), [])

    def test_writes_that_fail_are_reported_under_the_local_name(self):
        # Every write beyond 3000 bytes fails, as on a full disk. The
        # messages name the page or resource whose copy was lost, never the
        # temporary file it was being written to.
        big = b'<p>' + b'x' * 8000 + b'</p>\n'
        self.srv.add('/site/', b'<img src="big.gif"><a href="big.html"><img src="small.gif">')
        self.srv.add('/site/big.gif', big, content_type='image/gif')
        self.srv.add('/site/big.html', big)
        self.srv.add('/site/small.gif', b'GIF', content_type='image/gif')
        self.srv.add('/site/whole.html', big)
        res = harness.run_vandrel([self.srv.url('/site/'), self.tmp], timeout=120,
                                  max_file_size=3000)
        self.assertEqual(res.status, 0, res)
        def shown(name):
            return harness.shown_path(os.path.join(self.tmp, name)).encode()
        cannot = [line for line in res.stdout.split(b'\n') if line.startswith(b'Cannot')]
        self.assertEqual(cannot, [b'Cannot write the file "%s"' % shown('big.gif'),
                                  b'Cannot write file %s' % shown('big.html')], res)
        self.assertEqual(harness.files_under(self.tmp), ['default.html', 'small.gif'])

        res = harness.run_vandrel([self.srv.url('/site/whole.html'), self.tmp], timeout=120,
                                  max_file_size=3000)
        self.assertEqual(res.status, 2, res)
        cannot = [line for line in res.stdout.split(b'\n') if line.startswith(b'Cannot')]
        self.assertEqual(len(cannot), 1, res)
        self.assertIn(shown('whole.html'), cannot[0], res)
        self.assertEqual(harness.files_under(self.tmp), ['default.html', 'small.gif'])

    def test_empty_body_stores_nothing(self):
        self.srv.set_fault('/site/', 'empty')
        url = self.srv.url('/site/')
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertEqual(res.stdout, b'Reading from %s \n' % url.encode())
        self.assertEqual(harness.files_under(self.tmp), [])

    def test_body_that_breaks_off_is_a_failed_download(self):
        self.srv.add('/site/', PAGE * 100)
        url = self.srv.url('/site/')
        for fault in ('broken', 'reset'):
            with self.subTest(fault=fault):
                self.srv.set_fault('/site/', fault)
                res = self.run_vandrel(url, self.tmp)
                self.assertEqual(res.status, 2, res)
                u = re.escape(url.encode())
                # A reset reaches the Windows build as the socket's own number
                # (10054), for which the internet library's message table has
                # no text: the report's text is empty then.
                text = rb'[^\n]*' if harness.WINE else rb'[^\n]+'
                self.assertRegex(res.stdout, re.compile(
                    rb'\AReading from ' + u + rb' \.*\nError reading ' + u +
                    rb'\nThe call that failed was InternetReadFile\n\d+ - ' + text + rb'\n\Z'))
                self.assertEqual(harness.files_under(self.tmp), [])

    def test_refused_connection_gives_the_three_line_report(self):
        port = harness.closed_port()
        url = 'http://127.0.0.1:%d/site/' % port
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertRegex(res.stdout, re.compile(
            rb'\AError reading ' + re.escape(url.encode()) +
            rb'\nThe call that failed was InternetOpenUrl\n\d+ - [^\n]+\n\Z'))
        if not harness.WINE:
            # libcurl's detail names what refused; the Windows message table
            # has one text for every such failure.
            last = res.stdout.rstrip(b'\n').split(b'\n')[-1]
            self.assertIn(b'127.0.0.1', last)
            self.assertIn(b'%d' % port, last)
        self.assertEqual(harness.files_under(self.tmp), [])

    def test_unsupported_scheme_fails_the_open(self):
        url = 'gopher://127.0.0.1:%d/site/' % self.srv.port
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertIn(b'\nThe call that failed was InternetOpenUrl\n', res.stdout)
        self.assertEqual(self.srv.requests, [])

    def test_starting_page_that_cannot_be_stored_ends_with_status_2(self):
        # Something that is not a file stands where the page belongs.
        self.srv.add('/site/page.html', PAGE)
        os.mkdir(os.path.join(self.tmp, 'page.html'))
        url = self.srv.url('/site/page.html')
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertEqual(res.stdout, b'Reading from %s .\nCannot open file %s\n' %
                         (url.encode(),
                          harness.shown_path(os.path.join(self.tmp, 'page.html')).encode()))

    def test_no_room_for_a_temporary_file_ends_the_run(self):
        # A target directory so long that no temporary name fits beside it.
        target = self.tmp
        while len(target) < 255:
            target = os.path.join(target, 'd' * min(60, 255 - len(target) - 1))
            os.mkdir(target)
        self.srv.add('/site/', PAGE)
        res = self.run_vandrel(self.srv.url('/site/'), target)
        self.assertEqual(res.status, 2, res)
        self.assertEqual(res.stdout,
                         b'Cannot create temporary file in %s\n' % harness.shown_path(target).encode())
        self.assertEqual(os.listdir(target), [])
        self.assertEqual(self.srv.paths(), [])

    def test_second_run_rewrites_the_starting_page(self):
        self.srv.add('/site/', b'<p>first version, rather long</p>\n')
        self.assertEqual(self.run_vandrel(self.srv.url('/site/'), self.tmp).status, 0)
        self.srv.add('/site/', b'<p>second</p>\n')
        res = self.run_vandrel(self.srv.url('/site/'), self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.stored('default.html'), b'<p>second</p>\n')
        self.assertEqual(self.srv.paths(), ['/site/', '/site/'])

    def test_password_in_the_url_is_never_printed(self):
        self.srv.add('/site/', PAGE)
        url = 'http://user:secret@127.0.0.1:%d/site/' % self.srv.port
        shown = b'http://user:***@127.0.0.1:%d/site/' % self.srv.port
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(res.stdout, b'Reading from ' + shown + b' .\n')
        self.assertEqual(self.stored('default.html'), PAGE)

        self.srv.set_fault('/site/', 'broken')
        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertIn(b'Error reading ' + shown + b'\n', res.stdout)
        self.assertNotIn(b'secret', res.stdout)

        refused = 'http://user:secret@127.0.0.1:%d/site/' % harness.closed_port()
        res = self.run_vandrel(refused, self.tmp)
        self.assertEqual(res.status, 2, res)
        self.assertIn(b'Error reading http://user:***@', res.stdout)
        self.assertNotIn(b'secret', res.stdout)


class WithinOneRunTest(FetchTestCase):
    def test_cookies_and_connections_carry_over_between_fetches(self):
        self.srv.add('/site/', b'<a href="next.html">next</a>\n',
                     headers=[('Set-Cookie', 'visit=42; Path=/')])
        self.srv.add('/site/next.html', PAGE)
        res = self.run_vandrel(self.srv.url('/site/'), self.tmp)
        self.assertEqual(res.status, 0, res)
        self.assertEqual(self.srv.paths(), ['/site/', '/site/next.html'])
        first, second = self.srv.requests
        self.assertIsNone(first.headers.get('Cookie'))
        self.assertEqual(second.headers.get('Cookie'), 'visit=42')
        self.assertEqual(self.srv.connection_count, 1)
        self.assertEqual(first.connection_id, second.connection_id)


# libcurl's CURLE_PEER_FAILED_VERIFICATION: the server's certificate chain
# could not be verified. The Windows library's ERROR_INTERNET_INVALID_CA: the
# certificate's issuer is not trusted.
PEER_FAILED_VERIFICATION = 12045 if harness.WINE else 60


@unittest.skipIf(shutil.which('openssl') is None,
                 'the openssl command is not installed, so no certificate can be made')
class TlsTest(FetchTestCase):
    def setUp(self):
        super().setUp()
        # The certificate and its key live apart from the target directory.
        keys = tempfile.mkdtemp(prefix='vandrel-e2e-tls-')
        self.addCleanup(shutil.rmtree, keys, True)
        self.cert, key = self_signed_certificate(keys)
        self.https = FixtureServer(tls=(self.cert, key)).start()
        self.addCleanup(self.https.stop)

    def test_self_signed_certificate_fails_verification_and_stores_nothing(self):
        self.https.add('/site/', PAGE)
        url = self.https.url('/site/')
        self.assertTrue(url.startswith('https://127.0.0.1:'), url)
        # The fixture itself works for a client that trusts its certificate.
        trusting = ssl.create_default_context(cafile=self.cert)
        with urllib.request.urlopen(url, context=trusting, timeout=30) as answer:
            self.assertEqual(answer.read(), PAGE)
        self.https.clear()

        res = self.run_vandrel(url, self.tmp)
        self.assertEqual(res.status, 2, res)
        match = re.fullmatch(
            rb'Error reading ' + re.escape(url.encode()) +
            rb'\nThe call that failed was InternetOpenUrl\n(\d+) - ([^\n]*)\n', res.stdout)
        self.assertIsNotNone(match, res)
        self.assertEqual(int(match.group(1)), PEER_FAILED_VERIFICATION, res)
        # Wine's copy of the Windows library has no text for this number (an
        # empty text is what the report shows then); Windows has one.
        if not harness.WINE:
            self.assertIn(b'certificate', match.group(2), res)
        # The connection was made, but no request went through it.
        self.assertGreaterEqual(self.https.connection_count, 1)
        self.assertEqual(self.https.requests, [])
        self.assertEqual(harness.files_under(self.tmp), [])


if __name__ == '__main__':
    unittest.main()
