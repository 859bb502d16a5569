#!/usr/bin/env bash
# Prints the speed table of the zavro program: whole compress and decompress
# runs of both sample photographs and of a larger photograph made from the
# colour sample (1500x1000, bench/mirror_tile), plain, -ov and -or, at one
# thread and at every processor, in megapixels per second of wall time and
# peak resident memory, from /usr/bin/time -v.
#
#   bench/speed_table.sh [--runs N] [--quick]
#
#   --runs N   runs per figure, the median is printed (default 3; the -ov and
#              -or encodes of the large photograph run once)
#   --quick    -or of the large photograph on its 512x512 crop at (494, 244)
#              (the whole image takes minutes on one thread)
# The build goes to build/ (or $ZAVRO_BUILD_DIR), the files to out/speed/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
quick=0
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    *) echo "usage: bench/speed_table.sh [--runs N] [--quick]" >&2; exit 1 ;;
    esac
done
build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zavro zavro_crop mirror_tile > /dev/null
zavro=$build/zavro
out=out/speed
mkdir -p "$out"
"$build"/mirror_tile samples/coffee.ppm 1500 1000 "$out/large.ppm"
"$build"/zavro_crop "$out/large.ppm" 494 244 512 512 "$out/large512.ppm"

# One timed run: prints "seconds peak-KiB" (wall time from bash's clock, the
# peak from /usr/bin/time -v), the command's output discarded.
timed() {
    local report start end kib
    start=$EPOCHREALTIME
    report=$(/usr/bin/time -v "$@" 2>&1 > /dev/null)
    end=$EPOCHREALTIME
    kib=$(printf '%s\n' "$report" | sed -n 's/.*Maximum resident set size (kbytes): //p')
    printf '%s %s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$kib"
}

# The median of n runs: prints "seconds peak-KiB" of the run of median time.
median() {
    local n=$1
    shift
    local i
    for ((i = 0; i < n; i++)); do timed "$@"; done | sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}

pixels() { # image -> width * height
    head -c 64 "$1" | tr '\n' ' ' | awk '{ print $2 * $3 }'
}

printf '%-16s %-6s %-7s %10s %9s %10s %9s\n' image mode threads "enc MP/s" "enc MiB" "dec MP/s" "dec MiB"
cores=$(nproc 2>/dev/null || echo 1)
for image in samples/camera.pgm samples/coffee.ppm "$out/large.ppm"; do
    for mode in plain -ov -or; do
        source=$image
        if [ "$quick" = 1 ] && [ "$mode" = -or ] && [ "$image" = "$out/large.ppm" ]; then source=$out/large512.ppm; fi
        options=$mode
        [ "$mode" = plain ] && options=
        encodeRuns=$runs
        if [ "$mode" != plain ] && [ "$image" = "$out/large.ppm" ]; then encodeRuns=1; fi
        mp=$(awk -v p="$(pixels "$source")" 'BEGIN { print p / 1e6 }')
        name=$(basename "$source")
        stream=$out/${name%.*}$mode.zavro
        decoded=$out/${name%.*}$mode.out.${name##*.}
        for threads in 1 "$cores"; do
            read -r es ek < <(median "$encodeRuns" "$zavro" c -j "$threads" $options "$source" "$stream")
            read -r ds dk < <(median "$runs" "$zavro" d -j "$threads" "$stream" "$decoded")
            printf '%-16s %-6s %-7s %10.2f %9.1f %10.2f %9.1f\n' "$name" "$mode" "$threads" \
                "$(awk -v m="$mp" -v s="$es" 'BEGIN { print (s > 0 ? m / s : 0) }')" "$(awk -v k="$ek" 'BEGIN { print k / 1024 }')" \
                "$(awk -v m="$mp" -v s="$ds" 'BEGIN { print (s > 0 ? m / s : 0) }')" "$(awk -v k="$dk" 'BEGIN { print k / 1024 }')"
        done
    done
done
