#!/usr/bin/env bash
# Builds the libFuzzer targets for the readers of outside files (TGA, WAV, raw media) with
# clang and runs each for a bounded time on seeds that ImageMagick, sox, ffmpeg and this
# script write at run time,
# plus every input kept under fuzz/regressions/<target>/.
#
#   fuzz/run.sh [seconds per target, default 60]
#
# Exits non-zero when a target crashes, leaks, trips a sanitizer or asks for more than
# 64 MiB at once; the input is left in build-fuzz/artifacts/ and belongs, once fixed, in
# fuzz/regressions/<target>/ (the regular tests read every file there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${ZANTOR_FUZZ_DIR:-$root/build-fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/artifacts"

sanitizers="fuzzer,address,undefined"
flags=(-std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer
       "-fsanitize=$sanitizers" -fno-sanitize-recover=all -I"$root")
clang++ "${flags[@]}" "$root/fuzz/FuzzTga.cpp" "$root/plus_pipeline/TgaReader.cpp" -o "$out/FuzzTga"
clang++ "${flags[@]}" "$root/fuzz/FuzzWav.cpp" "$root/plus_pipeline/WavReader.cpp" -o "$out/FuzzWav"
clang++ "${flags[@]}" "$root/fuzz/FuzzRaw.cpp" "$root/plus_pipeline/RawFile.cpp" "$root/plus_flash/ClipHeader.cpp" "$root/plus_flash/FramePage.cpp" \
  -o "$out/FuzzRaw"

# Seeds: small files of every kind the readers take.
tga="$work/seeds/FuzzTga"
wav="$work/seeds/FuzzWav"
raw="$work/seeds/FuzzRaw"
mkdir -p "$tga" "$wav" "$raw"
convert -size 12x6 plasma:fractal -seed 5 \( -size 12x6 xc:'#336699' \) +append -depth 8 "$work/src.png"
for orient in "-orient TopLeft" "-flip -orient BottomLeft" "-flop -orient TopRight" "-flip -flop -orient BottomRight"; do
  for compress in None RLE; do
    n=$(echo "$orient $compress" | tr -cd 'A-Za-z')
    # shellcheck disable=SC2086
    convert "$work/src.png" $orient -type TrueColor -compress "$compress" "$tga/rgb-$n.tga"
    # shellcheck disable=SC2086
    convert "$work/src.png" $orient -alpha set -type TrueColorAlpha -compress "$compress" "$tga/rgba-$n.tga"
  done
done
for compress in None RLE; do
  convert "$work/src.png" -orient TopLeft -type Palette -compress "$compress" "$tga/palette-$compress.tga"
  convert "$work/src.png" -orient TopLeft -type Grayscale -compress "$compress" "$tga/grey-$compress.tga"
done
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc='0.5*sin(n/5)|0.5*cos(n/7)':s=48000:d=0.002" -c:a pcm_s16le \
  -fflags +bitexact -flags:a +bitexact "$wav/s16-stereo.wav"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc='0.5*sin(n/5)|0.5*cos(n/7)':s=48000:d=0.002" -c:a pcm_s16le \
  -metadata title=Seed "$wav/s16-list.wav"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc='0.5*sin(n/5)':s=44100:d=0.002" -c:a pcm_s24le \
  -fflags +bitexact -flags:a +bitexact "$wav/s24-mono-extensible.wav"
sox -V1 -D "$wav/s16-stereo.wav" -e floating-point -b 32 "$wav/float-fact.wav"
sox -V1 -D "$wav/s24-mono-extensible.wav" -b 24 -e signed "$wav/s24-sox-fact.wav"
sox -V1 -D "$wav/s16-stereo.wav" -e a-law "$wav/alaw.wav"
sox -V1 -D "$wav/s16-stereo.wav" -b 8 -e unsigned "$wav/u8.wav"
sox -V1 -D -M "$wav/s16-stereo.wav" "$wav/s16-stereo.wav" "$wav/s16-quad.wav"

# Raw media files of tiny planes: the 68-byte header (17 little-endian 32-bit fields), the
# 12960-byte thumbnail, then the frame records.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
raw_seed() {  # name layer coded audio frames width height
  local name=$1 layer=$2 coded=$3 audio=$4 frames=$5 width=$6 height=$7
  local y=$((width * height)) c=$((width / 2 * height)) keys=0
  [ "$coded" = 1 ] && y=$((y / 2)) && c=$((c / 2))
  [ "$layer" = 1 ] && keys=1
  [ "$layer" = 2 ] && keys=2
  local record=$((audio * 7680 + y + 2 * c + keys * y))
  {
    for v in $((0x55AA11FF)) "$layer" 1 "$coded" "$coded" 0 "$audio" "$frames" 1 "$width" "$height" \
      "$width" "$height" 1920 1080 90 72; do
      printf "$(le32 "$v")"
    done
    head -c 12960 /dev/zero | tr '\0' '\125'
    head -c $((record * frames)) /dev/zero | tr '\0' '\063'
  } >"$raw/$name.raw"
}
raw_seed clip 0 1 0 3 8 2
raw_seed logo 1 0 0 2 4 2
raw_seed superwipe 2 1 0 2 8 1
raw_seed sound 0 1 1 1 2 1

failed=0
run_target() {
  local name=$1
  shift
  local dirs=("$work/corpus/$name" "$work/seeds/$name")
  [ -d "$root/fuzz/regressions/$name" ] && dirs+=("$root/fuzz/regressions/$name")
  mkdir -p "$work/corpus/$name"
  local log="$work/$name.log"
  if ! "$out/$name" -max_total_time="$seconds" -max_len=8192 -timeout=10 -malloc_limit_mb=64 \
      -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" "$@" "${dirs[@]}" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name: FAILED; the input is in $out/artifacts/"
    failed=1
  fi
  local runs rate spent
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  spent=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  echo "$name: ${runs:-?} runs in ${spent:-<$seconds} s, ${rate:-?} exec/s," \
       "$(find "$work/corpus/$name" -type f | wc -l) new inputs"
}
run_target FuzzTga
run_target FuzzWav -dict="$root/fuzz/wav.dict"
# A raw file is at least 13028 bytes (header and thumbnail).
run_target FuzzRaw -max_len=24576
exit "$failed"
