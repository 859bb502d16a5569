#!/usr/bin/env bash
# Prints the speed table of the zavro program: whole compress and decompress
# runs of both sample photographs, of a larger photograph made from the
# colour sample (1500x1000, bench/mirror_tile) and of a 12-megapixel
# (4240x2832) and a 24-megapixel (6000x4000) one made the same way, plain,
# -ov and -or, at one thread and at every processor, in megapixels per second
# of wall time, peak resident memory and cores busy ((user + system time) /
# wall time), from /usr/bin/time -v. Beside each figure, when the peers are
# installed, the ratio of zavro's time to a peer's in the same run (each zavro
# run followed by the peer's, the median of the ratios): plain streams against
# cwebp -m 6 and dwebp, -ov and -or against avifenc -s 6 and avifdec, with
# -j 1 at one thread and -j all at every processor. Below 1 zavro is faster.
# With --baseline, a second zavro program runs the same commands in turn with
# the first, its ratio stands beside each figure and its own table follows.
#
#   bench/speed_table.sh [--runs N] [--quick] [--large-optimised]
#                        [--large-or ROWS] [--images LIST] [--modes LIST]
#                        [--no-peers] [--zavro PROGRAM] [--baseline PROGRAM]
#
#   --runs N            runs per figure, the median is printed (default 3; the
#                       -ov and -or encodes of the 1500x1000 and larger
#                       photographs run once)
#   --quick             -or of the 1500x1000 photograph on its 512x512 crop at
#                       (494, 244) (the whole image takes minutes on one thread)
#   --large-optimised   -ov of the 12 and 24 MP photographs too (without it
#                       they are coded plain only)
#   --large-or ROWS     -or of the 12 and 24 MP photographs too, on a strip of
#                       their top ROWS rows at their whole width (0: the whole
#                       photograph)
#                       The -ov and -or encodes of the 12 and 24 MP
#                       photographs run at every processor only (an -ov encode
#                       of 12 MP takes minutes there, at one thread several
#                       times longer); their one-thread rows decode that stream
#   --images LIST       some of: camera coffee large 12mp 24mp (default all)
#   --modes LIST        some of: plain -ov -or (default all)
#   --no-peers          no peer columns
#   --zavro PROGRAM     time this zavro program (default: build/zavro, built)
#   --baseline PROGRAM  also time this zavro program, each run in turn with
#                       the first, and print the ratios (first / baseline)
#                       and its own table; the two programs' streams and
#                       decoded images are compared byte for byte
# The build goes to build/ (or $ZAVRO_BUILD_DIR), the files to out/speed/,
# every timed run to out/speed/runs.tsv. Each run's output file is removed
# before it starts (a program that replaces a file may sync it first). The
# peers come from the Debian packages webp and libavif-bin, which only this
# benchmark uses.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
quick=0
largeOptimised=0
largeOr=-
peers=1
images="camera coffee large 12mp 24mp"
modes="plain -ov -or"
zavro=
baseline=
usage="usage: bench/speed_table.sh [--runs N] [--quick] [--large-optimised] [--large-or ROWS] [--images LIST] [--modes LIST] [--no-peers] [--zavro PROGRAM] [--baseline PROGRAM]"
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --large-optimised) largeOptimised=1; shift ;;
    --large-or) largeOr=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --no-peers) peers=0; shift ;;
    --zavro) zavro=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 1 ;;
    esac
done
case "$largeOr" in -) ;; *[!0-9]* | '') echo "$usage" >&2; exit 1 ;; esac
for program in "$zavro" "$baseline"; do
    if [ -n "$program" ] && [ ! -x "$program" ]; then echo "bench/speed_table.sh: $program is not a program" >&2; exit 1; fi
done
cores=$(nproc 2>/dev/null || echo 1)
build=${ZAVRO_BUILD_DIR:-build}
targets=(zavro_crop mirror_tile)
[ -z "$zavro" ] && targets+=(zavro_cli)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$((cores < 8 ? cores : 8))" --target "${targets[@]}" > /dev/null
[ -z "$zavro" ] && zavro=$build/zavro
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

