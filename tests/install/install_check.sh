#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds control_user/
# against it twice, through find_package and through pkg-config, and runs
# both; checks that only the Qt widget needs Qt, the installed command, its
# man page, its completion and the web files.
# Usage: install_check.sh BUILD_DIR [CXX_FLAGS]
set -euo pipefail
build=$1
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/ovix-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

printf abc >"$work/abc.txt"
expected="Filter ???|*.err
Para 127.0.0.1#2121#user#pw#媒体
MD5 900150983CD24FB0D6963F7D28E17F72"
check() {  # NAME OUTPUT
  if [[ "$2" != "$expected" ]]; then
    printf '%s printed:\n%s\ninstead of:\n%s\n' "$1" "$2" "$expected" >&2
    exit 1
  fi
}

cmake -S "$here/control_user" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
check "find_package(OvixUpload)" "$("$work/cmake/control_user" "$work/abc.txt")"

# Only the widget needs Qt: with Qt hidden, Control and Headless are found
# (and so is the package asked for no component) and the Widget is refused;
# with Qt, the Widget too (when built).
components() {  # NAME EXPECTED(ok|fail) COMPONENTS [CMAKE_ARGS...]
  local name=$1 expected=$2 list=$3 got=ok
  shift 3
  rm -rf "$work/components"
  cmake -S "$here/components" -B "$work/components" -DCMAKE_PREFIX_PATH="$prefix" \
    "-DOVIX_COMPONENTS=$list" "$@" >"$work/components.log" 2>&1 || got=fail
  if [[ $got != "$expected" ]]; then
    printf 'find_package(OvixUpload COMPONENTS %s), %s: configuring gave %s, not %s:\n' \
      "$list" "$name" "$got" "$expected" >&2
    cat "$work/components.log" >&2
    exit 1
  fi
}
no_qt=-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
components "without Qt" ok "Control;Headless" "$no_qt"
components "without Qt" ok "" "$no_qt"
if [[ -n $(find "$prefix" -name 'libOvixUploadWidget.so*' -print -quit) ]]; then
  components "without Qt" fail "Widget" "$no_qt"
  components "with Qt" ok "Control;Headless;Widget"
fi

pc=$(find "$prefix" -name ovixupload.pc)
[[ -n "$pc" ]] || { echo "no ovixupload.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086  # the flags are words
c++ -std=c++20 $flags "$here/control_user/main.cc" -o "$work/pc_user" \
  $(pkg-config --cflags --libs ovixupload)
check "pkg-config ovixupload" "$("$work/pc_user" "$work/abc.txt")"

"$prefix/bin/ovixupload" --version | grep -q "1.0.0.1" ||
  { echo "the installed ovixupload does not run or tell its version" >&2; exit 1; }
for f in share/man/man1/ovixupload.1 share/man/man1/ovixupload-register-native-host.1 \
         share/bash-completion/completions/ovixupload \
         share/ovixupload/web/ovix-upload.mjs share/ovixupload/extension/manifest.json; do
  [[ -s "$prefix/$f" ]] || { echo "not installed: $f" >&2; exit 1; }
done
