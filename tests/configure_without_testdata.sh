#!/usr/bin/env bash
# Configures a copy of the source tree that has no test pictures beside it:
# without the tests, it configures, and neither they nor GoogleTest are looked
# for; with them, the configure step stops and names the folder it looked in.
# Usage: configure_without_testdata.sh path/to/source path/to/cmake
set -euo pipefail
source=$1
cmake=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ombrix"
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . | tar -C "$work/ombrix" -xf -

if ! "$cmake" -S "$work/ombrix" -B "$work/without-tests" -DOMBRIX_TESTS=OFF -DOMBRIX_BENCH=OFF \
    >"$work/without-tests.log" 2>&1; then
  cat "$work/without-tests.log"
  echo "FAILED: the configure step without the tests stopped"
  exit 1
fi
if grep -qi gtest "$work/without-tests/CMakeCache.txt"; then
  echo "FAILED: GoogleTest was looked for without the tests"
  exit 1
fi
if "$cmake" --build "$work/without-tests" --target help | grep -q saving_test; then
  echo "FAILED: the tests are built without the tests"
  exit 1
fi

if "$cmake" -S "$work/ombrix" -B "$work/with-tests" -DOMBRIX_BENCH=OFF >"$work/with-tests.log" 2>&1; then
  echo "FAILED: the tests were configured without their pictures"
  exit 1
fi
if ! grep -qF "The test pictures are not in $work/shared/testdata" "$work/with-tests.log"; then
  cat "$work/with-tests.log"
  echo "FAILED: the configure step did not name the folder of the test pictures"
  exit 1
fi
echo "configured without the tests; stopped with them, naming $work/shared/testdata"
