#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each (or the ones named) for SECONDS seconds:
#   fuzz/run.sh SECONDS [target ...]
# New findings land in build-fuzz/findings/<target>/; the seed corpus is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKT_FUZZ=ON -DKT_BENCH=OFF -DKT_SANITIZE=address >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do b=$(basename "$f" _fuzz.cpp); targets+=("$b"); done
fi
for t in "${targets[@]}"; do
  cmake --build build-fuzz --target "fuzz_$t"
  mkdir -p "build-fuzz/findings/$t" "build-fuzz/work/$t"
  ./build-fuzz/fuzz/"fuzz_$t" -max_total_time="$secs" -artifact_prefix="build-fuzz/findings/$t/" \
    "build-fuzz/work/$t" "fuzz/corpus/$t"
done
