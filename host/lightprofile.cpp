/*
 * Reads IES light-profile files and turns them into database elements that give the intensity for
 * a direction. parse_light_profile checks the text and fills a LightProfileTable;
 * add_light_profile stores it as two elements, a plain data record and a HostLightProfile, whose
 * prepare() derives axes, symmetry, peak and bounds. After that, mi_lightprofile_value folds a
 * direction into the listed angles and interpolates, while four registered queries return the
 * bounds. For network and scene files, resolve_light_profile_values replaces each profile object
 * by the tag of its loaded element.
 */
#include "vrelhost/lightprofile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "vrelhost/input.h"
#include "vrelhost/network.h"

namespace vh {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr int32_t kProfileMagic = 0x4650'4c56;  // "VLPF"
constexpr uintmax_t kMaxFileBytes = 64u << 20;
constexpr int kMaxAngles = 100000;
constexpr int64_t kMaxValues = int64_t{1} << 22;
constexpr int kMaxTiltAngles = 10000;

// A token shown in a message: at most 24 characters, printable ones only.
std::string shown(std::string_view tok) {
  std::string out;
  for (char c : tok.substr(0, 24)) out += (c >= 32 && c < 127) ? c : '?';
  if (tok.size() > 24) out += "...";
  return out;
}

// Blanks, line ends and commas, looked up rather than compared one by one:
// the reader spends its time between the numbers.
struct SeparatorTable {
  bool is[256] = {};
  constexpr SeparatorTable() {
    for (char c : {' ', '\t', '\n', '\r', ',', '\f', '\v'})
      is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr SeparatorTable kSeparators;

// Numbers separated by blanks, line ends or commas, with the line counted
// as they go so that errors can name it.
class Numbers {
 public:
  Numbers(std::string_view text, std::string name, int line)
      : p_(text.data()), end_(text.data() + text.size()), name_(std::move(name)), line_(line) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw InputError(name_ + ":" + std::to_string(line_) + ": " + why);
  }

  // The next token, or an empty view at the end of the text.
  std::string_view token() {
    skip_separators();
    const char* start = p_;
    while (p_ < end_ && !separator(*p_)) ++p_;
    return {start, static_cast<size_t>(p_ - start)};
  }

  // p_ moves only on success. On failure it still stands at the start of the word, so token()
  // picks up all of it for the message: "12abc" parses as 12 but is refused, since no separator
  // follows. from_chars also takes inf and nan, which isfinite turns away.
  double number(const char* what) {
    skip_separators();
    const char* b = p_;
    if (b < end_ && *b == '+' && end_ - b > 1) ++b;  // from_chars takes no plus sign
    double v = 0;
    // Parsed where it stands; only a failure looks for the token's end.
    const auto [ptr, ec] = std::from_chars(b, end_, v);
    if (ec == std::errc() && (ptr == end_ || separator(*ptr)) && std::isfinite(v)) {
      p_ = ptr;
      return v;
    }
    const std::string_view tok = token();
    if (tok.empty()) fail(std::string("expected ") + what + ", got the end of the file");
    fail(std::string("expected ") + what + ", got \"" + shown(tok) + "\"");
  }

  // Reads through number(), so "2.0" and "1e3" count as whole numbers. The range is tested before
  // the cast, which would be undefined for a value no int can hold.
  int integer(const char* what, int lo, int hi) {
    const double v = number(what);
    if (v != std::floor(v) || v < lo || v > hi)
      fail(std::string("expected ") + what + " (a whole number from " + std::to_string(lo) +
           " to " + std::to_string(hi) + "), got " + shown(std::to_string(v)));
    return static_cast<int>(v);
  }

  // Bytes left: each further number needs at least two of them (a digit and a
  // separator), which bounds what a short file can make the reader allocate.
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  int line() const { return line_; }

 private:
  void skip_separators() {
    while (p_ < end_ && separator(*p_)) {
      if (*p_ == '\n') ++line_;
      ++p_;
    }
  }
  static bool separator(char c) { return kSeparators.is[static_cast<unsigned char>(c)]; }
  const char* p_;
  const char* end_;
  std::string name_;
  int line_;
};

// `what` names the kind of file in messages.
std::string read_file(const std::string& path, const char* what) {
  return InputFile(path, what).read_all(kMaxFileBytes);
}

// The negated test refuses equal neighbours too; tilt_factor divides by their difference.
void check_increasing(Numbers& in, const std::vector<double>& a, const std::string& what) {
  for (size_t i = 1; i < a.size(); ++i)
    if (!(a[i] > a[i - 1])) in.fail(what + " must increase: " + shown(std::to_string(a[i])));
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-3; }

void read_tilt(Numbers& in, LightProfileTable& t) {
  t.tilt_geometry = in.integer("the lamp-to-luminaire geometry", 1, 3);
  const int n = in.integer("the number of tilt angles", 1, kMaxTiltAngles);
  // n angles and n factors are 2n numbers of at least two bytes, 4n in all; the 2 spare bytes
  // allow for a last number without a separator. A count of 10000 in a tiny file thus fails before
  // any list grows.
  if (static_cast<size_t>(n) * 4 > in.left() + 2) in.fail("the tilt table is cut short");
  for (int i = 0; i < n; ++i) t.tilt_angles.push_back(in.number("a tilt angle"));
  for (int i = 0; i < n; ++i) {
    const double f = in.number("a tilt factor");
    if (f < 0) in.fail("a tilt factor must not be negative");
    t.tilt_factors.push_back(f);
  }
  check_increasing(in, t.tilt_angles, "tilt angles");
  if (t.tilt_angles.front() < 0 || t.tilt_angles.back() > 180)
    in.fail("tilt angles lie from 0 to 180 degrees");
}

// The ends of the lists are pinned down here because prepare() picks the symmetry from them alone:
// a type C horizontal list that passes ends at 90, 180, 270 or 360, or is a single 0. Allowing
// another range here needs a matching fold or mirror there.
void check_angles(Numbers& in, LightProfileTable& t) {
  const std::vector<double>& v = t.vertical;
  const std::vector<double>& h = t.horizontal;
  check_increasing(in, v, "vertical angles");
  check_increasing(in, h, "horizontal angles");
  if (t.type == VLP_TYPE_C) {
    if (!(near(v.front(), 0) || near(v.front(), 90)) ||
        !(near(v.back(), 90) || near(v.back(), 180)))
      in.fail("type C vertical angles run from 0 or 90 to 90 or 180 degrees");
    const bool ok = h.size() == 1 ? near(h[0], 0)
                    : near(h.front(), 0)
                        ? near(h.back(), 90) || near(h.back(), 180) || near(h.back(), 360)
                        : near(h.front(), 90) && near(h.back(), 270);
    if (!ok)
      in.fail(
          "type C horizontal angles are 0 alone, or run from 0 to 90, 180 or 360, or from 90 to "
          "270 degrees");
  } else {
    if (!(near(v.front(), -90) || near(v.front(), 0)) || !near(v.back(), 90))
      in.fail("type A and B vertical angles run from -90 or 0 to 90 degrees");
    const bool ok = h.size() == 1
                        ? near(h[0], 0)
                        : (near(h.front(), -90) || near(h.front(), 0)) && near(h.back(), 90);
    if (!ok)
      in.fail("type A and B horizontal angles are 0 alone, or run from -90 or 0 to 90 degrees");
  }
}

// The header lines up to and including the TILT= line; returns what follows
// "TILT=" and leaves `pos` after that line.
std::string read_header(std::string_view text, const std::string& name, size_t* pos, int* line) {
  size_t p = 0;
  int n = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(p, e - p);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++n;
    p = e + 1;
    if (l.substr(0, 5) == "TILT=") {
      std::string_view v = l.substr(5);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      *pos = std::min(p, text.size());
      *line = n + 1;
      return std::string(v);
    }
  }
  throw InputError(name + ": no TILT= line: not an IES light-profile file");
}

}  // namespace

