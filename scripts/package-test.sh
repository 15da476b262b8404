#!/usr/bin/env bash
# Builds the Debian packages of this tree with dpkg-buildpackage (the
# production configuration: debug log compiled out), unpacks them into a
# clean root directory, and uses them as an application developer would:
#   - checks what each package holds (library, headers with the version
#     header and the C++ layer, normalised pkg-config file, CMake package,
#     documentation with the HTML API reference, and examples; the
#     command-line tool when the tree has it);
#   - compiles a C99 and a C++17 program (-Werror, -pedantic, the C++ one
#     also with -fno-exceptions) against the unpacked headers;
#   - builds the installed examples out of tree against the unpacked root:
#     the dimmable light with its Makefile (pkg-config) and its CMakeLists.txt
#     (find_package), the C++ binary light and light switch with CMake, the
#     C++ binary light with its Makefile;
#   - runs them in a private network namespace (nothing leaves the machine):
#     the C++ light switch switches the dimmable light (C, pkg-config build)
#     and the C++ binary light (CMake build), and no debug log file appears.
#
# Usage: scripts/package-test.sh [--debs DIR]
#   --debs DIR  test the .deb files already in DIR instead of building them
# Environment: KORVANE_JOBS (parallel build jobs, default 6), KORVANE_KEEP=1
# keeps the work directory.  Run as root on Debian (missing packages are
# installed with apt-get); without root the namespace run is tried in an
# unprivileged user namespace, and skipped (said so) when none can be had.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KORVANE_JOBS:-6}
debs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --debs) debs=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--debs DIR]" >&2; exit 2 ;;
  esac
done

passed=0
failed=0
step() { echo "== $*"; }
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
# check WHAT COMMAND...: runs the command, counts the outcome.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  echo "package-test: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

"$ROOT/scripts/install-deps.sh" build-essential cmake pkg-config dpkg-dev debhelper \
  libcli11-dev nlohmann-json3-dev scdoc doxygen iproute2 util-linux

work=$(mktemp -d /tmp/korvane-package-XXXXXX)
if [ "${KORVANE_KEEP:-0}" = 1 ]; then
  echo "work directory: $work"
else
  trap 'rm -rf "$work"' EXIT
fi

version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
changelog=$(cd "$ROOT" && dpkg-parsechangelog -S Version)
check "debian/changelog carries the project version $version ($changelog)" \
  test "${changelog%%-*}" = "$version"
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
has_tools=0
[ -f "$ROOT/tools/korvane/CMakeLists.txt" ] && has_tools=1

