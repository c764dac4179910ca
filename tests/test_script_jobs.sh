#!/usr/bin/env bash
# scripts/test takes its build and test jobs from JOBS, else every core: run it with stand-ins
# for the tools it calls, which record their arguments.
set -euo pipefail
source_dir=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$stubs" > "$stubs/$tool"
done
printf '#!/bin/sh\necho 7\n' > "$stubs/nproc"
printf '#!/bin/sh\necho "install ok installed"\n' > "$stubs/dpkg-query"
chmod +x "$stubs"/*
fail=0
expect_jobs() {  # expect_jobs N [VAR=VALUE]
  local want=$1; shift
  : > "$stubs/calls"
  env "$@" PATH="$stubs:$PATH" bash "$source_dir/scripts/test" > /dev/null
  local builds tests
  builds=$(grep -c -- "^cmake --build .* -j $want\$" "$stubs/calls" || true)
  tests=$(grep -c -- "^ctest .* -j $want " "$stubs/calls" || true)
  if [ "$builds" != 3 ] || [ "$tests" != 3 ]; then
    echo "with $*: expected -j $want in 3 builds and 3 test runs:"; cat "$stubs/calls"; fail=1
  fi
}
expect_jobs 7 -u JOBS
expect_jobs 3 JOBS=3
for bad in abc 0 -2 "3 4"; do
  : > "$stubs/calls"
  if out=$(env PATH="$stubs:$PATH" JOBS="$bad" bash "$source_dir/scripts/test" 2>&1); then
    echo "JOBS='$bad' was taken"; fail=1
  elif [ "$(printf '%s\n' "$out" | wc -l)" != 1 ] || [[ $out != *"JOBS"* ]] || [ -s "$stubs/calls" ]; then
    echo "JOBS='$bad': expected one line naming JOBS and nothing run, got: $out"; fail=1
  fi
done
exit $fail
