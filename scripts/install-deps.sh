#!/bin/bash
# Installs the Debian packages the build and the tests need, and nothing when all are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  # clang is only used for the libFuzzer targets
  clang libclang-rt-14-dev
  # libraries the products link
  libssl-dev openssl libusb-1.0-0-dev libtinyxml-dev liblz4-dev libgtk2.0-dev libcjson-dev
  # the PKCS#11 standard header
  libp11-kit-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the software token that the PKCS#11 client test also runs on and beside which
  # bench_pkcs11_sign measures C_Sign
  softhsm2
  # test helpers: real PKCS#11 clients (OpenSC, OpenSSL's engine, GnuTLS), a virtual display with
  # a window manager for the dialogs, the format check
  procps util-linux opensc libengine-pkcs11-openssl gnutls-bin xvfb openbox xdotool x11-utils
  imagemagick fonts-wqy-microhei clang-format
  # Debian's python3 runs the client kit's independent IDEA model (tests/kit/qrtn); with numpy
  # and scipy, the randomness tests' independent models
  python3 python3-numpy python3-scipy
  # PyKCS11, a PKCS#11 client of Python programs (tests/PKCS11/clients)
  python3-pykcs11
  # the debugger that scripts/call-map.py runs the call maps' clients under
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
