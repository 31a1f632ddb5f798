#!/usr/bin/env bash
# Side-by-side benchmark: vandrel, Wget2 with one thread and the sequential
# curl floor, mirroring three sites from a private nginx on 127.0.0.1, on
# tmpfs and on the disk that holds the build directory. Checks that
# vandrel's output is byte-identical to that of a reference build. A last
# case puts a relay that adds a round trip in front of nginx and measures
# parallel downloads: vandrel -j1 and -j8, Wget2 with 1 and 8 threads, and
# curl over vandrel's requests one at a time and 8 at once. The HTTPS case
# does the same through the relay to nginx with TLS and HTTP/2, on a
# certificate of a local authority that is installed in the system's trust
# store for the run: vandrel -j1, -j8 and -j16 against Wget2 with 1, 8 and 16
# threads and curl one at a time and with 8 and 16 streams on one
# connection, with the connections and TLS handshakes of each from nginx's log.
# The refresh case mirrors a copy of the Python docs with -u and refreshes it
# with nothing changed, on loopback and through the relay, against Wget2 -N
# and curl sending vandrel's own conditional requests; nginx's log gives the
# bytes of bodies each refresh received, and after 10 files are changed on
# the server, the bodies one more refresh received.
#
#   bash bench/compare.sh [--quick] [options]
#
# Never run by the tests. See --help and README.md ("Side-by-side benchmark").
set -euo pipefail
umask 022

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HELPER="$REPO/bench/compare_helper.py"

usage() {
  cat <<'EOF'
Usage: bash bench/compare.sh [options]

  --quick            3 timed rounds, no 100,000-page chain, no latency, HTTPS or refresh case
                     (about 2 minutes)
  --runs N           timed rounds per case (default 7; each round runs every tool once,
                     in turn, after one untimed warm-up round)
  --chain N          pages of the chain (default 5000)
  --big-chain N      pages of the long chain, timed in one round, vandrel alone
                     (default 100000; 0 skips it)
  --sites LIST       comma-separated subset of docs,gen,chain,bigchain,modes,latency,https,
                     refresh
                     (default: all; modes: -j1, -j8, -j16, -k and -k -j8 side by side on
                     tmpfs for each of docs, gen and chain given; latency: the docs through
                     bench/latency_relay.py, on tmpfs; https: the same over TLS and HTTP/2,
                     which installs a local certificate authority in the system's trust
                     store for the run; refresh: a copy of the docs mirrored with -u, then
                     refreshed unchanged on loopback and through the relay, then with 10
                     files changed)
  --latency-ms N     round trip the relay adds in the latency case (default 20)
  --fs LIST          comma-separated subset of tmpfs,disk (default: both)
  --reference REV    git revision whose build gives the reference output
                     (default: the merge-base of HEAD and main, or HEAD)
  --binary PATH      vandrel to measure (default: build it from the work tree into
                     the build directory)
  --build-dir DIR    build directory (default: build/ of the repository); the disk
                     runs happen on its file system
  --seed N           seed of the generated site (default 20261222)
  --no-install       do not install missing packages
  --profile          instead of timing: strace -c -f, perf stat and a perf cpu-clock
                     profile of each tool on each case (default sites docs,gen,chain);
                     the report goes to <build-dir>/bench-profile-latest.md
  --keep             keep the work directories (their paths are printed)
  -h, --help         this text
EOF
}

# ---------------------------------------------------------------- options
runs=7
chain_pages=5000
big_chain_pages=100000
sites="docs,gen,chain,bigchain,modes,latency,https,refresh"
latency_ms=20
filesystems="tmpfs,disk"
reference=""
binary=""
build_dir="$REPO/build"
seed=20261222
install=1
keep=0
quick=0
profile=0
sites_given=0

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs=3; big_chain_pages=0 ;;
    --runs) runs=$2; shift ;;
    --chain) chain_pages=$2; shift ;;
    --big-chain) big_chain_pages=$2; shift ;;
    --sites) sites=$2; sites_given=1; shift ;;
    --latency-ms) latency_ms=$2; shift ;;
    --fs) filesystems=$2; shift ;;
    --reference) reference=$2; shift ;;
    --binary) binary=$2; shift ;;
    --build-dir) build_dir=$2; shift ;;
    --seed) seed=$2; shift ;;
    --no-install) install=0 ;;
    --keep) keep=1 ;;
    --profile) profile=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "compare.sh: --runs needs a number >= 1" >&2; exit 2; }
[ "$chain_pages" -ge 1 ] 2>/dev/null || { echo "compare.sh: --chain needs a number >= 1" >&2; exit 2; }
[ "$big_chain_pages" -ge 0 ] 2>/dev/null || { echo "compare.sh: --big-chain needs a number" >&2; exit 2; }
if [ "$profile" -eq 1 ] && [ "$sites_given" -eq 0 ]; then
  sites="docs,gen,chain"
fi
if [ "$profile" -eq 1 ] || { [ "$quick" -eq 1 ] && [ "$sites_given" -eq 0 ]; }; then
  sites=$(echo ",$sites," | sed 's/,latency,/,/; s/,https,/,/; s/,refresh,/,/; s/^,//; s/,$//')
fi
if [ "$big_chain_pages" -eq 0 ]; then
  sites=$(echo ",$sites," | sed 's/,bigchain,/,/; s/^,//; s/,$//')
fi
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'compare.sh: %s\n' "$*" >&2; exit 1; }
has() { case ",$1," in *",$2,"*) return 0 ;; *) return 1 ;; esac; }

# ---------------------------------------------------------------- packages
docs_root=/usr/share/doc/python3.11/html

missing_packages() {
  local list=()
  command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || list+=(nginx-light)
  command -v wget2 >/dev/null 2>&1 || list+=(wget2)
  command -v curl >/dev/null 2>&1 || list+=(curl)
  command -v hyperfine >/dev/null 2>&1 || list+=(hyperfine)
  [ -x /usr/bin/time ] || list+=(time)
  [ -f "$docs_root/index.html" ] || list+=(python3.11-doc)
  if [ "$profile" -eq 1 ]; then
    command -v strace >/dev/null 2>&1 || list+=(strace)
    command -v perf >/dev/null 2>&1 || list+=(linux-perf)
  fi
  echo "${list[@]:-}"
}

