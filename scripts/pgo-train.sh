#!/usr/bin/env bash
# The training run of the profile-guided build (CMakeLists.txt, Q4T_PGO); the build runs it
# before it compiles the profiled code.
#   scripts/pgo-train.sh SOURCE_DIR TRAIN_DIR PROFILE_DIR [cmake -D options...]
# Builds the rack and its images instrumented in TRAIN_DIR and runs two short racks there,
# 5 s of virtual time each (every image process adds its counts to PROFILE_DIR): the road
# of a request, whose modules mostly wait, and three busy modules (a frame a millisecond,
# two text reporters). Then marks PROFILE_DIR trained. A failed training is no error: the
# build goes on with what profile there is (none, or part of one), and says so.
# Jobs: $CMAKE_BUILD_PARALLEL_LEVEL if set (make build sets it).
set -uo pipefail
src=$1 train=$2 profile=$3
shift 3
log=$train.log
rack=$train/bin/rack
rm -rf "$profile"
mkdir -p "$profile"
if cmake -S "$src" -B "$train" -G Ninja "$@" -DQ4T_PGO=OFF -DQ4T_PGO_TRAIN="$profile" >"$log" 2>&1 &&
   cmake --build "$train" --target rack >>"$log" 2>&1 &&
   printf '_A1000\r' | "$rack" --fast --for 5 --slot 1=tmrsend --slot 2=can2txt --line 1=stdio >/dev/null 2>>"$log" &&
   printf '_A1\r' | "$rack" --fast --for 5 --slot 0=tmrsend --slot 1=can2txt --slot 2=can2txt --line 0=stdio >/dev/null 2>>"$log"; then
  echo "pgo: trained ($(ls "$profile" | wc -l) profiled objects)"
else
  tail -n 20 "$log"
  echo "pgo: WARNING: the training failed (log: $log); building with what profile there is"
fi
touch "$profile/trained"
