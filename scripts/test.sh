#!/usr/bin/env bash
# Builds the codec with warnings as errors and runs every test; then builds it
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test there too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# The Python package is built and tested with Debian's interpreter (the
# python3 first on PATH may be another without Debian's numpy and Pillow).
python=()
if [ -x /usr/bin/python3 ]; then python=(-DPython3_EXECUTABLE=/usr/bin/python3); fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZAVRO_WERROR=ON "${python[@]}"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The WebAssembly module, its JavaScript API and the page (tests/web), when
# emscripten and Node.js are installed: the module is built once
# (scripts/build-wasm.sh) and node's test runner compares it with the program
# just built, then drives the page in Chromium (skipped, saying why, without
# chromium or without the npm packages of package-lock.json: npm ci).
if command -v emcc > /dev/null && command -v node > /dev/null; then
  bash scripts/build-wasm.sh
  node --test tests/web/module.test.mjs tests/web/page.test.mjs
else
  echo "test.sh: emscripten or Node.js is not installed: the WebAssembly tests are left out"
fi

# The sanitizer build: the codec at -O1 with line tables only (under both
# sanitizers -O2 -g compiles four to five times slower, and reports still name
# file and line), the test files at -O0 (CMakeLists.txt). A sanitizer report
# ends a process with status 86, so that it never passes for the status 1 of a
# refused run.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DZAVRO_SANITIZE=ON -DZAVRO_WERROR=ON -DZAVRO_BENCH=OFF "${python[@]}"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