install_packages() {
  local wanted
  wanted=$(missing_packages)
  [ -z "$wanted" ] && return 0
  if [ "$install" -eq 0 ]; then
    say "missing (not installed, --no-install): $wanted"
    return 0
  fi
  local runner=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      runner=(sudo -n)
    else
      say "CANNOT INSTALL $wanted: not root and no password-less sudo."
      say "Install them by hand: apt-get install $wanted"
      return 0
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    say "CANNOT INSTALL $wanted: apt-get is not available on this machine."
    return 0
  fi
  say "installing from Debian: $wanted"
  local apt=("${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q
             -o DPkg::Lock::Timeout=600 --no-install-recommends)
  "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 \
    update >/dev/null || say "apt-get update failed; trying the install with the old lists"
  # shellcheck disable=SC2086
  if ! "${apt[@]}" install $wanted >/dev/null; then
    # One package at a time, with the plain nginx as the fallback of nginx-light,
    # so that one missing package does not keep the others out.
    local p
    for p in $wanted; do
      "${apt[@]}" install "$p" >/dev/null && continue
      if [ "$p" = nginx-light ] && "${apt[@]}" install nginx >/dev/null; then
        continue
      fi
      say "CANNOT INSTALL $p with apt-get."
    done
  fi
}

install_packages
NGINX=$(command -v nginx 2>/dev/null || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || die "nginx is missing (Debian package nginx-light or nginx)."
command -v curl >/dev/null || die "curl is missing (Debian package curl)."
command -v hyperfine >/dev/null || die "hyperfine is missing (Debian package hyperfine)."
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package time)."
have_wget2=1
command -v wget2 >/dev/null || { have_wget2=0; say "wget2 is missing: its column stays empty."; }
perf_ok=0
perf_events=task-clock,context-switches,cpu-migrations,page-faults
if [ "$profile" -eq 1 ]; then
  command -v strace >/dev/null || die "strace is missing (Debian package strace)."
  if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then
    perf_ok=1
    if perf stat -e instructions true 2>&1 | grep -q 'not supported'; then
      say "perf: no hardware counters here (instructions: not supported); software events only"
    else
      perf_events="$perf_events,instructions,cycles"
    fi
  else
    say "perf does not run here: the profile has strace summaries only"
  fi
fi
if [ ! -f "$docs_root/index.html" ]; then
  say "$docs_root is missing (Debian package python3.11-doc): the docs site is skipped."
  sites=$(echo ",$sites," | sed 's/,docs,/,/; s/,latency,/,/; s/,refresh,/,/; s/^,//; s/,$//')
fi
if [ "$profile" -eq 1 ]; then
  sites=$(echo ",$sites," | sed 's/,modes,/,/; s/^,//; s/,$//')
fi

# ---------------------------------------------------------------- builds
if [ -z "$binary" ]; then
  say "building vandrel from the work tree into $build_dir"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$REPO" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build_dir" -j "$(nproc)" --target vandrel >/dev/null
  binary="$build_dir/vandrel"
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  if grep -q '^VANDREL_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    say "warning: $build_dir is a sanitizer build; its timings say little"
  elif [ "$build_type" != RelWithDebInfo ] && [ "$build_type" != Release ]; then
    say "warning: $build_dir is a '${build_type:-default}' build, not RelWithDebInfo"
  fi
fi
binary=$(readlink -f "$binary")
[ -x "$binary" ] || die "no vandrel binary at $binary"

if [ -z "$reference" ]; then
  if git -C "$REPO" rev-parse -q --verify main >/dev/null 2>&1; then
    reference=$(git -C "$REPO" merge-base HEAD main)
  else
    reference=HEAD
  fi
fi
ref_sha=$(git -C "$REPO" rev-parse --verify "$reference^{commit}") ||
  die "unknown reference revision $reference"
ref_dir="$build_dir/bench-reference/$ref_sha"
ref_binary="$ref_dir/build/vandrel"
# Only the cases of one site each compare with the reference.
needs_reference=0
for site in docs gen chain bigchain; do
  has "$sites" "$site" && needs_reference=1
done
if [ "$needs_reference" -eq 1 ] && [ ! -x "$ref_binary" ]; then
  say "building the reference ${ref_sha:0:12} into $ref_dir"
  rm -rf "$ref_dir"
  mkdir -p "$ref_dir/src"
  git -C "$REPO" archive "$ref_sha" | tar -x -C "$ref_dir/src"
  cmake -S "$ref_dir/src" -B "$ref_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$ref_dir/build.log" 2>&1 || die "configuring the reference failed; see $ref_dir/build.log"
  cmake --build "$ref_dir/build" -j "$(nproc)" --target vandrel >>"$ref_dir/build.log" 2>&1 ||
    die "building the reference failed; see $ref_dir/build.log"
fi

# ---------------------------------------------------------------- work directories
shm_base=/dev/shm
if [ "$(stat -f -c %T "$shm_base" 2>/dev/null)" != tmpfs ]; then
  shm_base=""
fi
tmpfs_dir=""
mounted_tmpfs=""
if [ -n "$shm_base" ]; then
  tmpfs_dir=$(mktemp -d -p "$shm_base" vandrel-compare.XXXXXX)
else
  tmpfs_dir=$(mktemp -d /tmp/vandrel-compare.XXXXXX)
  if mount -t tmpfs -o size=4g,mode=0755 tmpfs "$tmpfs_dir" 2>/dev/null; then
    mounted_tmpfs=$tmpfs_dir
  else
    rmdir "$tmpfs_dir"
    die "no tmpfs: /dev/shm is not one and mounting a private tmpfs failed"
  fi
fi
disk_dir=$(mktemp -d -p "$build_dir" bench-run.XXXXXX)
chmod 0755 "$tmpfs_dir" "$disk_dir"
nginx_pid_file="$tmpfs_dir/nginx/nginx.pid"

