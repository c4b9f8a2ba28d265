#!/usr/bin/env bash
# Builds and runs the whole test suite in the default build and under ASan+UBSan, then the tests of the
# threaded code (connections, listeners, queues, the helper client) under ThreadSanitizer: the tsan build
# preset builds only those test programs. The static checks run on the default build's compile commands,
# before its tests; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh dev debian
for preset in default asan tsan; do
  echo "==> $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = default ]; then
    echo "==> default: static checks"
    scripts/lint.sh build/default
  fi
  echo "==> $preset: test"
  ctest --preset "$preset"
done
