/*
 * Turns JSON descriptions of user data into blocks of 32-bit words in the runtime's database and
 * answers the shader queries that read them back. A description is either a named layout, whose
 * accessor names map to byte offsets, or a raw list of words; a list of descriptions becomes a
 * linked chain. Both forms end in add_user_data, which stores the words, label, declared size and
 * successor tag. The query callbacks look those elements up by tag, or through the state's
 * instance, and are registered during static initialisation. Malformed input raises InputError
 * with the path of the offending key.
 */
#include "vrelhost/userdata.h"

#include <cmath>
#include <cstring>
#include <map>

#include "vrelhost/input.h"
#include "vrelhost/materials.h"

namespace vh {

namespace {

// Default label of a block in the Corvane layout; a legacy block defaults to 0. An explicit
// "label" key replaces either.
constexpr uint32_t kCorvane = 0xDEADBEEFu;

enum class F { Int, Float, Color, Matrix };
// Offsets are in bytes but must be multiples of 4, because the block is filled word by word. Int
// and Float use def[0], Color uses all four values, and Matrix ignores def and starts as zeros.
struct Field {
  int legacy;   // byte offset in the legacy layout, -1: not there
  int corvane;  // byte offset in the Corvane layout
  F type;
  float def[4];
};

// The block sizes in layout_block must cover the last field here: GetSpareValue ends at 116 + 4 =
// 120 bytes in the legacy layout and 68 + 4 = 72 in Corvane. Update both places when adding a
// field.
const std::map<std::string, Field>& scene_fields() {
  static const std::map<std::string, Field> f = {
      {"GetMappingModeFlag", {0, 0, F::Int, {0}}},
      {"GetLightTint", {20, 4, F::Color, {0, 0, 0, 0}}},
      {"GetInputGamma", {40, 20, F::Float, {1.0f}}},
      {"GetPhysicalScale", {52, 24, F::Float, {3.14159f}}},
      {"GetPixelAspectRatio", {56, 28, F::Float, {1.0f}}},
      {"GetUseRasterHookFlag", {80, 32, F::Int, {0}}},
      {"GetMaterialPassThroughFlag", {84, 56, F::Int, {0}}},
      {"GetMetersPerUnit", {88, 36, F::Float, {0.0254f}}},
      {"GetHostConventionsFlag", {92, 40, F::Int, {1}}},
      {"GetYUpFlag", {96, 60, F::Int, {0}}},
      {"GetBlurredReflectionMultiplier", {100, 48, F::Float, {0.0312188f}}},
      {"GetBlurredRefractionMultiplier", {104, 52, F::Float, {0.0312188f}}},
      {"GetAreaShadowSamples", {108, 44, F::Int, {0}}},
      {"GetIgnoreTextureTransformsFlag", {112, 64, F::Int, {0}}},
      {"GetSpareValue", {116, 68, F::Int, {-1}}},
  };
  return f;
}

// The 64-byte matrix comes last and fixes the block size: 68 + 64 = 132 bytes in the legacy
// layout, 20 + 64 = 84 in Corvane.
const std::map<std::string, Field>& node_fields() {
  static const std::map<std::string, Field> f = {
      {"GetObjectColor", {0, 0, F::Color, {0, 0, 0, 0}}},
      {"GetNodeIndex", {64, 16, F::Int, {0}}},
      {"GetTextureMatrix", {68, 20, F::Matrix, {0}}},
  };
  return f;
}

// Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3F800000 and not 1.
uint32_t float_word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Accepts the signed and the unsigned range together, -2147483648 to 4294967295, so a word can be
// written either way: -1 and 4294967295 both give 0xFFFFFFFF.
uint32_t int_word(const json& v, const std::string& where) {
  if (!v.is_number_integer()) throw InputError(where + ": expected an integer");
  int64_t n;
  if (!json_int64(v, &n) || n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX))
    throw InputError(where + ": " + brief(v) + " does not fit a 32-bit word");
  return static_cast<uint32_t>(n);
}

// Integers are accepted too, so a float field may be written without a decimal point.
uint32_t num_word(const json& v, const std::string& where) {
  if (!v.is_number()) throw InputError(where + ": expected a number");
  float f;
  if (!json_float(v, &f))
    throw InputError(where + ": " + brief(v) + " is out of the range of a 32-bit float");
  return float_word(f);
}

// The offset is in bytes and w must already be large enough. A Corvane matrix at offset 20 with n
// = 16 fills words 5 to 20, the last of its 21-word block.
void put_floats(std::vector<uint32_t>& w, int offset, const json& v, size_t n,
                const std::string& where) {
  if (!v.is_array() || v.size() != n)
    throw InputError(where + ": expected " + std::to_string(n) + " numbers");
  for (size_t i = 0; i < n; ++i) w[offset / 4 + i] = num_word(v[i], where);
}

// Needs a "layout" key in desc, which user_data_from_json checks before calling. Object data has a
// variable length and is assembled by hand; other kinds go through the field tables.
VTag layout_block(Runtime& rt, const json& desc, DataKind kind, const std::string& where) {
  const std::string layout = desc["layout"].is_string() ? desc["layout"].get<std::string>() : "";
  if (layout != "corvane" && layout != "legacy")
    throw InputError(where + ".layout: expected \"corvane\" or \"legacy\"");
  const bool corvane = layout == "corvane";
  uint32_t label = corvane ? kCorvane : 0;
  if (desc.contains("label")) label = int_word(desc["label"], where + ".label");

  if (kind == DataKind::Object) {
    // {"channels": [...]} or {"first", "end", "storage"}.
    const int base = corvane ? 0 : 24;
    std::vector<uint32_t> storage;
    int32_t first = 0, end = 0;
    for (auto it = desc.begin(); it != desc.end(); ++it) {
      const std::string k = it.key();
      if (k != "layout" && k != "label" && k != "channels" && k != "first" && k != "end" &&
          k != "storage")
        throw InputError(where + "." + k + ": unknown key for object data");
    }
    // The short form: the range starts at 0 and ends at the number of channels. Otherwise the
    // range and the storage are given separately and are not checked against each other.
    if (desc.contains("channels")) {
      const json& c = desc["channels"];
      if (!c.is_array()) throw InputError(where + ".channels: expected a list of integers");
      for (size_t i = 0; i < c.size(); ++i) storage.push_back(int_word(c[i], where + ".channels"));
      end = static_cast<int32_t>(storage.size());
    } else {
      if (desc.contains("first"))
        first = static_cast<int32_t>(int_word(desc["first"], where + ".first"));
      if (desc.contains("end")) end = static_cast<int32_t>(int_word(desc["end"], where + ".end"));
      if (desc.contains("storage")) {
        const json& c = desc["storage"];
        if (!c.is_array()) throw InputError(where + ".storage: expected a list of integers");
        for (const auto& x : c) storage.push_back(int_word(x, where + ".storage"));
      }
    }
    const int header = base + 8;
    // Corvane's declared size grows with the storage, while the legacy size stays at 40 bytes.
    // With three channels Corvane declares 8 + 12 = 20 bytes.
    const int param_size = corvane ? static_cast<int>(header + 4 * storage.size()) : 40;
    // Legacy storage starts at word 8, so it can run past the declared 40 bytes: three channels
    // need 11 words, not 10. Taking the larger count keeps both the declared size and the storage
    // inside the vector.
    std::vector<uint32_t> w(std::max<size_t>(param_size / 4, header / 4 + storage.size()), 0u);
    w[base / 4] = static_cast<uint32_t>(first);
    w[base / 4 + 1] = static_cast<uint32_t>(end);
    for (size_t i = 0; i < storage.size(); ++i) w[header / 4 + i] = storage[i];
    return add_user_data(rt, label, w, param_size);
  }

  const auto& fields = kind == DataKind::Scene ? scene_fields() : node_fields();
  const int size = kind == DataKind::Scene ? (corvane ? 72 : 120) : (corvane ? 84 : 132);
  std::vector<uint32_t> w(size / 4, 0u);
  // Defaults go in before the description's values, so an omitted accessor keeps its default.
  // Words that belong to no field stay 0.
  for (const auto& [name, f] : fields) {
    const int off = corvane ? f.corvane : f.legacy;
    switch (f.type) {
      // The default passes through int32_t first so that a negative one keeps its bit pattern: -1
      // is stored as 0xFFFFFFFF.
      case F::Int: w[off / 4] = static_cast<uint32_t>(static_cast<int32_t>(f.def[0])); break;
      case F::Float: w[off / 4] = float_word(f.def[0]); break;
      case F::Color:
        for (int i = 0; i < 4; ++i) w[off / 4 + i] = float_word(f.def[i]);
        break;
      case F::Matrix: break;
    }
  }
  for (auto it = desc.begin(); it != desc.end(); ++it) {
    if (it.key() == "layout" || it.key() == "label") continue;
    auto f = fields.find(it.key());
    const std::string place = where + "." + it.key();
    if (f == fields.end()) throw InputError(place + ": no such accessor");
    const int off = corvane ? f->second.corvane : f->second.legacy;
    switch (f->second.type) {
      case F::Int: w[off / 4] = int_word(it.value(), place); break;
      case F::Float: w[off / 4] = num_word(it.value(), place); break;
      case F::Color: put_floats(w, off, it.value(), 4, place); break;
      case F::Matrix: put_floats(w, off, it.value(), 16, place); break;
    }
  }
  return add_user_data(rt, label, w, size);
}

// Needs a "words" key in desc. The label defaults to 0, and the size to four bytes per word.
VTag raw_block(Runtime& rt, const json& desc, const std::string& where) {
  for (auto it = desc.begin(); it != desc.end(); ++it)
    if (it.key() != "label" && it.key() != "words" && it.key() != "size")
      throw InputError(where + "." + it.key() + ": unknown key for a raw block");
  const json& words = desc["words"];
  if (!words.is_array()) throw InputError(where + ".words: expected a list of 32-bit words");
  std::vector<uint32_t> w;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string place = where + ".words[" + std::to_string(i) + "]";
    // The way a number is written decides its encoding: 1 is stored as the integer word 1, 1.0 as
    // the float word 0x3F800000.
    w.push_back(words[i].is_number_float() ? num_word(words[i], place) : int_word(words[i], place));
  }
  int size = static_cast<int>(4 * w.size());
  if (desc.contains("size")) {
    const json& s = desc["size"];
    int64_t bytes;
    if (!json_int64(s, &bytes) || bytes < 0 || bytes > 1 << 20)
      throw InputError(where + ".size: expected a size in bytes, 0 to 1048576");
    size = static_cast<int>(bytes);
    // A larger size pads the block with zero words, rounding up: 10 bytes over two words gives
    // three. A smaller size lowers the declared size and drops no words.
    if (static_cast<size_t>(size) > 4 * w.size()) w.resize((size + 3) / 4, 0u);
  }
  const uint32_t label = desc.contains("label") ? int_word(desc["label"], where + ".label") : 0u;
  return add_user_data(rt, label, w, size);
}