# One timed run: prints "seconds peak-KiB cores" (wall time from bash's clock,
# the peak and user + system time from /usr/bin/time -v, cores = CPU / wall),
# the command's output discarded. The last argument, the file the command
# writes, is removed first. Each run is logged to $out/runs.tsv.
timed() {
    local report start end kib user sys
    rm -f -- "${@: -1}"
    start=$EPOCHREALTIME
    report=$(/usr/bin/time -v "$@" 2>&1 > /dev/null)
    end=$EPOCHREALTIME
    kib=$(printf '%s\n' "$report" | sed -n 's/.*Maximum resident set size (kbytes): //p')
    user=$(printf '%s\n' "$report" | sed -n 's/.*User time (seconds): //p')
    sys=$(printf '%s\n' "$report" | sed -n 's/.*System time (seconds): //p')
    awk -v a="$start" -v b="$end" -v k="$kib" -v u="$user" -v s="$sys" \
        'BEGIN { w = b - a; printf "%.6f %s %.3f\n", w, k, (w > 0 ? (u + s) / w : 0) }'
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%H:%M:%S)" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        "$kib" "$user" "$sys" "$(cut -d' ' -f1 /proc/loadavg)" "$*" >> "$out/runs.tsv"
}

# measure N: N rounds of the command in ours (and, where set, of the one in
# base and the one in peer, in that order after it). Prints "seconds peak-KiB
# cores peer-ratio base-ratio base-seconds base-KiB base-cores": the run of
# median time of ours and of base, and the medians of the per-round ratios
# ours / peer and ours / base ("-" where there is no such command).
middle() { # lines -> the median line in the order of the first column
    sort -g | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}

measure() {
    local n=$1 i lines s k c bs bk bc ps pr br
    lines=$(for ((i = 0; i < n; i++)); do
        bs=- bk=- bc=- pr=- br=-
        read -r s k c < <(timed "${ours[@]}")
        if [ "${#base[@]}" -gt 0 ]; then
            read -r bs bk bc < <(timed "${base[@]}")
            br=$(awk -v a="$s" -v b="$bs" 'BEGIN { print (b > 0 ? a / b : 0) }')
        fi
        if [ "${#peer[@]}" -gt 0 ]; then
            read -r ps _ _ < <(timed "${peer[@]}")
            pr=$(awk -v a="$s" -v b="$ps" 'BEGIN { print (b > 0 ? a / b : 0) }')
        fi
        printf '%s %s %s %s %s %s %s %s\n' "$s" "$k" "$c" "$pr" "$br" "$bs" "$bk" "$bc"
    done)
    printf '%s %s %s %s\n' \
        "$(printf '%s\n' "$lines" | awk '{ print $1, $2, $3 }' | middle)" \
        "$(printf '%s\n' "$lines" | awk '{ print $4 }' | middle)" \
        "$(printf '%s\n' "$lines" | awk '{ print $5 }' | middle)" \
        "$(printf '%s\n' "$lines" | awk '{ print $6, $7, $8 }' | middle)"
}

pixels() { # image -> width * height
    head -c 64 "$1" | tr '\n' ' ' | awk '{ print $2 * $3 }'
}

rate() { # megapixels seconds -> megapixels per second (three decimals below 1), "-" without a time
    awk -v m="$1" -v s="$2" 'BEGIN { if (s == "-" || s == "") print "-"; else { r = (s > 0 ? m / s : 0); printf (r < 1 ? "%.3f" : "%.2f"), r } }'
}
mib() { # KiB -> MiB
    awk -v k="$1" 'BEGIN { if (k == "-" || k == "") print "-"; else printf "%.1f", k / 1024 }'
}
fixed() { # number -> two decimals, "-" stays
    awk -v r="$1" 'BEGIN { if (r == "-" || r == "") print "-"; else printf "%.2f", r }'
}

