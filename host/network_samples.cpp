#include "vrelhost/network_samples.h"

#include <cstring>

#include "vrelhost/userdata.h"

namespace vh {

NetworkSamples::NetworkSamples(const Network& net, int width, int height) : net_(net) {
  Runtime& rt = Runtime::get();
  // The square is the scene node the network's node and object data belong to.
  VTag node_data = 0, object_data = 0;
  if (auto* n = rt.db.get_as<UserDataHolder>(net.node)) node_data = n->userdata;
  if (auto* n = rt.db.get_as<ObjectHolder>(net.node))
    if (auto* o = rt.db.get_as<UserDataHolder>(n->object)) object_data = o->userdata;
  world_ = install_shade_scene(net.scene, width, height, node_data, object_data);
  // The settings that override fields of the shaded state; the raster
  // position comes from the sample itself.
  json settings = net.doc.value("state", json());
  if (settings.is_object()) settings.erase("raster");
  overrides_ = parse_state_overrides(settings, "state");
  std::memcpy(request_, net.request, sizeof net.request);
}

SampleOutcome NetworkSamples::shade(Sample& sample, RayPath& path, const SampleSpot& spot,
                                    void* result, size_t bytes) const {
  sample.new_sample();
  VState* st = spot.by_raster
                   ? path.trace_from_raster(world_, &sample.context, spot.raster_x, spot.raster_y)
                   : path.aim_at_square(world_, &sample.context, spot.u, spot.v);
  std::memset(result, 0, bytes);
  SampleOutcome out;
  out.hit = st && st->pri;
  if (!out.hit) return out;
  out.uv[0] = st->tex_list ? st->tex_list[0].x : 0.0f;
  out.uv[1] = st->tex_list ? st->tex_list[0].y : 0.0f;
  overrides_.apply(st);
  // A copy per sample: a callee may write into the record it is handed.
  alignas(16) int32_t request[64];
  std::memcpy(request, request_, sizeof request);
  out.ok = Runtime::get().call(net_.root, result, st, net_.has_request ? request : nullptr,
                               net_.call_type);
  return out;
}

}  // namespace vh
