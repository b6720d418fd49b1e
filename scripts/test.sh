#!/usr/bin/env bash
# Builds and runs every test: once plainly, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
npm ci --prefix tests/mcp_interop --no-audit --no-fund --loglevel=error

# The plain tree also carries the test that waits out the owner's full read timeout.
bash scripts/build.sh build -DQM_SLOW_TESTS=ON
bash scripts/build.sh build-asan -DQM_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j8 -LE interop
# Every fuzz target for a short bounded time, all at once.
QM_FUZZ_JOBS=8 bash fuzz/run.sh 20
ctest --test-dir build --output-on-failure -j8