// `name` labels the errors, and `dir` is where a relative TILT= file is looked up. The numbers
// have no keys, so the reads below must keep the order of the file.
LightProfileTable parse_light_profile(std::string_view text, const std::string& name,
                                      const std::string& dir) {
  if (text.find('\0') != std::string_view::npos)
    throw InputError(name + ": holds binary data: not an IES light-profile file");
  size_t pos = 0;
  int line = 1;
  const std::string tilt = read_header(text, name, &pos, &line);
  LightProfileTable t;
  Numbers in(text.substr(pos), name, line);
  std::string upper = tilt;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "INCLUDE") {
    read_tilt(in, t);
  } else if (upper != "NONE") {
    if (tilt.empty()) throw InputError(name + ":" + std::to_string(line - 1) + ": empty TILT=");
    const fs::path tf = fs::path(tilt).is_absolute() ? fs::path(tilt) : fs::path(dir) / tilt;
    // Errors in opening or reading the tilt file are caught below and wrapped with the profile's
    // name and its TILT= line, so the message names both places.
    try {
      const std::string tilt_text = read_file(tf.string(), "tilt file");
      if (tilt_text.find('\0') != std::string::npos)
        throw InputError(tf.string() + ": holds binary data: not a tilt file");
      Numbers tin(tilt_text, tf.string(), 1);
      read_tilt(tin, t);
      if (!tin.token().empty()) tin.fail("unexpected text after the tilt table");
    } catch (const InputError& e) {
      throw InputError(name + ":" + std::to_string(line - 1) + ": TILT=" + shown(tilt) + ": " +
                       e.what());
    }
  }

  t.lamps = in.integer("the number of lamps", 1, 1000000);
  t.lumens_per_lamp = in.number("the lumens per lamp");
  if (!(t.lumens_per_lamp > 0) && t.lumens_per_lamp != -1)
    in.fail("the lumens per lamp are above 0, or -1 for absolute photometry");
  t.candela_multiplier = in.number("the candela multiplier");
  if (!(t.candela_multiplier > 0)) in.fail("the candela multiplier must be above 0");
  const int nv = in.integer("the number of vertical angles", 2, kMaxAngles);
  const int nh = in.integer("the number of horizontal angles", 1, kMaxAngles);
  // 64 bits wide, as 100000 x 100000 is 10000000000 and overflows an int.
  const int64_t values = int64_t{nv} * nh;
  if (values > kMaxValues) in.fail("more than " + std::to_string(kMaxValues) + " candela values");
  t.type = in.integer("the photometric type", 1, 3);
  t.units = in.integer("the units type", 1, 2);
  t.width = in.number("the luminous width");
  t.length = in.number("the luminous length");
  t.height = in.number("the luminous height");
  t.ballast_factor = in.number("the ballast factor");
  t.ballast_lamp_factor = in.number("the ballast-lamp photometric factor");
  if (!(t.ballast_factor > 0) || !(t.ballast_lamp_factor > 0))
    in.fail("the ballast factors must be above 0");
  t.input_watts = in.number("the input watts");
  // The same bound as for the tilt table: 2 x 1 values with their 3 angles are 5 numbers, so at
  // least 8 bytes must be left. It stops the allocations below when the counts promise more than
  // the text can hold.
  if (static_cast<uint64_t>(values + nv + nh) * 2 > in.left() + 2)
    in.fail("the file is too short for " + std::to_string(nv) + " x " + std::to_string(nh) +
            " candela values");
  t.vertical.reserve(static_cast<size_t>(nv));
  t.horizontal.reserve(static_cast<size_t>(nh));
  for (int i = 0; i < nv; ++i) t.vertical.push_back(in.number("a vertical angle"));
  for (int i = 0; i < nh; ++i) t.horizontal.push_back(in.number("a horizontal angle"));
  check_angles(in, t);
  // Folded into the stored values once. The data record still lists the three factors, but values
  // from the table must not be multiplied by them again; only the tilt factor is left for
  // candela() to apply.
  const double scale = t.candela_multiplier * t.ballast_factor * t.ballast_lamp_factor;
  t.candela.resize(static_cast<size_t>(values));
  // All vertical angles for the first horizontal angle come first, then those for the next;
  // candela() relies on this layout.
  for (float& c : t.candela) {
    const double v = in.number("a candela value");
    if (v < 0) in.fail("a candela value must not be negative");
    const double s = v * scale;
    if (s > 3.0e38) in.fail("a candela value is too large");
    c = static_cast<float>(s);
  }
  if (const std::string_view rest = in.token(); !rest.empty())
    in.fail("unexpected \"" + shown(rest) + "\" after the candela values");
  return t;
}

