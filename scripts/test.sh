#!/usr/bin/env bash
# Builds and runs the whole test suite in the default build and under ASan+UBSan, then the tests of the
# threaded code (connections, listeners, queues, the helper client) under ThreadSanitizer: the tsan build
# preset builds only those test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
for preset in default asan tsan; do
  echo "==> $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "==> $preset: test"
  ctest --preset "$preset"
done
