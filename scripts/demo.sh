#!/usr/bin/env bash
# Builds vandrel, serves the bundled sample site on 127.0.0.1, mirrors it
# into ./mirror as a browsable copy (-k) with four downloads at once (-j4)
# and stops the server again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-deps.sh program
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_BUILD_TESTS=OFF -DVANDREL_WERROR=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target vandrel

portfile=$(mktemp)
python3 scripts/serve_sample.py >"$portfile" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 1 100); do
  [ -s "$portfile" ] && break
  sleep 0.1
done
port=$(head -n 1 "$portfile")
if [ -z "$port" ]; then
  echo "The sample site's server did not start." >&2
  exit 1
fi

mkdir -p mirror
command=(build/vandrel -k -j4 "http://127.0.0.1:$port/docs/index.html" mirror)
status=0
"./${command[@]}" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true

if [ "$status" -ne 0 ]; then
  echo "vandrel ended with status $status." >&2
  exit "$status"
fi
echo
echo "The mirror is in $(pwd)/mirror; it still browses after it is moved."
echo "Open file://$(pwd)/mirror/index.html in a browser."
echo "The command was: ${command[*]}"
echo "For a site of your own: mkdir copy && build/vandrel -k -j8 <url> copy"