LightProfileTable read_light_profile(const std::string& path) {
  const std::string text = read_file(path, "light-profile file");
  return parse_light_profile(text, path, fs::path(path).parent_path().string());
}

// Linear between listed angles, constant beyond the ends, and 1 without a tilt table. For angles 0
// and 90 with factors 1 and 0.8, 45 degrees gives i = 1, w = 0.5 and the result 0.9. The negated
// tests send a NaN to the first factor and leave upper_bound only angles strictly inside, so a[i -
// 1] and a[i] both exist.
double tilt_factor(const LightProfileTable& t, double degrees) {
  const std::vector<double>& a = t.tilt_angles;
  if (a.empty()) return 1.0;
  if (!(degrees > a.front())) return t.tilt_factors.front();
  if (!(degrees < a.back())) return t.tilt_factors.back();
  const size_t i = static_cast<size_t>(std::upper_bound(a.begin(), a.end(), degrees) - a.begin());
  const double w = (degrees - a[i - 1]) / (a[i] - a[i - 1]);
  return t.tilt_factors[i - 1] + (t.tilt_factors[i] - t.tilt_factors[i - 1]) * w;
}

// ---------------------------------------------------------------------------
// Elements and lookups.

namespace {

// A list of angles in radians with the fold that maps any angle into it.
struct Axis {
  std::vector<float> at;
  // Mirrored about 0 (lists that start at 0 for a range that runs from -90).
  bool mirrored = false;

