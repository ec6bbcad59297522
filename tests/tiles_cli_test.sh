#!/usr/bin/env bash
# vrel-render --region and --tile from the command line, and the tiles
# assembled by scripts/vrel-merge-tiles: bad arguments and bad tile sets are
# one line naming the fault with status 2 and no file; tiles rendered on
# different numbers of threads assemble into the full render bit for bit.
#   tiles_cli_test.sh VREL_RENDER SOURCE_DIR WORK_DIR
set -euo pipefail
render="$1"
src="$2"
out="$3"
merge="$src/scripts/vrel-merge-tiles"
scene="$src/examples/showcase.json"
frame=(--res 64x36 --spp 2 --quiet)
rm -rf "$out"
mkdir -p "$out"
fail() {
  echo "render_tiles_cli: FAIL: $*" >&2
  exit 1
}

# MESSAGE COMMAND...: the command prints MESSAGE alone and exits with status
# 2, leaving nothing in $out/bad. (The messages of every kind of bad region
# are checked in region_test.cpp; these rows show the command line's part.)
expect_error() {
  local message="$1"
  shift
  rm -rf "$out/bad"
  mkdir "$out/bad"
  local status=0
  "$@" > "$out/stdout" 2> "$out/stderr" || status=$?
  [ "$status" -eq 2 ] || fail "$*: status $status, not 2: $(cat "$out/stderr")"
  [ "$(cat "$out/stderr")" = "$message" ] ||
    fail "$*: expected the message: $message; got: $(cat "$out/stderr")"
  [ -z "$(ls -A "$out/bad")" ] || fail "$*: left $(ls -A "$out/bad")"
}
b="$out/bad/part.exr"
expect_error "vrel-render: --region 1,2,3: expected X0,Y0,X1,Y1: pixel bounds, rows from the top, ends exclusive" \
  "$render" "$scene" "${frame[@]}" --region 1,2,3 -o "$b"
expect_error "vrel-render: $scene: --region 0,0,65,36: reaches outside the 64x36 picture" \
  "$render" "$scene" "${frame[@]}" --region 0,0,65,36 -o "$b"
expect_error "vrel-render: --tile 4/4: K must be at least 0 and below N" \
  "$render" "$scene" "${frame[@]}" --tile 4/4 -o "$b"
expect_error "vrel-render: --region and --tile exclude each other" \
  "$render" "$scene" "${frame[@]}" --tile 0/2 --region 0,0,4,4 -o "$b"
expect_error "vrel-render: -o $out/bad/part.png: a region or tile is written as EXR (.exr)" \
  "$render" "$scene" "${frame[@]}" --tile 0/2 -o "$out/bad/part.png"

# The full frame on one thread; five bands and a region on others.
"$render" "$scene" "${frame[@]}" --threads 1 -o "$out/full.exr"
for k in 0 1 2 3 4; do
  "$render" "$scene" "${frame[@]}" --threads $((k + 2)) --tile $k/5 -o "$out/tile$k.exr"
done
"$render" "$scene" "${frame[@]}" --threads 3 --region 7,5,27,15 -o "$out/region.exr"
"$render" "$scene" "${frame[@]}" --tile 1/2 -o "$out/half1.exr"

"$merge" -o "$out/merged.exr" "$out"/tile{3,0,4,1,2}.exr > /dev/null
idiff -fail 0 -warn 0 "$out/full.exr" "$out/merged.exr" > "$out/idiff.log" ||
  fail "the assembled tiles differ from the full render: $(cat "$out/idiff.log")"
oiiotool "$out/full.exr" --crop 20x10+7+5 -o "$out/full_crop.exr"
idiff -fail 0 -warn 0 "$out/full_crop.exr" "$out/region.exr" > "$out/idiff.log" ||
  fail "the region differs from the full render: $(cat "$out/idiff.log")"
info="$(oiiotool "$out/tile1.exr" --echo "{TOP.geom} {TOP.full_geom}" --printinfo:verbose=1)"
grep -q '^64x7+0+7 64x36+0+0$' <<< "$info" || fail "tile 1/5 has the wrong windows: $info"
grep -q 'channel list: R, G, B, A, texture_id$' <<< "$info" || fail "tile 1/5 lacks its frame buffer"
info="$(oiiotool "$out/merged.exr" --echo "{TOP.geom}" --printinfo:verbose=1)"
grep -q '^64x36+0+0$' <<< "$info" || fail "the assembled picture is not whole: $info"
! grep -q 'vrel:tile' <<< "$info" || fail "the assembled picture still calls itself a tile"

m="$out/bad/merged.exr"
t="$out/tile"
expect_error "vrel-merge-tiles: tile 2/5 is missing" "$merge" -o "$m" "$t"{0,1,3,4}.exr
expect_error "vrel-merge-tiles: 2 tiles are missing: 0/5 4/5" "$merge" -o "$m" "$t"{1,2,3}.exr
expect_error "vrel-merge-tiles: tile 3/5 given twice: ${t}3.exr and ${t}3.exr" \
  "$merge" -o "$m" "$t"{0,1,2,3,3,4}.exr
expect_error "vrel-merge-tiles: $out/half1.exr: tile 1/2, but ${t}0.exr is a tile of 5" \
  "$merge" -o "$m" "$t"{0,1,2,3,4}.exr "$out/half1.exr"
expect_error "vrel-merge-tiles: $out/full.exr: not a tile of vrel-render --tile (no vrel:tile attribute)" \
  "$merge" -o "$m" "$out/full.exr"
expect_error "vrel-merge-tiles: $out/none.exr: no such tile" "$merge" -o "$m" "$out/none.exr"
expect_error "vrel-merge-tiles: -o $out/bad/merged.png: the picture is written as EXR (.exr)" \
  "$merge" -o "$out/bad/merged.png" "$t"{0,1,2,3,4}.exr
echo "render_tiles_cli: passed"
