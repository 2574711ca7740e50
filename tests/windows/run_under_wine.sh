#!/bin/bash
# Runs one Windows test executable under Wine, in a prefix of its own: 64-bit Wine, or with
# NPQ_WINE_ARCH=win32 32-bit Wine in a win32 prefix (natively or through qemu-user, see
# win32_runnable.sh; when it cannot run here, the run fails with the reason).
#
#   run_under_wine.sh EXE ARGS...          run EXE, pass on its exit code
#   run_under_wine.sh --make-template DIR  (re)create the template prefix DIR
#
# Environment:
#   NPQ_WINE_TEMPLATE  template prefix to copy for each run; made on first use when missing. Without
#                      it every run boots a prefix of its own (about 15 s instead of about 0.2 s).
#   NPQ_WINE_TIMEOUT   seconds before the run is killed (default 300)
#   NPQ_WINE_LOCALE    locale of the run, e.g. zh_CN.UTF-8; generated once with localedef into
#                      NPQ_WINE_CACHE when the system lacks it (Wine takes the UI language from it)
#   NPQ_WINE_CACHE     folder for generated locales (default: beside the template, else /tmp)
#   NPQ_WINE_KEEP      keep the run's prefix for inspection and print its path
#   NPQ_WINE_ARCH      win64 (default) or win32
#   NPQ_WINE_LOADER    the Wine loader (default /usr/lib/wine/wine64, else wine64 on PATH; for win32
#                      /usr/lib/wine/wine of wine32)
#   NPQ_WINE_BOOT_TIMEOUT  seconds a new prefix may take to boot (default 240)
#   NPQ_WINE_DISPLAY   X display for the run (default none)
#
# Output goes to files and is printed after the run: Wine's background processes (services,
# explorer) inherit the pipes and would keep a reader such as ctest waiting. Windows text mode
# writes CRLF; line ends are turned back into LF so that ctest and gtest discovery read plain lines.
set -u

here=$(cd "$(dirname "$0")" && pwd)
arch=${NPQ_WINE_ARCH:-win64}
case $arch in
  win64)
    loader=${NPQ_WINE_LOADER:-/usr/lib/wine/wine64}
    [[ -x $loader ]] || loader=$(command -v wine64 || true)
    if [[ -z $loader ]]; then
      echo "run_under_wine: no wine64 loader found" >&2
      exit 2
    fi
    ;;
  win32)
    loader=${NPQ_WINE_LOADER:-/usr/lib/wine/wine}
    export WINEARCH=win32
    ;;
  *)
    echo "run_under_wine: NPQ_WINE_ARCH is win64 or win32, not $arch" >&2
    exit 2
    ;;
esac
wineserver=$(dirname "$loader")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)

export WINEDEBUG=-all
# No Mono or Gecko installers, no menu entries or file associations on the host desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No window reaches the caller's desktop: a test that needs a display names one (an Xvfb).
unset WAYLAND_DISPLAY
if [[ -n ${NPQ_WINE_DISPLAY:-} ]]; then export DISPLAY=$NPQ_WINE_DISPLAY; else unset DISPLAY; fi

# Boots a new prefix in $1 with the crash debugger switched off. Auto=1 starts the AeDebug
# Debugger without asking; an empty Debugger starts nothing, so an unhandled exception ends the
# process with its exception code. (Without the value Wine falls back to winedbg, which shows its
# crash dialog when a display is there.)
boot_prefix() {
  local prefix=$1
  if [[ $arch == win32 ]]; then
    local reason
    reason=$(NPQ_WINE32_LOADER=$loader "$here/win32_runnable.sh") || {
      echo "run_under_wine: 32-bit Wine cannot run here: $reason" >&2
      return 1
    }
  fi
  mkdir -p "$prefix"
  local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  local limit=${NPQ_WINE_BOOT_TIMEOUT:-240}
  WINEPREFIX=$prefix timeout -k 10 "$limit" "$loader" wineboot -i >"$prefix/boot.log" 2>&1 &&
    WINEPREFIX=$prefix "$loader" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f >>"$prefix/boot.log" 2>&1 &&
    WINEPREFIX=$prefix "$loader" reg add "$aedebug" /v Debugger /t REG_SZ /d "" /f >>"$prefix/boot.log" 2>&1
  local rc=$?
  ((rc == 0)) || WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
  WINEPREFIX=$prefix "$wineserver" -w
  if ((rc != 0)); then
    cat "$prefix/boot.log" >&2
    ((rc == 124 || rc == 137)) && echo "run_under_wine: the $arch prefix did not boot in $limit s" >&2
    return 1
  fi
}