  // The index and weight of x between two listed angles; false outside.
  bool locate(float x, int* i, float* w) const {
    if (mirrored) x = std::fabs(x);
    const size_t n = at.size();
    // One listed angle stands for all angles, and there is no second one to interpolate with.
    if (n == 1) {
      *i = 0;
      *w = 0;
      return true;
    }
    constexpr float kSlack = 1e-5f;
    // Rounding can put an end angle just outside the list; the slack lets it in and the clamp of
    // the weight pulls it back. A NaN fails the comparison and counts as outside.
    if (!(x >= at.front() - kSlack && x <= at.back() + kSlack)) return false;
    size_t k = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), x) - at.begin());
    // Keeps i and i + 1 inside the list. For angles 0, 0.5 and 1, x = 0.75 gives k = 2, so i = 1
    // and w = 0.5; x = 1 gives k = 3, which is cut to 2, so i = 1 and w = 1.
    k = std::clamp<size_t>(k, 1, n - 1);
    *i = static_cast<int>(k - 1);
    *w = std::clamp((x - at[k - 1]) / (at[k] - at[k - 1]), 0.0f, 1.0f);
    return true;
  }
  float lo() const { return mirrored ? -at.back() : at.front(); }
  float hi() const { return at.back(); }
};

// The part of the circle a type C list covers: 0 to 90 degrees (Quadrant), 0 to 180 (Half) or 90
// to 270 (HalfFrom90). None stands for the full circle or a single angle, and is what types A and
// B keep.
enum class Fold { None, Quadrant, Half, HalfFrom90 };

// The record must stay the first member: mi_lightprofile_value receives its address and casts it
// to the whole struct.
struct HostLightProfile {
  VLightProfile record{};
  LightProfileTable table;
  Axis vertical, horizontal;
  Fold fold = Fold::None;
  float scale = 1.0f;  // the tilt factor
  float inv_peak = 0.0f;
  float bounds[4] = {0, 0, 0, 0};  // phi min, max; cosine min, max

