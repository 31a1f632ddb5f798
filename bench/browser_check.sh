#!/usr/bin/env bash
# Browser check of -k mirrors: mirrors four sites from a private nginx on
# 127.0.0.1 with `vandrel -k` (and, beside it, with Wget -r -np -k -p -E),
# opens each mirror from disk in headless Chromium (bench/browser_check.py)
# and counts broken links, images, stylesheets, scripts, page errors and
# fragment links that miss their anchor; then again after moving each
# mirror to another directory.
#
#   bash bench/browser_check.sh [--binary PATH] [--max-pages N] [--no-wget] [--keep]
#
# CHROMIUM names the browser when it is not `chromium` on PATH. Never run by
# the tests.
set -euo pipefail
umask 022

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary="$REPO/build/vandrel"
max_pages=300
wget_too=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift ;;
    --max-pages) max_pages=$2; shift ;;
    --no-wget) wget_too=0 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n 2,13p "$0"; exit 0 ;;
    *) echo "browser_check.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
say() { printf '== %s\n' "$*" >&2; }
die() { printf 'browser_check.sh: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- packages
py_root=/usr/share/doc/python3.11/html
git_root=/usr/share/doc/git-doc
ref_root=/usr/share/debian-reference
wanted=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || wanted+=(nginx-light)
command -v "${CHROMIUM:-chromium}" >/dev/null 2>&1 || wanted+=(chromium)
[ "$wget_too" -eq 0 ] || command -v wget >/dev/null 2>&1 || wanted+=(wget)
[ -f "$py_root/index.html" ] || wanted+=(python3.11-doc)
[ -f "$git_root/git.html" ] || wanted+=(git-doc)
[ -f "$ref_root/index.en.html" ] || wanted+=(debian-reference-en)
if [ ${#wanted[@]} -gt 0 ]; then
  runner=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || die "install: ${wanted[*]}"
    runner=(sudo -n)
  fi
  say "installing from Debian: ${wanted[*]}"
  "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update >/dev/null || true
  "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 \
    --no-install-recommends install "${wanted[@]}" >/dev/null
fi
[ -x "$binary" ] || die "no vandrel at $binary (build it first)"
NGINX=$(command -v nginx 2>/dev/null || echo /usr/sbin/nginx)

# ---------------------------------------------------------------- server
work=$(mktemp -d -p /tmp vandrel-browser.XXXXXX)
chmod 0755 "$work"
pid_file="$work/nginx/nginx.pid"
cleanup() {
  if [ -s "$pid_file" ]; then
    pid=$(cat "$pid_file")
    kill -QUIT "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "$keep" -eq 1 ]; then say "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A directory listing with blanks, "+" and subdirectories.
listing="$work/srv/listing"
mkdir -p "$listing/sub dir/deeper" "$listing/c++" "$listing/plain"
for d in "$listing" "$listing/sub dir" "$listing/sub dir/deeper" "$listing/c++" "$listing/plain"; do
  for f in "read me.txt" "a+b.txt" "notes.html"; do
    printf 'file %s in %s\n' "$f" "${d#"$listing"}" >"$d/$f"
  done
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon on;
pid $pid_file;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/srv;
    location /python/ { alias $py_root/; }
    location /git/ { alias $git_root/; }
    location /reference/ { alias $ref_root/; }
    location /listing/ { autoindex on; }
  }
}
EOF
"$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log"
for _ in $(seq 1 50); do [ -s "$pid_file" ] && break; sleep 0.1; done
[ -s "$pid_file" ] || die "nginx did not start; see $work/nginx/logs/error.log"

# site label, starting URL, start file below the mirror, below the wget mirror
sites=(
  "python|http://127.0.0.1:$port/python/index.html|index.html|127.0.0.1:$port/python/index.html"
  "git|http://127.0.0.1:$port/git/git.html|git.html|127.0.0.1:$port/git/git.html"
  "reference|http://127.0.0.1:$port/reference/index.en.html|index.en.html|127.0.0.1:$port/reference/index.en.html"
  "listing|http://127.0.0.1:$port/listing/|default.html|127.0.0.1:$port/listing/index.html"
)

report() {  # tool site start-file
  local result
  result=$(python3 "$REPO/bench/browser_check.py" --max-pages "$max_pages" "$3")
  printf '%s\t%s\t%s\n' "$1" "$2" "$result"
}

for entry in "${sites[@]}"; do
  IFS='|' read -r site url start wget_start <<<"$entry"
  out="$work/vandrel-$site"
  mkdir -p "$out"
  say "vandrel -k $url"
  start_time=$(date +%s.%N)
  "$binary" -k "$url" "$out" >"$work/vandrel-$site.log" 2>&1 || say "vandrel exit status $?"
  say "  $(grep -c '^Reading from' "$work/vandrel-$site.log") downloads in $(echo "$(date +%s.%N) - $start_time" | bc) s"
  report vandrel "$site" "$out/$start"
  mv "$out" "$work/moved-vandrel-$site"
  report vandrel-moved "$site" "$work/moved-vandrel-$site/$start"
  if [ "$wget_too" -eq 1 ]; then
    wout="$work/wget-$site"
    mkdir -p "$wout"
    say "wget -r -np -k -p -E $url"
    (cd "$wout" && wget -q -r -np -k -p -E "$url" >/dev/null 2>&1) || true
    report wget "$site" "$wout/$wget_start"
  fi
done
