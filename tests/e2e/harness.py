"""Shared helpers for the end-to-end tests: running the built binary, temporary
directories, listing the files a run left behind, and a loopback port with no
listener.

With VANDREL_WINE=1, VANDREL_BIN names the Windows build (vandrel.exe) and
every run goes through Wine: arguments that are absolute local paths are
handed over in their Windows form (Wine's drive Z: is the file system's root),
and shown_path() and file_url() give the forms the program prints and writes.
WINEPREFIX and WINEDEBUG pass through to the runs.
"""

import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest


# True when the program under test is the Windows build, run under Wine.
WINE = os.environ.get("VANDREL_WINE") == "1"


def _keep_wine_server():
    """Starts the prefix's Wine server to stay until it is stopped (wineserver
    -k), and Wine's background processes with it: a run then starts in a
    fraction of a second instead of seconds. Those processes are started here,
    by a run of its own with no pipes, because the first run of a new server
    starts them and they keep that run's output open, so a caller reading it
    to its end would wait for them. Starting it again while it runs does
    nothing."""
    if WINE and shutil.which("wineserver"):
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=clean_env(), check=False)
        subprocess.run(["wineserver", "-p"], **quiet)
        subprocess.run([shutil.which("wine") or "wine", "cmd", "/c", "exit"], **quiet)


def skip_under_wine(reason):
    """Marks a test that cannot pass with the Windows build under Wine."""
    return unittest.skipIf(WINE, "under Wine: " + reason)


def _is_local_path(text):
    """True for an absolute path below one of the root's directories (so not
    "/?" or "//x", which the tests pass as arguments of their own)."""
    if not text.startswith("/") or text.startswith("//"):
        return False
    top = text.split("/")[1]
    return top != "" and os.path.isdir("/" + top)


def shown_path(path):
    """The local path `path` as the program under test names it: unchanged,
    or under Wine in its Windows form on drive Z:."""
    if WINE and _is_local_path(path):
        return "Z:" + path.replace("/", "\\")
    return path


# Characters no Windows file name can hold.
_NOT_IN_WINDOWS_NAMES = set(b'<>:"|?*') | set(range(0x20))


def name_on_disk(name):
    """The bytes that the local name `name` (bytes, as the program names it)
    has on the disk, or None when the build cannot store a file under it:
    under Wine a name with a character Windows forbids is refused, and the
    rest are Windows code page 1252 text, which Wine stores in UTF-8."""
    if not WINE:
        return name
    if any(b in _NOT_IN_WINDOWS_NAMES for b in name.rstrip(b'/')):
        return None
    return name.decode('cp1252', errors='replace').encode('utf-8')


def file_url(path):
    """The "file:///" link to the absolute local path `path` that a stored
    page carries, as bytes."""
    if WINE:
        return ("file:///Z:" + path).encode()
    return ("file://" + path).encode()


class Result:
    """What one run of the binary produced."""

    def __init__(self, stdout, stderr, status):
        self.stdout = stdout  # bytes, exactly as printed
        self.stderr = stderr  # bytes
        self.status = status  # exit status; negative signal number if killed

    def __repr__(self):
        return "Result(status=%r, stdout=%r, stderr=%r)" % (
            self.status,
            self.stdout,
            self.stderr,
        )


def binary():
    """Path of the binary under test, from VANDREL_BIN."""
    path = os.environ.get("VANDREL_BIN")
    if not path:
        raise AssertionError(
            "VANDREL_BIN is not set: point it at the built vandrel binary"
        )
    if not os.path.isfile(path) or (not WINE and not os.access(path, os.X_OK)):
        raise AssertionError("VANDREL_BIN=%s is not an executable file" % path)
    return path


def trusting_binary():
    """Path of the copy of the program that trusts the certificate authority
    named by VANDREL_TEST_TRUST_FILE, from VANDREL_TRUSTING_BIN (Linux only:
    the Windows program verifies against the system's store alone)."""
    path = os.environ.get("VANDREL_TRUSTING_BIN")
    if not path or not os.access(path, os.X_OK):
        raise AssertionError("VANDREL_TRUSTING_BIN=%s is not an executable file" % path)
    return path


def clean_env(env=None):
    """A minimal environment: PATH, plus whatever env adds. No proxy variables
    unless env gives them."""
    result = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    # Sanitizer builds read these; keep them so such runs behave the same.
    # Wine needs its prefix (or it would make one in the home directory) and
    # is kept quiet on stderr.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG",
                 "HOME"):
        if name in os.environ:
            result[name] = os.environ[name]
    if WINE:
        # Wine takes the Windows code page and the names on the disk from the
        # locale: the ANSI code page 1252, names stored in UTF-8.
        result["LANG"] = "C.UTF-8"
    if env:
        result.update(env)
    return result


