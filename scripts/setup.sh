#!/usr/bin/env bash
# Installs the build tools and libraries the project needs, from Debian's packages,
# when they are missing. Safe to run again.
#   scripts/setup.sh        the build and test tools
#   scripts/setup.sh fuzz   also clang and libFuzzer's runtime (make fuzz, make fuzz-ci)
set -euo pipefail
need=()
command -v cmake   >/dev/null || need+=(cmake)
command -v ninja   >/dev/null || need+=(ninja-build)
command -v g++     >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
# The dialog programs' window (FLTK, with libpng for its screenshots).
[ -f /usr/include/FL/Fl.H ]       || need+=(libfltk1.3-dev)
[ -f /usr/include/png.h ]         || need+=(libpng-dev)
# Only the window test needs these; it is skipped without them.
command -v Xvfb    >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null || need+=(clang)
  # libFuzzer ships in the compiler-rt package of the default clang.
  rt=$(clang++ --print-runtime-dir 2>/dev/null || true)
  if [ -z "$rt" ] || ! ls "$rt"/libclang_rt.fuzzer*.a >/dev/null 2>&1; then need+=(libclang-rt-dev); fi
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