  // Bilinear between four neighbours, and 0 outside the listed angles. With 100 and 200 in the
  // row, 300 and 400 in the next, wv = 0.5 and wh = 0.25, a is 150, b is 350 and the result is 200
  // times the tilt factor.
  float candela(float h, float v) const {
    int ih, iv;
    float wh, wv;
    if (!horizontal.locate(h, &ih, &wh) || !vertical.locate(v, &iv, &wv)) return 0.0f;
    const size_t nv = vertical.at.size();
    const float* row = &table.candela[static_cast<size_t>(ih) * nv];
    // With one horizontal angle there is no next row; locate gives weight 0 then, and using the
    // same row keeps the read in bounds.
    const float* next = horizontal.at.size() > 1 ? row + nv : row;
    const int jv = nv > 1 ? iv + 1 : iv;
    const float a = row[iv] + (row[jv] - row[iv]) * wv;
    const float b = next[iv] + (next[jv] - next[iv]) * wv;
    return (a + (b - a) * wh) * scale;
  }

  float value(float phi, float c) const {
    c = std::clamp(c, -1.0f, 1.0f);
    constexpr float kTwoPi = static_cast<float>(2 * kPi);
    constexpr float kPif = static_cast<float>(kPi);
    if (table.type == VLP_TYPE_C) {
      float h = std::fmod(phi, kTwoPi);
      if (h < 0) h += kTwoPi;
      // Reflects the angle into the listed part. Quadrant: 200 degrees becomes 20, and 100 becomes
      // 80. Half: 270 becomes 90. HalfFrom90: 30 becomes 150, and 300 becomes 240.
      switch (fold) {
        case Fold::Quadrant:
          h = std::fmod(h, kPif);
          if (h > kPif / 2) h = kPif - h;
          break;
        case Fold::Half:
          if (h > kPif) h = kTwoPi - h;
          break;
        case Fold::HalfFrom90:
          if (h < kPif / 2) h = kPif - h;
          if (h > 1.5f * kPif) h = 3 * kPif - h;
          break;
        case Fold::None: break;
      }
      // The vertical angle counts from cosine -1: c = -1 is 0 degrees, c = 0 is 90 and c = 1 is
      // 180.
      return candela(h, std::acos(-c));
    }
    // The unit direction is (ux, uy, c). In type B both angles are 0 at phi = pi and c = 0, in
    // type A at c = -1. The bounds in prepare() invert these formulas and have to change with
    // them.
    const float s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
    const float ux = s * std::cos(phi), uy = s * std::sin(phi);
    if (table.type == VLP_TYPE_B) return candela(std::asin(c), std::atan2(uy, -ux));
    return candela(std::atan2(ux, -c), std::asin(uy));
  }