if [ -z "$debs" ]; then
  step "dpkg-buildpackage -us -uc -b (a copy of the tree in $work/src)"
  src=$work/src/korvane-$version
  mkdir -p "$src"
  # Tracked and new files, as they are in the working tree (not build/).
  (cd "$ROOT" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$src"
  (cd "$src" && dpkg-checkbuilddeps)
  if (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck noddebs" \
        dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
    pass "dpkg-buildpackage"
  else
    tail -40 "$work/build.log" >&2
    fail "dpkg-buildpackage (log: $work/build.log)"
    finish
    exit 1
  fi
  debs=$work/src
fi

step "unpack the packages into $work/root"
sysroot=$work/root
mkdir -p "$sysroot"
for p in libkorvane1 libkorvane-dev korvane-tools; do
  deb=$(ls "$debs"/${p}_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    if [ "$p" = korvane-tools ] && [ "$has_tools" = 0 ]; then
      echo "korvane-tools: not built (this tree has no tools/korvane)"
      continue
    fi
    fail "package $p missing"
    continue
  fi
  dpkg -x "$deb" "$sysroot"
  pass "package $p: $(basename "$deb")"
done
libdir=$sysroot/usr/lib/$ma
inc=$sysroot/usr/include/korvane
doc=$sysroot/usr/share/doc/korvane

step "package contents"
check "libkorvane.so.1 and its development link" test -f "$libdir/libkorvane.so.1" -a -L "$libdir/libkorvane.so"
for h in upnp.h ydom.h thread_pool_stats.h korvane_export.h korvane_version.h korvane.hpp \
         result.hpp values.hpp xml.hpp scpd.hpp description.hpp callbacks.hpp library.hpp \
         device.hpp soap.hpp control_point.hpp; do
  check "header $h" test -f "$inc/$h"
done
check "korvane_version.h says $version" \
  grep -q "#define KORVANE_VERSION_STRING \"$version\"" "$inc/korvane_version.h"
check "CMake package" test -f "$libdir/cmake/Korvane/KorvaneConfig.cmake"
check "README and examples under share/doc/korvane" \
  test -d "$doc/examples/dimmable-light" -a -d "$doc/examples/cpp-binary-light" -a -n "$(ls "$doc"/README* 2>/dev/null)"
check "the examples are not compressed" test -f "$doc/examples/dimmable-light/dimmable_light.c"
# Every relative link of the installed README and guides leads to a file
# that is installed too.
check "the installed README's and guides' links lead to installed files" \
  sh -c 'cd "$1" && status=0 && for page in README.md docs/*.md; do
           dir=$(dirname "$page")
           for link in $(grep -o "](\([^)#:]*\)[)#]" "$page" | sed "s/^](//; s/.\$//"); do
             [ -e "$dir/$link" ] || { echo "$page links to $link, not installed"; status=1; }
           done
         done; exit $status' sh "$doc"
check "the API reference under share/doc/korvane/html, not compressed" \
  test -f "$doc/html/index.html" -a -f "$doc/html/upnp_8h.html" -a -f "$doc/html/jquery.js" \
       -a -f "$doc/html/md_device_guide.html" -a -f "$doc/html/examples/thermometer/thermometer.c"
pcfile=$libdir/pkgconfig/korvane.pc
check "korvane.pc names /usr, without ../" \
  sh -c "grep -q '^prefix=/usr\$' '$pcfile' && ! grep -q '\\.\\./' '$pcfile'"
if [ "$has_tools" = 1 ]; then
  check "korvane-tools: bin/korvane" test -x "$sysroot/usr/bin/korvane"
  check "korvane-tools: the manual page" test -n "$(ls "$sysroot"/usr/share/man/man1/korvane.1* 2>/dev/null)"
  check "korvane-tools: bin/korvane has no RPATH (the library is in a system directory)" \
    sh -c "! readelf -d '$sysroot/usr/bin/korvane' | grep -q 'RPATH\\|RUNPATH'"
  check "korvane-tools: korvane runs" \
    sh -c "LD_LIBRARY_PATH='$libdir' '$sysroot/usr/bin/korvane' --help >/dev/null"
fi

export PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$sysroot
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
check "pkg-config --modversion korvane is $version" test "$(pkg-config --modversion korvane)" = "$version"
check "pkg-config --cflags names the unpacked headers" \
  test "$(pkg-config --cflags korvane | tr -d ' ')" = "-I$inc"

step "compile against the unpacked headers"
cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <upnp.h>
#if !defined(KORVANE_VERSION_MAJOR) || !defined(KORVANE_VERSION_MINOR) || \
    !defined(KORVANE_VERSION_PATCH) || KORVANE_VERSION_NUMBER < 10000
#error "no version macros"
#endif
int main(void) {
  printf("%s %d.%d.%d\n", KORVANE_VERSION_STRING, KORVANE_VERSION_MAJOR, KORVANE_VERSION_MINOR,
         KORVANE_VERSION_PATCH);
  return UpnpGetErrorMessage(UPNP_E_SUCCESS)[0] == 'U' ? 0 : 1;
}
EOF
cat >"$work/layer.cc" <<'EOF'
#include <korvane.hpp>
int main() {
  korvane::StateVariable level;
  level.data_type = "ui1";
  level.maximum = "100";
  const korvane::Arguments args{{"On", true}, {"Level", 42}};
  return korvane::check_value(level, "101") == 601 && *args.get<int>("Level") == 42 ? 0 : 1;
}
EOF
# shellcheck disable=SC2046
check "C99 -pedantic -Werror, version macros" sh -c \
  "gcc -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags korvane) '$work/version.c' \
     $(pkg-config --libs korvane) -Wl,-rpath,'$libdir' -o '$work/version' && \
   test \"\$('$work/version')\" = '$version $version'"
for flags in "" "-fno-exceptions"; do
  check "C++17 -pedantic -Werror $flags with korvane.hpp" sh -c \
    "g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags korvane) \
       '$work/layer.cc' $(pkg-config --libs korvane) -lpthread -Wl,-rpath,'$libdir' \
       -o '$work/layer' && '$work/layer'"
done

step "build the installed examples out of tree"
ex=$work/examples
cp -r "$doc/examples" "$ex"
make_log=$work/make.log
: >"$make_log"
for e in dimmable-light cpp-binary-light; do
  check "$e with its Makefile (pkg-config)" \
    sh -c "make -C '$ex/$e' LIBDIR='$libdir' >>'$make_log' 2>&1"
done
for e in dimmable-light cpp-binary-light cpp-light-switch; do
  check "$e with its CMakeLists.txt (find_package)" sh -c \
    "cmake -S '$ex/$e' -B '$work/cmake-$e' -DCMAKE_PREFIX_PATH='$sysroot/usr' \
       -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >>'$make_log' 2>&1 && \
     cmake --build '$work/cmake-$e' -j '$jobs' >>'$make_log' 2>&1"
done
for program in "$ex/dimmable-light/dimmable_light" "$ex/cpp-binary-light/cpp_binary_light" \
               "$work/cmake-dimmable-light/dimmable_light" \
               "$work/cmake-cpp-binary-light/cpp_binary_light" \
               "$work/cmake-cpp-light-switch/cpp_light_switch"; do
  check "$(basename "$program") loads the unpacked library (RPATH)" \
    sh -c "ldd '$program' | grep -q '$libdir/libkorvane.so.1'"
done
[ "$failed" -eq 0 ] || { tail -30 "$make_log" >&2; finish; exit 1; }

step "run them in a private network namespace"
run=$work/run
mkdir -p "$run"
cat >"$run/inside.sh" <<EOF
set -u
ip link set lo up && ip link set lo multicast on || exit 3
cd "$run"
status=0
for light in "$ex/dimmable-light/dimmable_light" "$work/cmake-cpp-binary-light/cpp_binary_light"; do
  name=\$(basename "\$light")
  "\$light" --ip 127.0.0.1 >"\$name.out" 2>&1 &
  pid=\$!
  for _ in \$(seq 1 300); do grep -q ready "\$name.out" && break; sleep 0.1; done
  timeout 120 "$work/cmake-cpp-light-switch/cpp_light_switch" --toggles 2 --exit-after-events 3 \
    --timeout 60 >"switch-\$name.out" 2>&1 || { echo "switching \$name failed"; status=1; }
  kill -TERM \$pid
  wait \$pid || { echo "\$name did not end cleanly"; status=1; }
done
exit \$status
EOF
ns_status=0
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  timeout 300 unshare --net bash "$run/inside.sh" || ns_status=$?
elif unshare --user --map-root-user --net true 2>/dev/null; then
  timeout 300 unshare --user --map-root-user --net bash "$run/inside.sh" || ns_status=$?
else
  ns_status=3
fi
if [ "$ns_status" -eq 3 ]; then
  echo "SKIPPED: the examples were not run: no private network namespace could be made"
else
  for name in dimmable_light cpp_binary_light; do
    check "the C++ light switch switched $name" \
      sh -c "grep -q 'light-switch: event 2 Status=0' '$run/switch-$name.out' && \
             grep -q 'light-switch: done' '$run/switch-$name.out'"
  done
  check "the lights said they stopped" \
    sh -c "grep -q 'dimmable-light: stopped' '$run/dimmable_light.out' && \
           grep -q 'binary-light: signal 15: stopping' '$run/cpp_binary_light.out'"
  check "no debug log: the production build writes no log files" \
    sh -c "! ls '$run'/YUpnp*File.txt >/dev/null 2>&1"
  if [ "$ns_status" -ne 0 ]; then
    fail "the namespace run ended with $ns_status"
    tail -n 20 "$run"/*.out >&2 || true
  fi
fi
finish
