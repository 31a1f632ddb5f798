#!/usr/bin/env bash
# Installs the Debian packages that are missing for one use of the tree:
#   ensure-deps.sh program   the program and the demonstration (the default)
#   ensure-deps.sh test      also the unit tests, the benchmarks, the TLS fixture
#                            and the checks of the packages
#   ensure-deps.sh windows   the cross build for 32-bit Windows, its unit tests
#                            (GoogleTest from source) and Wine to run them
# Runs apt-get as root, or through sudo otherwise.
set -euo pipefail

profile=${1:-program}
# ca-certificates is the trust store HTTPS is verified against: without
# recommended packages nothing else brings it, and every https URL would fail.
packages=(cmake g++ make pkg-config libcurl4-openssl-dev ca-certificates python3)
# Wine's packages want their recommended ones (fonts, the 32-bit loader's
# helpers), which the other profiles leave out.
recommends=(--no-install-recommends)
case "$profile" in
  program) ;;
  # nginx-light: the HTTPS server with HTTP/2 of the internet layer's tests.
  # dpkg-dev finds the Debian package's dependencies (dpkg-shlibdeps);
  # lintian and unzip check the packages.
  test) packages+=(libgtest-dev libbenchmark-dev openssl nginx-light dpkg-dev lintian unzip) ;;
  windows)
    packages=(cmake make python3 g++-mingw-w64-i686 googletest wine wine32 wine64)
    recommends=()
    ;;
  *)
    echo "Usage: $0 [program|test|windows]" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "This machine has no dpkg, so the packages cannot be checked or installed here." >&2
  echo "Needed (Debian names): ${packages[*]}" >&2
  echo "Install them or their equivalents, then build by hand (README, \"Building by hand\")." >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
if ! command -v apt-get >/dev/null 2>&1 || { [ ${#sudo_cmd[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; }; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "They cannot be installed here (this needs apt-get, run as root or through sudo)." >&2
  echo "Install them, then run this again." >&2
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
# The 32-bit Wine is a package of the i386 architecture.
if [ "$profile" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${recommends[@]}" \
  "${missing[@]}"