  // Runs once, after `table` is set: it appends to the axes, so a second call would double them.
  void prepare() {
    const LightProfileTable& t = table;
    for (double v : t.vertical) vertical.at.push_back(static_cast<float>(v * kDeg));
    for (double h : t.horizontal) horizontal.at.push_back(static_cast<float>(h * kDeg));
    const bool c_type = t.type == VLP_TYPE_C;
    if (c_type && t.horizontal.size() > 1) {
      fold = near(t.horizontal.front(), 90)   ? Fold::HalfFrom90
             : near(t.horizontal.back(), 90)  ? Fold::Quadrant
             : near(t.horizontal.back(), 180) ? Fold::Half
                                              : Fold::None;
    }
    // A list that starts at 0 gives one side only and is taken as symmetric, so locate looks up
    // -30 degrees as 30.
    if (!c_type) {
      vertical.mirrored = near(t.vertical.front(), 0);
      horizontal.mirrored = t.horizontal.size() > 1 && near(t.horizontal.front(), 0);
    }
    float peak = 0.0f;
    for (float c : t.candela) peak = std::fmax(peak, c);
    // A table of zeros gives 0 instead of a division by zero, and relative lookups then return 0.
    inv_peak = peak > 0.0f ? 1.0f / peak : 0.0f;
    const float pi = static_cast<float>(kPi);
    const float half = pi / 2;
    // Lists of one horizontal angle hold for every horizontal angle.
    const float h_lo = horizontal.at.size() == 1 ? -half : horizontal.lo();
    const float h_hi = horizontal.at.size() == 1 ? half : horizontal.hi();
    switch (t.type) {
      case VLP_TYPE_C:
        bounds[0] = 0;
        bounds[1] = 2 * pi;
        bounds[2] = -std::cos(vertical.lo());
        bounds[3] = -std::cos(vertical.hi());
        break;
      case VLP_TYPE_B:
        // In value() the vertical angle amounts to pi - phi, so the ends swap: a list from -90 to
        // 90 degrees gives phi from 90 to 270 degrees.
        bounds[0] = pi - vertical.hi();
        bounds[1] = pi - vertical.lo();
        bounds[2] = std::sin(h_lo);
        bounds[3] = std::sin(h_hi);
        break;
      default: {
        // The cosine is -cos(vertical) cos(horizontal): largest in magnitude
        // nearest the beam, smallest at the corners of the lists.
        auto nearest0 = [](float lo, float hi) {
          // An interval that contains 0 is nearest to it at 0, not at an end. With both lists from
          // -90 to 90 degrees this gives 0 and farthest0 gives 90, so the cosine runs from -1 to
          // 0.
          return lo <= 0 && hi >= 0 ? 0.0f : std::fmin(std::fabs(lo), std::fabs(hi));
        };
        auto farthest0 = [](float lo, float hi) { return std::fmax(std::fabs(lo), std::fabs(hi)); };
        const float v_lo = vertical.lo(), v_hi = vertical.hi();
        bounds[0] = 0;
        bounds[1] = 2 * pi;
        bounds[2] = -std::cos(nearest0(v_lo, v_hi)) * std::cos(nearest0(h_lo, h_hi));
        bounds[3] = -std::cos(farthest0(v_lo, v_hi)) * std::cos(farthest0(h_lo, h_hi));
        break;
      }
    }
  }
};

struct LightProfileElement : Element {
  HostLightProfile profile;
  void* data() override { return &profile.record; }
};

struct LightProfileDataElement : Element {
  VLightProfileData record{};
  void* data() override { return &record; }
};

const HostLightProfile* profile_of(VTag tag) {
  Element* e = Runtime::get().db.get(tag);
  // The type test is what makes the static_cast valid; the data element has a type of its own and
  // yields null here.
  if (!e || e->type != VDB_LIGHTPROFILE) return nullptr;
  return &static_cast<LightProfileElement*>(e)->profile;
}

template <int kBound>
VBool query_profile_bound(VState*, VTag tag, void* result, void*) {
  const HostLightProfile* p = profile_of(tag);
  if (!p) return 0;
  std::memcpy(result, &p->bounds[kBound], sizeof(float));
  return 1;
}

struct Registration {
  Registration() {
    Runtime& rt = Runtime::get();
    rt.register_query(VQ_LIGHTPROFILE_PHI_MIN, query_profile_bound<0>);
    rt.register_query(VQ_LIGHTPROFILE_PHI_MAX, query_profile_bound<1>);
    rt.register_query(VQ_LIGHTPROFILE_COSTHETA_MIN, query_profile_bound<2>);
    rt.register_query(VQ_LIGHTPROFILE_COSTHETA_MAX, query_profile_bound<3>);
  }
};
const Registration registration;

}  // namespace

