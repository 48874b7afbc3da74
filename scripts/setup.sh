#!/usr/bin/env bash
# Installs the build tools and libraries the project needs, from Debian's packages,
# when they are missing. Safe to run again.
set -euo pipefail
need=()
command -v cmake   >/dev/null || need+=(cmake)
command -v ninja   >/dev/null || need+=(ninja-build)
command -v g++     >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
