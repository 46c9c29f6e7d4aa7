#!/usr/bin/env bash
# Every file the content tool and the game read from the system belongs to a package that
# scripts/setup.sh installs, so a fresh machine set up by it has them too.
#
# Usage: SystemFilesTest.sh CONTENT_TOOL GAME SOURCE_DIR BUILD_DIR
#
# Both programs run under strace; the files they open for reading are mapped to their packages
# with dpkg -S. A package counts when setup.sh lists it, when a counted package depends on it
# (Depends and Pre-Depends as dpkg records them; setup.sh installs without recommends), or when it
# is Essential, which every Debian system has. Left out, each for its reason:
#   - the source tree, the build folder and this run's scratch folder: ours;
#   - /proc, /sys, /dev, /run: the kernel's and the running system's, no package's files;
#   - folders: opening one reads no file; the files read from it are checked one by one;
#   - cursor and icon themes: without one the X libraries use the X server's own cursors;
#   - files that failed to open: a missing file has no owner to ask about; the program that
#     needed it fails on its own;
#   - the machine's own state that the system writes at install time and no package owns: the
#     loader's cache, the accounts, the name-service switch and the machine id.
# Shared libraries are checked like any other file: the GL driver and the graphics vendor library
# are loaded by name at run time, and a linked library is simply a dependency of a listed package.
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 CONTENT_TOOL GAME SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
tool=$(realpath "$1")
game=$(realpath "$2")
source_dir=$(realpath "$3")
build_dir=$(realpath "$4")

readonly kSkip=77  # ctest's skip code: tracing is not allowed here
readonly kRunSeconds=120
readonly kXvfbWaits=200  # of 50 ms
readonly kUnownedState=(/etc/ld.so.cache /etc/passwd /etc/nsswitch.conf /etc/machine-id /var/lib/dbus/machine-id)

for program in strace dpkg dpkg-query Xvfb; do
  if ! command -v "$program" >/dev/null; then
    echo "FAIL: $program is missing; scripts/setup.sh installs it"
    exit 1
  fi
done
if ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "SKIP: this machine does not allow tracing (ptrace)"
  exit $kSkip
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-system-files.XXXXXX")
work=$(realpath "$work")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/trace" "$work/home"

# strace -y prints the path an opened descriptor resolved to; -ff keeps each process's calls whole.
tracer=(strace --seccomp-bpf -f -ff -qq -y -e trace=open,openat,openat2 -o)
# The leak checker cannot run under a tracer; the other tests look for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

if ! "${tracer[@]}" "$work/trace/content" "$tool" --quiet --content "$source_dir/content" --data "$work/data" \
    >"$work/content.log" 2>&1; then
  echo "FAIL: the content tool failed:"
  cat "$work/content.log"
  exit 1
fi

# The game as a user starts it: through the settings dialog to the front end, then closed; once
# headless and once on an X display, where Xvfb stands in for the desktop. Its home, caches and
# configuration go to the scratch folder; the null sound back end reads the sound configuration like
# any other but never makes a sound.
# run_game NAME SCRIPT VIDEO_DRIVER [VARIABLE=VALUE...]
run_game() {
  local name=$1 script=$2 driver=$3; shift 3
  printf '%b' "$script" >"$work/$name.txt"
  if ! (cd "$build_dir" && env -u VELKARO_TEST -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
        HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
        XDG_DATA_HOME="$work/home/.local/share" VELKARO_HOME="$work/home" VELKARO_SCRIPT="$work/$name.txt" \
        SDL_VIDEODRIVER="$driver" SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null "$@" \
        timeout $kRunSeconds "${tracer[@]}" "$work/trace/$name" "$game") >"$work/$name.log" 2>&1; then
    echo "FAIL: the game ($name) did not start and close cleanly:"
    cat "$work/$name.log"
    exit 1
  fi
}

run_game offscreen 'wait 10\nkey Return\nwait 30\nclose\n' offscreen

# Xvfb picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < kXvfbWaits; ++i)); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "FAIL: Xvfb did not start:"
  cat "$work/xvfb.log"
  exit 1
