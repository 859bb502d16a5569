#!/usr/bin/env bash
# Rate-distortion curves of ZAVRO (plain, -ov, -or, -or -ac and the effort
# levels) against the image codecs
# of Debian's packages: JPEG (cjpeg), WebP (cwebp), AVIF (avifenc), JPEG XL
# (cjxl) and JPEG 2000 (opj_compress), each run with its default effort and
# one thread. For every codec and setting it encodes an image, decodes it,
# and measures the bits per pixel of the file and the PSNR of the decoded
# image (over all samples, RGB for colour, from zavro_psnr); gnuplot draws
# PSNR against bits per pixel, one panel per image.
#
#   bench/rd_curves.sh [options]
#     --crop N        use the centre N x N of each image (default: whole images)
#     --modes "..."   ZAVRO modes among: plain ov or or-ac eN (-e N -t psnr) eNv
#                     (-e N -t visual), N from 1 to 9 (default: plain ov or)
#     --jobs N        runs at once (default 4)
#     --out FILE      the picture (default docs/rd_curves.png)
#
# Needs: apt-get install -y libjpeg-turbo-progs webp libavif-bin libjxl-tools
#        libopenjp2-tools netpbm gnuplot-nox
# Tables of every point go to out/rd/<image>/<codec>.dat. The build goes to
# build/ (or $ZAVRO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
crop=0
modes="plain ov or"
jobs=4
picture=docs/rd_curves.png
while [ $# -gt 0 ]; do
    case "$1" in
    --crop) crop=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --out) picture=$2; shift 2 ;;
    *) sed -n '2,23p' "$0" >&2; exit 1 ;;
    esac
done
for tool in cjpeg djpeg cwebp dwebp avifenc avifdec cjxl djxl opj_compress opj_decompress \
    pnmtopng pngtopnm ppmtopgm gnuplot; do
    command -v "$tool" > /dev/null || { echo "rd_curves.sh: $tool is missing (see the header)" >&2; exit 1; }
done

build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$jobs" --target zavro_cli zavro_psnr zavro_crop > /dev/null
zavro=$PWD/$build/zavro
psnr=$PWD/$build/zavro_psnr
out=out/rd
rm -rf "$out"
mkdir -p "$out" "$(dirname "$picture")"

# One point: encode, decode to the original's PNM type, print "bpp psnr".
# point codec setting image work-prefix
point() {
    local codec=$1 setting=$2 image=$3 work=$4 ext=${3##*.} file decoded
    decoded=$work.decoded.$ext
    case "$codec" in
    zavro-*)
        local mode=${codec#zavro-} options=()
        case "$mode" in
        plain) ;;
        or-ac) options=(-or); [ "$ext" = ppm ] && options+=(-ac) ;;
        e[1-9]) options=(-e "${mode#e}" -t psnr) ;;
        e[1-9]v) options=(-e "${mode:1:1}" -t visual) ;;
        *) options=("-$mode") ;;
        esac
        file=$work.zavro
        "$zavro" c -j 1 "${options[@]}" -q "$setting" "$image" "$file"
        "$zavro" d -j 1 "$file" "$decoded" ;;
    jpeg)
        file=$work.jpg
        cjpeg -quality "$setting" -optimize "$image" > "$file"
        djpeg -pnm "$file" > "$decoded" ;;
    webp)
        file=$work.webp
        cwebp -quiet -q "$setting" "$image" -o "$file"
        dwebp -quiet "$file" -ppm -o "$work.ppm"
        to_type "$work.ppm" "$ext" > "$decoded" ;;
    avif)
        file=$work.avif
        pnmtopng "$image" > "$work.png" 2> /dev/null
        avifenc -j 1 --min "$setting" --max "$setting" "$work.png" "$file" > /dev/null
        avifdec -j 1 "$file" "$work.out.png" > /dev/null
        pngtopnm "$work.out.png" 2> /dev/null | to_type /dev/stdin "$ext" > "$decoded" ;;
    jxl)
        file=$work.jxl
        cjxl --quiet -d "$setting" "$image" "$file" 2> /dev/null
        djxl --quiet "$file" "$work.out.png" 2> /dev/null
        pngtopnm "$work.out.png" 2> /dev/null | to_type /dev/stdin "$ext" > "$decoded" ;;
    jp2)
        file=$work.j2k
        opj_compress -i "$image" -o "$file" -r "$setting" > /dev/null
        opj_decompress -i "$file" -o "$decoded" > /dev/null ;;
    esac
    "$psnr" "$image" "$decoded" "$file" |
        sed -n 's/.* \([0-9.]*\) bits per pixel, PSNR \([0-9.]*\) dB/\1 \2/p'
}
# A decoded colour image as the original's type (grey originals: luminance).
to_type() {
    if [ "$2" = pgm ]; then ppmtopgm "$1" 2> /dev/null; else cat "$1"; fi
}
export -f point to_type
export zavro psnr

