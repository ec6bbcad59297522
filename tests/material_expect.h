// Expected record fields for the material conversion tests: a field number
// with a float or an int value.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vrel/material_records.h"

namespace vt {

struct FieldValue {
  int field;
  double value;
  bool is_int;
};

inline FieldValue fl(int field, double v) { return {field, v, false}; }
inline FieldValue in(int field, int v) { return {field, static_cast<double>(v), true}; }
// r, g, b (and a) of a colour starting at `field`.
inline std::vector<FieldValue> rgb(int field, double r, double g, double b) {
  return {fl(field, r), fl(field + 1, g), fl(field + 2, b)};
}
inline std::vector<FieldValue> rgba(int field, double r, double g, double b, double a) {
  return {fl(field, r), fl(field + 1, g), fl(field + 2, b), fl(field + 3, a)};
}
inline std::vector<FieldValue> join(std::initializer_list<std::vector<FieldValue>> parts) {
  std::vector<FieldValue> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Checks the listed fields (floats to 32-bit rounding; a field listed twice
// takes its last value) and, when `rest_zero`, that every other field is 0.
template <int N>
void expect_fields(const MaterialRecord<N>& rec, const std::vector<FieldValue>& want,
                   const std::string& what, bool rest_zero = false) {
  std::vector<bool> listed(N, false);
  for (size_t k = want.size(); k-- > 0;) {
    const FieldValue& w = want[k];
    ASSERT_LT(w.field, N) << what;
    if (listed[w.field]) continue;
    listed[w.field] = true;
    if (w.is_int)
      EXPECT_EQ(rec.i(w.field), static_cast<int32_t>(w.value)) << what << ", field " << w.field;
    else
      EXPECT_FLOAT_EQ(rec.f(w.field), static_cast<float>(w.value)) << what << ", field " << w.field;
  }
  if (!rest_zero) return;
  for (int i = 0; i < N; ++i) {
    if (!listed[i]) {
      EXPECT_EQ(rec.field[i], 0u) << what << ", field " << i << " should be 0";
    }
  }
}

}  // namespace vt
