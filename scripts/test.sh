#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the tests, then the same under
# ASan + UBSan and TSan, then the fuzzers (scripts/sanitize.sh).
# VELMAR_SKIP_SANITIZERS=1 stops after the first part, for a quick run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

ctest --test-dir "${VELMAR_BUILD_DIR:-build}" --output-on-failure --parallel 2 --timeout 600

if [ "${VELMAR_SKIP_SANITIZERS:-0}" != 1 ]; then
    scripts/sanitize.sh
fi
