#!/usr/bin/env bash
# Makes and checks the packages, leaving the machine's own packages alone:
#   check_packages.sh deb   the Debian package, from the build tree build/
#   check_packages.sh zip   the Windows zip, from the build tree build-win32/
# Both trees must be built already (scripts/test.sh builds and tests them
# first). The packages land in <tree>/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(vandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() {
  echo "Package check failed: $*" >&2
  exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_package() {
  rm -rf "$1/packages"
  cpack --config "$1/CPackConfig.cmake" -B "$1/packages" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack in $1"; }
}

check_deb() {
  make_package build
  local deb=build/packages/vandrel_${version}_amd64.deb
  [ -f "$deb" ] || fail "no $deb"
  echo "== $deb"
  dpkg-deb -I "$deb"
  local field
  for field in "Package: vandrel" "Version: $version" "Architecture: amd64"; do
    dpkg-deb -f "$deb" | grep -qx "$field" || fail "control field \"$field\" missing"
  done
  # The dependencies come from the libraries the program links.
  dpkg-deb -f "$deb" Depends | grep -q 'libcurl4' || fail "no dependency on libcurl4"
  dpkg-deb -c "$deb" | tee "$scratch/contents"
  # Paths inside the package, as dpkg-deb lists them.
  local program=./usr/bin/vandrel path
  for path in "$program" ./usr/share/man/man1/vandrel.1.gz \
      ./usr/share/doc/vandrel/README.md ./usr/share/doc/vandrel/copyright \
      ./usr/share/doc/vandrel/changelog.gz; do
    grep -q " $path\$" "$scratch/contents" || fail "$path is not in the package"
  done
  # The program, unpacked beside the system's packages, runs.
  dpkg -x "$deb" "$scratch/unpacked"
  "$scratch/unpacked/${program#./}" -v | tee "$scratch/version"
  head -n 1 "$scratch/version" | grep -qx "vandrel $version" || fail "-v of the unpacked program"
  # Lintian's errors fail the check; its warnings are shown.
  local status=0
  lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 || status=$?
  grep -v '^running with root privileges' "$scratch/lintian" || true
  if [ "$status" -ne 0 ] || grep -q '^E:' "$scratch/lintian"; then fail "lintian reports errors"; fi
  echo "Debian package: OK"
}

check_zip() {
  make_package build-win32
  local zip=build-win32/packages/vandrel-${version}-win32.zip
  local top=vandrel-${version}-win32
  [ -f "$zip" ] || fail "no $zip"
  echo "== $zip"
  unzip -l "$zip" | tee "$scratch/contents"
  local name
  for name in vandrel.exe README.txt COPYRIGHT.txt; do
    grep -q " $top/$name\$" "$scratch/contents" || fail "$top/$name is not in the zip"
  done
  # The .exe is the one the tests under Wine ran.
  unzip -p "$zip" "$top/vandrel.exe" | cmp - build-win32/vandrel.exe ||
    fail "the zip's vandrel.exe is not build-win32/vandrel.exe"
  echo "Windows zip: OK"
}

case "${1:-}" in
  deb) check_deb ;;
  zip) check_zip ;;
  *)
    echo "Usage: $0 deb|zip" >&2
    exit 2
    ;;
esac
