#!/usr/bin/env bash
#SBATCH --job-name=vrel-tile
# One task of a tile array: task K renders band K of N of the picture.
#   sbatch --array=0-LAST tile.sbatch RENDER SCENE.json DIR N [vrel-render options...]
# writes DIR/tile-K.exr (removed first, so that a failed task leaves none)
# with as many threads as the task has CPUs; errors go to the task's log.
set -euo pipefail
[ $# -ge 4 ] || {
  echo "usage: sbatch --array=0-LAST tile.sbatch RENDER SCENE.json DIR N [options...]" >&2
  exit 2
}
render="$1" scene="$2" dir="$3" n="$4"
shift 4
k="${SLURM_ARRAY_TASK_ID:?tile.sbatch runs as a task of an array job}"
out="$dir/tile-$k.exr"
rm -f -- "$out"
threads="${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-$(nproc)}}"
start=$SECONDS
"$render" "$scene" --tile "$k/$n" -o "$out" --threads "$threads" --quiet "$@"
echo "tile $k/$n: $out in $((SECONDS - start)) s on $(hostname) with $threads threads"
