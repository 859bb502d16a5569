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

# The memory check against the peak of the run it lets through (GNU time -v,
# Debian package "time"), for the cases of the hostile-input report: for
# each, the smallest ZAVRO_MEMORY_LIMIT the check lets through (found by
# bisection: a refused run ends at once), the peak resident size of the run
# under that limit, and the peak of the same run with no limit. The optimised
# encodes take minutes (the 4096x4096 one about ten on four threads), so they
# run only with "memory" as the second argument:
#
#   bench/hostile_bench.sh 1 memory
[ "${2:-}" = memory ] || exit 0
"$build"/mirror_tile samples/coffee.ppm 4096 4096 "$out/tile4096.ppm"
"$build"/mirror_tile samples/coffee.ppm 8192 8192 "$out/tile8192.ppm"
"$zavro" c "$out/tile8192.ppm" "$out/plain8192.zavro"
# A 44-byte PNG whose text chunk claims 2^31 - 1 bytes.
printf '\211PNG\r\n\032\n\000\000\000\rIHDR\000\000\000\020\000\000\000\020\010\000\000\000\000\072\230\240\275\177\377\377\377tEXtabc' \
    > "$out/text2g.png"

# The smallest limit in KiB the check lets the run through with.
allowed() {
    local low=1 high=$((64 * 1024 * 1024)) mid
    while [ $((high - low)) -gt 1 ]; do
        mid=$(((low + high) / 2))
        if [ "$(ZAVRO_MEMORY_LIMIT=${mid}K timeout 1 "$zavro" "$@" 2> /dev/null)" = \
             "Error: Failed to allocate memory." ]; then low=$mid; else high=$mid; fi
    done
    echo "$high"
}
peak() {  # the peak resident size in KiB of a run, with the limit given first ("" for none)
    local limit=$1
    shift
    env ${limit:+ZAVRO_MEMORY_LIMIT=${limit}K} /usr/bin/time -v "$zavro" "$@" 2>&1 > /dev/null |
        sed -n 's/^\s*Maximum resident set size (kbytes): //p'
}
memory_case() {
    local name=$1
    shift
    local limit
    limit=$(allowed "$@")
    printf '%-22s allowed %8d KiB, used %8d KiB at that limit, %8d KiB with none\n' "$name" \
        "$limit" "$(peak "$limit" "$@")" "$(peak "" "$@")"
}
memory_case "-ov 2048 -j 4" c -ov -j 4 "$out/tile2048.ppm" "$out/m.zavro"
memory_case "-or -ac 2048 -j 4" c -or -ac -j 4 "$out/tile2048.ppm" "$out/m.zavro"
memory_case "-ov 4096 -j 4" c -ov -j 4 "$out/tile4096.ppm" "$out/m.zavro"
memory_case "-ad decode 8192" d -ad "$out/plain8192.zavro" "$out/m.ppm"
printf '%-22s limit 100M: %s, used %d KiB\n' "44-byte PNG, 2 GiB text" \
    "$(ZAVRO_MEMORY_LIMIT=100M "$zavro" c "$out/text2g.png" "$out/m.zavro" 2> /dev/null)" \
    "$(peak 102400 c "$out/text2g.png" "$out/m.zavro")"

# Under an address-space limit (ulimit -v, RLIMIT_AS) the check counts what a
# run reserves: for each thread count, the smallest limit in KiB it lets the
# run through with (bisection: a refused run ends at once, one still running
# after a second was let through), what the run does under that limit, and
# under 4 KiB less.
"$build"/mirror_tile samples/coffee.ppm 1024 1024 "$out/tile1024.ppm"
under() {  # under LIMIT_KIB ARGS...: the run's first output line, or "completed"
    local limit=$1
    shift
    (ulimit -v "$limit"; "$zavro" "$@" 2>&1 | head -n 1) || true
}
address_allowed() {
    local low=1024 high=$((4 * 1024 * 1024)) mid
    while [ $((high - low)) -gt 4 ]; do
        mid=$(((low + high) / 8 * 4))
        if [ "$(ulimit -v "$mid"; timeout 1 "$zavro" "$@" 2> /dev/null)" = \
             "Error: Failed to allocate memory." ]; then low=$mid; else high=$mid; fi
    done
    echo "$high"
}
for threads in 2 4 8; do
    limit=$(address_allowed c -ov -j "$threads" "$out/tile1024.ppm" "$out/m.zavro")
    at=$(under "$limit" c -ov -j "$threads" "$out/tile1024.ppm" "$out/m.zavro")
    below=$(under $((limit - 4)) c -ov -j "$threads" "$out/tile1024.ppm" "$out/m.zavro")
    printf '%-22s ulimit -v %6d: %s; %6d: %s\n' "-ov 1024 -j $threads" "$limit" "${at:-completed}" \
        $((limit - 4)) "${below:-completed}"
done
