#!/usr/bin/env bash
# Builds zavro, then compresses and decompresses the bundled samples (or the
# image given: PNG, PGM or PPM) and prints the stream size, bits per pixel and
# PSNR.
#
#   scripts/demo.sh                      both samples, default options
#   scripts/demo.sh photo.png [options]  one image, with compress options
# The build goes to build/ (or $ZAVRO_BUILD_DIR), the files to out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZAVRO_WERROR=ON > /dev/null
cmake --build "$build" -j"$jobs" --target zavro_cli zavro_psnr > /dev/null

out=out/demo
mkdir -p "$out"

run() {
    local image=$1
    shift
    local name ext
    name=$(basename "${image%.*}")
    # The decoded image in the original's form: PGM/PPM for those, else PNG.
    ext=$(printf '%s' "${image##*.}" | tr '[:upper:]' '[:lower:]')
    case $ext in
        pgm|ppm|pnm) ;;
        *) ext=png ;;
    esac
    echo "== $image ${*:-(default options)}"
    "$build"/zavro c "$@" "$image" "$out/$name.zavro"
    "$build"/zavro d "$out/$name.zavro" "$out/$name.decoded.$ext"
    "$build"/zavro_psnr "$image" "$out/$name.decoded.$ext" "$out/$name.zavro"
}

if [ $# -gt 0 ]; then
    run "$@"
else
    run samples/camera.pgm
    run samples/coffee.ppm
fi
