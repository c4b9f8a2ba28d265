#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over the project's own sources; any finding fails the run.
# Tests, benchmarks, examples and fuzz targets are left out: their framework macros are outside what the
# configuration is written for.
# Usage: scripts/lint.sh [BUILD_DIR]   (default: build/default, configured: it provides compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing: configure the build first (cmake --preset default)" >&2
  exit 2
fi
# clang-tidy counts the warnings it suppressed in headers outside the project on standard error, one line per
# file; those counts are dropped, every finding is kept.
find platform records helper_client app tools -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
  2> >(grep -v '^[0-9]* warnings generated\.$' >&2)
