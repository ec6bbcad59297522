// External sampling functions of the image texture (`vrel_Bitmap` with
// `external_source` set): the host application supplies the texels of an
// image through its own functions instead of an image in the scene database.
//
// The texture's parameter words name the functions by address. The library
// calls a function only when the host application has registered it here
// first; an address that was not registered gives the texture no image (a
// black, transparent result) and an error once per texture instance. So a
// scene file can choose among the host's registered samplers, never the code
// that runs.
//
// How the parameter words select the functions and the data:
//   point sampler     (external_point_high << 32) | external_point_low
//   filtered sampler  (external_high << 32) | external_height
//   data              (external_high << 32) | external_data_low
// The data word is passed to the sampler unchanged and never read by the
// library: it comes from the scene, so a sampler must treat it as a handle to
// check against its own images, not as a pointer to trust.
#pragma once

#include <stdint.h>

#include "frame/host_interface.h"

// Point sampling: writes the colour of texel (x, y) of the host image `data`,
// with x = trunc(external_width x s) and y = external_height -
// trunc(external_height x t) - 1 (rows counted from the top). x and y may lie
// outside the image; the sampler checks them.
typedef void (*VrelExternalPointSampler)(void* data, VColor* result, int32_t x, int32_t y);

// Filtered sampling: writes the average colour of the box centred at (s, t)
// of size (du, dv) in texture units, t counted from the top.
typedef void (*VrelExternalFilteredSampler)(void* data, VColor* result, float s, float t, float du,
                                            float dv);

// Registers a point sampler, a filtered sampler or both (either may be null)
// for use by texture instances initialised afterwards. Returns 1 when every
// non-null function is registered (also when it already was), 0 when both
// are null or a table is full (64 functions of each kind). Safe to call from
// any thread; registrations last as long as the module stays loaded.
//
// The module is loaded at run time, so a host application finds this
// function by name (dlsym) and calls it through VrelRegisterExternalSamplerFn.
VREL_HOST_C __attribute__((visibility("default"))) VBool vrelRegisterExternalSampler(
    VrelExternalPointSampler point, VrelExternalFilteredSampler filtered);

typedef VBool (*VrelRegisterExternalSamplerFn)(VrelExternalPointSampler point,
                                               VrelExternalFilteredSampler filtered);
