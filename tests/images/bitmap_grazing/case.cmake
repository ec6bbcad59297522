# A bitmap tiled 16 times over a large square seen at a grazing angle: the
# mip-map levels blend towards the horizon without moire or seams.
set(CASE_ARGS examples/bitmap_grazing.json --grid 96x48 --threads 4)
# Per-pixel difference allowed, and the share of pixels (percent) that may exceed it.
set(CASE_THRESHOLD 0.004)
set(CASE_FAIL_PERCENT 0.5)