cleanup() {
  local pid
  for pid in ${relay_pid:-} ${plain_relay_pid:-}; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${installed_ca:-}" ]; then
    rm -f "$installed_ca"
    "${root_cmd[@]}" update-ca-certificates >/dev/null 2>&1 || true
  fi
  if [ -f "$nginx_pid_file" ]; then
    pid=$(cat "$nginx_pid_file" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill -QUIT "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  if [ "$keep" -eq 1 ]; then
    say "kept: $tmpfs_dir $disk_dir"
    return
  fi
  [ -n "$mounted_tmpfs" ] && umount "$mounted_tmpfs" 2>/dev/null
  rm -rf "$tmpfs_dir" "$disk_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fs_type() { stat -f -c %T "$1"; }
fs_mount_type() { findmnt -n -o FSTYPE -T "$1" 2>/dev/null | head -n 1 | grep . || fs_type "$1"; }
disk_type=$(fs_mount_type "$disk_dir")
[ "$(fs_type "$disk_dir")" = tmpfs ] && say "note: the build directory is on tmpfs; the disk runs measure tmpfs again"

# ---------------------------------------------------------------- sites and server
srv="$tmpfs_dir/srv"
mkdir -p "$srv" "$tmpfs_dir/nginx/logs"
port=$(python3 "$HELPER" port)
# The latency case's relay forwards to a second server of the same nginx,
# which logs when it sent each response ($msec), so that the time a run
# takes after its last response can be told.
latency_port=$(python3 "$HELPER" port)
if has "$sites" gen; then
  say "generating the site (seed $seed)"
  python3 "$HELPER" gen-site "$srv/gen" --port "$port" --seed "$seed" >&2
fi
has "$sites" chain && python3 "$HELPER" gen-chain "$srv/chain" "$chain_pages" >&2
has "$sites" bigchain && python3 "$HELPER" gen-chain "$srv/bigchain" "$big_chain_pages" >&2

# The HTTPS case: a certificate for 127.0.0.1 from an authority made here,
# which the system's trust store holds until the run ends (cleanup).
tls_port=""
tls_server=""
installed_ca=""
root_cmd=()
[ "$(id -u)" -ne 0 ] && root_cmd=(sudo)
if has "$sites" https; then
  tls_port=$(python3 "$HELPER" port)
  tls="$tmpfs_dir/tls"
  mkdir -p "$tls"
  key_args=(req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  (cd "$tls" &&
    openssl "${key_args[@]}" -x509 -days 2 -subj /CN=vandrel-bench-ca \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca.key -out ca.pem &&
    openssl "${key_args[@]}" -subj /CN=127.0.0.1 -keyout server.key -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem) >/dev/null 2>&1 || die "openssl could not make the certificates"
  installed_ca=/usr/local/share/ca-certificates/vandrel-bench-$$.crt
  "${root_cmd[@]}" cp "$tls/ca.pem" "$installed_ca" &&
    "${root_cmd[@]}" update-ca-certificates >/dev/null 2>&1 ||
    die "the local certificate authority could not be installed in the system's trust store"
  say "local certificate authority installed in the system's trust store for this run"
  tls_server="  log_format tls '\$connection \$ssl_session_reused \$request_uri';
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    access_log $tmpfs_dir/nginx/logs/tls.log tls;
    root $srv;
    location /docs/ { alias $docs_root/; }
  }"
fi

# The refresh case: a copy of the docs that the case may change, served by a
# server of its own whose log names each answer's status, body bytes and the
# conditions of its request (tab-separated, unescaped).
refresh_port=""
refresh_server=""
if has "$sites" refresh; then
  refresh_port=$(python3 "$HELPER" port)
  say "copying the docs for the refresh case"
  cp -rL --preserve=timestamps "$docs_root" "$srv/rdocs"
  refresh_server="  log_format refresh escape=none '\$status\t\$body_bytes_sent\t\$request_uri\t\$http_if_none_match\t\$http_if_modified_since';
  server {
    listen 127.0.0.1:$refresh_port;
    access_log $tmpfs_dir/nginx/logs/refresh.log refresh;
    root $srv;
  }"
fi

# As root, nginx's worker runs as nobody: the served trees and the prefix
# are world-readable (0755 directories, files made with the usual umask).
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
mime_types=/etc/nginx/mime.types
[ -f "$mime_types" ] || die "$mime_types is missing"
cat >"$tmpfs_dir/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon on;
pid $nginx_pid_file;
error_log $tmpfs_dir/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  include $mime_types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 120s;
  keepalive_requests 1000000;
  server_tokens off;
  log_format msec '\$msec';
  client_body_temp_path $tmpfs_dir/nginx/body;
  proxy_temp_path $tmpfs_dir/nginx/proxy;
  fastcgi_temp_path $tmpfs_dir/nginx/fastcgi;
  uwsgi_temp_path $tmpfs_dir/nginx/uwsgi;
  scgi_temp_path $tmpfs_dir/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $srv;
    location /docs/ { alias $docs_root/; }
  }
  server {
    listen 127.0.0.1:$latency_port;
    access_log $tmpfs_dir/nginx/logs/latency.log msec;
    root $srv;
    location /docs/ { alias $docs_root/; }
  }
$tls_server
$refresh_server
}
EOF
"$NGINX" -p "$tmpfs_dir/nginx" -c "$tmpfs_dir/nginx/nginx.conf" -e "$tmpfs_dir/nginx/logs/error.log" \
  -t >/dev/null 2>&1 || "$NGINX" -p "$tmpfs_dir/nginx" -c "$tmpfs_dir/nginx/nginx.conf" \
  -e "$tmpfs_dir/nginx/logs/error.log" -t
"$NGINX" -p "$tmpfs_dir/nginx" -c "$tmpfs_dir/nginx/nginx.conf" -e "$tmpfs_dir/nginx/logs/error.log"
for _ in $(seq 1 50); do [ -s "$nginx_pid_file" ] && break; sleep 0.1; done
[ -s "$nginx_pid_file" ] || die "nginx did not start; see $tmpfs_dir/nginx/logs/error.log"
say "nginx $("$NGINX" -v 2>&1 | sed 's/.*nginx\///') serving on 127.0.0.1:$port"

site_url() {
  case "$1" in
    docs) echo "http://127.0.0.1:$port/docs/index.html" ;;
    gen) echo "http://127.0.0.1:$port/gen/index.html" ;;
    chain) echo "http://127.0.0.1:$port/chain/p1.html" ;;
    bigchain) echo "http://127.0.0.1:$port/bigchain/p1.html" ;;
  esac
}
site_label() {
  case "$1" in
    docs) echo "python3.11-doc HTML tree" ;;
    gen) echo "generated site, 2,000 pages + 300 images" ;;
    chain) printf 'chain of %s pages\n' "$chain_pages" ;;
    bigchain) printf 'chain of %s pages (one round)\n' "$big_chain_pages" ;;
  esac
}

for site in docs gen chain bigchain; do
  has "$sites" "$site" || continue
  code=$(curl -q -s -o /dev/null -w '%{http_code}' "$(site_url "$site")" || true)
  [ "$code" = 200 ] || die "nginx answers $code for $(site_url "$site"); see $tmpfs_dir/nginx/logs/error.log"
done

# ---------------------------------------------------------------- one case
results="$tmpfs_dir/results"
mkdir -p "$results"
overall=PASS
order=0

json_string() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

