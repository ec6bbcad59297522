// Which words of a shader's result an image shows (vrel-shade -o SEL=FILE):
//
//   (nothing)     the first field: a colour as it is, a vector as rgb, a
//                 scalar, integer or boolean as grey
//   field_15      a named field of a structured result, likewise
//   rgb, a, xy    channels of a colour (r g b a) or vector (x y z) result
//   field_15.rgb  channels of a named field
//   field_15..18  the result's words 15 to 18 (by number, across fields)
//
// One word is shown as grey, two as red and green, three as rgb, four as
// rgba; alpha is 1 unless a fourth word is shown. Integers are shown as their
// values. A colour, or red, green or blue channels of one, is colour (an
// 8-bit file gets it as sRGB); everything else, word ranges included, is
// data and written as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vrelhost/decl.h"

namespace vh {

struct ResultWords {
  std::vector<uint32_t> words;  // 1 to 4 word indices into the result
  std::vector<bool> floats;     // whether each is a float (else an integer)
  bool colour = false;          // linear colour (else data)
};

// Throws InputError ("<selector>: why") for a selector the result does not have.
ResultWords select_result_words(const ShaderDecl& decl, const std::string& selector);

// The pixel the selected words of one result show.
void result_pixel(const ResultWords& selection, const char* result, float* rgba);

}  // namespace vh
