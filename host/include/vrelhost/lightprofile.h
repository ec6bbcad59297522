// Light profiles: measured luminous-intensity distributions read from IES
// LM-63 files (the 1986, 1991, 1995 and 2002 editions), kept as database
// elements (VDB_LIGHTPROFILE, with a VDB_LIGHTPROFILE_DATA element), the
// queries on them (128-131) and mi_lightprofile_value.
//
// The reader is strict: every count, type code, angle list and value is
// checked, the candela table must hold exactly the stated number of values
// and nothing may follow it. Errors name the file and line:
//   "lamp.ies:14: expected 37 vertical angles, got \"x\"".
//
// Profile space. A profile is looked up by a direction u in its own space,
// given as an azimuth phi about +z (from +x toward +y) and the cosine c of
// the angle to +z; the luminaire's beam points to -z (its nadir). For the
// three photometric types the file's angles are, in degrees:
//   type C: vertical angle = the angle from -z, horizontal angle = phi;
//   type B: the web's polar axis is +z: horizontal angle = asin(c) (the
//           lateral angle), vertical angle = the turn about +z from -x,
//           atan2(u.y, -u.x);
//   type A: the web's polar axis is +y: vertical angle = asin(u.y),
//           horizontal angle = the turn about +y from -z, atan2(u.x, -u.z).
// Symmetric files are unfolded: type C with horizontal angles 0 only (the
// same all around), 0-90 (symmetric in each quadrant), 0-180 and 90-270
// (mirrored about those planes); types A and B with horizontal or vertical
// angles from 0 (mirrored about 0). Between the listed angles the intensity
// is interpolated bilinearly; outside them it is 0.
//
// Tilt. Tilt data (TILT=INCLUDE, or TILT=<file> beside the profile) scale
// the whole distribution by the factor for the luminaire's tilt angle,
// interpolated in the tilt table and held at its ends; the angle is given
// when the profile is added (0 by default).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

struct LightProfileTable {
  int type = VLP_TYPE_C;  // VLightProfileType
  int units = 2;
  int lamps = 1;
  double lumens_per_lamp = -1, candela_multiplier = 1;
  double ballast_factor = 1, ballast_lamp_factor = 1, input_watts = 0;
  double width = 0, length = 0, height = 0;
  int tilt_geometry = 0;  // 0: no tilt data
  std::vector<double> tilt_angles, tilt_factors;
  std::vector<double> vertical, horizontal;  // degrees, as listed
  // Values, candela with the multipliers applied: all vertical angles of the
  // first horizontal angle, then of the next.
  std::vector<float> candela;
};

// Reads the text of an LM-63 file. `name` names it in errors; a tilt file
// (TILT=<file>) is looked for in `dir`. Throws InputError.
LightProfileTable parse_light_profile(std::string_view text, const std::string& name,
                                      const std::string& dir = ".");
// Reads an LM-63 file (at most 64 MiB). Throws InputError naming the file.
LightProfileTable read_light_profile(const std::string& path);

// The factor of a tilt table at `degrees` (1 without tilt data).
double tilt_factor(const LightProfileTable& t, double degrees);

// Adds a profile element and its data element; `tilt_degrees` is the
// luminaire's tilt. Returns the profile's tag.
VTag add_light_profile(Runtime& rt, LightProfileTable table, const std::string& name,
                       double tilt_degrees = 0);
VTag load_light_profile(Runtime& rt, const std::string& path, double tilt_degrees = 0);

// Replaces every light-profile value in a list of shader instances by the
// tag of the profile it names: an object {"profile": "path"} (optionally
// with "tilt": degrees) in a parameter of type lightprofile, also inside
// structs and arrays. Relative paths start at `dir`; each file is read once.
void resolve_light_profile_values(Runtime& rt, const Declarations& decls, json& shaders,
                                  const std::string& dir, const std::string& where);

}  // namespace vh
