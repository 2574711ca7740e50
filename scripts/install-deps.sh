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

# The i686 build's tests run 32-bit Windows programs: wine32 from the i386 architecture, run natively
# where the kernel runs i386 code. Elsewhere qemu-user runs them, registered in binfmt_misc: the one
# from bookworm-backports, since the distribution's 7.2 cannot boot Wine. Where the kernel runs i386
# code, no qemu is registered (it would take every 32-bit program through the emulator).
win32=$(dirname "$0")/../tests/windows/win32_runnable.sh
if ! reason=$("$win32"); then
  echo "32-bit Windows programs: $reason"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends wine32:i386
  fi
  if ! "${sudo_cmd[@]}" "$win32" --native; then
    if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      echo "deb http://deb.debian.org/debian bookworm-backports main" |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      -t bookworm-backports qemu-user-static
  fi
  "${sudo_cmd[@]}" "$win32" --register || true
  # The Windows tests of the i686 build fail with this reason if it remains.
  reason=$("$win32") || echo "32-bit Windows programs still do not run: $reason" >&2
fi
