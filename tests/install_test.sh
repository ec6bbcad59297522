#!/usr/bin/env bash
# The installed copy: `cmake --install` into a temporary prefix, moved to
# another folder afterwards, renders the installed showcase and evaluates an
# installed network with nothing telling the tools where the module is, and
# the shader folder, host library and stand-ins it loads are the installed
# ones, not the build tree's. VREL_MODULE and --module still override.
# With "deb" as a fourth argument it builds the Debian package instead and
# checks its contents and its dependencies.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [deb]
set -euo pipefail
build="$1"
src="$2"
out="$3"
rm -rf "$out"
mkdir -p "$out"
fail() {
  echo "install: FAIL: $*" >&2
  exit 1
}

if [ "${4:-}" = deb ]; then
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" > "$out/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$out/cpack.log")"
  deb=$(ls "$out"/vrelshaders_*.deb)
  dpkg-deb -c "$deb" | awk '{print $6}' > "$out/contents"
  for f in ./usr/bin/vrel-render ./usr/bin/vrel-shade ./usr/lib/libvrelhost.so \
    ./usr/lib/vrelshaders/vrelshaders.so ./usr/lib/vrelshaders/vrelshaders.mi \
    ./usr/lib/vrelshaders/vrelshaders.reference.json ./usr/lib/vrelshaders/vrel_standins.so \
    ./usr/lib/vrelshaders/vrel_standins.mi ./usr/share/doc/vrelshaders/README.md \
    ./usr/share/doc/vrelshaders/examples/showcase.json; do
    grep -qx "$f" "$out/contents" || fail "$deb lacks $f"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libopenimageio libembree libstdc++; do
    [[ "$depends" == *"$lib"* ]] || fail "$deb: Depends names no $lib: $depends"
  done
  exit 0
fi

cmake --install "$build" --prefix "$out/staged" > "$out/install.log" ||
  fail "cmake --install: $(cat "$out/install.log")"
# Found relative to the tools, wherever the prefix ends up.
mv "$out/staged" "$out/prefix"
p="$out/prefix"
run() { env -u VREL_MODULE -u VREL_STANDINS -u VREL_MODULE_PATH "$@"; }

# The shared objects a tool loaded, from the dynamic loader's own account.
LD_DEBUG=files run "$p/bin/vrel-render" "$p/share/doc/vrelshaders/examples/showcase.json" \
  -o "$out/showcase.png" --res 96x54 --spp 1 --threads 2 --quiet 2> "$out/render.log" ||
  fail "installed vrel-render: $(grep -v '^ *[0-9]*:' "$out/render.log")"
[ -s "$out/showcase.png" ] || fail "installed vrel-render wrote no picture"
for f in bin/../lib/libvrelhost.so lib/vrelshaders/vrelshaders.so lib/vrelshaders/vrel_standins.so; do
  grep -q "calling init: $p/$f\$" "$out/render.log" || fail "installed vrel-render did not load $p/$f"
done
if grep -q "calling init: $build/[^/]*\.so" "$out/render.log"; then
  fail "installed vrel-render loaded from the build tree: $(grep "init: $build/" "$out/render.log")"
fi

run "$p/bin/vrel-shade" "$p/share/doc/vrelshaders/examples/checker.json" --grid 8 \
  -o "$out/checker.png" > /dev/null || fail "installed vrel-shade failed"
[ -s "$out/checker.png" ] || fail "installed vrel-shade wrote no picture"
run "$p/bin/vrel-shade" --list > "$out/list.txt" || fail "installed vrel-shade --list failed"
grep -q '^vrel_Tex_Checker ' "$out/list.txt" || fail "installed vrel-shade --list lacks the checker"

# The overrides still win over the installed module.
status=0
VREL_MODULE="$out/none/vrelshaders.so" "$p/bin/vrel-shade" \
  "$p/share/doc/vrelshaders/examples/checker.json" --grid 8 > /dev/null 2> "$out/override.log" ||
  status=$?
[ "$status" -eq 2 ] && grep -q "$out/none/vrelshaders\." "$out/override.log" ||
  fail "VREL_MODULE did not override (status $status): $(cat "$out/override.log")"
status=0
run "$p/bin/vrel-render" "$p/share/doc/vrelshaders/examples/showcase.json" -o "$out/none.png" \
  --module "$out/none/vrelshaders.so" --res 8x8 --quiet 2> "$out/override.log" || status=$?
[ "$status" -eq 2 ] && grep -q "$out/none/vrelshaders\." "$out/override.log" ||
  fail "--module did not override (status $status): $(cat "$out/override.log")"
