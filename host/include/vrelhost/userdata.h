// User-data blocks: database elements with a label, a parameter area, an
// optional next block, attached to the scene options, to scene nodes (object
// instances) and to objects.
#pragma once

#include <string>

#include "vrelhost/runtime.h"

namespace vh {

struct UserDataElement : Element {
  static constexpr ElementKind kKind = ElementKind::UserData;
  UserDataElement() { kind = kKind; }
  uint32_t label = 0;
  VTag next = 0;
  int param_size = 0;           // what query 109 answers
  std::vector<uint32_t> words;  // the parameter area and anything stored after it
  void* data() override { return words.data(); }
};

// Adds one block. `bytes` may be larger than `param_size` (data after the area).
VTag add_user_data(Runtime& rt, uint32_t label, const std::vector<uint32_t>& words, int param_size,
                   VTag next = 0);

// The kinds of block, by where they are attached.
enum class DataKind { Scene, Node, Object };

// Builds a block or a chain from its description in a network or scene file:
//   {"layout": "corvane" | "legacy", "<Accessor>": value, ...}
//   {"label": N, "words": [...], "size": N}   (raw 32-bit words; integers as
//                                               ints, numbers with a point as floats)
//   [block, block, ...]                        (a chain, first to last)
// Fields a layout block does not name take the wrappers' built-in defaults.
VTag user_data_from_json(Runtime& rt, const json& desc, DataKind kind, const std::string& where);

// A scene node (object instance) and its object, for samples that are not
// taken on real geometry: they carry node and object user data.
struct NodeElement : Element, UserDataHolder, ObjectHolder {
  static constexpr ElementKind kKind = ElementKind::Node;
  NodeElement() { kind = kKind; }
  void* data() override { return this; }
  UserDataHolder* userdata_holder() override { return this; }
  ObjectHolder* object_holder() override { return this; }
};
struct ObjectElement : Element, UserDataHolder {
  static constexpr ElementKind kKind = ElementKind::Object;
  ObjectElement() { kind = kKind; }
  void* data() override { return this; }
  UserDataHolder* userdata_holder() override { return this; }
};
// Adds a node (type VDB_INSTANCE) with its object (type VDB_OBJECT).
VTag add_node(Runtime& rt, VTag node_data, VTag object_data);

}  // namespace vh
