/*
 * Turns a text selector into at most four word positions of a shader's result, and turns a raw
 * result into one RGBA pixel of floats. select_result_words does the parsing against the shader's
 * declaration and throws InputError for a selector that does not fit. result_pixel then needs only
 * the ResultWords it returned, whose lists of words and float flags run in parallel. Positions
 * count 4-byte words from the front of the result.
 */
#include "vrelhost/result_image.h"

#include <cctype>
#include <cstring>

#include "vrelhost/reference.h"
#include "vrelhost/suggest.h"

namespace vh {

namespace {

[[noreturn]] void bad(const std::string& selector, const std::string& why) {
  throw InputError((selector.empty() ? "the result" : selector) + ": " + why);
}

// A member or the whole result, with its first word.
struct Part {
  const Type* type;
  uint32_t word;
};

Part find_part(const ShaderDecl& d, const std::string& name, const std::string& selector) {
  if (name.empty()) return {&d.result, 0};
  size_t offset = 0;
  const Type* type = nullptr;
  if (!d.result_field(name, &offset, &type)) {
    std::vector<std::string> names;
    for (const auto& m : d.result.members) names.push_back(m.first);
    bad(selector, d.name + " has no result field \"" + name + "\"" + did_you_mean(name, names));
  }
  return {type, static_cast<uint32_t>(offset / 4)};
}

// The word a range end names: a number, or a field by its first word.
uint32_t word_of(const ShaderDecl& d, const std::string& end, const std::string& selector) {
  if (end.empty()) bad(selector, "a range is FIRST..LAST, each a word number or a field");
  bool digits = true;
  for (char c : end) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) return find_part(d, end, selector).word;
  const uint32_t total = static_cast<uint32_t>(d.result_size / 4);
  // The length test comes first, so std::stoul sees at most nine digits and cannot overflow.
  if (end.size() > 9 || std::stoul(end) >= total)
    bad(selector, "the result has " + std::to_string(total) + " words (0 to " +
                      std::to_string(total - 1) + ")");
  return static_cast<uint32_t>(std::stoul(end));
}

ResultWords words_from(const ShaderDecl& d, uint32_t first, uint32_t count,
                       const std::string& selector) {
  const uint32_t total = static_cast<uint32_t>(d.result_size / 4);
  if (count < 1 || count > 4)
    bad(selector, "an image shows 1 to 4 words, not " + std::to_string(count));
  if (first + count > total)
    bad(selector, "the result has " + std::to_string(total) + " words (0 to " +
                      std::to_string(total - 1) + ")");
  ResultWords out;
  for (uint32_t w = first; w < first + count; ++w) {
    out.words.push_back(w);
    out.floats.push_back(d.result.is_float_word(w));
  }
  return out;
}

// The words of one leaf: a colour's four, a vector's three, one otherwise.
ResultWords leaf_words(const ShaderDecl& d, Part part, const std::string& selector) {
  if (part.type->kind == Kind::Struct) {
    // A struct stands for its first member, which starts at the same word, so part.word needs no
    // change.
    if (part.type->members.empty()) bad(selector, "the result has no fields");
    part.type = &part.type->members[0].second;
  }
  ResultWords out =
      words_from(d, part.word, static_cast<uint32_t>(part.type->size() / 4), selector);
  out.colour = part.type->kind == Kind::Color;
  return out;
}

}  // namespace

ResultWords select_result_words(const ShaderDecl& d, const std::string& selector) {
  // Ranges are tried before dots, because splitting "0..3" at its last dot would leave the name
  // "0." and the channel "3".
  if (const size_t dots = selector.find(".."); dots != std::string::npos) {
    const uint32_t a = word_of(d, selector.substr(0, dots), selector);
    const uint32_t b = word_of(d, selector.substr(dots + 2), selector);
    if (b < a) bad(selector, "the range runs backwards");
    // Both ends are included: "2..4" gives a = 2 and b = 4, hence three words.
    return words_from(d, a, b - a + 1, selector);
  }
  // NAME, NAME.CHANNELS or CHANNELS.
  std::string name = selector, channels;
  // Without a dot, a struct's selector is all field name and any other result's is all channels.
  // An empty selector ends with both empty and takes the whole result through leaf_words.
  if (const size_t dot = selector.rfind('.'); dot != std::string::npos) {
    name = selector.substr(0, dot);
    channels = selector.substr(dot + 1);
  } else if (d.result.kind != Kind::Struct) {
    name.clear();
    channels = selector;
  }
  const Part part = find_part(d, name, selector);
  if (channels.empty()) return leaf_words(d, part, selector);
  const char* letters = part.type->kind == Kind::Color    ? "rgba"
                        : part.type->kind == Kind::Vector ? "xyz"
                                                          : nullptr;
  if (!letters && name.empty())
    bad(selector, d.name + " returns " + with_article(type_name(*part.type)) +
                      ", which has no fields or channels to choose");
  if (!letters) bad(selector, "channels are those of a color (rgba) or a vector (xyz)");
  ResultWords out;
  for (char c : channels) {
    const char* at = std::strchr(letters, c);
    if (!at && name.empty())
      bad(selector, d.name + " returns " +
                        (part.type->kind == Kind::Color ? "a color" : "a vector") +
                        ": give its channels (" + letters + ") or words (0.." +
                        std::to_string(part.type->size() / 4 - 1) + ")");
    if (!at)
      bad(selector, std::string("\"") + c + "\" is not a channel of " +
                        (part.type->kind == Kind::Color ? "a color (rgba)" : "a vector (xyz)"));
    if (out.words.size() == 4) bad(selector, "an image shows at most 4 channels");
    // A letter's place in the string is its word offset: "b" of a colour that starts at word 4
    // gives word 6. Letters may repeat or come in any order.
    out.words.push_back(part.word + static_cast<uint32_t>(at - letters));
    out.floats.push_back(true);
    // Picking r, g or b marks the selection as colour; alpha alone does not.
    out.colour = out.colour || (part.type->kind == Kind::Color && c != 'a');
  }
  return out;
}

// Channels that were not selected keep 0, 0, 0 and alpha 1. The local array has four slots, so
// s.words must hold no more than four, a limit select_result_words keeps.
void result_pixel(const ResultWords& s, const char* result, float* rgba) {
  float v[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < s.words.size(); ++i) {
    if (s.floats[i]) {
      std::memcpy(&v[i], result + 4 * s.words[i], 4);
    } else {
      int32_t n;
      std::memcpy(&n, result + 4 * s.words[i], 4);
      // Integers are converted by value, so those beyond 24 bits may be rounded.
      v[i] = static_cast<float>(n);
    }
  }
  // A single word is shown as grey; two words fill red and green and leave blue at 0.
  if (s.words.size() == 1) v[1] = v[2] = v[0];
  std::memcpy(rgba, v, 16);
}

}  // namespace vh