run_case() {
  local site=$1 fs=$2 base=$3
  order=$((order + 1))
  local case_dir
  case_dir="$results/$(printf '%02d' "$order")-$site-$fs"
  mkdir -p "$case_dir"
  local out="$base/out-$site"
  local url
  url=$(site_url "$site")
  local rounds=$runs warm=1 chain_len=0
  [ "$site" = chain ] && chain_len=$chain_pages
  [ "$site" = bigchain ] && chain_len=$big_chain_pages
  if [ "$site" = bigchain ]; then rounds=1; warm=0; fi
  say "$(site_label "$site") on $fs ($(fs_mount_type "$base")): reference and candidate runs"

  # Byte-identity: the reference build and the candidate, in turn, into the
  # same empty directory, so that the file:/// links they write agree.
  local check=PASS ref_rc=0 cand_rc=0
  rm -rf "$out"; mkdir -p "$out/vandrel"
  "$ref_binary" "$url" "$out/vandrel" >"$case_dir/reference.stdout" 2>&1 </dev/null || ref_rc=$?
  python3 "$HELPER" digest "$out/vandrel" "$case_dir/reference.json" >/dev/null
  rm -rf "$out/vandrel"; mkdir -p "$out/vandrel"
  "$binary" "$url" "$out/vandrel" >"$case_dir/candidate.stdout" 2>&1 </dev/null || cand_rc=$?
  local counts
  counts=$(python3 "$HELPER" digest "$out/vandrel" "$case_dir/candidate.json")
  if ! python3 "$HELPER" compare-digests "$case_dir/reference.json" "$case_dir/candidate.json" \
      >"$case_dir/check.txt"; then
    check=FAIL
  fi
  if ! python3 "$HELPER" compare-stdout "$case_dir/reference.stdout" "$case_dir/candidate.stdout" \
      >>"$case_dir/check.txt"; then
    check=FAIL
  fi
  if [ "$ref_rc" -ne "$cand_rc" ]; then
    check=FAIL
    echo "exit status $cand_rc, the reference's $ref_rc" >>"$case_dir/check.txt"
  fi
  if [ "$check" = FAIL ]; then
    overall=FAIL
    say "output check FAILED for $site on $fs:"
    sed 's/^/   /' "$case_dir/check.txt" >&2
  fi
  [ "$cand_rc" -eq 0 ] || say "vandrel exited with status $cand_rc on $site"

  # The sequential floor: vandrel's own requests, in its order, by one curl
  # process over one keep-alive connection.
  local requests
  requests=$(python3 "$HELPER" curl-config "$case_dir/candidate.stdout" "$out/curl" "$case_dir/curl.cfg")

  local wget2_cmd="" wget2_files="-"
  if [ "$have_wget2" -eq 1 ] && [ "$site" != bigchain ]; then
    wget2_cmd="wget2 --no-config -r -l inf -np -nH --max-threads=1 --no-robots --no-hsts -q -P $out/wget2 $url"
    rm -rf "$out/wget2"; mkdir -p "$out/wget2"
    $wget2_cmd </dev/null >/dev/null 2>&1 || true
    wget2_files=$(find "$out/wget2" -type f | wc -l)
  fi

  if [ "$profile" -eq 1 ]; then
    profile_case
    rm -rf "$out"
    return
  fi

  local v_cmd="/usr/bin/time -a -v -o $case_dir/rss-vandrel.txt $binary $url $out/vandrel"
  local c_cmd="/usr/bin/time -a -v -o $case_dir/rss-curl.txt curl -q -s -g --path-as-is -K $case_dir/curl.cfg"
  local w_cmd=""
  [ -n "$wget2_cmd" ] && w_cmd="/usr/bin/time -a -v -o $case_dir/rss-wget2.txt $wget2_cmd"
  local list="$v_cmd"
  [ -n "$w_cmd" ] && list="$list,$w_cmd"
  # curl -K itself slows down with a very long list (about 25 s for 100,000
  # URLs, most of it its own), so the long chain is timed for vandrel alone.
  if [ "$site" = bigchain ]; then c_cmd=""; else list="$list,$c_cmd"; fi
  local c
  for c in "$v_cmd" "$w_cmd" "$c_cmd"; do
    case "$c" in *,*) die "a path holds a comma, which hyperfine's lists cannot take: $c" ;; esac
  done
  local round_list
  round_list=$(seq -s, 1 "$rounds")
  [ "$warm" -eq 1 ] && round_list="w,$round_list"
  local sync_step=""
  [ "$fs" = disk ] && sync_step=" && sync -f $out"
  say "timing $(site_label "$site") on $fs: $rounds round(s), tools in turn"
  # The later list varies slowest: every round runs each tool once, in turn.
  hyperfine -N -i --runs 1 --style basic --export-json "$case_dir/hyperfine.json" \
    -L cmd "$list" -L round "$round_list" \
    --prepare "bash -c 'rm -rf $out/vandrel $out/wget2 $out/curl && mkdir $out/vandrel $out/wget2 $out/curl$sync_step'" \
    '{cmd}' >"$case_dir/hyperfine.log" 2>&1 || die "hyperfine failed; see $case_dir/hyperfine.log"
  rm -rf "$out"

  cat >"$case_dir/case.json" <<EOF
{"order": $order, "site": $(json_string "$(site_label "$site")"), "fs": $(json_string "$fs ($(fs_mount_type "$base"))"),
 "requests": $requests, "check": "$check", "vandrel_files": ${counts%% *}, "vandrel_bytes": ${counts##* },
 "wget2_files": "$wget2_files", "exit_status": $cand_rc, "chain_pages": $chain_len,
 "tools": {"vandrel": $(json_string "$v_cmd")$( [ -n "$c_cmd" ] && printf ', "curl": %s' "$(json_string "$c_cmd")")$( [ -n "$w_cmd" ] && printf ', "wget2": %s' "$(json_string "$w_cmd")")}}
EOF
}

# Uses run_case's locals: site fs out case_dir url wget2_cmd requests check.
profile_case() {
  local tool cmd
  local fresh="rm -rf $out/vandrel $out/wget2 $out/curl && mkdir $out/vandrel $out/wget2 $out/curl"
  {
    echo "### $(site_label "$site"), $fs ($(fs_mount_type "$out")): $requests requests, output check $check"
    echo
  } >"$case_dir/profile.md"
  for tool in vandrel wget2 curl; do
    case "$tool" in
      vandrel) cmd="$binary $url $out/vandrel" ;;
      wget2) [ -n "$wget2_cmd" ] || continue; cmd=$wget2_cmd ;;
      curl) cmd="curl -q -s -g --path-as-is -K $case_dir/curl.cfg" ;;
    esac
    say "profiling $tool: $(site_label "$site") on $fs"
    bash -c "$fresh"
    # shellcheck disable=SC2086
    strace -c -f -o "$case_dir/strace-$tool.txt" $cmd </dev/null >/dev/null 2>&1 || true
    {
      echo "#### $tool: strace -c -f"
      echo
      echo '```'
      head -n 22 "$case_dir/strace-$tool.txt"
      echo "..."
      tail -n 2 "$case_dir/strace-$tool.txt"
      echo '```'
      echo
    } >>"$case_dir/profile.md"
    [ "$perf_ok" -eq 1 ] || continue
    bash -c "$fresh"
    # shellcheck disable=SC2086
    perf stat -e "$perf_events" -o "$case_dir/perf-stat-$tool.txt" $cmd </dev/null >/dev/null 2>&1 || true
    {
      echo "#### $tool: perf stat"
      echo
      echo '```'
      grep -v '^#' "$case_dir/perf-stat-$tool.txt" | sed '/^[[:space:]]*$/d'
      echo '```'
      echo
    } >>"$case_dir/profile.md"
    [ "$tool" = vandrel ] || continue
    bash -c "$fresh"
    # shellcheck disable=SC2086
    perf record -q -e cpu-clock -F 4999 -g -o "$case_dir/perf-$tool.data" $cmd \
      </dev/null >/dev/null 2>&1 || true
    perf report -i "$case_dir/perf-$tool.data" --stdio --no-children -g none --sort dso \
      2>/dev/null | grep -v '^#' | sed '/^[[:space:]]*$/d' >"$case_dir/perf-dso-$tool.txt" || true
    perf report -i "$case_dir/perf-$tool.data" --stdio --no-children -g none --sort dso,sym \
      --percent-limit 0.7 2>/dev/null | grep -v '^#' | sed '/^[[:space:]]*$/d' \
      >"$case_dir/perf-report-$tool.txt" || true
    {
      echo "#### $tool: perf record -e cpu-clock, self time by object, then by symbol (>= 0.7%)"
      echo
      echo '```'
      head -n 8 "$case_dir/perf-dso-$tool.txt"
      echo
      head -n 40 "$case_dir/perf-report-$tool.txt"
      echo '```'
      echo
    } >>"$case_dir/profile.md"
    rm -f "$case_dir/perf-$tool.data"
  done
}