// Like the other queries here, returns 0 and leaves the result untouched when the lookup fails.
// The last block of a chain still succeeds, giving tag 0.
VBool q_next(VState*, VTag tag, void* result, void*) {
  auto* e = Runtime::get().db.get_as<UserDataElement>(tag);
  if (!e) return 0;
  *static_cast<VTag*>(result) = e->next;
  return 1;
}

VBool q_label(VState*, VTag tag, void* result, void*) {
  auto* e = Runtime::get().db.get_as<UserDataElement>(tag);
  if (!e) return 0;
  *static_cast<uint32_t*>(result) = e->label;
  return 1;
}

VBool q_size(VState*, VTag tag, void* result, void*) {
  auto* e = Runtime::get().db.get_as<UserDataElement>(tag);
  if (!e) return 0;
  *static_cast<int*>(result) = e->param_size;
  return 1;
}

// Gives the bytes actually stored, which can differ from the declared size q_size reports: a
// legacy object block with three channels has 44 against 40. For a text element it is the length
// plus one for the terminating zero.
VBool q_extent(VState*, VTag tag, void* result, void*) {
  if (auto* t = Runtime::get().db.get_as<TextElement>(tag)) {
    *static_cast<int*>(result) = static_cast<int>(t->text.size() + 1);
    return 1;
  }
  auto* e = Runtime::get().db.get_as<UserDataElement>(tag);
  if (!e) return 0;
  *static_cast<int*>(result) = static_cast<int>(4 * e->words.size());
  return 1;
}