// The data record is filled while `table` is still whole, and only then is the table moved into
// the profile. The tilt is fixed here: another angle for the same file needs another element.
VTag add_light_profile(Runtime& rt, LightProfileTable table, const std::string& name,
                       double tilt_degrees) {
  auto data = std::make_unique<LightProfileDataElement>();
  data->type = VDB_LIGHTPROFILE_DATA;
  VLightProfileData& d = data->record;
  std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
  d.lamps = table.lamps;
  d.lumens_per_lamp = static_cast<float>(table.lumens_per_lamp);
  d.candela_multiplier = static_cast<float>(table.candela_multiplier);
  d.ballast_factor = static_cast<float>(table.ballast_factor);
  d.ballast_lamp_factor = static_cast<float>(table.ballast_lamp_factor);
  d.input_watts = static_cast<float>(table.input_watts);
  d.vertical_count = static_cast<int32_t>(table.vertical.size());
  d.horizontal_count = static_cast<int32_t>(table.horizontal.size());
  d.units = table.units;
  d.photometric_type = table.type;
  d.width = static_cast<float>(table.width);
  d.length = static_cast<float>(table.length);
  d.height = static_cast<float>(table.height);
  d.tilt_geometry = table.tilt_geometry;

  auto e = std::make_unique<LightProfileElement>();
  e->type = VDB_LIGHTPROFILE;
  HostLightProfile& p = e->profile;
  // Must come before the move, which takes the tilt lists away.
  p.scale = static_cast<float>(tilt_factor(table, tilt_degrees));
  p.table = std::move(table);
  p.prepare();
  // Known only after prepare(), and written before `data` passes to the database. The tilt factor
  // is not part of it.
  d.peak_candela = p.inv_peak > 0 ? 1.0f / p.inv_peak : 0.0f;
  p.record.magic = kProfileMagic;
  p.record.format = VLP_FORMAT_IES;
  p.record.data = rt.db.add(std::move(data));
  return rt.db.add(std::move(e));
}

VTag load_light_profile(Runtime& rt, const std::string& path, double tilt_degrees) {
  return add_light_profile(rt, read_light_profile(path), path, tilt_degrees);
}

// ---------------------------------------------------------------------------
// Light-profile values in network and scene files.

namespace {

struct ProfileResolver {
  Runtime& rt;
  std::string dir;
  // Keyed by normalized path and tilt, so a file named twice with the same tilt is loaded once.
  // The map lives for one call of resolve_light_profile_values.
  std::map<std::pair<std::string, double>, VTag> loaded;

  VTag profile(const json& v, const std::string& place) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() != "profile" && it.key() != "tilt")
        throw InputError(place + "." + it.key() + ": unknown key of a light-profile value");
    // contains() comes first, since [] on a const json requires the key to exist.
    if (!v.contains("profile") || !v["profile"].is_string() ||
        v["profile"].get<std::string>().empty())
      throw InputError(place + ".profile: expected the path of an IES light-profile file");
    double tilt = 0;
    if (v.contains("tilt")) {
      // A NaN would also break the ordering of the map keys.
      if (!v["tilt"].is_number() || !std::isfinite(v["tilt"].get<double>()))
        throw InputError(place + ".tilt: expected the tilt in degrees");
      tilt = v["tilt"].get<double>();
    }
    fs::path p(v["profile"].get<std::string>());
    if (p.is_relative() && !dir.empty()) p = fs::path(dir) / p;
    const auto key = std::make_pair(p.lexically_normal().string(), tilt);
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    try {
      // The right side is evaluated first, so a load that throws leaves no entry behind.
      return loaded[key] = load_light_profile(rt, key.first, tilt);
    } catch (const InputError& e) {
      throw InputError(place + ": " + e.what());
    }
  }
};

}  // namespace

void resolve_light_profile_values(Runtime& rt, const Declarations& decls, json& shaders,
                                  const std::string& dir, const std::string& where) {
  ProfileResolver r{rt, dir, {}};
  for_each_tag_value(decls, shaders, where,
                     [&](const Type& type, json& v, const std::string& place) {
                       if (type.tag_kind == "lightprofile" && v.is_object())
                         v = r.profile(v, place);
                     });
}

}  // namespace vh

extern "C" float mi_lightprofile_value(const void* profile, float phi, float cos_theta,
                                       const VVector* position, VBool relative) {
  // Only records this renderer made: the record leads its host profile.
  const auto* rec = static_cast<const VLightProfile*>(profile);
  // The finite test matters because an axis with one angle accepts any value, a NaN included.
  if (!rec || rec->magic != vh::kProfileMagic || !std::isfinite(phi) || !std::isfinite(cos_theta))
    return 0.0f;
  const auto* p = reinterpret_cast<const vh::HostLightProfile*>(rec);
  const float cd = p->value(phi, cos_theta);
  // inv_peak comes from the table without tilt, so with a tilt factor of 0.8 the brightest listed
  // direction gives 0.8, not 1.
  return relative ? cd * p->inv_peak : cd;
}
