#!/usr/bin/env bash
# Builds the WebAssembly module and the page into build-wasm/ with Debian's
# emscripten (packages emscripten and node-acorn):
#   build-wasm/zavro.mjs   ES module, default export the factory createZavro
#   build-wasm/zavro.wasm  the codec library and the JavaScript API
#   build-wasm/index.html, app.js, worker.js, style.css   the page (web/)
# The library is compiled from the same sources with the same flags as the
# native build (CMakeLists.txt: -ffp-contract=off, no fast-math, -O2 and
# -O3 where it says so), so it writes and reads the native program's bytes.
# On top come WebAssembly exceptions (the library's errors unwind as C++
# exceptions) and 128-bit SIMD for the vectoriser, which without fast-math
# never reorders a sum. The objects go to build-wasm/cmake; a second run
# only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}  # the optimiser of emcc needs acorn
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 6 ? 6 : jobs))
out=build-wasm

emcmake cmake -S . -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DZAVRO_TESTS=OFF -DZAVRO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fwasm-exceptions -msimd128" -DZAVRO_WASM_OUTPUT_DIR="$PWD/$out" > /dev/null
cmake --build "$out/cmake" -j"$jobs" --target zavro_wasm
cp web/index.html web/app.js web/worker.js web/style.css "$out/"
echo "built $out/zavro.mjs, $out/zavro.wasm ($(stat -c %s "$out/zavro.wasm") bytes) and the page"