VBool q_inst_data(VState*, VTag tag, void* result, void*) {
  Element* e = Runtime::get().db.get(tag);
  UserDataHolder* h = e ? e->userdata_holder() : nullptr;
  if (!h) return 0;
  *static_cast<VTag*>(result) = h->userdata;
  return 1;
}

// Ignores the tag argument and starts from the state's current instance, following it to its
// object and then to that object's user data. A missing link on the way makes the query fail.
VBool q_obj_data(VState* state, VTag, void* result, void*) {
  if (!state) return 0;
  Element* ie = Runtime::get().db.get(state->instance);
  ObjectHolder* inst = ie ? ie->object_holder() : nullptr;
  if (!inst) return 0;
  Element* oe = Runtime::get().db.get(inst->object);
  UserDataHolder* obj = oe ? oe->userdata_holder() : nullptr;
  if (!obj) return 0;
  *static_cast<VTag*>(result) = obj->userdata;
  return 1;
}

// The initialiser exists for its side effect: it registers the callbacks during static
// initialisation, so Runtime::get() must be usable that early.
const bool registered = [] {
  Runtime& rt = Runtime::get();
  rt.register_query(VQ_DATA_NEXT, q_next);
  rt.register_query(VQ_DATA_LABEL, q_label);
  rt.register_query(VQ_DATA_PARAM_SIZE, q_size);
  rt.register_query(VQ_DATA_EXTENT, q_extent);
  rt.register_query(VQ_INST_DATA, q_inst_data);
  rt.register_query(VQ_OBJ_DATA, q_obj_data);
  return true;
}();

}  // namespace

