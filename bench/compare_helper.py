#!/usr/bin/env python3
"""Helper of bench/compare.sh (standard library only).

    compare_helper.py port
    compare_helper.py gen-site DIR --port P [--scheme S] [--seed S] [--pages N] [--images N]
    compare_helper.py gen-chain DIR N
    compare_helper.py curl-config STDOUT OUTDIR CONFIG
    compare_helper.py digest DIR OUT.json
    compare_helper.py compare-digests A.json B.json
    compare_helper.py compare-stdout A B
    compare_helper.py summarize RESULTS_DIR
    compare_helper.py summarize-modes RESULTS_DIR
    compare_helper.py summarize-latency CASE_DIR
    compare_helper.py count-connections LOG FROM
    compare_helper.py summarize-https CASE_DIR
    compare_helper.py refresh-curl-config LOG BASE CONFIG
    compare_helper.py count-answers < LOG_LINES
    compare_helper.py change-files TREE N LOG
    compare_helper.py summarize-refresh CASE_DIR

The site generator is deterministic: the same seed, sizes and port give the
same bytes. The tests never run this.
"""

import hashlib
import json
import os
import random
import re
import socket
import statistics
import sys


# --------------------------------------------------------------------------
# port


def cmd_port(_args):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        print(s.getsockname()[1])
    return 0


# --------------------------------------------------------------------------
# generated site

WORDS = ('the of and to in is was that for it with as his on be at by this had not are but '
         'from or have an they which one you were her all she there would their we him been '
         'has when who will more no if out so said what up its about into than them can only '
         'other new some could time these two may then do first any my now such like our over '
         'man me even most made after also did many before must through back years where much '
         'your way well down should because each just those people how too little state good '
         'very make world still own see men work long get here between both life being under '
         'never day same another know while last might us great old year off come since against '
         'go came right used take three').split()

SECTIONS = 20


def _text(rng, words):
    return ' '.join(rng.choice(WORDS) for _ in range(words))


def _page_paths(pages):
    """Page 0 is the site's index, pages 1..SECTIONS the section indexes, the
    rest articles spread over the sections."""
    paths = ['index.html']
    for s in range(SECTIONS):
        paths.append('s%02d/index.html' % s)
    n = 0
    while len(paths) < pages:
        s = n % SECTIONS
        paths.append('s%02d/p%04d.html' % (s, n))
        n += 1
    return paths[:pages]


def _image_paths(images):
    paths = []
    for i in range(images):
        if i % 3 == 2:
            paths.append('s%02d/img/i%03d.png' % (i % SECTIONS, i))
        else:
            paths.append('img/i%03d.png' % i)
    return paths


def _relative(from_path, to_path):
    from_dir = from_path.split('/')[:-1]
    to_parts = to_path.split('/')
    common = 0
    while (common < len(from_dir) and common < len(to_parts) - 1
           and from_dir[common] == to_parts[common]):
        common += 1
    up = len(from_dir) - common
    return '../' * up + '/'.join(to_parts[common:])


def _link(rng, from_path, to_path, absolute_root, site_root):
    """One link text to to_path as written in from_path: mostly relative,
    some complete URLs, some site-absolute, a few with "./"."""
    r = rng.random()
    if r < 0.15:
        return absolute_root + to_path
    if r < 0.25:
        return site_root + to_path
    rel = _relative(from_path, to_path)
    if r < 0.28 and not rel.startswith('../'):
        return './' + rel
    return rel


