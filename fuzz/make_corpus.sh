#!/usr/bin/env bash
# make_corpus.sh <zavro> <zavro_crop> <samples folder> <corpus folder>
#
# Makes the seed corpora of the three fuzz targets from real encoder output:
# crops of the sample images are compressed by the built zavro with several
# option sets, and the streams (and the raw planes zavro d -yuv writes) are
# prefixed with the option byte each target reads first.
#   corpus/decode  option byte (0 none, 1 -ad, 2 -yuv) + stream
#   corpus/image   option byte + PGM/PPM crop, or option byte + size + raw planes
#   corpus/cli     command lines, arguments separated by zero bytes
#   corpus/large   option byte + the header of each decode seed claiming
#                  512 x 512 (32 x 32 optimised) + the first 0, 16 or 200
#                  bytes of its payload
#   corpus/syntax  the decode seeds' streams
#   corpus/threads pool byte + optimised and effort-level streams of 160 x 64 and 96 x 32
#                  crops, whole and with single bits flipped
#   corpus/filter  option byte, strengths, size + the samples of each crop
set -euo pipefail
zavro=$1
crop=$2
samples=$3
out=$4

rm -rf "$out"
mkdir -p "$out/decode" "$out/image" "$out/cli" "$out/large" "$out/syntax" "$out/threads" "$out/filter" "$out/work"
work=$out/work

# name file x y width height: small enough for the decode target's size caps
# (padded area 32 x 32, optimised streams 32 x 16), one larger for reading.
crops=(
  "coffee16 coffee.ppm 300 200 16 16"
  "coffee24x20 coffee.ppm 120 80 24 20"
  "coffee31x9 coffee.ppm 400 300 31 9"
  "coffee32 coffee.ppm 250 150 32 32"
  "camera16 camera.pgm 200 100 16 16"
  "camera40x12 camera.pgm 240 180 40 12"
  "camera9x30 camera.pgm 100 300 9 30"
  "camera64x16 camera.pgm 220 60 64 16"
  "camera100x60 camera.pgm 180 200 100 60"
)
# name options (word-split); the optimising ones (and the effort levels
# that search hardest) only for the small crops
plainOptions=("plain:" "q90:-q 90" "q5:-q 5" "plc0peq0:-plc 0 -peq 0" "qc80:-qc 80" "e3:-e 3" "e5p:-e 5 -t psnr")
optimisedOptions=("ov:-ov" "or:-or" "e9:-e 9" "e8p:-e 8 -t psnr")
colourOptions=("ac:-ac" "orac:-or -ac")

# The option byte as a file prefix, then the file.
prefixed() {  # byte-in-octal source target
  { printf "\\$1"; cat "$2"; } > "$3"
}

