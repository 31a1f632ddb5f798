"""An HTTPS server with HTTP/2 for the end-to-end tests: nginx on a free
loopback port, serving a directory, on a certificate for 127.0.0.1 signed by
a certificate authority the fixture makes. Its access log tells which
connection carried each request and over which protocol. A file below
/slow/ is sent at 1,000 bytes a second; a request for a path that begins
/reset is reset (RST_STREAM).

    srv = NginxServer(root).start()   # root: the directory served at /
    srv.url('/a.html'); srv.authority  # the PEM file to trust
    srv.requests()                     # [(connection, protocol, status, target)]
    srv.stop()

nginx and openssl come from scripts/ensure-deps.sh (test); without them
start() raises, so the tests that need the server fail."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def _free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def _nginx():
    for place in ('/usr/sbin/nginx', '/usr/local/sbin/nginx'):
        if os.access(place, os.X_OK):
            return place
    found = shutil.which('nginx')
    if found is None:
        raise AssertionError('nginx is not installed (scripts/ensure-deps.sh test installs '
                             'nginx-light)')
    return found


class NginxServer:

    def __init__(self, root):
        self.root = root
        self.dir = tempfile.mkdtemp(prefix='vandrel-e2e-nginx-')
        self.authority = os.path.join(self.dir, 'ca.pem')
        self.port = 0
        self._proc = None

    def _openssl(self, *args):
        subprocess.run(['openssl'] + list(args), cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _certificates(self):
        key = ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
        self._openssl(*key, '-x509', '-days', '2', '-subj', '/CN=vandrel-e2e-ca',
                      '-addext', 'basicConstraints=critical,CA:TRUE',
                      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
                      '-keyout', 'ca.key', '-out', 'ca.pem')
        self._openssl(*key, '-subj', '/CN=127.0.0.1', '-keyout', 'server.key',
                      '-out', 'server.csr')
        with open(os.path.join(self.dir, 'server.ext'), 'w') as f:
            f.write('subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n'
                    'extendedKeyUsage=serverAuth\n')
        self._openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
                      '-CAcreateserial', '-days', '2', '-extfile', 'server.ext',
                      '-out', 'server.pem')

    def _config(self):
        d = self.dir
        temps = ''.join('  %s_temp_path %s/temp;\n' % (t, d)
                        for t in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'))
        user = 'user root;\n' if os.geteuid() == 0 else ''
        with open(os.path.join(d, 'nginx.conf'), 'w') as f:
            f.write(user + 'worker_processes 1;\npid %s/nginx.pid;\n'
                    'error_log %s/error.log warn;\nevents { worker_connections 256; }\n'
                    'http {\n  types { text/html html; image/gif gif; }\n'
                    '  default_type application/octet-stream;\n'
                    "  log_format requests '$connection $server_protocol $status "
                    "$request_uri';\n  access_log %s/access.log requests;\n%s"
                    '  server {\n    listen 127.0.0.1:%d ssl http2;\n'
                    '    ssl_certificate %s/server.pem;\n    ssl_certificate_key %s/server.key;\n'
                    '    root %s;\n    location /slow/ { limit_rate 1000; }\n'
                    '    location /reset { return 444; }\n  }\n}\n'
                    % (d, d, d, temps, self.port, d, d, self.root))

    def start(self):
        nginx = _nginx()
        self._certificates()
        # Workers started by root run as nobody unless told otherwise.
        os.chmod(self.dir, 0o755)
        for _ in range(5):
            self.port = _free_port()
            self._config()
            self._proc = subprocess.Popen(
                [nginx, '-p', self.dir, '-c', os.path.join(self.dir, 'nginx.conf'),
                 '-e', os.path.join(self.dir, 'error.log'), '-g', 'daemon off;'],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and self._proc.poll() is None:
                try:
                    socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                    return self
                except OSError:
                    time.sleep(0.02)
            self._stop_process()
        with open(os.path.join(self.dir, 'error.log')) as f:
            raise AssertionError('nginx did not start: ' + f.read())

    def _stop_process(self):
        if self._proc is not None and self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            self._proc.wait(timeout=10)
        self._proc = None

    def stop(self):
        self._stop_process()
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, path):
        return 'https://127.0.0.1:%d%s' % (self.port, path)

    def requests(self):
        """(connection, protocol, status, target) of every request logged."""
        path = os.path.join(self.dir, 'access.log')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [tuple(line.split()) for line in f if line.strip()]

    def clear(self):
        """Forgets the requests logged so far."""
        open(os.path.join(self.dir, 'access.log'), 'w').close()