format='%-21s %-6s %-7s %9s %8s %6s %8s %8s %9s %8s %6s %8s %8s %5s\n'
header() {
    printf "$format" image mode threads "enc MP/s" "enc MiB" cores enc/peer enc/base "dec MP/s" "dec MiB" cores dec/peer \
        dec/base load
}
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $cores processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# zavro: $zavro${baseline:+, baseline: $baseline}; runs a figure: $runs"
header
baseRows=()
differs=0
for image in $images; do
    case "$image" in
    camera) image=samples/camera.pgm ;;
    coffee) image=samples/coffee.ppm ;;
    large) image=$out/large.ppm ;;
    12mp) image=$out/photo12mp.ppm ;;
    24mp) image=$out/photo24mp.ppm ;;
    *) echo "$usage" >&2; exit 1 ;;
    esac
    for mode in $modes; do
        case "$mode" in plain | -ov | -or) ;; *) echo "$usage" >&2; exit 1 ;; esac
        big=0
        case "$image" in *mp.ppm) big=1 ;; esac
        if [ "$big" = 1 ] && [ "$mode" = -or ] && [ "$largeOr" = - ]; then continue; fi
        if [ "$big" = 1 ] && [ "$mode" = -ov ] && [ "$largeOptimised" = 0 ]; then continue; fi
        source=$image
        if [ "$quick" = 1 ] && [ "$mode" = -or ] && [ "$image" = "$out/large.ppm" ]; then source=$out/large512.ppm; fi
        if [ "$big" = 1 ] && [ "$mode" = -or ] && [ "$largeOr" != 0 ]; then
            source=${image%.ppm}-rows$largeOr.ppm
            "$build"/zavro_crop "$image" 0 0 "$(head -c 64 "$image" | tr '\n' ' ' | awk '{ print $2 }')" "$largeOr" "$source"
        fi
        options=$mode
        [ "$mode" = plain ] && options=
        encodeRuns=$runs
        if [ "$mode" != plain ] && { [ "$image" = "$out/large.ppm" ] || [ "$big" = 1 ]; }; then encodeRuns=1; fi
        mp=$(awk -v p="$(pixels "$source")" 'BEGIN { print p / 1e6 }')
        name=$(basename "$source")
        stream=$out/${name%.*}$mode.zavro
        decoded=$out/${name%.*}$mode.out.${name##*.}
        baseStream=$out/${name%.*}$mode.base.zavro
        baseDecoded=$out/${name%.*}$mode.base.out.${name##*.}
        png=$out/${name%.*}.png
        if [ "$peers" = 1 ] && [ ! -f "$png" ]; then to_png "$source" "$png"; fi
        declare -A encoded=()
        # The encodes first (the decodes read their stream), then the decodes.
        for phase in encode decode; do
            for threads in 1 "$cores"; do
                all=$threads
                [ "$threads" = "$cores" ] && all=all
                peer=()
                if [ "$peers" = 1 ]; then
                    if [ "$mode" = plain ]; then
                        encodePeer=(cwebp -quiet -m 6 "$source" -o "$out/peer.webp")
                        decodePeer=(dwebp -quiet "$out/peer.webp" -ppm -o "$out/peer.ppm")
                    else
                        encodePeer=(avifenc -s 6 -j "$all" "$png" "$out/peer.avif")
                        decodePeer=(avifdec -j "$all" "$out/peer.avif" "$out/peer.png")
                    fi
                fi
                if [ "$phase" = encode ]; then
                    if [ "$big" = 1 ] && [ "$mode" != plain ] && [ "$threads" != "$cores" ]; then
                        encoded[$threads]="- - - - - - - -"
                        continue
                    fi
                    ours=("$zavro" c -j "$threads" $options "$source" "$stream")
                    base=()
                    [ -n "$baseline" ] && base=("$baseline" c -j "$threads" $options "$source" "$baseStream")
                    [ "$peers" = 1 ] && peer=("${encodePeer[@]}")
                    encoded[$threads]=$(measure "$encodeRuns")
                    if [ -n "$baseline" ] && ! cmp -s "$stream" "$baseStream"; then
                        echo "note: the two programs' streams of $name $mode -j $threads differ" >&2
                        differs=1
                    fi
                    continue
                fi
                ours=("$zavro" d -j "$threads" "$stream" "$decoded")
                base=()
                [ -n "$baseline" ] && base=("$baseline" d -j "$threads" "$baseStream" "$baseDecoded")
                [ "$peers" = 1 ] && peer=("${decodePeer[@]}")
                read -r ds dk dc dr dbr dbs dbk dbc < <(measure "$runs")
                if [ -n "$baseline" ] && ! cmp -s "$decoded" "$baseDecoded"; then
                    echo "note: the two programs' decodes of $name $mode -j $threads differ" >&2
                    differs=1
                fi
                read -r es ek ec er ebr ebs ebk ebc <<< "${encoded[$threads]}"
                load=$(cut -d' ' -f1 /proc/loadavg)
                printf "$format" "$name" "$mode" "$threads" "$(rate "$mp" "$es")" "$(mib "$ek")" "$(fixed "$ec")" \
                    "$(fixed "$er")" "$(fixed "$ebr")" "$(rate "$mp" "$ds")" "$(mib "$dk")" "$(fixed "$dc")" \
                    "$(fixed "$dr")" "$(fixed "$dbr")" "$load"
                baseRows+=("$(printf "$format" "$name" "$mode" "$threads" "$(rate "$mp" "$ebs")" "$(mib "$ebk")" \
                    "$(fixed "$ebc")" - - "$(rate "$mp" "$dbs")" "$(mib "$dbk")" "$(fixed "$dbc")" - - "$load")")
            done
        done
        unset encoded
    done
done
echo "# end $(date -u '+%H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$baseline" ]; then
    echo
    echo "# the baseline, $baseline, in the same run"
    header
    printf '%s\n' "${baseRows[@]}"
    if [ "$differs" = 1 ]; then echo "# the two programs' streams or decodes differ (see the notes above)"; fi
fi