for entry in "${crops[@]}"; do
  read -r name file x y w h <<< "$entry"
  image=$work/$name.${file##*.}
  "$crop" "$samples/$file" "$x" "$y" "$w" "$h" "$image"
  # image corpus: read only (0), coded (010), coded with -ac (014)
  prefixed 000 "$image" "$out/image/$name-read"
  prefixed 010 "$image" "$out/image/$name-code"
  [[ $file == *.ppm ]] && prefixed 014 "$image" "$out/image/$name-code-ac"
  if (( w <= 16 && h <= 16 )); then
    prefixed 030 "$image" "$out/image/$name-ov"
    prefixed 070 "$image" "$out/image/$name-or"
  fi

  padded=$(( (w + 15) / 16 * 16 * ((h + 15) / 16 * 16) ))
  sets=("${plainOptions[@]}")
  (( padded <= 32 * 16 )) && sets+=("${optimisedOptions[@]}")
  [[ $file == *.ppm ]] && sets+=("${colourOptions[@]}")
  for set in "${sets[@]}"; do
    label=${set%%:*}
    read -r -a words <<< "${set#*:}"
    stream=$work/$name-$label.zavro
    "$zavro" c "${words[@]}" "$image" "$stream" > /dev/null
    prefixed 000 "$stream" "$out/decode/$name-$label"
    cp "$stream" "$out/syntax/$name-$label"
    # The large-picture target takes the sizes modulo 512 (32 optimised):
    # 0x01FF gives 512 and 0x001F 32.
    if [[ $label == ov || $label == or || $label == orac || $label == e9 || $label == e8p ]]; then big='\000\037\000\037'; else big='\001\377\001\377'; fi
    for keep in 0 16 200; do
      { printf '\000'; head -c 5 "$stream"; printf "$big"; dd if="$stream" bs=1 skip=9 count="$keep" status=none; } \
        > "$out/large/$name-$label-$keep"
    done
    prefixed 001 "$stream" "$out/decode/$name-$label-ad"
    # raw planes of the decoded image, as raw input of the image target
    if [[ $label != ac && $label != orac ]]; then
      prefixed 002 "$stream" "$out/decode/$name-$label-yuv"
      if [[ $label == plain ]]; then
        planes=$work/$name.yuv
        "$zavro" d -yuv "$stream" "$planes" > /dev/null
        if [[ $file == *.pgm ]]; then bits=013; else bits=011; fi
        { printf "\\$bits"; printf "\\$(printf %03o $(( w - 1 )))\\$(printf %03o $(( h - 1 )))";
          cat "$planes"; } > "$out/image/$name-raw"
      fi
    fi
  done
done

# filter corpus: the samples of each crop after a header byte for each
# filter (optimised luma ramps, alternate, deblocking), strengths 80 and 50.
for entry in "${crops[@]}"; do
  read -r name file x y w h <<< "$entry"
  image=$work/$name.${file##*.}
  side=$(( w < 32 ? w : 32 ))
  for filter in 001 002 000; do
    { printf "\\$filter\\120\\062"; printf "\\$(printf %03o $(( side - 1 )))\\$(printf %03o $(( h < 32 ? h - 1 : 31 )))";
      tail -c +16 "$image"; } > "$out/filter/$name-$filter"
  done
done

# threads corpus: optimised streams of crops wide enough for several lanes,
# whole and with one bit flipped (damaged streams take other paths).
for entry in "camera160x64 camera.pgm 150 150 160 64" "coffee160x64 coffee.ppm 150 150 160 64" \
             "coffee96x32 coffee.ppm 300 100 96 32"; do
  read -r name file x y w h <<< "$entry"
  image=$work/$name.${file##*.}
  "$crop" "$samples/$file" "$x" "$y" "$w" "$h" "$image"
  for set in "ov:-ov" "or:-or" "e5:-e 5" "e8p:-e 8 -t psnr"; do
    label=${set%%:*}
    stream=$work/$name-$label.zavro
    "$zavro" c ${set#*:} "$image" "$stream" > /dev/null
    prefixed 001 "$stream" "$out/threads/$name-$label"
    size=$(stat -c %s "$stream")
    for at in 20 60 200; do
      (( at < size )) || continue
      byte=$(od -An -tu1 -j "$at" -N1 "$stream" | tr -d ' ')
      { head -c "$at" "$stream"; printf "\\$(printf %03o $(( byte ^ 16 )))"; tail -c +$(( at + 2 )) "$stream"; } \
        > "$work/flipped"
      prefixed 002 "$work/flipped" "$out/threads/$name-$label-flip$at"
    done
  done
done

# cli corpus: the usage examples, every option and a few refusals.
n=0
cli() {
  n=$((n + 1))
  local first=1
  for word in "$@"; do
    (( first )) || printf '\0'
    printf '%s' "$word"
    first=0
  done > "$out/cli/line$n"
}
cli c image.ppm image.zavro
cli c -q 70 -qc 50 -ac -plc 600 -yuv 640 480 image.yuv image.zavro
cli d image.zavro image.ppm
cli d -ad -yuv image.zavro image.yuv
cli c -or -ac -q 100 in out
cli c -ov -or -plc 20000 -peq 0 in out
cli c -plc 600 -or -ov in out
cli c -y 16 16 -peq 100 -q 0 in out
cli compress -qc 80 -q 101 in out
cli decode -yuv -ad in out
cli c -q "  -12x" in out
cli c -q

rm -rf "$work"
touch "$out/done"
