"""A small HTTP/1.1 server on 127.0.0.1 for the end-to-end tests.

Usage:

    from fixture_server import SECOND_HOST, FixtureServer, HeldConnection, ProxyServer

    with FixtureServer() as srv:
        srv.add('/site/index.html', b'<a href="x.html">', content_type='text/html')
        srv.add('/site/c.html', b'...', headers=[('Set-Cookie', 'id=1')])
        srv.add('/site/raw', b'...', content_type=None)   # no Content-Type header
        srv.add_route('/chain/', fn)     # fn(target) -> bytes or None
        srv.set_fault('/site/x.html', 'broken')
        srv.set_fault('/site/old.html', 'redirect', location=srv.url('/site/new.html'))
        srv.url('/site/')                # 'http://127.0.0.1:PORT/site/'
        srv.url('/', host=SECOND_HOST)   # 'http://127.0.0.2:PORT/', with second_host
        srv.requests                     # [Request], in arrival order
        srv.paths()                      # [r.target for r in srv.requests]
        srv.connection_count             # TCP connections accepted so far
        srv.busiest                      # most requests being answered at once (until
                                         # their answers start to go)
        srv.delay = 0.02                 # seconds each answer waits before it goes
        srv.clear()                      # forget requests and the counts

    srv = FixtureServer(second_host=SECOND_HOST)     # also answers on 127.0.0.2
    held = HeldConnection()                          # takes one request, never answers
    cert, key = self_signed_certificate(directory)   # made with `openssl`
    srv = FixtureServer(tls=(cert, key))             # speaks HTTPS; url() says https

Every GET is answered with Content-Length and the server keeps connections
alive, so a client that reuses connections shows it in `connection_id`.

A page added with an ETag or Last-Modified header answers a conditional
request as a server does: 304, without a body, when If-None-Match names its
entity tag (weak comparison), or else when If-Modified-Since is not before
its Last-Modified.

A request target is looked up as received (query included), then by its path
alone. Pages added with `add` win over routes; among routes the longest
matching prefix wins; a route function returning None gives a 404. Unknown
targets answer 404 with a small body.

Faults (`set_fault(target, kind, **options)`), which replace the normal
answer for that target:

  'empty'      200 with Content-Length 0.
  'status404'  404 with the page's body (or a small default body).
  'broken'     announces 1000 bytes more than it sends, sends the body, then
               closes the connection.
  'reset'      like 'broken', but ends the connection with a TCP reset
               (SO_LINGER 0) instead of a close, a moment after the body: a
               reset at once can discard the response head before a slow
               client (such as the Windows build under Wine) has read it,
               which makes it a failure of the open instead.
  'redirect'   302 with Location `location`.
  'status'     the status `code` (such as 503) with the page's body (or a
               small default body).

Every fault takes `times=N` (the first N requests get the fault, later ones
the normal answer) and `headers=[(name, value)]` (sent with the fault's
answer).

With `tls`, the TLS handshake runs on the connection's own thread; a client
that refuses the certificate leaves a counted connection and no request.

`ProxyServer` is a FixtureServer that answers every target it has no page
for with its own page (`body`), so it stands in for a forward proxy; its
`requests` show the absolute-form targets ("http://host:port/path").
"""

import email.message
import http.server
import os
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse

# A loopback address other than 127.0.0.1, for a second host that is reached
# without any name resolution (see second_host).
SECOND_HOST = '127.0.0.2'

DEFAULT_404 = b'<html><body>Not found</body></html>\n'
DEFAULT_PAGE = b'<html><body>fixture page</body></html>\n'
# What 'broken' and 'reset' announce beyond the body they send.
MISSING_BYTES = 1000
# Seconds between the body and the reset of 'reset'.
RESET_DELAY = 0.3