# Modes side by side on loopback: -j1, -j8 and -j16, -k and -k -j8 (and
# Wget2 -k -p with one thread) on one site, in turn in every round. The
# output of -j8 is checked against -j1, and that of -k -j8 against -k -j1.
# check_pairs URL OUT CASE_DIR ONE:MANY...: mirrors URL with each pair of
# option sets in turn into OUT/vandrel (the stdout and tree digests kept in
# CASE_DIR as <tag>-one and <tag>-many, tag the second set without blanks and
# dashes) and appends to CASE_DIR/check.txt whether the trees, the output and
# the exit status agree; fails when a pair does not.
check_pairs() {
  local url=$1 out=$2 case_dir=$3 pair status=0
  shift 3
  for pair in "$@"; do
    local one=${pair%%:*} many=${pair##*:} rc1=0 rcn=0 tag
    tag=$(echo "$many" | tr -d ' -')
    rm -rf "$out"; mkdir -p "$out/vandrel"
    # shellcheck disable=SC2086
    "$binary" $one "$url" "$out/vandrel" >"$case_dir/$tag-one.stdout" 2>&1 </dev/null || rc1=$?
    python3 "$HELPER" digest "$out/vandrel" "$case_dir/$tag-one.json" >/dev/null
    rm -rf "$out/vandrel"; mkdir -p "$out/vandrel"
    # shellcheck disable=SC2086
    "$binary" $many "$url" "$out/vandrel" >"$case_dir/$tag-many.stdout" 2>&1 </dev/null || rcn=$?
    python3 "$HELPER" digest "$out/vandrel" "$case_dir/$tag-many.json" >/dev/null
    {
      echo "$many against $one:"
      python3 "$HELPER" compare-digests "$case_dir/$tag-one.json" "$case_dir/$tag-many.json" &&
        python3 "$HELPER" compare-stdout "$case_dir/$tag-one.stdout" "$case_dir/$tag-many.stdout" &&
        [ "$rc1" -eq "$rcn" ] || { echo "FAIL (exit status $rcn, $rc1)"; false; }
    } >>"$case_dir/check.txt" || status=1
  done
  return "$status"
}

run_modes_case() {
  local site=$1 base=$tmpfs_dir
  order=$((order + 1))
  local case_dir
  case_dir="$results/$(printf '%02d' "$order")-modes-$site"
  mkdir -p "$case_dir"
  local out="$base/out-modes-$site"
  local url
  url=$(site_url "$site")
  say "$(site_label "$site") on tmpfs: -j and -k output checks"
  local check=PASS
  check_pairs "$url" "$out" "$case_dir" "-j1:-j8" "-k -j1:-k -j8" || check=FAIL
  if [ "$check" = FAIL ]; then
    overall=FAIL
    say "output check FAILED for the modes on $site:"
    sed 's/^/   /' "$case_dir/check.txt" >&2
  fi
  local tools="" list="" name cmd
  for name in "-j1" "-j8" "-j16" "-k" "-k -j8"; do
    cmd="$binary $name $url $out/vandrel"
    list="$list,$cmd"
    tools="$tools, $(json_string "vandrel $name"): $(json_string "$cmd")"
  done
  if [ "$have_wget2" -eq 1 ]; then
    cmd="wget2 --no-config -r -l inf -np -nH -k -p --max-threads=1 --no-robots --no-hsts -q -P $out/wget2 $url"
    list="$list,$cmd"
    tools="$tools, \"Wget2 -k -p --max-threads=1\": $(json_string "$cmd")"
  fi
  local round_list
  round_list=$(seq -s, 1 "$runs")
  say "timing the modes on $(site_label "$site"): $runs round(s), tools in turn"
  hyperfine -N -i --runs 1 --style basic --export-json "$case_dir/hyperfine.json" \
    -L cmd "${list#,}" -L round "w,$round_list" \
    --prepare "bash -c 'rm -rf $out/vandrel $out/wget2 && mkdir -p $out/vandrel $out/wget2'" \
    '{cmd}' >"$case_dir/hyperfine.log" 2>&1 || die "hyperfine failed; see $case_dir/hyperfine.log"
  rm -rf "$out"
  printf '{"order": %s, "site": %s, "check": "%s", "tools": {%s}}\n' \
    "$order" "$(json_string "$(site_label "$site")")" "$check" "${tools#, }" >"$case_dir/modes.json"
}

# The Python docs through the relay, which adds a round trip to everything
# it forwards: how much parallel downloads win back. The output of -j8 is
# checked against that of -j1, and that of -k -j8 against -k -j1. Last, the
# time each parallel run takes after its last response: the run's end less
# the time nginx logged for its last response and less the half round trip
# the relay takes to deliver it.
run_latency_case() {
  order=$((order + 1))
  local case_dir
  case_dir="$results/$(printf '%02d' "$order")-latency"
  mkdir -p "$case_dir"
  local out="$tmpfs_dir/out-latency"
  local relay_out="$tmpfs_dir/relay.out"
  local msec_log="$tmpfs_dir/nginx/logs/latency.log"
  python3 "$REPO/bench/latency_relay.py" --listen 0 --upstream "127.0.0.1:$latency_port" \
    --rtt-ms "$latency_ms" >"$relay_out" 2>&1 &
  relay_pid=$!
  local relay_port=""
  for _ in $(seq 1 100); do
    relay_port=$(sed -n 's/^listening //p' "$relay_out")
    [ -n "$relay_port" ] && break
    sleep 0.05
  done
  [ -n "$relay_port" ] || die "the latency relay did not start; see $relay_out"
  local url="http://127.0.0.1:$relay_port/docs/index.html"
  say "the docs through a relay adding $latency_ms ms per round trip: -j1 and -j8 runs, with and without -k"

  # Both runs of a pair go into the same directory in turn, so that the
  # file:/// links they write agree.
  local check=PASS
  check_pairs "$url" "$out" "$case_dir" "-j1:-j8" "-k -j1:-k -j8" || check=FAIL
  if [ "$check" = FAIL ]; then
    overall=FAIL
    say "output check FAILED in the latency case:"
    sed 's/^/   /' "$case_dir/check.txt" >&2
  fi
  local requests
  requests=$(python3 "$HELPER" curl-config "$case_dir/j8-one.stdout" "$out/curl" "$case_dir/curl.cfg")

  local j1="$binary -j1 $url $out/vandrel"
  local j8="$binary -j8 $url $out/vandrel"
  local j16="$binary -j16 $url $out/vandrel"
  local k8="$binary -k -j8 $url $out/vandrel"
  local c1="curl -q -s -g --path-as-is -K $case_dir/curl.cfg"
  local c8="curl -q -s -g --path-as-is --parallel --parallel-max 8 -K $case_dir/curl.cfg"
  local list="$j1,$j8,$j16,$k8,$c1,$c8"
  local tools
  tools="\"vandrel -j1\": $(json_string "$j1"), \"vandrel -j8\": $(json_string "$j8")"
  tools="$tools, \"vandrel -j16\": $(json_string "$j16"), \"vandrel -k -j8\": $(json_string "$k8")"
  tools="$tools, \"curl\": $(json_string "$c1"), \"curl --parallel-max 8\": $(json_string "$c8")"
  local w="wget2 --no-config -r -l inf -np -nH --no-robots --no-hsts -q -P $out/wget2"
  local tail_tools="vandrel -j8|$j8;vandrel -j16|$j16;vandrel -k -j8|$k8"
  if [ "$have_wget2" -eq 1 ]; then
    local n
    for n in 1 8 16; do
      list="$list,$w --max-threads=$n $url"
      tools="$tools, \"Wget2 --max-threads=$n\": $(json_string "$w --max-threads=$n $url")"
    done
    list="$list,$w -k -p --max-threads=8 $url"
    tools="$tools, \"Wget2 -k -p --max-threads=8\": $(json_string "$w -k -p --max-threads=8 $url")"
    tail_tools="$tail_tools;Wget2 --max-threads=8|$w --max-threads=8 $url"
    tail_tools="$tail_tools;Wget2 --max-threads=16|$w --max-threads=16 $url"
  fi
  local round_list
  round_list=$(seq -s, 1 "$runs")
  say "timing the latency case: $runs round(s), tools in turn"
  hyperfine -N -i --runs 1 --style basic --export-json "$case_dir/hyperfine.json" \
    -L cmd "$list" -L round "w,$round_list" \
    --prepare "bash -c 'rm -rf $out/vandrel $out/wget2 $out/curl && mkdir $out/vandrel $out/wget2 $out/curl'" \
    '{cmd}' >"$case_dir/hyperfine.log" 2>&1 || die "hyperfine failed; see $case_dir/hyperfine.log"

  say "the time after the last response: $runs round(s)"
  local round entry tool cmd ended last
  : >"$case_dir/tail.txt"
  for round in $(seq 1 "$runs"); do
    local IFS_saved=$IFS
    IFS=';'
    for entry in $tail_tools; do
      IFS=$IFS_saved
      tool=${entry%%|*}
      cmd=${entry#*|}
      rm -rf "$out/vandrel" "$out/wget2"; mkdir -p "$out/vandrel" "$out/wget2"
      : >"$msec_log"
      # shellcheck disable=SC2086
      $cmd </dev/null >/dev/null 2>&1 || true
      ended=$(date +%s.%N)
      last=$(tail -n 1 "$msec_log")
      printf '%s\t%s\t%s\n' "$tool" "$ended" "$last" >>"$case_dir/tail.txt"
      IFS=';'
    done
    IFS=$IFS_saved
  done
  rm -rf "$out"
  kill -TERM "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=""
  printf '{"rtt_ms": %s, "requests": %s, "check": "%s", "tools": {%s}}\n' \
    "$latency_ms" "$requests" "$check" "$tools" >"$case_dir/latency.json"
}

# Starts the relay in front of 127.0.0.1:$1; prints its port, and its pid
# into the file $2.
start_relay() {
  local relay_out="$tmpfs_dir/relay-$1.out"
  python3 "$REPO/bench/latency_relay.py" --listen 0 --upstream "127.0.0.1:$1" \
    --rtt-ms "$latency_ms" >"$relay_out" 2>&1 &
  echo $! >"$2"
  local found=""
  for _ in $(seq 1 100); do
    found=$(sed -n 's/^listening //p' "$relay_out")
    [ -n "$found" ] && break
    sleep 0.05
  done
  [ -n "$found" ] || die "the latency relay did not start; see $relay_out"
  echo "$found"
}

# The Python docs over HTTPS with HTTP/2 through the relay: vandrel -j1, -j8
# and -j16 (and -j16 over plain HTTP through a relay of its own), Wget2 and
# curl. Outputs of -j8 and -j16 are checked against that of -j1. Each tool
# runs once more, untimed, with nginx's log counting its connections and
# the TLS sessions it resumed.
run_https_case() {
  order=$((order + 1))
  local case_dir
  case_dir="$results/$(printf '%02d' "$order")-https"
  mkdir -p "$case_dir"
  local out="$tmpfs_dir/out-https"
  local tls_relay plain_relay
  tls_relay=$(start_relay "$tls_port" "$case_dir/relay.pid")
  relay_pid=$(cat "$case_dir/relay.pid")
  plain_relay=$(start_relay "$port" "$case_dir/plain-relay.pid")
  plain_relay_pid=$(cat "$case_dir/plain-relay.pid")
  local url="https://127.0.0.1:$tls_relay/docs/index.html"
  local plain_url="http://127.0.0.1:$plain_relay/docs/index.html"
  say "the docs over HTTPS and HTTP/2 through a relay adding $latency_ms ms per round trip"
  curl -s -o /dev/null --fail "$url" || die "curl cannot fetch $url with the system's trust store"

  local check=PASS n rc1=0 rcn=0
  rm -rf "$out"; mkdir -p "$out/vandrel"
  "$binary" -j1 "$url" "$out/vandrel" >"$case_dir/j1.stdout" 2>&1 </dev/null || rc1=$?
  python3 "$HELPER" digest "$out/vandrel" "$case_dir/j1.json" >/dev/null
  for n in 8 16; do
    rcn=0
    rm -rf "$out/vandrel"; mkdir -p "$out/vandrel"
    "$binary" -j$n "$url" "$out/vandrel" >"$case_dir/j$n.stdout" 2>&1 </dev/null || rcn=$?
    python3 "$HELPER" digest "$out/vandrel" "$case_dir/j$n.json" >/dev/null
    python3 "$HELPER" compare-digests "$case_dir/j1.json" "$case_dir/j$n.json" \
      >>"$case_dir/check.txt" || check=FAIL
    python3 "$HELPER" compare-stdout "$case_dir/j1.stdout" "$case_dir/j$n.stdout" \
      >>"$case_dir/check.txt" || check=FAIL
    if [ "$rc1" -ne "$rcn" ]; then
      check=FAIL
      echo "exit status $rcn with -j$n, $rc1 with -j1" >>"$case_dir/check.txt"
    fi
  done
  if [ "$check" = FAIL ]; then
    overall=FAIL
    say "output check FAILED for -j8 or -j16 against -j1 over HTTPS:"
    sed 's/^/   /' "$case_dir/check.txt" >&2
  fi
  local requests
  requests=$(python3 "$HELPER" curl-config "$case_dir/j1.stdout" "$out/curl" "$case_dir/curl.cfg")

  local curl_cmd="curl -q -s -g --path-as-is"
  local -a names=("vandrel -j1" "vandrel -j8" "vandrel -j16" "vandrel -j16, plain HTTP"
                  "curl" "curl, 8 streams" "curl, 16 streams")
  local -a cmds=("$binary -j1 $url $out/vandrel" "$binary -j8 $url $out/vandrel"
                 "$binary -j16 $url $out/vandrel" "$binary -j16 $plain_url $out/vandrel"
                 "$curl_cmd -K $case_dir/curl.cfg"
                 "$curl_cmd --parallel --parallel-max 8 -K $case_dir/curl.cfg"
                 "$curl_cmd --parallel --parallel-max 16 -K $case_dir/curl.cfg")
  if [ "$have_wget2" -eq 1 ]; then
    local w="wget2 --no-config -r -l inf -np -nH --no-robots --no-hsts -q -P $out/wget2"
    for n in 1 8 16; do
      names+=("Wget2 --max-threads=$n")
      cmds+=("$w --max-threads=$n $url")
    done
  fi
  local prepare="rm -rf $out/vandrel $out/wget2 $out/curl && mkdir -p $out/vandrel $out/wget2 $out/curl"
  local tools="" list="" i before
  : >"$case_dir/connections.txt"
  for i in "${!names[@]}"; do
    bash -c "$prepare"
    before=$(wc -l <"$tmpfs_dir/nginx/logs/tls.log")
    ${cmds[$i]} >/dev/null 2>&1 </dev/null || true
    sleep 0.2  # nginx logs a request when it has ended
    printf '%s\t%s\n' "${names[$i]}" \
      "$(python3 "$HELPER" count-connections "$tmpfs_dir/nginx/logs/tls.log" "$before")" \
      >>"$case_dir/connections.txt"
    tools="$tools${tools:+, }$(json_string "${names[$i]}"): $(json_string "${cmds[$i]}")"
    list="$list${list:+,}${cmds[$i]}"
  done
  local round_list
  round_list=$(seq -s, 1 "$runs")
  say "timing the HTTPS case: $runs round(s), tools in turn"
  hyperfine -N -i --runs 1 --style basic --export-json "$case_dir/hyperfine.json" \
    -L cmd "$list" -L round "w,$round_list" --prepare "bash -c '$prepare'" \
    '{cmd}' >"$case_dir/hyperfine.log" 2>&1 || die "hyperfine failed; see $case_dir/hyperfine.log"
  rm -rf "$out"
  for i in "$relay_pid" "$plain_relay_pid"; do
    kill -TERM "$i" 2>/dev/null || true
    wait "$i" 2>/dev/null || true
  done
  relay_pid=""
  plain_relay_pid=""
  printf '{"rtt_ms": %s, "requests": %s, "check": "%s", "tools": {%s}}\n' \
    "$latency_ms" "$requests" "$check" "$tools" >"$case_dir/https.json"
}

# The refresh case: the copy of the docs mirrored once by each tool, vandrel
# with -u -j8 and Wget2 with -N, then refreshed with nothing changed, timed on
# loopback and through the relay: vandrel -u and -u -j8, Wget2 -N with 8
# threads, and curl sending vandrel's own conditional requests (the URLs and
# conditions nginx logged for vandrel -u) one at a time. Each refresh runs
# once more, untimed, with nginx's log counting its answers and the bytes of
# their bodies. Last, 10 files of the copy are changed and vandrel -u -j8
# refreshes once more: exactly those 10 bodies are to come.
run_refresh_case() {
  order=$((order + 1))
  local case_dir
  case_dir="$results/$(printf '%02d' "$order")-refresh"
  mkdir -p "$case_dir"
  local out="$tmpfs_dir/out-refresh"
  local log="$tmpfs_dir/nginx/logs/refresh.log"
  local relay
  relay=$(start_relay "$refresh_port" "$case_dir/relay.pid")
  relay_pid=$(cat "$case_dir/relay.pid")
  say "the docs refreshed with -u, on loopback and through a relay adding $latency_ms ms per round trip"
  local w="wget2 --no-config -r -l inf -np -nH -N --no-robots --no-hsts -q --max-threads=8"
  local c="curl -q -s -g --path-as-is"
  local nets="" net p url before
  for net in loopback relay; do
    p=$refresh_port
    [ "$net" = relay ] && p=$relay
    url="http://127.0.0.1:$p/rdocs/index.html"
    rm -rf "$out/$net"; mkdir -p "$out/$net/vandrel" "$out/$net/wget2"
    "$binary" -u -j8 "$url" "$out/$net/vandrel" >"$case_dir/$net-mirror.stdout" 2>&1 </dev/null || true
    $w -P "$out/$net/wget2" "$url" </dev/null >/dev/null 2>&1 || true
    # vandrel's conditional requests, for curl to send the same.
    before=$(wc -l <"$log")
    "$binary" -u "$url" "$out/$net/vandrel" >"$case_dir/$net-refresh.stdout" 2>&1 </dev/null || true
    sleep 0.2  # nginx logs a request when it has ended
    tail -n +"$((before + 1))" "$log" >"$case_dir/$net-vandrel.log"
    python3 "$HELPER" refresh-curl-config "$case_dir/$net-vandrel.log" "http://127.0.0.1:$p" \
      "$case_dir/$net-curl.cfg" >/dev/null
    local -a names=("vandrel -u" "vandrel -u -j8" "Wget2 -N --max-threads=8" "curl")
    local -a cmds=("$binary -u $url $out/$net/vandrel" "$binary -u -j8 $url $out/$net/vandrel"
                   "$w -P $out/$net/wget2 $url" "$c -K $case_dir/$net-curl.cfg")
    local tools="" list="" i
    : >"$case_dir/$net-answers.txt"
    for i in "${!names[@]}"; do
      before=$(wc -l <"$log")
      ${cmds[$i]} >/dev/null 2>&1 </dev/null || true
      sleep 0.2
      printf '%s\t%s\n' "${names[$i]}" "$(tail -n +"$((before + 1))" "$log" |
        python3 "$HELPER" count-answers)" >>"$case_dir/$net-answers.txt"
      tools="$tools${tools:+, }$(json_string "${names[$i]}"): $(json_string "${cmds[$i]}")"
      list="$list${list:+,}${cmds[$i]}"
    done
    local round_list
    round_list=$(seq -s, 1 "$runs")
    say "timing the unchanged refresh, $net: $runs round(s), tools in turn"
    hyperfine -N -i --runs 1 --style basic --export-json "$case_dir/$net-hyperfine.json" \
      -L cmd "$list" -L round "w,$round_list" \
      '{cmd}' >"$case_dir/$net-hyperfine.log" 2>&1 || die "hyperfine failed; see $case_dir/$net-hyperfine.log"
    nets="$nets${nets:+, }\"$net\": {\"tools\": {$tools}}"
  done
  # 10 files changed on the server (a line end added: a new size, time and
  # entity tag), spread over the tree; then one refresh by each tool.
  python3 "$HELPER" change-files "$srv/rdocs" 10 "$case_dir/loopback-vandrel.log" \
    >"$case_dir/changed.txt"
  url="http://127.0.0.1:$refresh_port/rdocs/index.html"
  : >"$case_dir/changed-answers.txt"
  local name cmd
  for name in vandrel wget2; do
    cmd="$binary -u -j8 $url $out/loopback/vandrel"
    [ "$name" = wget2 ] && cmd="$w -P $out/loopback/wget2 $url"
    before=$(wc -l <"$log")
    $cmd >"$case_dir/changed-$name.stdout" 2>&1 </dev/null || true
    sleep 0.2
    printf '%s\t%s\n' "$name" "$(tail -n +"$((before + 1))" "$log" |
      python3 "$HELPER" count-answers)" >>"$case_dir/changed-answers.txt"
  done
  rm -rf "$out"
  kill -TERM "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=""
  printf '{"rtt_ms": %s, "requests": %s, "nets": {%s}}\n' "$latency_ms" \
    "$(wc -l <"$case_dir/loopback-vandrel.log")" "$nets" >"$case_dir/refresh.json"
}

