#!/usr/bin/env bash
#SBATCH --job-name=vrel-merge
# Runs once the tile array has ended, however it ended: names every band
# that left no tile, with the last line of its log, and fails; otherwise
# assembles the tiles into the picture.
#   sbatch --dependency=afterany:ARRAY merge.sbatch MERGE DIR N PICTURE.exr
set -euo pipefail
[ $# -eq 4 ] || {
  echo "usage: sbatch --dependency=afterany:ARRAY merge.sbatch MERGE DIR N PICTURE.exr" >&2
  exit 2
}
merge="$1" dir="$2" n="$3" out="$4"
tiles=()
failed=0
for ((k = 0; k < n; ++k)); do
  tile="$dir/tile-$k.exr"
  if [ -f "$tile" ]; then
    tiles+=("$tile")
    continue
  fi
  failed=$((failed + 1))
  log="$dir/tile-$k.log"
  why="no tile and no log: the task did not run"
  if [ -s "$log" ]; then why="$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)"; fi
  echo "vrel-slurm: tile $k/$n failed: $why" >&2
done
if [ "$failed" -gt 0 ]; then
  echo "vrel-slurm: $failed of $n tiles failed, $out not written" >&2
  exit 1
fi
exec "$merge" -o "$out" "${tiles[@]}"