def cmd_gen_site(args):
    import argparse
    p = argparse.ArgumentParser(prog='gen-site')
    p.add_argument('dir')
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--scheme', default='http', help='scheme of the complete URLs in links')
    p.add_argument('--seed', type=int, default=20261222)
    p.add_argument('--pages', type=int, default=2000)
    p.add_argument('--images', type=int, default=300)
    p.add_argument('--mount', default='/gen/', help='URL path the site is served under')
    a = p.parse_args(args)
    rng = random.Random(a.seed)
    pages = _page_paths(a.pages)
    images = _image_paths(a.images)
    absolute_root = '%s://127.0.0.1:%d%s' % (a.scheme, a.port, a.mount)
    site_root = a.mount
    articles = pages[1 + SECTIONS:]
    by_section = {}
    for path in articles:
        by_section.setdefault(path.split('/')[0], []).append(path)
    total = 0

    def write(path, data):
        nonlocal total
        full = os.path.join(a.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
        total += len(data)

    for path in images:
        size = int(rng.lognormvariate(9.3, 0.9))
        size = max(200, min(size, 400000))
        body = b'\x89PNG\r\n\x1a\n' + rng.randbytes(size - 8)
        write(path, body)

    missing = ['s%02d/gone-%02d.html' % (i % SECTIONS, i) for i in range(12)]

    for index, path in enumerate(pages):
        out = []
        out.append('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n')
        out.append('<title>%s</title>\n' % _text(rng, 4))
        out.append('<link rel="stylesheet" href="%s">\n' %
                   _link(rng, path, 'style.css', absolute_root, site_root))
        out.append('</head>\n<body>\n<div class="nav"><a href="%s">Home</a> | ' %
                   _link(rng, path, 'index.html', absolute_root, site_root))
        section = path.split('/')[0] if '/' in path else None
        if section:
            out.append('<a href="%s">Section</a> | ' %
                       _link(rng, path, section + '/index.html', absolute_root, site_root))
        out.append('<a href="/elsewhere/about.html">About</a> | '
                   '<a href="mailto:web@example.org">Mail</a></div>\n')
        out.append('<img src="%s" alt="logo">\n' %
                   _link(rng, path, images[0], absolute_root, site_root))
        if index == 0:
            targets = pages[1:1 + SECTIONS]
        elif index <= SECTIONS:
            targets = by_section.get('s%02d' % (index - 1), [])
        else:
            targets = [rng.choice(articles) for _ in range(rng.randint(12, 40))]
            if section and by_section.get(section):
                targets += [rng.choice(by_section[section]) for _ in range(rng.randint(2, 8))]
        pics = [rng.choice(images) for _ in range(rng.randint(1, 6))] if index > SECTIONS else []
        out.append('<h1>%s</h1>\n' % _text(rng, 5))
        for n, target in enumerate(targets):
            words = rng.randint(20, 120)
            text = _text(rng, words)
            link = _link(rng, path, target, absolute_root, site_root)
            roll = rng.random()
            if roll < 0.05:
                link += '#sec%d' % rng.randint(1, 3)
            elif roll < 0.055:
                link = _link(rng, path, rng.choice(missing), absolute_root, site_root)
            attr = 'HREF' if rng.random() < 0.05 else 'href'
            out.append('<p>%s <a %s="%s">%s</a>.</p>\n' % (text, attr, link, _text(rng, 3)))
            if pics and rng.random() < 0.3:
                pic = pics.pop()
                out.append('<p><img src="%s" width="120" height="80" alt="%s"></p>\n' %
                           (_link(rng, path, pic, absolute_root, site_root), _text(rng, 2)))
        for pic in pics:
            out.append('<img src="%s" alt="">\n' % _link(rng, path, pic, absolute_root, site_root))
        out.append('<div class="foot">%s <a href="#top">Top</a></div>\n' % _text(rng, 12))
        out.append('</body>\n</html>\n')
        write(path, ''.join(out).encode())

    css = b'body { font-family: sans-serif; }\n.nav { background: #eee; }\n'
    write('style.css', css)
    print('%d pages, %d images, %d bytes under %s' % (len(pages), len(images), total, a.dir))
    return 0


# --------------------------------------------------------------------------
# chain (the same page bodies as bench/deep_chain.py)


def cmd_gen_chain(args):
    directory, pages = args[0], int(args[1])
    os.makedirs(directory, exist_ok=True)
    for n in range(1, pages + 1):
        if n == pages:
            body = b'<html><body>end of the chain</body></html>\n'
        else:
            body = b'<html><body><a href="p%d.html">next</a></body></html>\n' % (n + 1)
        with open(os.path.join(directory, 'p%d.html' % n), 'wb') as f:
            f.write(body)
    print('%d chain pages under %s' % (pages, directory))
    return 0


# --------------------------------------------------------------------------
# request list of a run -> curl configuration

READING = re.compile(rb'^Reading from (\S+) ')


def _config_quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def cmd_curl_config(args):
    """One url/output pair per request, in the run's order. The bodies go to
    numbered files in one directory: the floor stores every body in a file of
    its own, without curl's --create-dirs, which makes every directory level
    of every output path again."""
    stdout_path, outdir, config_path = args
    urls = []
    with open(stdout_path, 'rb') as f:
        for line in f:
            m = READING.match(line)
            if m:
                urls.append(m.group(1).decode('latin-1'))
    with open(config_path, 'w', encoding='latin-1') as cfg:
        for n, url in enumerate(urls):
            cfg.write('url = %s\noutput = %s\n' % (_config_quote(url),
                                                  _config_quote(os.path.join(outdir, '%06d' % n))))
    print(len(urls))
    return 0


# --------------------------------------------------------------------------
# output tree digests


def _digest(root):
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir != '.':
            entries[rel_dir + '/'] = 'dir'
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if os.path.islink(full):
                entries[rel] = 'link ' + os.readlink(full)
                continue
            h = hashlib.sha256()
            with open(full, 'rb') as f:
                for block in iter(lambda: f.read(1 << 20), b''):
                    h.update(block)
            entries[rel] = '%d %s' % (os.path.getsize(full), h.hexdigest())
        for name in dirnames:
            full = os.path.join(dirpath, name)
            if os.path.islink(full):
                entries[os.path.normpath(os.path.join(rel_dir, name))] = 'link ' + os.readlink(full)
    return entries


def cmd_digest(args):
    root, out = args
    entries = _digest(root)
    with open(out, 'w') as f:
        json.dump(entries, f, sort_keys=True)
    files = sum(1 for v in entries.values() if v != 'dir' and not v.startswith('link'))
    size = sum(int(v.split()[0]) for v in entries.values()
               if v != 'dir' and not v.startswith('link'))
    print('%d %d' % (files, size))
    return 0


def cmd_compare_digests(args):
    with open(args[0]) as f:
        a = json.load(f)
    with open(args[1]) as f:
        b = json.load(f)
    if a == b:
        print('identical (%d entries)' % len(a))
        return 0
    only_a = sorted(set(a) - set(b))
    only_b = sorted(set(b) - set(a))
    differ = sorted(k for k in set(a) & set(b) if a[k] != b[k])
    print('differ: %d only in reference, %d only in candidate, %d with other content' %
          (len(only_a), len(only_b), len(differ)))
    for label, keys in (('only in reference', only_a), ('only in candidate', only_b),
                        ('content differs', differ)):
        for k in keys[:5]:
            print('  %s: %s' % (label, k))
    return 1


DOTS = re.compile(rb' \.+$')
# The run's summary line ends with how long it took and its average rate.
TIMING = re.compile(rb'(, time: )[0-9.]+ s, average rate: .*$')


def _progress_normalised(path):
    """Lines of a run's standard output with each progress line's dots
    collapsed to one, and the summary line's time and rate left out: how
    many blocks a body arrives in and how long a run takes depend on the
    network's timing, not on the program."""
    with open(path, 'rb') as f:
        return [TIMING.sub(rb'\1-', DOTS.sub(b' .', line.rstrip(b'\n'))) for line in f]


def _has_summary(lines):
    return any(line.startswith(b'Files stored: ') for line in lines)


def cmd_compare_stdout(args):
    a = _progress_normalised(args[0])
    b = _progress_normalised(args[1])
    # A reference from before the summary was written has none to compare.
    if _has_summary(a) != _has_summary(b):
        a = [line for line in a if not line.startswith(b'Files stored: ')]
        b = [line for line in b if not line.startswith(b'Files stored: ')]
    if a == b:
        print('standard output identical (%d lines, progress dots counted as one)' % len(a))
        return 0
    for n, (x, y) in enumerate(zip(a, b)):
        if x != y:
            print('standard output differs at line %d:' % (n + 1))
            print('  reference: %s' % x.decode('latin-1')[:300])
            print('  candidate: %s' % y.decode('latin-1')[:300])
            return 1
    print('standard output differs: %d lines, the reference %d' % (len(b), len(a)))
    return 1


# --------------------------------------------------------------------------
# summary


def _rss_values(path):
    values = []
    try:
        with open(path) as f:
            for line in f:
                if 'Maximum resident set size' in line:
                    values.append(int(line.rsplit(':', 1)[1]))
    except OSError:
        pass
    return values


def _load(path):
    with open(path) as f:
        return json.load(f)


def cmd_summarize(args):
    """RESULTS_DIR holds one subdirectory per measured case with case.json
    (site, fs, tools, check), hyperfine.json and rss-<tool>.txt files.
    Prints the markdown table."""
    results = args[0]
    cases = []
    for name in sorted(os.listdir(results)):
        case_dir = os.path.join(results, name)
        if not os.path.isfile(os.path.join(case_dir, 'case.json')):
            continue
        case = _load(os.path.join(case_dir, 'case.json'))
        case['dir'] = case_dir
        cases.append(case)
    cases.sort(key=lambda c: c.get('order', 0))
    rows = []
    lines = []
    lines.append('| site | file system | requests | vandrel | Wget2 `--max-threads=1` | curl floor '
                 '| vandrel s [min-max] cpu user+sys | Wget2 s | curl s | peak RSS vandrel / Wget2 / curl, MB '
                 '| same tree as reference |')
    lines.append('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|')
    for case in cases:
        medians = {}
        spread = {}
        cpu = {}
        hf_path = os.path.join(case['dir'], 'hyperfine.json')
        if os.path.isfile(hf_path):
            hf = _load(hf_path)
            commands = {cmd: tool for tool, cmd in case['tools'].items()}
            times = {}
            for result in hf['results']:
                params = result.get('parameters', {})
                if params.get('round') == 'w':
                    continue
                tool = commands.get(params.get('cmd'))
                if tool is None:
                    continue
                times.setdefault(tool, []).extend(result['times'])
                cpu.setdefault(tool, []).append((result.get('user', 0.0), result.get('system', 0.0)))
            medians = {tool: statistics.median(t) for tool, t in times.items()}
            spread = {tool: (min(t), max(t)) for tool, t in times.items()}
            runs = {tool: len(t) for tool, t in times.items()}
            case['runs'] = runs
        floor = medians.get('curl')
        rss = {}
        for tool in ('vandrel', 'wget2', 'curl'):
            values = _rss_values(os.path.join(case['dir'], 'rss-%s.txt' % tool))
            rss[tool] = max(values) / 1024.0 if values else None

        def ratio(tool):
            if tool not in medians or not floor:
                return '-'
            return '%.2f' % (medians[tool] / floor)

        def secs(tool):
            if tool not in medians:
                return '-'
            text = '%.3f' % medians[tool]
            low, high = spread[tool]
            if high > low:
                text += ' [%.2f-%.2f]' % (low, high)
            if tool == 'vandrel' and cpu.get(tool):
                user = statistics.median(u for u, _ in cpu[tool])
                system = statistics.median(s for _, s in cpu[tool])
                text += ' cpu %.2f+%.2f' % (user, system)
            return text

        def mb(tool):
            return '-' if rss.get(tool) is None else '%.1f' % rss[tool]

        lines.append('| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s / %s | %s |' % (
            case['site'], case['fs'], case.get('requests', '-'), ratio('vandrel'),
            ratio('wget2'), '1.00' if floor else '-', secs('vandrel'), secs('wget2'),
            secs('curl'), mb('vandrel'), mb('wget2'), mb('curl'), case.get('check', '-')))
        rows.append({'site': case['site'], 'fs': case['fs'], 'medians': medians, 'rss_mb': rss,
                     'check': case.get('check'), 'requests': case.get('requests'),
                     'runs': case.get('runs'), 'chain_pages': case.get('chain_pages', 0),
                     'vandrel_files': case.get('vandrel_files'),
                     'wget2_files': case.get('wget2_files')})
    print('\n'.join(lines))
    print()
    for row in rows:
        print('- %s, %s: vandrel stored %s files for %s requests; Wget2 stored %s files.' % (
            row['site'], row['fs'], row['vandrel_files'], row['requests'], row['wget2_files']))
    # Memory per level of depth: the growth of vandrel's peak RSS between the
    # short and the long chain on the same file system.
    chains = {}
    for row in rows:
        if row['chain_pages'] and row['rss_mb'].get('vandrel'):
            chains.setdefault(row['fs'], []).append(row)
    for fs, found in chains.items():
        found.sort(key=lambda r: r['chain_pages'])
        if len(found) >= 2 and found[-1]['chain_pages'] > found[0]['chain_pages']:
            small, big = found[0], found[-1]
            per_level = ((big['rss_mb']['vandrel'] - small['rss_mb']['vandrel']) * 1048576.0 /
                         (big['chain_pages'] - small['chain_pages']))
            print('- memory per level of depth on %s: %.0f bytes (peak RSS %.1f MB at %d pages, '
                  '%.1f MB at %d)' % (fs, per_level, big['rss_mb']['vandrel'], big['chain_pages'],
                                      small['rss_mb']['vandrel'], small['chain_pages']))
    with open(os.path.join(results, 'summary.json'), 'w') as f:
        json.dump(rows, f, indent=1, sort_keys=True)
    return 0


def _tool_times(case, hf):
    """{tool: [seconds]} of the timed rounds (the warm-up left out)."""
    commands = {cmd: tool for tool, cmd in case['tools'].items()}
    times = {}
    for result in hf['results']:
        params = result.get('parameters', {})
        tool = commands.get(params.get('cmd'))
        if params.get('round') == 'w' or tool is None:
            continue
        times.setdefault(tool, []).extend(result['times'])
    return times


def _goal(text, value, limit, unit='s'):
    if value is None or limit is None:
        return '- %s: not measured' % text
    return '- %s: %.3f %s against %.3f %s, %s' % (text, value, unit, limit, unit,
                                                  'met' if value <= limit else 'NOT met')


def cmd_summarize_modes(args):
    """RESULTS_DIR holds NN-modes-SITE directories with modes.json and
    hyperfine.json. Prints the table of -j and -k on loopback and the goals."""
    results = args[0]
    cases = []
    for name in sorted(os.listdir(results)):
        path = os.path.join(results, name, 'modes.json')
        if '-modes-' in name and os.path.isfile(path):
            case = _load(path)
            case['times'] = _tool_times(case, _load(os.path.join(results, name, 'hyperfine.json')))
            cases.append(case)
    columns = ['vandrel -j1', 'vandrel -j8', 'vandrel -j16', 'vandrel -k', 'vandrel -k -j8',
               'Wget2 -k -p --max-threads=1']
    print('| loopback, tmpfs | ' + ' | '.join('`%s` s' % c.replace('vandrel ', '')
                                             for c in columns) +
          ' | -j8 / -j1 | -j16 / -j1 | -k / -j1 | -k -j8 / -j8 | output check |')
    print('|---|' + '---:|' * (len(columns) + 4) + '---|')
    goals = []
    for case in cases:
        m = {tool: statistics.median(t) for tool, t in case['times'].items()}
        cells = []
        for c in columns:
            t = case['times'].get(c)
            cells.append('%.3f [%.2f-%.2f]' % (m[c], min(t), max(t)) if t else '-')

        def ratio(a, b):
            return '%.2f' % (m[a] / m[b]) if a in m and b in m and m[b] else '-'
        print('| %s | %s | %s | %s | %s | %s | %s |' % (
            case['site'], ' | '.join(cells), ratio('vandrel -j8', 'vandrel -j1'),
            ratio('vandrel -j16', 'vandrel -j1'), ratio('vandrel -k', 'vandrel -j1'),
            ratio('vandrel -k -j8', 'vandrel -j8'), case['check']))
        goals.append(_goal('%s: -j8 within 1.1 times -j1' % case['site'], m.get('vandrel -j8'),
                           m.get('vandrel -j1') and 1.1 * m['vandrel -j1']))
        if case['site'].startswith('python'):
            goals.append(_goal('%s: -k within 1.15 times the default' % case['site'],
                               m.get('vandrel -k'),
                               m.get('vandrel -j1') and 1.15 * m['vandrel -j1']))
    print()
    print('\n'.join(goals))
    return 0


def cmd_summarize_latency(args):
    """CASE_DIR holds latency.json (round trip, requests, check, tools),
    hyperfine.json and tail.txt (tool, end of the run, nginx's $msec of its
    last response). Prints the table of the latency case and its goals."""
    case_dir = args[0]
    case = _load(os.path.join(case_dir, 'latency.json'))
    times = _tool_times(case, _load(os.path.join(case_dir, 'hyperfine.json')))
    medians = {tool: statistics.median(t) for tool, t in times.items()}
    tails = {}
    tail_path = os.path.join(case_dir, 'tail.txt')
    if os.path.isfile(tail_path):
        with open(tail_path) as f:
            for line in f:
                parts = line.rstrip('\n').split('\t')
                if len(parts) == 3 and parts[2]:
                    tail = float(parts[1]) - float(parts[2]) - case['rtt_ms'] / 2000.0
                    tails.setdefault(parts[0], []).append(tail * 1000.0)
    tail_medians = {tool: statistics.median(t) for tool, t in tails.items()}
    lines = ['| python3.11-doc, %d ms round trip, %d requests | median s [fastest-slowest] '
             '| ms after the last response, median [min-max] |'
             % (case['rtt_ms'], case['requests']), '|---|---:|---:|']
    for tool in case['tools']:
        if tool in times:
            tail = ('%.1f [%.1f-%.1f]' % (tail_medians[tool], min(tails[tool]), max(tails[tool]))
                    if tool in tails else '-')
            lines.append('| %s | %.3f [%.2f-%.2f] | %s |' % (
                tool, medians[tool], min(times[tool]), max(times[tool]), tail))
    print('\n'.join(lines))
    print()
    m = medians.get
    print(_goal('-k -j8 within 1.05 times -j8', m('vandrel -k -j8'),
                m('vandrel -j8') and 1.05 * m('vandrel -j8')))
    print(_goal('-k -j8 at or below Wget2 -k -p --max-threads=8', m('vandrel -k -j8'),
                m('Wget2 -k -p --max-threads=8')))
    print(_goal('-j8 at or below Wget2 --max-threads=8', m('vandrel -j8'),
                m('Wget2 --max-threads=8')))
    print(_goal('-j16 at or below Wget2 --max-threads=16', m('vandrel -j16'),
                m('Wget2 --max-threads=16')))
    print(_goal('-j8 after its last response', tail_medians.get('vandrel -j8'), 10.0, 'ms'))
    print(_goal('-j16 after its last response', tail_medians.get('vandrel -j16'), 20.0, 'ms'))
    print(_goal('-j8 within 1.15 times the parallel curl floor', m('vandrel -j8'),
                m('curl --parallel-max 8') and 1.15 * m('curl --parallel-max 8')))
    print(_goal('-j1 within 1.05 times the sequential curl floor', m('vandrel -j1'),
                m('curl') and 1.05 * m('curl')))
    print('- output of -j8 against -j1 and of -k -j8 against -k -j1: %s' % case['check'])
    return 0


def cmd_count_connections(args):
    """LOG FROM: of the lines of nginx's TLS log past the first FROM (each
    "$connection $ssl_session_reused $request_uri"), prints
    "requests connections resumed": how many requests, on how many
    connections, and how many of those connections resumed a TLS session."""
    log_path, start = args[0], int(args[1])
    with open(log_path) as f:
        lines = f.read().splitlines()[start:]
    connections = {}
    for line in lines:
        fields = line.split()
        if len(fields) >= 2:
            connections[fields[0]] = fields[1] == 'r'
    print('%d %d %d' % (len(lines), len(connections), sum(connections.values())))
    return 0


def cmd_summarize_https(args):
    """CASE_DIR holds https.json (round trip, requests, check, tools),
    connections.txt (tool, requests, connections, resumed) and
    hyperfine.json. Prints the table of the HTTPS case and its goals."""
    case_dir = args[0]
    case = _load(os.path.join(case_dir, 'https.json'))
    hf = _load(os.path.join(case_dir, 'hyperfine.json'))
    connections = {}
    with open(os.path.join(case_dir, 'connections.txt')) as f:
        for line in f:
            tool, _, counts = line.rstrip('\n').partition('\t')
            connections[tool] = counts.split()
    times = _tool_times(case, hf)
    medians = {tool: statistics.median(t) for tool, t in times.items()}
    lines = ['| python3.11-doc over HTTPS (HTTP/2), %d ms round trip, %d requests '
             '| median s [fastest-slowest] | requests | connections (TLS sessions resumed) |'
             % (case['rtt_ms'], case['requests']), '|---|---:|---:|---:|']
    for tool in case['tools']:
        if tool not in times:
            continue
        counts = connections.get(tool, ['-', '-', '-'])
        if 'plain HTTP' in tool:
            counts = ['-', '-', '-']
        lines.append('| %s | %.3f [%.2f-%.2f] | %s | %s (%s) |'
                     % (tool, medians[tool], min(times[tool]), max(times[tool]), counts[0],
                        counts[1], counts[2]))
    print('\n'.join(lines))
    print()

    def goal(text, value, limit):
        if value is None or limit is None:
            return '- %s: not measured' % text
        return '- %s: %.3f s against %.3f s, %s' % (text, value, limit,
                                                    'met' if value <= limit else 'NOT met')
    m = medians.get
    for n in (8, 16):
        streams = m('curl, %d streams' % n)
        print(goal('-j%d within 1.05 times curl with %d streams' % (n, n),
                   m('vandrel -j%d' % n), streams and 1.05 * streams))
    plain = m('vandrel -j16, plain HTTP')
    print(goal('-j16 over HTTPS within 1.05 times -j16 over plain HTTP', m('vandrel -j16'),
               plain and 1.05 * plain))
    print(goal('-j1 within 1.05 times curl one at a time', m('vandrel -j1'),
               m('curl') and 1.05 * m('curl')))
    print('- output of -j8 and -j16 against -j1: %s' % case['check'])
    return 0


# --------------------------------------------------------------------------
# the refresh case; its nginx log has one line per answer: status, body
# bytes, request URI, If-None-Match, If-Modified-Since (tab-separated, "-"
# for a header the request did not have)


def _refresh_log(lines):
    for line in lines:
        parts = line.rstrip('\n').split('\t')
        if len(parts) == 5:
            yield parts


def cmd_refresh_curl_config(args):
    """The requests of LOG, in its order, with the same conditions, as a curl
    config of one operation per request (bodies to /dev/null), each URL being
    BASE followed by the logged request URI."""
    log_path, base, config_path = args
    blocks = []
    with open(log_path, encoding='latin-1') as f:
        for _status, _sent, uri, tag, since in _refresh_log(f):
            block = ['url = %s' % _config_quote(base + uri), 'output = "/dev/null"',
                     'silent', 'globoff', 'path-as-is']
            if tag != '-':
                block.append('header = %s' % _config_quote('If-None-Match: ' + tag))
            if since != '-':
                block.append('header = %s' % _config_quote('If-Modified-Since: ' + since))
            blocks.append('\n'.join(block) + '\n')
    with open(config_path, 'w', encoding='latin-1') as cfg:
        cfg.write('next\n'.join(blocks))
    print(len(blocks))
    return 0


def cmd_count_answers(_args):
    """Counts the answers of the log lines on standard input: bodies are
    those of 2xx answers; what error answers (404 pages) carried is counted
    apart."""
    counts = {'requests': 0, 'not_modified': 0, 'bodies': 0, 'other': 0, 'body_bytes': 0,
              'error_bytes': 0, 'conditional': 0}
    for status, sent, _uri, tag, since in _refresh_log(sys.stdin):
        counts['requests'] += 1
        sent = int(sent) if sent.isdigit() else 0
        if tag != '-' or since != '-':
            counts['conditional'] += 1
        if status == '304':
            counts['not_modified'] += 1
        elif status.startswith('2'):
            counts['bodies'] += 1
            counts['body_bytes'] += sent
        else:
            counts['other'] += 1
            counts['error_bytes'] += sent
    print(json.dumps(counts))
    return 0


def cmd_change_files(args):
    """Changes N of the files LOG's requests named, spread over them in the
    order of their paths, by adding a line end to each: a new size, time and
    entity tag for nginx. Prints their request URIs."""
    import urllib.parse
    tree, count, log_path = args[0], int(args[1]), args[2]
    prefix = '/' + os.path.basename(os.path.normpath(tree)) + '/'
    with open(log_path, encoding='latin-1') as f:
        uris = sorted({uri.split('?')[0] for _s, _b, uri, _t, _i in _refresh_log(f)
                       if uri.startswith(prefix)})
    files = []
    for uri in uris:
        path = os.path.join(tree, urllib.parse.unquote(uri[len(prefix):]))
        if os.path.isfile(path):
            files.append((uri, path))
    if len(files) < count:
        sys.stderr.write('change-files: only %d files to change\n' % len(files))
        return 1
    for n in range(count):
        uri, path = files[n * len(files) // count]
        with open(path, 'ab') as f:
            f.write(b'\n')
        print(uri)
    return 0


def cmd_summarize_refresh(args):
    """CASE_DIR holds refresh.json (round trip, requests, the tools of each
    network), NET-hyperfine.json and NET-answers.txt for loopback and relay,
    and changed-answers.txt. Prints the tables of the refresh case and its
    goals."""
    case_dir = args[0]
    case = _load(os.path.join(case_dir, 'refresh.json'))
    nets = ['loopback', 'relay']
    medians, spans, answers = {}, {}, {}
    for net in nets:
        times = _tool_times(case['nets'][net],
                            _load(os.path.join(case_dir, net + '-hyperfine.json')))
        medians[net] = {tool: statistics.median(t) for tool, t in times.items()}
        spans[net] = {tool: (min(t), max(t)) for tool, t in times.items()}
        answers[net] = {}
        with open(os.path.join(case_dir, net + '-answers.txt')) as f:
            for line in f:
                tool, counted = line.rstrip('\n').split('\t', 1)
                answers[net][tool] = json.loads(counted)
    lines = ['| python3.11-doc, unchanged refresh (%d requests) | loopback s | %d ms relay s '
             '| requests | conditional | 304 | 2xx bodies | 2xx body bytes | other answers, their bytes |'
             % (case['requests'], case['rtt_ms']), '|---|---:|---:|---:|---:|---:|---:|---:|---:|']
    for tool in case['nets']['loopback']['tools']:
        cells = []
        for net in nets:
            m = medians[net].get(tool)
            cells.append('%.3f [%.2f-%.2f]' % ((m,) + spans[net][tool]) if m is not None else '-')
        a = answers['loopback'].get(tool, {})
        lines.append('| %s | %s | %s | %s | %s | %s | %s | %s, %s |' % (
            tool, ' | '.join(cells), a.get('requests', '-'), a.get('conditional', '-'),
            a.get('not_modified', '-'), a.get('bodies', '-'), a.get('body_bytes', '-'),
            a.get('other', '-'), a.get('error_bytes', '-')))
    print('\n'.join(lines))
    print()
    changed = {}
    with open(os.path.join(case_dir, 'changed-answers.txt')) as f:
        for line in f:
            tool, counted = line.rstrip('\n').split('\t', 1)
            changed[tool] = json.loads(counted)
    print('| 10 files changed, loopback | requests | 304 | 2xx bodies | 2xx body bytes |')
    print('|---|---:|---:|---:|---:|')
    for tool, name in (('vandrel', 'vandrel -u -j8'), ('wget2', 'Wget2 -N --max-threads=8')):
        a = changed.get(tool, {})
        print('| %s | %s | %s | %s | %s |' % (name, a.get('requests', '-'),
                                             a.get('not_modified', '-'), a.get('bodies', '-'),
                                             a.get('body_bytes', '-')))
    print()
    for net in nets:
        m = medians[net].get
        print(_goal('%s: -u -j8 at or below Wget2 -N --max-threads=8' % net,
                    m('vandrel -u -j8'), m('Wget2 -N --max-threads=8')))
        print(_goal('%s: -u within 1.05 times curl sending the same conditional requests' % net,
                    m('vandrel -u'), m('curl') and 1.05 * m('curl')))
    for tool in ('vandrel -u', 'vandrel -u -j8'):
        sent = answers['loopback'].get(tool, {}).get('body_bytes')
        print('- %s: bytes of 2xx bodies on an unchanged refresh: %s, %s' % (
            tool, sent, 'met' if sent == 0 else 'NOT met'))
    bodies = changed.get('vandrel', {}).get('bodies')
    print('- 10 files changed: vandrel -u -j8 received %s bodies, %s' % (
        bodies, 'met' if bodies == 10 else 'NOT met'))
    return 0


COMMANDS = {
    'port': cmd_port,
    'gen-site': cmd_gen_site,
    'gen-chain': cmd_gen_chain,
    'curl-config': cmd_curl_config,
    'digest': cmd_digest,
    'compare-digests': cmd_compare_digests,
    'compare-stdout': cmd_compare_stdout,
    'summarize': cmd_summarize,
    'summarize-modes': cmd_summarize_modes,
    'summarize-latency': cmd_summarize_latency,
    'count-connections': cmd_count_connections,
    'summarize-https': cmd_summarize_https,
    'refresh-curl-config': cmd_refresh_curl_config,
    'count-answers': cmd_count_answers,
    'change-files': cmd_change_files,
    'summarize-refresh': cmd_summarize_refresh,
}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.stderr.write(__doc__)
        return 2
    return COMMANDS[sys.argv[1]](sys.argv[2:])


if __name__ == '__main__':
    sys.exit(main())
