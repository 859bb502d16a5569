#!/usr/bin/env bash
# Decode time and peak memory of hostile streams against a real one of the
# same size: the 9-byte colour header of a 2048x2048 picture with no payload,
# the same header over the first third of a real stream's payload, and the
# real 2048x2048 stream (coffee.ppm tiled with mirror_tile, default options).
#
#   bench/hostile_bench.sh [runs]        runs of each decode (default 3)
#
# ZAVRO_BINARY picks the program to time (another build, to compare before
# and after); the build goes to build/ (or $ZAVRO_BUILD_DIR), the files to
# out/bench/. Each line: the stream, its size, then per run the wall time in
# seconds and the peak resident size (from /usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zavro_cli mirror_tile > /dev/null
zavro=${ZAVRO_BINARY:-$build/zavro}
out=out/bench
mkdir -p "$out"

"$build"/mirror_tile samples/coffee.ppm 2048 2048 "$out/tile2048.ppm"
"$build"/zavro c "$out/tile2048.ppm" "$out/real2048.zavro"
printf 'ZA\000\074\066\010\000\010\000' > "$out/header2048.zavro"
size=$(stat -c %s "$out/real2048.zavro")
head -c $(( 9 + (size - 9) / 3 )) "$out/real2048.zavro" > "$out/third2048.zavro"

for stream in header2048 third2048 real2048; do
    line=$(printf '%-12s %8d bytes' "$stream" "$(stat -c %s "$out/$stream.zavro")")
    for _ in $(seq "$runs"); do
        line+=$(/usr/bin/time -f '  %e s %M KB' "$zavro" d "$out/$stream.zavro" "$out/$stream.ppm" 2>&1 \
                | grep ' KB$')
    done
    echo "$line"
done
