#!/usr/bin/env bash
# Times whole compress and decompress runs of the zavro program and prints,
# for each run: options, stream size, bits per pixel, PSNR of the decoded
# image (on RGB for colour) and the encode and decode times.
#
#   bench/codec_bench.sh plain      the bundled photographs at -q 20 40 60 80
#   bench/codec_bench.sh optimised  -ov and -or against the plain encode, on
#                                   both photographs and 128x128 crops
# The build goes to build/ (or $ZAVRO_BUILD_DIR), the files to out/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zavro_cli zavro_psnr zavro_crop > /dev/null
out=out/bench
mkdir -p "$out"

seconds() { # command... -> elapsed seconds of one run
    local start end ms
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

run() { # image options...
    local image=$1 ext name enc dec
    shift
    ext=${image##*.}
    name=$(basename "${image%.*}")
    enc=$(seconds "$build"/zavro c "$@" "$image" "$out/$name.zavro")
    dec=$(seconds "$build"/zavro d "$out/$name.zavro" "$out/$name.out.$ext")
    printf '%-22s %-10s %s  encode %s s  decode %s s\n' "$(basename "$image")" "${*:-default}" \
        "$("$build"/zavro_psnr "$image" "$out/$name.out.$ext" "$out/$name.zavro")" "$enc" "$dec"
}

case "${1:-plain}" in
plain)
    for image in samples/camera.pgm samples/coffee.ppm; do
        for q in 20 40 60 80; do run "$image" -q "$q"; done
    done
    ;;
optimised)
    "$build"/zavro_crop samples/camera.pgm 192 192 128 128 "$out/camera128.pgm"
    "$build"/zavro_crop samples/coffee.ppm 236 136 128 128 "$out/coffee128.ppm"
    for image in "$out/camera128.pgm" "$out/coffee128.ppm" samples/camera.pgm samples/coffee.ppm; do
        for mode in "" -ov -or; do run "$image" $mode; done
    done
    ;;
*)
    echo "usage: bench/codec_bench.sh [plain|optimised]" >&2
    exit 1
    ;;
esac
