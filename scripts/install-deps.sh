#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev            # libFuzzer targets
  libssl-dev openssl libsqlite3-dev libxml2-dev
  libgtest-dev libbenchmark-dev
  qtbase5-dev libqt5webkit5-dev       # the browser host
  xvfb xauth xdotool                  # a display for the browser host and dialogs, real input events
  x11-apps                            # xwd: screenshots the Windows picker tests read
  xxd                                 # signature values handed to OpenSSL by the demo and the tests
  x11-apps x11-utils                  # npq-host tests: a stand-in browser window (xlogo), xprop
  libgtk-3-dev libgcr-3-dev           # the certificate picker and viewer
  libx11-dev libxtst-dev              # X11 windows in pal/, XTEST input in the picker tests
  fonts-noto-cjk fonts-wqy-zenhei     # Chinese text in the picker
  libicu-dev tzdata                   # case folding and the benchmarks' reference; local time
  ccache dpkg-dev lintian             # faster rebuilds; the Debian package
  python3                             # origin tests' web server; deployment sample and build test
  g++-mingw-w64-i686-posix            # the Windows module (i686) and its test build (x86_64)
  g++-mingw-w64-x86-64-posix
  mingw-w64-tools googletest          # GoogleTest sources built with the cross compiler
  libgcrypt-mingw-w64-dev             # SM2 and SM3 of the Windows tests' SM2 provider
  wine64                              # runs the x86_64 Windows tests
  locales                             # zh_CN generated with localedef for the Chinese run under Wine
  chromium firefox-esr nodejs         # the extension's browser tests (npm fetches their driver)
  nsis                                # makensis: the Windows installer
  qemu-user-static                    # i386 programs where the kernel runs none (32-bit smoke run)
  p11-kit libp11-kit-dev softhsm2 libsofthsm2  # PKCS#11 modules for the token provider; SoftHSM tokens in tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm only where no npm came with the installed nodejs (other builds of nodejs bring their own
# and conflict with Debian's).
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The 32-bit smoke run needs wine32 from the i386 architecture, and i386 programs must run: natively
# or through qemu-i386 registered in binfmt_misc. Where neither can be had, the run says so and is
# skipped, and nothing here stops the rest of the install.
smoke32=$(dirname "$0")/../tests/windows/smoke32/win32_runnable.sh
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  if reason=$("$smoke32" --can-register); then
    { dpkg --add-architecture i386 && apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386; } ||
      echo "wine32 could not be installed: the 32-bit smoke run will be skipped" >&2
  else
    echo "$reason" >&2
  fi
fi
