#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR [EXTRA_FLAGS]
# Installs the build into a fresh prefix under WORK_DIR, then builds and runs
# a plain C program against the installed files three ways: by hand with gcc,
# through find_package(Korvane) and through pkg-config.  EXTRA_FLAGS (for
# instance the sanitizer flags of the build) are added to every compile and
# link.
#
# Each run works in a directory of its own below WORK_DIR (removed when it
# passes, kept for a look when it fails), so that runs side by side (two
# ctest processes on one build tree, --repeat with -j) never delete or
# overwrite each other's files.
set -euo pipefail
build=$1; src=$2; parent=$3; extra=${4:-}
mkdir -p "$parent"
work=$(mktemp -d "$parent/run.XXXXXX")
prefix=$work/prefix
passed=0
trap '[ "$passed" = 1 ] && rm -rf "$work"' EXIT

step() { echo "== $*"; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
inc=$prefix/include/korvane
libdir=$(dirname "$(find "$prefix" -name 'libkorvane.so' -print -quit)")
test -f "$inc/upnp.h" && test -f "$inc/ydom.h" && test -f "$inc/thread_pool_stats.h" \
  && test -f "$inc/korvane_export.h" && test -f "$inc/korvane_version.h" && test -f "$inc/korvane.hpp" && test -f "$inc/control_point.hpp" && test -f "$inc/values.hpp"
test -f "$prefix/share/doc/korvane/README.md"
test -f "$prefix/share/doc/korvane/examples/dimmable-light/CMakeLists.txt"
test ! -e "$prefix/share/doc/korvane/examples/CMakeLists.txt"
test -n "$libdir" && test -f "$libdir/libkorvane.so"
# The API reference is installed once the docs target has built it.
if [ -f "$build/docs/api/html.stamp" ]; then
  test -f "$prefix/share/doc/korvane/html/index.html"
  test -f "$prefix/share/doc/korvane/html/upnp_8h.html"
fi

step "gcc -std=c99 -pedantic against the installed header and library"
# shellcheck disable=SC2086
gcc -std=c99 -Wall -Wextra -pedantic -Werror $extra -I"$inc" "$src/tests/install/c_program.c" \
  -L"$libdir" -lkorvane -Wl,-rpath,"$libdir" -o "$work/c_program"
"$work/c_program"
# The program must have found the installed library, not the build tree's.
# (Through a file: grep -q leaving a pipe early would fail ldd with SIGPIPE,
# and pipefail the step, whenever ldd still had lines to write.)
ldd "$work/c_program" >"$work/ldd.txt"
grep -q "$libdir/libkorvane.so" "$work/ldd.txt"

step "find_package(Korvane) consumer project"
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DKORVANE_EXTRA_FLAGS=$(echo $extra | tr ' ' ';')" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
"$work/consumer/consumer"

step "pkg-config korvane"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs korvane)
echo "pkg-config: $flags"
test -f "$(pkg-config --variable=includedir korvane)/upnp.h"
# Absolute, normalised paths of the prefix installed to.
test "$(pkg-config --cflags korvane | tr -d ' ')" = "-I$inc"
test "$(pkg-config --variable=libdir korvane)" = "$libdir"
case "$flags" in *..*) echo "not normalised: $flags"; exit 1 ;; esac
# shellcheck disable=SC2086
gcc -std=c99 -Wall -Wextra -pedantic -Werror $extra "$src/tests/install/c_program.c" $flags \
  -Wl,-rpath,"$libdir" -o "$work/c_program_pc"
"$work/c_program_pc"
step "C++17 -pedantic with korvane.hpp, against the installed tree"
cat >"$work/layer.cc" <<'EOF'
#include <korvane.hpp>
static_assert(KORVANE_VERSION_MAJOR >= 1, "version macros");
int main() {
  korvane::StateVariable v;
  v.data_type = "ui1";
  return korvane::check_value(v, "256") == 600 ? 0 : 1;
}
EOF
# shellcheck disable=SC2086
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror $extra "$work/layer.cc" $flags -lpthread \
  -Wl,-rpath,"$libdir" -o "$work/layer"
"$work/layer"
echo "install checks passed"
passed=1