fi
run_game x11 'wait 20\nkey Return\nwait 60\nclose\n' x11 DISPLAY=":$(head -1 "$work/display")"

# Successful opens not write-only, by the path they resolved to.
opened=$(cat "$work"/trace/* \
  | grep -E '^open(at|at2)?\(' | grep -v 'O_WRONLY' \
  | sed -nE 's/.*\) = [0-9]+<(.*)>$/\1/p' | sort -u)

candidates=()
while IFS= read -r path; do
  [ -n "$path" ] || continue
  case "$path" in
    "$work"/* | "$source_dir"/* | "$build_dir"/* | /proc/* | /sys/* | /dev/* | /run/* | /usr/share/icons/*) continue ;;
  esac
  [ -f "$path" ] || continue
  for state in "${kUnownedState[@]}"; do
    [ "$path" = "$state" ] && continue 2
  done
  candidates+=("$path")
done <<<"$opened"

if [ ${#candidates[@]} -eq 0 ]; then
  echo "FAIL: no system file was seen opened; the trace did not work"
  exit 1
fi

# The counted packages: setup.sh's list, Essential ones, and everything they depend on.
mapfile -t listed < <(bash "$source_dir/scripts/setup.sh" --list-packages)
if [ ${#listed[@]} -eq 0 ]; then
  echo "FAIL: scripts/setup.sh --list-packages printed nothing"
  exit 1
fi
counted=$(dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Provides}\t${Depends}, ${Pre-Depends}\n' \
  | awk -F'\t' -v listed="${listed[*]}" '
      function bare(item) { sub(/^[ ]+/, "", item); sub(/[ :(].*$/, "", item); return item }
      $1 ~ /^ii/ {
        installed[$2] = 1
        deps[$2] = $5
        n = split($4, provided, ",")
        for (i = 1; i <= n; ++i) providers[bare(provided[i])] = providers[bare(provided[i])] " " $2
        if ($3 == "yes") queue[++tail] = $2
      }
      END {
        n = split(listed, names, " ")
        for (i = 1; i <= n; ++i) queue[++tail] = names[i]
        for (head = 1; head <= tail; ++head) {
          p = queue[head]
          if (p in counted || !(p in installed)) continue
          counted[p] = 1
          print p
          m = split(deps[p], groups, ",")
          for (i = 1; i <= m; ++i) {
            # Of "a | b", the first one present, as apt would pick; a virtual name by its provider.
            k = split(groups[i], choices, "|")
            for (j = 1; j <= k; ++j) {
              d = bare(choices[j])
              if (d in installed) { queue[++tail] = d; break }
              if (split(providers[d], via, " ") > 0) { queue[++tail] = via[1]; break }
            }
          }
        }
      }')

# Debian 12 records some files under /lib and /bin while they live in /usr: ask for both names.
declare -A alias
for path in "${candidates[@]}"; do
  case "$path" in
    /usr/lib/* | /usr/bin/* | /usr/sbin/*) alias[$path]=${path#/usr} ;;
    *) alias[$path]=$path ;;
  esac
done
owners=$(dpkg -S "${candidates[@]}" "${alias[@]}" 2>/dev/null | grep -v '^diversion by ')

status=0
for path in "${candidates[@]}"; do
  line=$(awk -v a="$path" -v b="${alias[$path]}" '{ i = index($0, ": "); f = substr($0, i + 2) } f == a || f == b' \
    <<<"$owners" | head -1)
  if [ -z "$line" ]; then
    echo "FAIL: $path is owned by no package"
    status=1
    continue
  fi
  packages=$(tr ',' '\n' <<<"${line%%: /*}" | sed -E 's/^ +//; s/:.*$//')
  if ! grep -qxF -f <(printf '%s\n' "$packages") <<<"$counted"; then
    echo "FAIL: $path comes from $(paste -sd, <<<"$packages"), which scripts/setup.sh neither lists nor pulls in"
    status=1
  fi
done
[ $status -eq 0 ] && echo "OK: ${#candidates[@]} system files, each from a package scripts/setup.sh installs"
exit $status
