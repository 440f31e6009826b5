# Shared by the windows-* scripts (sourced): where the cache, the build and Wine's prefix are, and how
# programs built for Windows are started under Wine.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KOLVANE_WINDOWS_CACHE:-/var/cache/kolvane-windows}
build=${KOLVANE_WINDOWS_BUILD:-$here/build-windows}
mingw=x86_64-w64-mingw32
# Where the MinGW runtime's DLLs are (the C++ library, the unwinder, the threads, zlib).
runtime_dirs=("/usr/lib/gcc/$mingw/12-posix" "/usr/$mingw/lib" "/usr/$mingw/bin")

windows_deps_ready() {
  [ -e "$cache/stamps/qt" ] && [ -e "$cache/stamps/libs" ] && [ -e "$cache/stamps/backtrace" ]
}
require_deps() {
  if ! windows_deps_ready; then
    echo "$(basename "$0"): the Windows dependencies are not in $cache; run scripts/windows-deps first" >&2
    exit 1
  fi
}

# The DLLs a Windows binary needs that Windows does not bring, found in Qt's and MinGW's folders,
# and theirs in turn; printed as full paths, once each.
dll_closure() {
  local -A seen=()
  local queue=("$@") file dll dir found
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
      [ -n "${seen[$dll]:-}" ] && continue
      seen[$dll]=1
      found=""
      for dir in "$cache/qt6/bin" "${runtime_dirs[@]}"; do
        if [ -e "$dir/$dll" ]; then found="$dir/$dll"; break; fi
      done
      [ -n "$found" ] || continue # a system DLL
      echo "$found"
      queue+=("$found")
    done < <("$mingw-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
}

# Windows always has Tahoma, the font the window is laid out for; a fresh Wine prefix does not list
# the one Wine ships, so it is put where Windows keeps its fonts.
wine_fonts() { # prefix
  mkdir -p "$1/drive_c/windows/Fonts"
  cp -n /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$1/drive_c/windows/Fonts/" 2>/dev/null || true
}

# A Wine prefix of our own, made on first use: nothing of the user's ~/.wine is touched.
export WINEPREFIX=${KOLVANE_WINEPREFIX:-$cache/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine_init() {
  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    echo "$(basename "$0"): making the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  wine_fonts "$WINEPREFIX"
}

# Runs a command on a private X display (Xvfb) for as long as it runs.
xvfb_start() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && return 0
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
  done
  echo "$(basename "$0"): no X display could be started" >&2
  return 1
}
xvfb_stop() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