// Copies the words and hands the element to the database. param_size is stored as given, without
// comparing it with the word count; an empty block with size 0 therefore still has an extent of 4
// bytes.
VTag add_user_data(Runtime& rt, uint32_t label, const std::vector<uint32_t>& words, int param_size,
                   VTag next) {
  auto e = std::make_unique<UserDataElement>();
  e->type = VDB_USERDATA;
  e->label = label;
  e->next = next;
  e->param_size = param_size;
  e->words = words;
  if (e->words.empty()) e->words.push_back(0);  // a valid pointer even for an empty block
  return rt.db.add(std::move(e));
}

VTag user_data_from_json(Runtime& rt, const json& desc, DataKind kind, const std::string& where) {
  if (desc.is_array()) {
    if (desc.empty()) throw InputError(where + ": a chain needs at least one block");
    // Build from the last block so each knows its successor.
    VTag next = 0;
    // With three blocks, block 2 is added first with successor 0, then block 1 pointing to 2, then
    // block 0 pointing to 1, whose tag is returned as the head.
    for (size_t i = desc.size(); i-- > 0;) {
      const std::string place = where + "[" + std::to_string(i) + "]";
      // A nested chain would return the tag of its first block, and setting next on that block
      // would cut off the rest of the inner chain.
      if (desc[i].is_array()) throw InputError(place + ": a chain cannot hold another chain");
      const VTag t = user_data_from_json(rt, desc[i], kind, place);
      rt.db.get_as<UserDataElement>(t)->next = next;
      next = t;
    }
    return next;
  }
  if (!desc.is_object()) throw InputError(where + ": expected a block or a list of blocks");
  // Tested before "layout", so a description holding both keys goes to raw_block, which rejects
  // "layout" as unknown.
  if (desc.contains("words")) return raw_block(rt, desc, where);
  if (desc.contains("layout")) return layout_block(rt, desc, kind, where);
  throw InputError(where + ": expected \"layout\" or \"words\"");
}

// The object is added first because the node stores its tag. The two data tags stay apart:
// node_data hangs on the instance, object_data on the object it refers to, and the node's tag is
// returned.
VTag add_node(Runtime& rt, VTag node_data, VTag object_data) {
  auto obj = std::make_unique<ObjectElement>();
  obj->type = VDB_OBJECT;
  obj->userdata = object_data;
  const VTag object = rt.db.add(std::move(obj));
  auto node = std::make_unique<NodeElement>();
  node->type = VDB_INSTANCE;
  node->userdata = node_data;
  node->object = object;
  return rt.db.add(std::move(node));
}

}  // namespace vh
