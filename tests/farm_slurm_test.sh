#!/usr/bin/env bash
# Renders the showcase on a real single-node Slurm cluster started here
# (munged, slurmctld and slurmd with a configuration for this machine, state
# in a temporary folder, free ports): scripts/vrel-slurm submits 4 tiles and
# the merge, and the picture must equal a render of the whole frame bit for
# bit. A broken scene submitted beside it must fail in its tile jobs with
# vrel-render's message, and its merge job must name the failed tiles and
# write nothing. Everything started here is stopped, also on failure; where
# Slurm cannot start the test fails and says why.
#   farm_slurm_test.sh VREL_RENDER SOURCE_DIR
set -euo pipefail
render="$1"
src="$2"
fail() {
  echo "farm_slurm: FAIL: $*" >&2
  exit 1
}
for tool in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel oiiotool idiff; do
  command -v "$tool" > /dev/null ||
    fail "$tool not found: Slurm needs the Debian packages slurm-wlm and munge (scripts/vrel installs them)"
done
[ "$(id -u)" -eq 0 ] || fail "slurmd must start as root to run jobs, and this runs as $(id -un)"

t="$(mktemp -d /tmp/vrel-slurm.XXXXXX)"
chmod 711 "$t"
export SLURM_CONF="$t/slurm.conf"
daemons=() # pids of what this test started, in start order