start=$(date +%s)
for fs in tmpfs disk; do
  has "$filesystems" "$fs" || continue
  base=$tmpfs_dir
  [ "$fs" = disk ] && base=$disk_dir
  for site in docs gen chain bigchain; do
    has "$sites" "$site" || continue
    run_case "$site" "$fs" "$base"
  done
done
if has "$sites" modes; then
  for site in docs gen chain; do
    has "$sites" "$site" && run_modes_case "$site"
  done
fi
has "$sites" latency && run_latency_case
has "$sites" https && run_https_case
has "$sites" refresh && run_refresh_case
elapsed=$(( $(date +%s) - start ))

# ---------------------------------------------------------------- report
if [ "$profile" -eq 1 ]; then
  report="$build_dir/bench-profile-latest.md"
  {
    echo "## vandrel profile, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "- machine: $(nproc) CPUs, Linux $(uname -r); tmpfs: $(fs_type "$tmpfs_dir"); disk: $disk_type"
    echo "- candidate: $binary; perf events: $( [ "$perf_ok" -eq 1 ] && echo "$perf_events" || echo none)"
    echo
    cat "$results"/*/profile.md
    echo "Output check against the reference build: $overall"
  } >"$report"
  rm -rf "$build_dir/bench-profile-results"
  cp -r "$results" "$build_dir/bench-profile-results"
  cat "$report"
  echo
  echo "Report: $report (details in $build_dir/bench-profile-results)"
  echo "$overall"
  [ "$overall" = PASS ]
  exit
fi
table=""
[ "$needs_reference" -eq 1 ] && table=$(python3 "$HELPER" summarize "$results")
modes_table=""
if ls -d "$results"/*-modes-* >/dev/null 2>&1; then
  modes_table=$(python3 "$HELPER" summarize-modes "$results")
fi
latency_table=""
for d in "$results"/*-latency; do
  [ -f "$d/latency.json" ] && latency_table=$(python3 "$HELPER" summarize-latency "$d")
done
for d in "$results"/*-https; do
  [ -f "$d/https.json" ] && latency_table="$latency_table${latency_table:+

}$(python3 "$HELPER" summarize-https "$d")"
done
for d in "$results"/*-refresh; do
  [ -f "$d/refresh.json" ] && latency_table="$latency_table${latency_table:+

}$(python3 "$HELPER" summarize-refresh "$d")"
done
cand_rev=$(git -C "$REPO" rev-parse --short=12 HEAD)
git -C "$REPO" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null || cand_rev="$cand_rev+changes"
report="$build_dir/bench-compare-latest.md"
{
  echo "## vandrel side by side, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "- machine: $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), Linux $(uname -r)"
  echo "- file systems: tmpfs runs in $tmpfs_dir ($(fs_type "$tmpfs_dir")); disk runs in $disk_dir ($disk_type, stat -f: $(fs_type "$disk_dir"))"
  echo "- tools: nginx $("$NGINX" -v 2>&1 | sed 's/.*nginx\///'), $( [ "$have_wget2" -eq 1 ] && wget2 --version 2>/dev/null | head -n 1 | sed "s/^GNU //; s/ - .*//")," \
       "$(curl --version | head -n 1 | cut -d' ' -f1-2), $(hyperfine --version)"
  echo "- candidate: $binary (work tree at $cand_rev); reference: ${ref_sha:0:12}"
  echo "- median wall time of $runs round(s) (100,000-page chain: one), each round running every tool once in turn into an emptied directory; ratio = tool's median / curl floor's median; seconds: median [fastest-slowest round], for vandrel also its median user+system CPU; peak RSS is the largest of all runs (/usr/bin/time -v)"
  echo
  if [ -n "$table" ]; then
    echo "$table"
    echo
  fi
  if [ -n "$modes_table" ]; then
    echo "$modes_table"
    echo
  fi
  if [ -n "$latency_table" ]; then
    echo "$latency_table"
    echo
  fi
  echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared)"
  echo
  echo "Output checks (against the reference build; modes, latency and HTTPS cases: -jN against -j1, -k -j8 against -k -j1): $overall"
  echo "Run time: ${elapsed} s"
} >"$report"
cat "$report"
for d in "$results"/*/; do
  [ -f "$d/check.txt" ] || continue
  printf '%s: %s\n' "$(basename "$d")" "$(head -n 1 "$d/check.txt")"
done
rm -rf "$build_dir/bench-compare-results"
cp -r "$results" "$build_dir/bench-compare-results"
echo
echo "Report: $report (details in $build_dir/bench-compare-results)"
echo "$overall"
[ "$overall" = PASS ]
