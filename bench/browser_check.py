"""Opens a mirror from disk in headless Chromium and counts what does not
work: links to files that are not there, images, stylesheets and scripts
that do not load, page errors, console errors, and fragment links whose
anchor is missing in their page. Python standard library only; Chromium is
driven through the DevTools protocol over --remote-debugging-pipe.

    python3 bench/browser_check.py [--chromium PATH] [--max-pages N] START_FILE

Prints one JSON object with the counts and a few examples of each.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync']

# What the page reports once it has loaded: its links (resolved), the
# images that did not load, the stylesheets without a sheet, and its anchors.
COLLECT = r'''(() => {
  const links = [...document.querySelectorAll('a[href], area[href]')].map(a => a.href);
  const images = [...document.images].filter(i => i.getAttribute('src') && i.complete &&
      i.naturalWidth === 0).map(i => i.src);
  const sheets = [...document.querySelectorAll('link[rel~="stylesheet"][href]')]
      .filter(l => !l.sheet).map(l => l.href);
  const anchors = [...document.querySelectorAll('[id], a[name]')].map(e => e.id || e.name);
  return JSON.stringify({links, images, sheets, anchors});
})()'''


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix='vandrel-chromium-')
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        flags = FLAGS + ['--remote-debugging-pipe', '--user-data-dir=' + self.profile]
        if os.geteuid() == 0:
            flags.append('--no-sandbox')

        def move_fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.proc = subprocess.Popen([chromium] + flags + ['about:blank'], pass_fds=(3, 4),
                                     preexec_fn=move_fds, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b''
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send('Browser.close')
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_message(self, deadline):
        while b'\0' not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError('no answer from chromium')
            chunk = os.read(self.from_child, 1 << 16)
            if not chunk:
                raise OSError('chromium closed the pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.to_child, json.dumps(message).encode() + b'\0')
        deadline = time.monotonic() + timeout
        while True:
            answer = self.read_message(deadline)
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise RuntimeError('%s: %s' % (method, answer['error']))
                return answer.get('result', {})
            self.events.append(answer)

    def wait_event(self, method, session, timeout=30):
        deadline = time.monotonic() + timeout
        for i, event in enumerate(self.events):
            if event.get('method') == method and event.get('sessionId') == session:
                del self.events[i]
                return event
        while True:
            event = self.read_message(deadline)
            if event.get('method') == method and event.get('sessionId') == session:
                return event
            self.events.append(event)


def file_path(url):
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.unquote(parts.path), urllib.parse.unquote(parts.fragment)


def check(start, chromium, max_pages):
    browser = Browser(chromium)
    counts = {'pages': 0, 'broken_links': 0, 'broken_images': 0, 'failed_stylesheets': 0,
              'failed_scripts': 0, 'failed_other': 0, 'page_errors': 0, 'console_errors': 0,
              'fragments_missing': 0, 'links_online': 0}
    examples = {key: [] for key in counts}

    def note(key, what):
        counts[key] += 1
        if len(examples[key]) < 5:
            examples[key].append(what)

    try:
        target = browser.send('Target.createTarget', {'url': 'about:blank'})
        session = browser.send('Target.attachToTarget',
                               {'targetId': target['targetId'], 'flatten': True})['sessionId']
        for domain in ('Page', 'Runtime', 'Network', 'Log'):
            browser.send(domain + '.enable', session=session)
        start_url = 'file://' + urllib.parse.quote(os.path.abspath(start))
        queue = [start_url]
        seen = {os.path.abspath(start)}
        fragments = {}  # path -> set of fragments asked for
        anchors = {}
        while queue and counts['pages'] < max_pages:
            url = queue.pop(0)
            browser.events = [e for e in browser.events if e.get('sessionId') != session]
            browser.send('Page.navigate', {'url': url}, session=session)
            browser.wait_event('Page.loadEventFired', session)
            counts['pages'] += 1
            result = browser.send('Runtime.evaluate', {'expression': COLLECT,
                                                       'returnByValue': True}, session=session)
            found = json.loads(result['result']['value'])
            path, _ = file_path(url)
            anchors[path] = set(found['anchors'])
            for event in browser.events:
                if event.get('sessionId') != session:
                    continue
                method = event.get('method')
                params = event.get('params', {})
                if method == 'Runtime.exceptionThrown':
                    note('page_errors', (path, params['exceptionDetails'].get('text')))
                elif method == 'Log.entryAdded' and params['entry']['level'] == 'error':
                    note('console_errors', (path, params['entry'].get('text')))
                elif method == 'Network.loadingFailed':
                    kind = params.get('type')
                    key = {'Script': 'failed_scripts', 'Stylesheet': 'failed_stylesheets',
                           'Image': 'broken_images'}.get(kind, 'failed_other')
                    if key != 'broken_images':
                        note(key, (path, params.get('errorText')))
            for image in found['images']:
                note('broken_images', (path, image))
            for sheet in found['sheets']:
                note('failed_stylesheets', (path, sheet))
            for link in found['links']:
                if not link.startswith('file:'):
                    if link.startswith(('http:', 'https:', 'ftp:')):
                        counts['links_online'] += 1
                    continue
                target_path, fragment = file_path(link)
                if not os.path.exists(target_path):
                    note('broken_links', (path, link))
                    continue
                if os.path.isdir(target_path):
                    note('broken_links', (path, link + ' (a directory)'))
                    continue
                if fragment:
                    fragments.setdefault(target_path, set()).add(fragment)
                if target_path not in seen and target_path.endswith(('.html', '.htm')):
                    seen.add(target_path)
                    queue.append('file://' + urllib.parse.quote(target_path))
        for path, wanted in fragments.items():
            if path not in anchors:
                continue  # a page beyond the limit
            for fragment in wanted:
                if fragment not in anchors[path]:
                    note('fragments_missing', (path, fragment))
    finally:
        browser.close()
    return counts, examples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--chromium', default=os.environ.get('CHROMIUM') or
                        shutil.which('chromium') or 'chromium')
    parser.add_argument('--max-pages', type=int, default=300)
    parser.add_argument('start')
    args = parser.parse_args()
    counts, examples = check(args.start, args.chromium, args.max_pages)
    json.dump({'counts': counts, 'examples': examples}, sys.stdout)
    print()


if __name__ == '__main__':
    main()
