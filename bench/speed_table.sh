#!/usr/bin/env bash
# Prints the speed table of the zavro program: whole compress and decompress
# runs of both sample photographs, of a larger photograph made from the
# colour sample (1500x1000, bench/mirror_tile) and of a 12-megapixel
# (4240x2832) and a 24-megapixel (6000x4000) one made the same way, plain,
# -ov and -or, at one thread and at every processor, in megapixels per second
# of wall time and peak resident memory, from /usr/bin/time -v. Beside each
# figure, when the peers are installed, the ratio of zavro's time to a peer's
# in the same run (each zavro run followed by the peer's, the median of the
# ratios): plain streams against cwebp -m 6 and dwebp, -ov and -or against
# avifenc -s 6 and avifdec, with -j 1 at one thread and -j all at every
# processor. Below 1 zavro is faster.
#
#   bench/speed_table.sh [--runs N] [--quick] [--large-optimised] [--no-peers]
#
#   --runs N            runs per figure, the median is printed (default 3; the
#                       -ov and -or encodes of the large photographs run once)
#   --quick             -or of the 1500x1000 photograph on its 512x512 crop at
#                       (494, 244) (the whole image takes minutes on one thread)
#   --large-optimised   -ov of the 12 and 24 MP photographs too (their encodes
#                       take minutes; without it they are coded plain only)
#   --no-peers          no peer columns
# The build goes to build/ (or $ZAVRO_BUILD_DIR), the files to out/speed/.
# The peers come from the Debian packages webp and libavif-bin, which only
# this benchmark uses.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
quick=0
largeOptimised=0
peers=1
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --large-optimised) largeOptimised=1; shift ;;
    --no-peers) peers=0; shift ;;
    *) echo "usage: bench/speed_table.sh [--runs N] [--quick] [--large-optimised] [--no-peers]" >&2; exit 1 ;;
    esac
