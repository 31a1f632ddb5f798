#!/usr/bin/env python3
"""Deep-chain benchmark: mirrors a chain of N newly found pages, each linking
only to the next, and reports the run's wall time, peak resident memory, peak
open descriptors and peak memory mappings.

    python3 bench/deep_chain.py [binary] [--pages N] [--keep]

The binary defaults to build/vandrel of this repository. The chain is served
by a small keep-alive HTTP/1.1 server of its own on 127.0.0.1, so the server
is not what is measured. Standard library only; the tests never run this.
"""

import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def page_body(n, pages):
    if n == pages:
        return b'<html><body>end of the chain</body></html>\n'
    return b'<html><body><a href="p%d.html">next</a></body></html>\n' % (n + 1)


def stored_body(n, pages):
    if n == pages:
        return page_body(n, pages)
    return b'<html><body><a HREF="p%d.html">next</a></body></html>\n' % (n + 1)


class ChainServer:
    """Answers GET /chain/p<n>.html for 1 <= n <= pages, keeping connections
    alive; everything else gets a 404."""

    def __init__(self, pages):
        self.pages = pages
        self.targets = []
        self.connections = 0
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(('127.0.0.1', 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, path):
        return 'http://127.0.0.1:%d%s' % (self.port, path)

    def close(self):
        self._listener.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _answer(self, target):
        prefix, suffix = b'/chain/p', b'.html'
        if target.startswith(prefix) and target.endswith(suffix):
            digits = target[len(prefix):-len(suffix)]
            if digits.isdigit() and 1 <= int(digits) <= self.pages:
                return b'200 OK', page_body(int(digits), self.pages)
        return b'404 Not Found', b'not found\n'

    def _serve(self, conn):
        buffer = b''
        with conn:
            while True:
                while b'\r\n\r\n' not in buffer:
                    try:
                        data = conn.recv(65536)
                    except OSError:
                        return
                    if not data:
                        return
                    buffer += data
                head, buffer = buffer.split(b'\r\n\r\n', 1)
                parts = head.split(b'\r\n', 1)[0].split(b' ')
                target = parts[1] if len(parts) > 1 else b''
                with self._lock:
                    self.targets.append(target)
                status, body = self._answer(target)
                response = (b'HTTP/1.1 ' + status + b'\r\nContent-Type: text/html\r\n'
                            b'Content-Length: %d\r\n\r\n' % len(body)) + body
                try:
                    conn.sendall(response)
                except OSError:
                    return


def count_entries(path):
    try:
        return len(os.listdir(path))
    except OSError:
        return None


def count_lines(path):
    try:
        with open(path, 'rb') as f:
            return sum(1 for _ in f)
    except OSError:
        return None


def status_kb(pid, field):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('binary', nargs='?', default=os.path.join(REPO, 'build', 'vandrel'))
    parser.add_argument('--pages', type=int, default=100000)
    parser.add_argument('--keep', action='store_true', help='keep the mirror directory')
    parser.add_argument('--interval', type=float, default=0.2, help='polling interval, s')
    args = parser.parse_args()
    if args.pages < 1:
        parser.error('--pages must be at least 1')

    work = tempfile.mkdtemp(prefix='vandrel-deep-chain-')
    out = os.path.join(work, 'mirror')
    os.mkdir(out)
    server = ChainServer(args.pages)
    log_path = os.path.join(work, 'stdout.txt')
    peaks = {'fds': 0, 'maps': 0, 'hwm_kb': 0}
    try:
        with open(log_path, 'wb') as log:
            start = time.monotonic()
            proc = subprocess.Popen([args.binary, server.url('/chain/p1.html'), out],
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env={'PATH': os.environ.get(
                                        'PATH', '/usr/bin:/bin')})
            while proc.poll() is None:
                fds = count_entries('/proc/%d/fd' % proc.pid)
                maps = count_lines('/proc/%d/maps' % proc.pid)
                hwm = status_kb(proc.pid, 'VmHWM')
                if fds is not None:
                    peaks['fds'] = max(peaks['fds'], fds)
                if maps is not None:
                    peaks['maps'] = max(peaks['maps'], maps)
                if hwm is not None:
                    peaks['hwm_kb'] = max(peaks['hwm_kb'], hwm)
                time.sleep(args.interval)
            elapsed = time.monotonic() - start
        status = proc.returncode
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        maxrss_kb = usage.ru_maxrss

        in_order = server.targets == [b'/chain/p%d.html' % n for n in range(1, args.pages + 1)]
        missing = wrong = 0
        for n in range(1, args.pages + 1):
            try:
                with open(os.path.join(out, 'p%d.html' % n), 'rb') as f:
                    if f.read() != stored_body(n, args.pages):
                        wrong += 1
            except OSError:
                missing += 1
        leftovers = [name for name in os.listdir(out) if name.startswith('vdl')]

        print('pages:            %d' % args.pages)
        print('exit status:      %d' % status)
        print('wall time:        %.2f s (%.0f pages/s)' % (elapsed, args.pages / elapsed))
        print('cpu of run:       %.2f s user, %.2f s system' % (usage.ru_utime, usage.ru_stime))
        print('peak RSS:         %.1f MiB (ru_maxrss), %.1f MiB (VmHWM polled)' %
              (maxrss_kb / 1024.0, peaks['hwm_kb'] / 1024.0))
        print('peak open fds:    %d' % peaks['fds'])
        print('peak mappings:    %d' % peaks['maps'])
        print('requests:         %d on %d connection(s), depth-first order: %s' %
              (len(server.targets), server.connections, 'yes' if in_order else 'NO'))
        print('pages stored:     %d of %d (%d missing, %d with wrong content)' %
              (args.pages - missing - wrong, args.pages, missing, wrong))
        print('temporary files:  %d left' % len(leftovers))
        print('stdout of run:    %d bytes' % os.path.getsize(log_path))
        ok = status == 0 and in_order and missing == 0 and wrong == 0 and not leftovers
        print('result:           %s' % ('OK' if ok else 'FAILED'))
        return 0 if ok else 1
    finally:
        server.close()
        if args.keep:
            print('kept:             %s' % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