def self_signed_certificate(directory):
    """Makes a self-signed certificate for 127.0.0.1 and its key in
    `directory` with the `openssl` command; returns (cert_path, key_path).
    Raises FileNotFoundError when `openssl` is not installed."""
    cert = os.path.join(directory, 'cert.pem')
    key = os.path.join(directory, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt',
                    'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
                    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                    '-keyout', key, '-out', cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key


class Request:
    """One recorded request."""

    def __init__(self, method, target, headers, connection_id):
        self.method = method
        self.target = target
        # email.message.Message: case-insensitive get(); get_all() for repeats.
        self.headers = headers
        self.connection_id = connection_id
        # When it arrived, on time.monotonic()'s clock.
        self.time = time.monotonic()

    def __repr__(self):
        return 'Request(%r %r conn=%d)' % (self.method, self.target, self.connection_id)


def _not_modified(request_headers, headers):
    """Whether a request's conditions match what a page's headers name, as a
    server decides: If-None-Match against its ETag (weak comparison, "*"
    matching any) first, else If-Modified-Since against its Last-Modified."""
    import email.utils
    named = {name.lower(): value for name, value in headers}
    tags = request_headers.get('If-None-Match')
    if tags is not None:
        etag = named.get('etag')
        if etag is None:
            return False
        strip = lambda tag: tag.strip()[2:] if tag.strip().startswith('W/') else tag.strip()
        return any(t.strip() == '*' or strip(t) == strip(etag) for t in tags.split(','))
    since = request_headers.get('If-Modified-Since')
    modified = named.get('last-modified')
    if since is None or modified is None:
        return False
    try:
        return email.utils.parsedate_to_datetime(modified) <= \
            email.utils.parsedate_to_datetime(since)
    except (TypeError, ValueError):
        return False


class _Page:
    def __init__(self, body, content_type, headers):
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'Fixture/1.0'
    sys_version = ''
    # Idle keep-alive connections end after this many seconds.
    timeout = 60
    # Headers and body go out in separate writes; without this, Nagle's
    # algorithm and the client's delayed ACK hold every answer back ~40 ms.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.connection_id = self.server.fixture._connection_opened(self.connection)

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        self.server.fixture._connection_closed(self.connection)

    def log_message(self, format, *args):  # noqa: A002 - quiet
        pass

    def do_GET(self):
        headers = email.message.Message()
        for name, value in self.headers.items():
            headers[name] = value
        request = Request(self.command, self.path, headers, self.connection_id)
        self.server.fixture._record(request)
        self.server.fixture._answer(self, request)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Keep-alive connections may still be open at shutdown; never wait for them.
    block_on_close = False
    allow_reuse_address = True

    # An ssl.SSLContext when the server speaks HTTPS.
    tls = None

    def get_request(self):
        sock, address = super().get_request()
        if self.tls is not None:
            # The handshake happens on the connection's thread, at its first read.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-answer is expected in these tests


class FixtureServer:
    """A threaded HTTP/1.1 server with recorded requests and fault switches."""

    def __init__(self, host='127.0.0.1', port=0, tls=None, second_host=None):
        """tls: (cert_path, key_path) to speak HTTPS instead of HTTP.
        second_host: another loopback address (SECOND_HOST) that the same
        server answers on, at the same port: one server that is two hosts."""
        self._lock = threading.Lock()
        self._pages = {}
        self._routes = []
        self._faults = {}
        self._requests = []
        self._connection_count = 0
        self._next_connection_id = 0
        self._open_sockets = set()
        self._answering = 0
        self._busiest = 0
        self.delay = 0
        context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
        self._servers = []
        for address in (host, second_host):
            if address is None:
                continue
            server = _Server((address, port), _Handler)
            server.fixture = self
            server.tls = context
            self._servers.append(server)
            port = server.server_address[1]
        self.scheme = 'https' if tls is not None else 'http'
        self.host = host
        self.port = port
        self._threads = []

    # -- life cycle --------------------------------------------------------

    def start(self):
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever,
                                      kwargs={'poll_interval': 0.05}, daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def stop(self):
        for server, thread in zip(self._servers, self._threads):
            server.shutdown()
            thread.join(5)
        self._threads = []
        for server in self._servers:
            server.server_close()
        with self._lock:
            sockets = list(self._open_sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # -- content -----------------------------------------------------------

    def add(self, path, body, content_type='text/html', headers=None):
        """Serves `body` (bytes or str) at `path` with status 200; with
        content_type None the answer carries no Content-Type header."""
        if isinstance(body, str):
            body = body.encode('latin-1')
        with self._lock:
            self._pages[path] = _Page(body, content_type, headers)

    def add_route(self, prefix, fn, content_type='text/html'):
        """Serves fn(target) for targets starting with `prefix`."""
        with self._lock:
            self._routes.append((prefix, fn, content_type))
            self._routes.sort(key=lambda route: -len(route[0]))

    def set_fault(self, path, kind, **options):
        known = ('empty', 'status404', 'broken', 'reset', 'redirect', 'status')
        if kind not in known:
            raise ValueError('unknown fault %r' % kind)
        if kind == 'redirect' and 'location' not in options:
            raise ValueError("a 'redirect' fault needs location=")
        if kind == 'status' and 'code' not in options:
            raise ValueError("a 'status' fault needs code=")
        with self._lock:
            self._faults[path] = (kind, dict(options))

    def clear_fault(self, path):
        """Answers `path` normally again."""
        with self._lock:
            self._faults.pop(path, None)

    def url(self, path='/', host=None):
        return '%s://%s:%d%s' % (self.scheme, host or self.host, self.port, path)

    # -- records -----------------------------------------------------------

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def paths(self):
        return [r.target for r in self.requests]

    @property
    def connection_count(self):
        with self._lock:
            return self._connection_count

    @property
    def busiest(self):
        with self._lock:
            return self._busiest

    def clear(self):
        # A request of the run before may still be waiting for its answer:
        # it is waited for (briefly), so that it does not count toward the
        # next run's busiest.
        deadline = time.monotonic() + 5
        while True:
            with self._lock:
                if self._answering == 0 or time.monotonic() > deadline:
                    self._requests = []
                    self._connection_count = 0
                    self._busiest = 0
                    return
            time.sleep(0.005)

    # -- internals ---------------------------------------------------------

    def _connection_opened(self, sock):
        with self._lock:
            self._connection_count += 1
            self._next_connection_id += 1
            self._open_sockets.add(sock)
            return self._next_connection_id

    def _connection_closed(self, sock):
        with self._lock:
            self._open_sockets.discard(sock)

    def _record(self, request):
        with self._lock:
            self._requests.append(request)

    def _lookup(self, target, table):
        if target in table:
            return table[target]
        path = urllib.parse.urlsplit(target).path if '?' in target else target
        return table.get(path)

    def _content(self, target):
        """(status, body, content_type, headers) for the normal answer."""
        with self._lock:
            page = self._lookup(target, self._pages)
            routes = list(self._routes)
        if page is not None:
            return 200, page.body, page.content_type, page.headers
        for prefix, fn, content_type in routes:
            if target.startswith(prefix):
                result = fn(target)
                if result is None:
                    break
                if isinstance(result, str):
                    result = result.encode('latin-1')
                return 200, result, content_type, []
        return self._unknown(target)

    def _unknown(self, target):
        return 404, DEFAULT_404, 'text/html', []

    def _answer(self, handler, request):
        # A request counts as being answered from its arrival until its
        # answer starts to go: once it is written, the client may have read
        # it and sent the next before this thread counts down.
        with self._lock:
            self._answering += 1
            self._busiest = max(self._busiest, self._answering)
        try:
            if self.delay:
                time.sleep(self.delay)
        finally:
            with self._lock:
                self._answering -= 1
        self._answer_now(handler, request)

    def _answer_now(self, handler, request):
        with self._lock:
            fault = self._lookup(request.target, self._faults)
            if fault and 'times' in fault[1]:
                if fault[1]['times'] <= 0:
                    fault = None
                else:
                    fault[1]['times'] -= 1
        status, body, content_type, headers = self._content(request.target)
        kind, options = fault if fault else (None, {})
        headers = list(headers) + list(options.get('headers', []))

        if kind == 'empty':
            status, body = 200, b''
        elif kind == 'status404':
            status = 404
        elif kind == 'status':
            status = options['code']
        elif kind == 'redirect':
            status = 302
            body = b'<html><body>moved</body></html>\n'
            headers = list(headers) + [('Location', options['location'])]

        if kind is None and status == 200 and _not_modified(request.headers, headers):
            status, body = 304, b''
            content_type = None
            headers = [(name, value) for name, value in headers
                       if name.lower() in ('etag', 'last-modified')]

        announced = len(body)
        if kind in ('broken', 'reset'):
            announced += MISSING_BYTES

        try:
            handler.send_response(status)
            if content_type is not None:
                handler.send_header('Content-Type', content_type)
            handler.send_header('Content-Length', str(announced))
            for name, value in headers:
                handler.send_header(name, value)
            handler.end_headers()
            handler.wfile.write(body)
            handler.wfile.flush()
        except OSError:
            handler.close_connection = True
            return

        if kind == 'broken':
            handler.close_connection = True
        elif kind == 'reset':
            handler.close_connection = True
            time.sleep(RESET_DELAY)
            try:
                handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              struct.pack('ii', 1, 0))
                handler.connection.close()
            except OSError:
                pass


class HeldConnection:
    """A loopback server that accepts one connection, reads the request and
    never answers."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None

    def accept(self, timeout):
        """The request's head, once it has arrived; socket.timeout when no
        connection or head comes within `timeout` seconds."""
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(timeout)
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.conn.recv(4096)
            if not chunk:
                break
            head += chunk
        return head

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.listener.close()


class ProxyServer(FixtureServer):
    """A forward-proxy stand-in: answers any target with its own page."""

    def __init__(self, body=DEFAULT_PAGE, content_type='text/html', **kwargs):
        super().__init__(**kwargs)
        if isinstance(body, str):
            body = body.encode('latin-1')
        self.body = body
        self.content_type = content_type

    def targets(self):
        return self.paths()

    def _unknown(self, target):
        return 200, self.body, self.content_type, []
