// Output records of the material conversions. A record is a run of 32-bit fields numbered from 0:
// floats, ints, shader tags, or colours taking four consecutive fields (r, g, b, a). Fields a
// conversion never sets stay 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"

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

// The fields of each record in order, one letter per field (s scalar, i
// integer, b boolean, t tag, c colour of four words); a field is named
// field_<its first word>.
VREL_RECORD_LAYOUT(kBrickRecordLayout, BrickRecord, "field_", "ssiissii");
VREL_RECORD_LAYOUT(kCeramicRecordLayout, CeramicRecord, "field_", "ssssssstissssiicc");
VREL_RECORD_LAYOUT(kConcreteRecordLayout, ConcreteRecord, "field_",
                   "sisccsiccsssssitisssssssssssssssssss");
VREL_RECORD_LAYOUT(kFabricRecordLayout, FabricRecord, "field_", "ssssssti");
VREL_RECORD_LAYOUT(kHardwoodRecordLayout, HardwoodRecord, "field_", "ssssissssisssti");
VREL_RECORD_LAYOUT(kMasonryRecordLayout, MasonryRecord, "field_", "sssssisssti");
VREL_RECORD_LAYOUT(kPlasticRecordLayout, PlasticRecord, "field_", "sssssssisti");
VREL_RECORD_LAYOUT(kStoneRecordLayout, StoneRecord, "field_", "sssssisssssti");
VREL_RECORD_LAYOUT(kWallPaintRecordLayout, WallPaintRecord, "field_", "ssssissstissssssssssss");
VREL_RECORD_LAYOUT(kMetalRecordLayout, MetalRecord, "field_",
                   "sssssisssssiiiisccssssssssssssssstisssssssssssissssssssssssssss");
VREL_RECORD_LAYOUT(kMetallicPaintRecordLayout, MetallicPaintRecord, "field_", "ssisssti");
VREL_RECORD_LAYOUT(kMetallicPaintV2RecordLayout, MetallicPaintV2Record, "field_",
                   "sssssssscssssssssisssscsti");
VREL_RECORD_LAYOUT(kGlazingRecordLayout, GlazingRecord, "field_", "cccsiis");
VREL_RECORD_LAYOUT(kSolidGlassRecordLayout, SolidGlassRecord, "field_", "cscscstssssssii");
VREL_RECORD_LAYOUT(kWaterRecordLayout, WaterRecord, "field_", "csisiccsssssissi");
VREL_RECORD_LAYOUT(kSSSRecordLayout, SSSRecord, "field_", "ssssi");