# Builds the template in a new folder and moves it into place, under a lock, so that a run that
# copies the template never sees half of one.
make_template() {
  local template=$1 force=$2
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [[ $force == 1 || ! -f $template/system.reg ]]; then
    local fresh
    fresh=$(mktemp -d "$template.new.XXXXXX") || return 1
    if ! boot_prefix "$fresh"; then
      rm -rf "$fresh"
      return 1
    fi
    rm -rf "$template"
    mv "$fresh" "$template"
  fi
  exec 9>&-
}

# Copies the template: the program files are hard links (Wine only maps them), everything else a
# copy of its own (Wine rewrites the registry files in place).
copy_template() {
  local template=$1 prefix=$2
  exec 9>"$template.lock"
  flock -s 9
  local binaries=(-iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.nls')
  tar -C "$template" -cf - --exclude=boot.log \
    --exclude='*.dll' --exclude='*.exe' --exclude='*.drv' --exclude='*.sys' --exclude='*.nls' . |
    tar -C "$prefix" -xf - &&
    (cd "$template" && find . -type f \( "${binaries[@]}" \) -print0 |
      xargs -0 cp --parents -l -t "$prefix")
  local rc=$?
  exec 9>&-
  return $rc
}

# Makes NPQ_WINE_LOCALE available, generating it into the cache when the system lacks it.
use_locale() {
  local name=$1 cache=$2
  if ! locale -a 2>/dev/null | grep -qix "$(sed 's/UTF-8$/utf8/I' <<<"$name")"; then
    local input=${name%%.*} charmap=${name#*.}
    [[ $charmap == "$name" ]] && charmap=UTF-8
    mkdir -p "$cache"
    exec 8>"$cache/.lock"
    flock 8
    if [[ ! -d $cache/$name ]]; then
      localedef -i "$input" -f "$charmap" "$cache/$name.new" >/dev/null 2>&1 ||
        [[ -f $cache/$name.new/LC_CTYPE ]] || { echo "run_under_wine: localedef $name failed" >&2; return 1; }
      mv "$cache/$name.new" "$cache/$name"
    fi
    exec 8>&-
    export LOCPATH=$cache
  fi
  export LANG=$name LC_ALL=$name LANGUAGE=${name%%.*}
}

if [[ ${1:-} == --make-template ]]; then
  [[ -n ${2:-} ]] || { echo "usage: $0 --make-template DIR" >&2; exit 2; }
  started=$SECONDS
  make_template "$(realpath -m "$2")" 1 || exit 1
  echo "run_under_wine: template prefix $2 made in $((SECONDS - started)) s"
  exit 0
fi

if (($# < 1)); then
  echo "usage: $0 EXE ARGS... | --make-template DIR" >&2
  exit 2
fi
exe=$(realpath "$1")
shift

template=${NPQ_WINE_TEMPLATE:+$(realpath -m "$NPQ_WINE_TEMPLATE")}
cache=${NPQ_WINE_CACHE:-${template:+$(dirname "$template")/wine-locales}}
if [[ -n ${NPQ_WINE_LOCALE:-} ]]; then
  use_locale "$NPQ_WINE_LOCALE" "${cache:-${TMPDIR:-/tmp}/npq-wine-locales}" || exit 2
fi

prefix=$(mktemp -d "${TMPDIR:-/tmp}/npq-wine.XXXXXX") || exit 2
export WINEPREFIX=$prefix
finish() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  if [[ -n ${NPQ_WINE_KEEP:-} ]]; then
    echo "run_under_wine: prefix kept in $prefix" >&2
  else
    rm -rf "$prefix"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

if [[ -n $template ]]; then
  make_template "$template" 0 && copy_template "$template" "$prefix" || exit 2
else
  boot_prefix "$prefix" || exit 2
fi

limit=${NPQ_WINE_TIMEOUT:-300}
timeout -k 10 "$limit" "$loader" "$exe" "$@" >"$prefix/stdout.txt" 2>"$prefix/stderr.txt" </dev/null
rc=$?
sed 's/\r$//' "$prefix/stdout.txt"
sed 's/\r$//' "$prefix/stderr.txt" >&2
if ((rc == 124 || rc == 137)); then
  echo "run_under_wine: $(basename "$exe") killed after ${limit} s" >&2
fi
exit $rc