done
build=${ZAVRO_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zavro zavro_crop mirror_tile > /dev/null
zavro=$build/zavro
out=out/speed
mkdir -p "$out"
"$build"/mirror_tile samples/coffee.ppm 1500 1000 "$out/large.ppm"
"$build"/mirror_tile samples/coffee.ppm 4240 2832 "$out/photo12mp.ppm"
"$build"/mirror_tile samples/coffee.ppm 6000 4000 "$out/photo24mp.ppm"
"$build"/zavro_crop "$out/large.ppm" 494 244 512 512 "$out/large512.ppm"

if [ "$peers" = 1 ]; then
    for tool in cwebp dwebp avifenc avifdec; do
        if ! command -v "$tool" > /dev/null; then
            echo "note: $tool not found (Debian packages webp and libavif-bin): no peer columns" >&2
            peers=0
        fi
    done
fi

# A PNG copy of a PGM/PPM image (avifenc reads no PNM), written with the
# standard library of Debian's Python alone.
to_png() {
    /usr/bin/python3 - "$1" "$2" << 'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b'#':
        at = data.index(b'\n', at)
        continue
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
magic, w, h = fields[0], int(fields[1]), int(fields[2])
channels = 3 if magic == b'P6' else 1
row = w * channels
raw = b''.join(b'\0' + data[at + y * row:at + (y + 1) * row] for y in range(h))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2 if channels == 3 else 0, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
EOF
}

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

# n runs of a zavro command, each followed by a run of the peer command
# (the arguments after --): prints "seconds peak-KiB ratio", the median run
# of zavro and the median of the paired ratios (zavro / peer).
paired() {
    local n=$1
    shift
    local ours=() peer=() i
    while [ "$1" != -- ]; do ours+=("$1"); shift; done
    shift
    peer=("$@")
    local lines
    lines=$(for ((i = 0; i < n; i++)); do
        read -r s k < <(timed "${ours[@]}")
        read -r ps _ < <(timed "${peer[@]}")
        printf '%s %s %s\n' "$s" "$k" "$(awk -v a="$s" -v b="$ps" 'BEGIN { print (b > 0 ? a / b : 0) }')"
    done)
    printf '%s %s\n' "$(printf '%s\n' "$lines" | sort -g | awk '{ a[NR] = $1 " " $2 } END { print a[int((NR + 1) / 2)] }')" \
        "$(printf '%s\n' "$lines" | awk '{ print $3 }' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
}

pixels() { # image -> width * height
    head -c 64 "$1" | tr '\n' ' ' | awk '{ print $2 * $3 }'
}

printf '%-16s %-6s %-7s %10s %9s %7s %10s %9s %7s\n' image mode threads "enc MP/s" "enc MiB" "enc/peer" \
    "dec MP/s" "dec MiB" "dec/peer"
cores=$(nproc 2>/dev/null || echo 1)
for image in samples/camera.pgm samples/coffee.ppm "$out/large.ppm" "$out/photo12mp.ppm" "$out/photo24mp.ppm"; do
    for mode in plain -ov -or; do
        big=0
        case "$image" in *mp.ppm) big=1 ;; esac
        if [ "$big" = 1 ] && [ "$mode" = -or ]; then continue; fi
        if [ "$big" = 1 ] && [ "$mode" = -ov ] && [ "$largeOptimised" = 0 ]; then continue; fi
        source=$image
        if [ "$quick" = 1 ] && [ "$mode" = -or ] && [ "$image" = "$out/large.ppm" ]; then source=$out/large512.ppm; fi
        options=$mode
        [ "$mode" = plain ] && options=
        encodeRuns=$runs
        if [ "$mode" != plain ] && { [ "$image" = "$out/large.ppm" ] || [ "$big" = 1 ]; }; then encodeRuns=1; fi
        mp=$(awk -v p="$(pixels "$source")" 'BEGIN { print p / 1e6 }')
        name=$(basename "$source")
        stream=$out/${name%.*}$mode.zavro
        decoded=$out/${name%.*}$mode.out.${name##*.}
        png=$out/${name%.*}.png
        if [ "$peers" = 1 ] && [ ! -f "$png" ]; then to_png "$source" "$png"; fi
        for threads in 1 "$cores"; do
            if [ "$peers" = 1 ]; then
                all=$threads
                [ "$threads" = "$cores" ] && all=all
                if [ "$mode" = plain ]; then
                    encodePeer=(cwebp -quiet -m 6 "$source" -o "$out/peer.webp")
                    decodePeer=(dwebp -quiet "$out/peer.webp" -ppm -o "$out/peer.ppm")
                else
                    encodePeer=(avifenc -s 6 -j "$all" "$png" "$out/peer.avif")
                    decodePeer=(avifdec -j "$all" "$out/peer.avif" "$out/peer.png")
                fi
                read -r es ek er < <(paired "$encodeRuns" "$zavro" c -j "$threads" $options "$source" "$stream" -- "${encodePeer[@]}")
                read -r ds dk dr < <(paired "$runs" "$zavro" d -j "$threads" "$stream" "$decoded" -- "${decodePeer[@]}")
            else
                read -r es ek < <(median "$encodeRuns" "$zavro" c -j "$threads" $options "$source" "$stream")
                read -r ds dk < <(median "$runs" "$zavro" d -j "$threads" "$stream" "$decoded")
                er=-
                dr=-
            fi
            printf '%-16s %-6s %-7s %10.2f %9.1f %7s %10.2f %9.1f %7s\n' "$name" "$mode" "$threads" \
                "$(awk -v m="$mp" -v s="$es" 'BEGIN { print (s > 0 ? m / s : 0) }')" "$(awk -v k="$ek" 'BEGIN { print k / 1024 }')" \
                "$(awk -v r="$er" 'BEGIN { if (r == "-") print "-"; else printf "%.2f", r }')" \
                "$(awk -v m="$mp" -v s="$ds" 'BEGIN { print (s > 0 ? m / s : 0) }')" "$(awk -v k="$dk" 'BEGIN { print k / 1024 }')" \
                "$(awk -v r="$dr" 'BEGIN { if (r == "-") print "-"; else printf "%.2f", r }')"
        done
    done
done