settings() {
    case "$1" in
    zavro-*) echo 5 10 20 30 40 50 60 70 80 90 ;;
    jpeg) echo 10 20 30 40 50 60 70 80 90 95 ;;
    webp) echo 5 10 20 30 40 50 60 70 80 90 95 ;;
    avif) echo 58 52 46 40 34 28 22 16 ;;
    jxl) echo 12 8 6 4 3 2 1.5 1 0.7 0.5 ;;
    jp2) echo 320 200 120 80 50 30 20 12 8 ;;
    esac
}

codecs="jpeg webp avif jxl jp2"
for mode in $modes; do codecs="zavro-$mode $codecs"; done

images=()
for sample in samples/camera.pgm samples/coffee.ppm; do
    name=$(basename "${sample%.*}")
    ext=${sample##*.}
    mkdir -p "$out/$name"
    if [ "$crop" -gt 0 ]; then
        read -r w h < <(head -c 64 "$sample" | tr '\n' ' ' | awk '{print $2, $3}')
        "$build"/zavro_crop "$sample" $(( (w - crop) / 2 )) $(( (h - crop) / 2 )) "$crop" "$crop" \
            "$out/$name/original.$ext"
    else
        cp "$sample" "$out/$name/original.$ext"
    fi
    images+=("$out/$name/original.$ext")
done

# Every point as one job, the slowest (-or, -ov) first.
jobsfile=$out/jobs
: > "$jobsfile"
for codec in $codecs; do
    for image in "${images[@]}"; do
        dir=$(dirname "$image")
        for s in $(settings "$codec"); do
            echo "$codec $s $image $dir/$codec-$s" >> "$jobsfile"
        done
    done
done
start=$(date +%s)
xargs -P "$jobs" -L 1 bash -c 'printf "%s %s %s\n" "$0" "$3" "$(point "$0" "$1" "$2" "$3")" ' \
    < "$jobsfile" > "$out/points"
echo "rd_curves.sh: $(wc -l < "$jobsfile") points in $(( $(date +%s) - start )) s" >&2

# One table per image and codec, sorted by rate.
for image in "${images[@]}"; do
    dir=$(dirname "$image")
    for codec in $codecs; do
        grep "^$codec $dir/" "$out/points" | awk '{print $3, $4}' | sort -g > "$dir/$codec.dat"
    done
done

title() {
    case "$1" in
    zavro-plain) echo "ZAVRO" ;;
    zavro-ov) echo "ZAVRO -ov" ;;
    zavro-or) echo "ZAVRO -or" ;;
    zavro-or-ac) echo "ZAVRO -or -ac" ;;
    zavro-e[1-9]) echo "ZAVRO -e ${1#zavro-e} -t psnr" ;;
    zavro-e[1-9]v) echo "ZAVRO -e ${1:7:1} -t visual" ;;
    jpeg) echo "JPEG (cjpeg -optimize)" ;;
    webp) echo "WebP (cwebp)" ;;
    avif) echo "AVIF (avifenc, speed 6)" ;;
    jxl) echo "JPEG XL (cjxl, effort 7)" ;;
    jp2) echo "JPEG 2000 (opj_compress)" ;;
    esac
}
size=$( [ "$crop" -gt 0 ] && echo "${crop}x$crop centre crop" || echo "whole image")
{
    echo "set terminal pngcairo size 1400,600 font ',11' noenhanced"
    echo "set output '$picture'"
    echo "set multiplot layout 1,2"
    echo "set grid; set key bottom right; set xlabel 'bits per pixel'; set ylabel 'PSNR (dB)'"
    echo "set xrange [0:2]"
    for image in "${images[@]}"; do
        dir=$(dirname "$image")
        echo "set title '$(basename "$dir") ($size)'"
        plot="plot"
        for codec in $codecs; do
            [ -s "$dir/$codec.dat" ] || continue
            plot="$plot '$dir/$codec.dat' using 1:2 with linespoints title '$(title "$codec")',"
        done
        echo "${plot%,}"
    done
    echo "unset multiplot"
} > "$out/plot.gp"
gnuplot "$out/plot.gp"
echo "rd_curves.sh: wrote $picture" >&2
