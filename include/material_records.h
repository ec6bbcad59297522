// Output records of the material conversions and the colour helpers they
// share. A record is a run of 32-bit fields numbered from 0: floats, ints,
// shader tags, or colours taking four consecutive fields (r, g, b, a). Fields
// a conversion never sets stay 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "host_interface.h"

template <int N>
struct MaterialRecord {
  static constexpr int kFields = N;
  uint32_t field[N] = {};

  float f(int i) const {
    float v;
    std::memcpy(&v, &field[i], 4);
    return v;
  }
  int32_t i(int k) const { return static_cast<int32_t>(field[k]); }
  VColor color(int i) const {
    VColor c;
    std::memcpy(&c, &field[i], sizeof c);
    return c;
  }
  void set(int i, float v) { std::memcpy(&field[i], &v, 4); }
  void set_int(int k, int32_t v) { field[k] = static_cast<uint32_t>(v); }
  void set_color(int i, const VColor& c) { std::memcpy(&field[i], &c, sizeof c); }
  // Sets r, g and b of the colour at field i and leaves its alpha.
  void set_rgb(int i, float r, float g, float b) {
    set(i, r);
    set(i + 1, g);
    set(i + 2, b);
  }
};

using BrickRecord = MaterialRecord<8>;
using CeramicRecord = MaterialRecord<23>;
using ConcreteRecord = MaterialRecord<48>;
using FabricRecord = MaterialRecord<8>;
using HardwoodRecord = MaterialRecord<15>;
using MasonryRecord = MaterialRecord<11>;
using PlasticRecord = MaterialRecord<11>;
using StoneRecord = MaterialRecord<13>;
using WallPaintRecord = MaterialRecord<22>;
using MetalRecord = MaterialRecord<69>;
using MetallicPaintRecord = MaterialRecord<8>;
using MetallicPaintV2Record = MaterialRecord<32>;
using GlazingRecord = MaterialRecord<16>;
using SolidGlassRecord = MaterialRecord<24>;
using WaterRecord = MaterialRecord<25>;
using SSSRecord = MaterialRecord<5>;

static_assert(std::is_standard_layout_v<CeramicRecord> &&
              std::is_trivially_copyable_v<CeramicRecord>);
static_assert(sizeof(BrickRecord) == 32 && sizeof(CeramicRecord) == 92);
static_assert(sizeof(ConcreteRecord) == 192 && sizeof(FabricRecord) == 32);
static_assert(sizeof(HardwoodRecord) == 60 && sizeof(MasonryRecord) == 44);
static_assert(sizeof(PlasticRecord) == 44 && sizeof(StoneRecord) == 52);
static_assert(sizeof(WallPaintRecord) == 88 && sizeof(MetalRecord) == 276);
static_assert(sizeof(MetallicPaintRecord) == 32 && sizeof(MetallicPaintV2Record) == 128);
static_assert(sizeof(GlazingRecord) == 64 && sizeof(SolidGlassRecord) == 96);
static_assert(sizeof(WaterRecord) == 100 && sizeof(SSSRecord) == 20);

// Inches per metre: lengths held in inches become scene units as
// x * U / kInchesPerMeter, and a frequency of one per inch is kInchesPerMeter / U.
constexpr float kInchesPerMeter = 39.370079f;

// Scene units per metre: 1 / meters_per_unit when that is greater than 0,
// otherwise 1. A scale whose inverse is not a finite positive number (an
// infinite or vanishingly small meters_per_unit) also counts as none, so that
// no scaled field becomes infinite.
inline float units_per_meter(float meters_per_unit) {
  if (!(meters_per_unit > 0.0f)) return 1.0f;
  const float u = 1.0f / meters_per_unit;
  return u > 0.0f && u <= 3.4e38f ? u : 1.0f;
}

// Hue, saturation and value, each in [0, 1] for inputs in [0, 1]; alpha is
// copied. Pure red has hue 1 (the branch on the smallest component).
VColor rgb_to_hsv(const VColor& rgb);

// The colour of (h, s, v, a). Writes `*rgb` only when floor(6h) lies in
// 0..6; otherwise (also for a NaN or infinite hue) `*rgb` is left as it was.
void hsv_to_rgb(const VColor& hsv, VColor* rgb);

// w / (0.67 g / m + 0.265 r / m + 0.065 b / m) with w the weighted sum and m
// the largest component: m up to rounding, NaN for black. Alpha is ignored.
float weighted_peak(const VColor& c);