def _launch(args, cwd, env, max_open_files=None, max_file_size=None, trust_file=None):
    """The binary with args (str or bytes each) as a Popen object: a clean
    environment, no stdin, stdout and stderr piped; with max_open_files, the
    process may hold no more descriptors than that. Under Wine the limit is
    not set: it would bind Wine's own loader and server, and the Windows
    program holds handles, not descriptors. With max_file_size, no write may
    take a file beyond that many bytes: it fails (SIGXFSZ is ignored), as on
    a full disk."""
    program = binary()
    if trust_file is not None:
        program = trusting_binary()
        env = dict(env or {}, VANDREL_TEST_TRUST_FILE=trust_file)
    argv = [program] + [a if isinstance(a, (str, bytes)) else str(a) for a in args]
    if WINE:
        argv = [shutil.which("wine") or "wine"] + [
            shown_path(a) if isinstance(a, str) else a for a in argv]
        max_open_files = None
    return subprocess.Popen(
        argv,
        cwd=cwd,
        env=clean_env(env),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=_limits(max_open_files, max_file_size),
    )


def _limits(max_open_files, max_file_size):
    if max_open_files is None and max_file_size is None:
        return None

    def limit():
        if max_open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max_open_files, max_open_files))
        if max_file_size is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (max_file_size, max_file_size))

    return limit


class WineCrash(Exception):
    """Wine itself crashed: its process died of SIGSEGV, whatever the program
    had printed by then (under load it has been seen to, about once in 400
    runs, after the program's summary, as the process ended), or it reported
    an unhandled exception of its own before the program printed anything.
    A crash of the program's code, at any point up to its exit handlers, is
    an exception that Wine reports, ending with the exception's code and
    never by the signal. scripts/test.sh runs a module once more when this
    is all that failed."""


_WINE_REPORT = re.compile(rb'^(wine: Unhandled (page fault|exception)|Unhandled exception:)',
                          re.MULTILINE)


def run_vandrel(args, cwd=None, env=None, timeout=600, max_open_files=None, max_file_size=None,
                trust_file=None):
    """Run the binary with args (str or bytes each) and wait for it. With
    trust_file (a PEM file), the copy that trusts it runs instead."""
    with _launch(args, cwd, env, max_open_files, max_file_size, trust_file) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
    result = Result(stdout, stderr, proc.returncode)
    if WINE and (proc.returncode == -signal.SIGSEGV or
                 (stdout == b'' and _WINE_REPORT.search(stderr))):
        raise WineCrash(repr(result))
    return result


def start_vandrel(args, cwd=None, env=None, trust_file=None):
    """Start the binary without waiting; the caller owns the Popen object.
    With trust_file, the copy that trusts it starts instead."""
    return _launch(args, cwd, env, trust_file=trust_file)


_keep_wine_server()


class TempDirTestCase(unittest.TestCase):
    """self.tmp is a fresh temporary directory for each test, removed afterwards."""

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="vandrel-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)


# The one line a run writes on standard error when it is not a terminal;
# a refresh adds what it found.
SUMMARY = re.compile(rb"\AFiles stored: (\d+), bytes: (\d+ B|\d+\.\d [KMGTPE]iB), failures: (\d+), "
                     rb"time: \d+(?:\.\d+)? s, average rate: (?:\d+ B|\d+\.\d [KMGTPE]iB)/s"
                     rb"(?:, refreshed: (\d+) unchanged, (\d+) changed, (\d+) new, (\d+) failed, "
                     rb"(\d+) gone)?\n\Z")


# What Wine itself may add on standard error after the program's own output
# ("wine client error:94: " as the process ends).
_WINE_OWN_TAIL = re.compile(rb"(?<=\n)wine[^\n]*\Z")


def _summary(stderr):
    if WINE:
        stderr = _WINE_OWN_TAIL.sub(b"", stderr)
    return SUMMARY.match(stderr)


def summary_counts(stderr):
    """(files stored, bytes, failures) of the summary that is all of
    `stderr`, or None when stderr is anything else. Under Wine a last line
    of Wine's own may follow it."""
    match = _summary(stderr)
    return (int(match.group(1)), match.group(2), int(match.group(3))) if match else None


def summary_refresh_counts(stderr):
    """(unchanged, changed, new, failed, gone) of a refresh's summary that
    is all of `stderr`, or None when there is none."""
    match = _summary(stderr)
    if match is None or match.group(4) is None:
        return None
    return tuple(int(n) for n in match.groups()[3:])


def files_under(path):
    """Sorted relative paths of everything under path: files as they are,
    directories with a trailing '/'."""
    found = []
    for root, dirs, files in os.walk(path):
        rel = os.path.relpath(root, path)
        for d in dirs:
            found.append(d + "/" if rel == "." else os.path.join(rel, d) + "/")
        for f in files:
            found.append(f if rel == "." else os.path.join(rel, f))
    return sorted(found)


def tree(directory):
    """{relative path: bytes} of every file below `directory`."""
    found = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, directory).replace(os.sep, '/')] = f.read()
    return found


def closed_port():
    """A loopback TCP port that nothing listens on (bound once, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