stop_all() {
  local status=$?
  if [ ${#daemons[@]} -ge 2 ]; then
    # Jobs first, so that no task outlives the cluster.
    local jobs
    jobs=$(squeue -h -o %A 2> /dev/null || true)
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086
      scancel $jobs 2> /dev/null || true
      for _ in $(seq 50); do
        [ -z "$(squeue -h 2> /dev/null || true)" ] && break
        sleep 0.2
      done
    fi
  fi
  local i pid
  for ((i = ${#daemons[@]} - 1; i >= 0; --i)); do
    pid=${daemons[i]}
    kill "$pid" 2> /dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$t"/*.log; do
      [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
    done
  fi
  rm -rf "$t"
  exit "$status"
}
trap stop_all EXIT

# Ports nobody listens on: TCP ports in state LISTEN (0A) are taken.
listening() {
  local f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    tail -n +2 "$f" | while read -r _ local _ state _; do
      if [ "$state" = 0A ]; then echo $((16#${local##*:})); fi
    done
  done
}
taken=" $(listening | tr '\n' ' ') "
port=0
for _ in $(seq 100); do
  p=$((20000 + RANDOM % 40000))
  if [[ "$taken" != *" $p "* && "$taken" != *" $((p + 1)) "* ]]; then
    port=$p
    break
  fi
done
[ "$port" -ne 0 ] || fail "no two free ports found for slurmctld and slurmd"

host="$(uname -n)"
host="${host%%.*}"
mkdir -p "$t/state" "$t/spool" "$t/out"
dd if=/dev/urandom of="$t/munge.key" bs=1024 count=1 status=none
chmod 400 "$t/munge.key"
cat > "$SLURM_CONF" << EOF
ClusterName=vreltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$t/munge.socket
StateSaveLocation=$t/state
SlurmdSpoolDir=$t/spool
SlurmctldPidFile=$t/slurmctld.pid
SlurmdPidFile=$t/slurmd.pid
SlurmctldLogFile=$t/slurmctld.log
SlurmdLogFile=$t/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
NodeName=vrelnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=vrel Nodes=vrelnode Default=YES MaxTime=INFINITE State=UP
EOF

munged -F -f -S "$t/munge.socket" --key-file="$t/munge.key" --pid-file="$t/munged.pid" \
  --log-file="$t/munged.log" --seed-file="$t/munged.seed" > "$t/munged.out.log" 2>&1 &
daemons+=($!)
for _ in $(seq 50); do
  [ -S "$t/munge.socket" ] && break
  kill -0 "${daemons[0]}" 2> /dev/null || fail "munged did not start: $(tail -n 1 "$t/munged.out.log")"
  sleep 0.1
done
[ -S "$t/munge.socket" ] || fail "munged made no socket in 5 s"
slurmctld -D -i -f "$SLURM_CONF" > "$t/slurmctld.out.log" 2>&1 &
daemons+=($!)
slurmd -D -N vrelnode -f "$SLURM_CONF" > "$t/slurmd.out.log" 2>&1 &
daemons+=($!)
state=""
for _ in $(seq 150); do
  for pid in "${daemons[@]}"; do
    kill -0 "$pid" 2> /dev/null || fail "a Slurm daemon stopped while starting (logs below)"
  done
  state="$(sinfo -h -n vrelnode -o %T 2> /dev/null || true)"
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || fail "the node is not idle after 30 s (state '$state')"

# The same frame as one render, then as tiles on the cluster; a broken scene beside it.
frame=(--res 64x36 --spp 2)
"$render" "$src/examples/showcase.json" -o "$t/full.exr" "${frame[@]}" --quiet
echo '{"shaders": [], "objects": [{"type": "box", "material": "chalk"}]}' > "$t/broken.json"
submit() { # SCENE PICTURE -> "ARRAY MERGE"
  local said
  said="$("$src/scripts/vrel-slurm" "$1" "$2" --tiles 4 "${frame[@]}" --render "$render")" ||
    fail "vrel-slurm $1: $said"
  echo "$(sed -n 's/.*tiles: job \([0-9]*\),.*/\1/p' <<< "$said") \
$(sed -n 's/.*merge: job \([0-9]*\),.*/\1/p' <<< "$said")"
}
read -r good_tiles good_merge <<< "$(submit "$src/examples/showcase.json" "$t/out/showcase.exr")"
read -r bad_tiles bad_merge <<< "$(submit "$t/broken.json" "$t/out/broken.exr")"
[ -n "$good_merge" ] && [ -n "$bad_merge" ] || fail "vrel-slurm did not name its jobs"
for _ in $(seq 600); do
  [ -z "$(squeue -h)" ] && break
  sleep 0.2
done
[ -z "$(squeue -h)" ] || fail "jobs still queued after 120 s: $(squeue -h | tr '\n' ';')"

job_state() { scontrol show job "$1" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | sort -u | tr '\n' ' '; }
tiles="$t/out/showcase.tiles"
[ "$(job_state "$good_tiles")" = "COMPLETED " ] || fail "the tiles ended $(job_state "$good_tiles")"
[ "$(job_state "$good_merge")" = "COMPLETED " ] ||
  fail "the merge ended $(job_state "$good_merge"): $(cat "$tiles/merge.log")"
idiff -fail 0 -warn 0 "$t/full.exr" "$t/out/showcase.exr" > "$t/idiff.log" ||
  fail "the assembled picture differs from the full render: $(tail -n 8 "$t/idiff.log")"
info="$(oiiotool "$t/out/showcase.exr" --echo "{TOP.geom} {TOP.full_geom}" --printinfo:verbose=1)"
grep -q "channel list: R, G, B, A, texture_id$" <<< "$info" || fail "the frame buffer is lost: $info"
grep -q "^64x36+0+0 64x36+0+0$" <<< "$info" || fail "the picture is not whole: $info"

bad="$t/out/broken.tiles"
message="vrel-render: $t/broken.json: objects[0].material: no material named \"chalk\""
grep -qxF "$message" "$bad/tile-0.log" ||
  fail "the first tile's log lacks vrel-render's message: $(cat "$bad/tile-0.log")"
[ "$(job_state "$bad_tiles")" = "FAILED " ] || fail "the broken tiles ended $(job_state "$bad_tiles")"
[ "$(job_state "$bad_merge")" = "FAILED " ] || fail "the broken merge ended $(job_state "$bad_merge")"
for k in 0 1 2 3; do
  grep -qxF "vrel-slurm: tile $k/4 failed: $message" "$bad/merge.log" ||
    fail "the merge log does not name tile $k: $(cat "$bad/merge.log")"
done
grep -qxF "vrel-slurm: 4 of 4 tiles failed, $t/out/broken.exr not written" "$bad/merge.log" ||
  fail "the merge log lacks its verdict: $(cat "$bad/merge.log")"
[ ! -e "$t/out/broken.exr" ] || fail "a picture was written for the broken scene"
echo "farm_slurm: the 4 tiles assembled into the full render; the broken scene failed as it should"
