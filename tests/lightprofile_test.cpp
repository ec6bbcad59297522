// Light profiles: the strict LM-63 reader, the unfolding of symmetric files,
// the profile-space conventions of the three photometric types, tilt, the
// queries 128-131, mi_lightprofile_value, profile values in shader lists,
// and the reader's robustness against damaged files.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fixture.h"
#include "vrelhost/lightprofile.h"

namespace {

using vh::LightProfileTable;
namespace fs = std::filesystem;

constexpr float kPi = 3.14159265358979f;

// The parts of a profile that the tests vary; ies_text turns them into a file. The angle counts in
// the header come from the sizes of the vectors, so a consistent profile needs vertical.size() *
// horizontal.size() candela values.
struct Web {
  int type = VLP_TYPE_C;
  std::vector<double> vertical, horizontal;
  // The value for horizontal angle h and vertical angle v is at h * vertical.size() + v.
  std::vector<double> candela;  // horizontal-major
  // Written straight after "TILT=", so it may hold line breaks and carry a whole INCLUDE table.
  std::string tilt = "NONE";
  std::string tail = "";  // appended after the candela values
  double multiplier = 1;
};

// The text of an LM-63-2002 file.
std::string ies_text(const Web& w) {
  std::ostringstream o;
  o << "IESNA:LM-63-2002\n[TEST] vrelshaders test profile\n[MANUFAC] none\nTILT=" << w.tilt << "\n";
  // BadFilesAreRejectedWithTheirLineAndReason replaces exact pieces of this text, such as "1 1000
  // 1 4", and expects this line to be the fifth when there is no tilt table. A change of spacing,
  // order or line count here has to be carried over there.
  o << "1 1000 " << w.multiplier << " " << w.vertical.size() << " " << w.horizontal.size() << " "
    << w.type << " 2 0.1 0.2 0.05\n1.0 1.0 40\n";
  for (double v : w.vertical) o << v << " ";
  o << "\n";
  for (double h : w.horizontal) o << h << " ";
  o << "\n";
  // Each horizontal angle gets one line, with no blank after its last value.
  for (size_t i = 0; i < w.candela.size(); ++i)
    o << w.candela[i] << ((i + 1) % w.vertical.size() ? " " : "\n");
  o << w.tail;
  return o.str();
}

LightProfileTable parse(const Web& w) { return vh::parse_light_profile(ies_text(w), "test.ies"); }

// A type C downlight: 0..90 degrees, falling from 100 cd at nadir to 0 at
// the horizon, the same all around.
Web downlight() { return {VLP_TYPE_C, {0, 30, 60, 90}, {0}, {100, 80, 40, 0}}; }

class LightProfileTest : public vt::HostTest {
 protected:
  // This name hides the base fixture's `add`, which makes shader instances, so a plain call in
  // these tests adds a profile.
  VTag add(const Web& w, double tilt = 0) {
    return vh::add_light_profile(rt(), parse(w), "test.ies", tilt);
  }
  // The relative value through the renderer functions, pinning as a shader does.
  float value(VTag tag, float phi, float c, VBool relative = 1) {
    // Each call pins and unpins on its own, so callers need to hold nothing but the tag.
    const void* p = mi_db_access(tag);
    const VVector at{0, 0, 0};
    const float v = mi_lightprofile_value(p, phi, c, &at, relative);
    mi_db_unpin(tag);
    return v;
  }
  float bound(VTag tag, int code) {
    // No bound can be -99: they are angles from 0 to 2 pi or cosines. A query that reports success
    // without writing a result therefore fails the comparisons with expected bounds.
    float f = -99;
    EXPECT_TRUE(mi_query(code, nullptr, tag, &f, nullptr));
    return f;
  }
};

TEST_F(LightProfileTest, ReadsTheHeaderTheAnglesAndTheCandelaTable) {
  Web w = downlight();
  w.multiplier = 2;
  const LightProfileTable t = parse(w);
  EXPECT_EQ(t.type, VLP_TYPE_C);
  EXPECT_EQ(t.units, 2);
  EXPECT_EQ(t.lamps, 1);
  EXPECT_EQ(t.lumens_per_lamp, 1000);
  EXPECT_EQ(t.input_watts, 40);
  EXPECT_EQ(t.height, 0.05);
  EXPECT_EQ(t.vertical, (std::vector<double>{0, 30, 60, 90}));
  EXPECT_EQ(t.horizontal, (std::vector<double>{0}));
  EXPECT_EQ(t.candela, (std::vector<float>{200, 160, 80, 0}));  // multiplier applied

  // The records the shaders read: format, data tag and photometric type.
  const VTag tag = add(w);
  EXPECT_EQ(mi_db_type(tag), VDB_LIGHTPROFILE);
  // The profile is reached in two steps, from the record to the tag of its data, and each step
  // needs its own pin. They are released in reverse order.
  const auto* rec = static_cast<const VLightProfile*>(mi_db_access(tag));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->format, VLP_FORMAT_IES);
  EXPECT_EQ(mi_db_type(rec->data), VDB_LIGHTPROFILE_DATA);
  const auto* data = static_cast<const VLightProfileData*>(mi_db_access(rec->data));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->photometric_type, VLP_TYPE_C);
  EXPECT_EQ(data->vertical_count, 4);
  // The peak is taken after the multiplier: 2 * 100.
  EXPECT_EQ(data->peak_candela, 200.0f);
  EXPECT_STREQ(data->name, "test.ies");
  mi_db_unpin(rec->data);
  mi_db_unpin(tag);
}

TEST_F(LightProfileTest, TypeCLooksUpTheAngleFromNadirAndInterpolates) {
  const VTag tag = add(downlight());
  struct Case {
    float gamma_deg;  // from nadir
    float expect;     // relative to the peak of 100
  } cases[] = {{0, 1.0f},  {30, 0.8f}, {45, 0.6f},  {60, 0.4f},
               {75, 0.2f}, {90, 0.0f}, {120, 0.0f}, {180, 0.0f}};
  // One horizontal angle means that the profile is the same all around, so phi must make no
  // difference, even when negative or above pi.
  for (const Case& c : cases)
    for (float phi : {0.0f, 1.0f, 4.0f, -2.0f}) {
      // Nadir is at cosine -1, hence the sign: 60 degrees from nadir gives -0.5. Interpolation is
      // linear in the angle, so 45 degrees, halfway between 80 and 40 cd, gives 60 / 100 = 0.6;
      // interpolating in the cosine would give about 0.63. Beyond the last listed angle of 90 the
      // value is 0.
      const float cosine = -std::cos(c.gamma_deg * kPi / 180);
      EXPECT_NEAR(value(tag, phi, cosine), c.expect, 1e-5) << c.gamma_deg << " deg, phi " << phi;
    }
  // Absolute values are in candela.
  EXPECT_NEAR(value(tag, 0, -std::cos(kPi / 6), 0), 80.0f, 1e-3);
  // Directions beyond the cosine's range are taken at its ends; NaN gives 0.
  EXPECT_NEAR(value(tag, 0, -1.5f), 1.0f, 1e-6);
  EXPECT_EQ(value(tag, NAN, -1), 0.0f);
  EXPECT_EQ(value(tag, 0, NAN), 0.0f);
  EXPECT_EQ(mi_lightprofile_value(nullptr, 0, -1, nullptr, 1), 0.0f);
}

TEST_F(LightProfileTest, SymmetricTypeCFilesAreUnfoldedAllAround) {
  // Nadir values that grow with the horizontal angle, so that a wrong fold shows.
  struct Case {
    const char* what;
    std::vector<double> horizontal;
    // Horizontal angles (degrees) that must give the same value as the listed angle.
    std::vector<std::pair<double, double>> same;
  } cases[] = {
      {"quadrant", {0, 45, 90}, {{135, 45}, {225, 45}, {315, 45}, {170, 10}, {190, 10}, {280, 80}}},
      {"half", {0, 90, 180}, {{270, 90}, {200, 160}, {359, 1}}},
      {"half from 90", {90, 180, 270}, {{0, 180}, {45, 135}, {300, 240}, {359, 181}}},
      {"full", {0, 90, 180, 270, 360}, {{360, 0}, {-90, 270}, {450, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Web w{VLP_TYPE_C, {0, 90}, c.horizontal, {}};
    // Each listed angle gets its own nadir value, 10, 11, 12 and so on, and 0 at 90 degrees. In
    // the full case the entry for 360 is left out of the check below, because a lookup at 360
    // wraps to 0 and gives 10, not 14.
    for (size_t h = 0; h < c.horizontal.size(); ++h)
      w.candela.insert(w.candela.end(), {10.0 + h, 0});
    const VTag tag = add(w);
    // The pairs follow from the mirror planes. A quadrant folds 135 to 180 - 135 = 45 and 225 to
    // 225 - 180 = 45; a half from 0 folds 270 to 360 - 270 = 90; a half from 90 folds 45 to 180 -
    // 45 = 135 and 300 to 540 - 300 = 240. The full circle only wraps.
    for (auto [deg, listed] : c.same) {
      const float a = value(tag, static_cast<float>(deg * kPi / 180), -1);
      const float b = value(tag, static_cast<float>(listed * kPi / 180), -1);
      EXPECT_NEAR(a, b, 1e-4) << deg << " against " << listed;
    }
    // The listed angles themselves give their values.
    for (size_t h = 0; h < c.horizontal.size() && c.horizontal[h] < 360; ++h)
      EXPECT_NEAR(value(tag, static_cast<float>(c.horizontal[h] * kPi / 180), -1, 0), 10.0 + h,
                  1e-3);
    // Drops this case's profile; its tag is not used after this point.
    rt().clear_scene();
  }
}

TEST_F(LightProfileTest, TypesAAndBHaveTheirBeamOnTheAxesTheirHeaderNames) {
  // A beam of 100 cd at horizontal and vertical 0, 50 at 45 degrees off in
  // either angle, listed from -90 to 90 in both.
  const std::vector<double> a = {-90, -45, 0, 45, 90};
  Web w{VLP_TYPE_B, a, a, {}};
  // Horizontal is the outer loop because the table is horizontal-major. A direction 45 degrees off
  // in both angles gets 25, and the entries at 90 degrees get 0.
  for (double h : a)
    for (double v : a)
      w.candela.push_back(std::fabs(h) > 60 || std::fabs(v) > 60
                              ? 0
                              : (h == 0 && v == 0 ? 100 : (h == 0 || v == 0 ? 50 : 25)));
  // Profile-space directions, as (phi, cos theta), for (horizontal, vertical) angles.
  auto dir = [](float hx, float hy, float hz) {
    // Normalises the vector and gives its azimuth about +z and its cosine to +z, the two arguments
    // of a lookup. (-1, 0, 0) becomes phi = pi and cosine 0.
    const float len = std::sqrt(hx * hx + hy * hy + hz * hz);
    return std::make_pair(std::atan2(hy, hx), hz / len);
  };
  // With s = sqrt(1/2), two components of size s make a unit vector 45 degrees from both axes.
  const float s = std::sqrt(0.5f);
  struct Case {
    int type;
    float x, y, z;  // a profile-space direction
    float expect;
  } cases[] = {
      // Type B: the beam along -x, the lateral (horizontal) angle toward +z, the
      // vertical angle the turn about +z.
      {VLP_TYPE_B, -1, 0, 0, 1.0f},
      {VLP_TYPE_B, -s, 0, s, 0.5f},
      {VLP_TYPE_B, -s, 0, -s, 0.5f},
      {VLP_TYPE_B, -s, s, 0, 0.5f},
      {VLP_TYPE_B, 1, 0, 0, 0.0f},
      // Type A: the beam along -z, the vertical angle toward +y, the horizontal
      // angle the turn about +y.
      {VLP_TYPE_A, 0, 0, -1, 1.0f},
      {VLP_TYPE_A, 0, s, -s, 0.5f},
      {VLP_TYPE_A, s, 0, -s, 0.5f},
      {VLP_TYPE_A, 0, 0, 1, 0.0f},
  };
  // Both types read the same table, so differences between them come only from how a direction is
  // turned into angles.
  for (int type : {VLP_TYPE_A, VLP_TYPE_B}) {
    w.type = type;
    const VTag tag = add(w);
    for (const Case& c : cases) {
      if (c.type != type) continue;
      const auto [phi, cosine] = dir(c.x, c.y, c.z);
      EXPECT_NEAR(value(tag, phi, cosine), c.expect, 1e-4)
          << "type " << type << " at " << c.x << " " << c.y << " " << c.z;
    }
  }
  // Lists that start at 0 are mirrored about 0.
  Web half{VLP_TYPE_B, {0, 45, 90}, {0, 45, 90}, {100, 50, 0, 50, 25, 0, 0, 0, 0}};
  const VTag tag = add(half);
  // The first direction is on the listed side, 45 degrees lateral. The second is at -45 lateral
  // and the third at -45 vertical; neither is in the table, and both must find the 50 of their
  // mirror image.
  const auto [p1, c1] = dir(-s, 0, s);
  const auto [p2, c2] = dir(-s, 0, -s);
  const auto [p3, c3] = dir(-s, -s, 0);
  EXPECT_NEAR(value(tag, p1, c1), 0.5f, 1e-4);
  EXPECT_NEAR(value(tag, p2, c2), 0.5f, 1e-4);
  EXPECT_NEAR(value(tag, p3, c3), 0.5f, 1e-4);
}

TEST_F(LightProfileTest, QueriesBoundTheDirectionsTheProfileCovers) {
  const float half = kPi / 2;
  struct Case {
    const char* what;
    Web web;
    // Type C bounds come from the listed vertical angles: 0 to 90 from nadir is cosine -1 to 0. A
    // type B beam along -x covers the half space x <= 0, which is phi from pi/2 to 3 pi/2 at any
    // cosine. A type A beam along -z covers the lower half, cosine -1 to 0 at any phi.
    float phi_min, phi_max, cos_min, cos_max;
  } cases[] = {
      {"type C downward", downlight(), 0, 2 * kPi, -1, 0},
      {"type C upward", {VLP_TYPE_C, {90, 180}, {0}, {1, 1}}, 0, 2 * kPi, 0, 1},
      {"type C all round", {VLP_TYPE_C, {0, 90, 180}, {0}, {1, 1, 1}}, 0, 2 * kPi, -1, 1},
      {"type B full", {VLP_TYPE_B, {-90, 90}, {-90, 90}, {1, 1, 1, 1}}, half, 3 * half, -1, 1},
      {"type B mirrored",
       {VLP_TYPE_B, {0, 45, 90}, {0, 45, 90}, std::vector<double>(9, 1)},
       half,
       3 * half,
       -1,
       1},
      {"type A", {VLP_TYPE_A, {-90, 90}, {-90, 90}, {1, 1, 1, 1}}, 0, 2 * kPi, -1, 0},
      {"type A one plane", {VLP_TYPE_A, {0, 90}, {0}, {1, 1}}, 0, 2 * kPi, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VTag tag = add(c.web);
    EXPECT_NEAR(bound(tag, VQ_LIGHTPROFILE_PHI_MIN), c.phi_min, 1e-5);
    EXPECT_NEAR(bound(tag, VQ_LIGHTPROFILE_PHI_MAX), c.phi_max, 1e-5);
    EXPECT_NEAR(bound(tag, VQ_LIGHTPROFILE_COSTHETA_MIN), c.cos_min, 1e-5);
    EXPECT_NEAR(bound(tag, VQ_LIGHTPROFILE_COSTHETA_MAX), c.cos_max, 1e-5);
  }
  float f;
  // A null tag makes the query fail.
  EXPECT_FALSE(mi_query(VQ_LIGHTPROFILE_PHI_MIN, nullptr, 0, &f, nullptr));
}

TEST_F(LightProfileTest, TiltScalesTheDistributionByTheFactorAtTheLuminairesTilt) {
  Web w = downlight();
  // After INCLUDE come the lamp-to-luminaire geometry, the number of pairs, the angles and their
  // factors.
  w.tilt = "INCLUDE\n1\n3\n0 45 90\n1.0 0.8 0.4";
  const LightProfileTable t = parse(w);
  EXPECT_EQ(t.tilt_geometry, 1);
  struct Case {
    double degrees, factor;
  } cases[] = {{-10, 1.0}, {0, 1.0}, {22.5, 0.9}, {45, 0.8}, {67.5, 0.6}, {90, 0.4}, {120, 0.4}};
  // Factors are linear between the listed angles, so 22.5 gives (1.0 + 0.8) / 2 = 0.9, and outside
  // the list the end factors hold: 1.0 at -10 and 0.4 at 120.
  for (const Case& c : cases) EXPECT_NEAR(vh::tilt_factor(t, c.degrees), c.factor, 1e-12);
  // Relative values keep the untilted peak, so a tilted luminaire is dimmer.
  EXPECT_NEAR(value(add(w, 45), 0, -1), 0.8f, 1e-6);
  EXPECT_NEAR(value(add(w, 0), 0, -1), 1.0f, 1e-6);

  // The same table from a tilt file beside the profile.
  const fs::path dir = fs::path(::testing::TempDir()) / ("vrel_tilt_" + std::to_string(getpid()));
  // The process id in the name keeps test runs that share the temporary directory apart.
  fs::create_directories(dir);
  // The same numbers as the INCLUDE table with other line breaks, which must not matter.
  std::ofstream(dir / "lamp.tlt") << "1 3\n0 45 90\n1 0.8 0.4\n";
  // A bare file name, which read_light_profile looks up in the directory of the profile.
  w.tilt = "lamp.tlt";
  std::ofstream(dir / "lamp.ies") << ies_text(w);
  const LightProfileTable ft = vh::read_light_profile((dir / "lamp.ies").string());
  EXPECT_EQ(ft.tilt_factors, t.tilt_factors);
  // Reopening truncates the file. Its table is still complete, so the word after it is the reason
  // for the rejection.
  std::ofstream(dir / "lamp.tlt") << "1 3\n0 45 90\n1 0.8 0.4\nextra\n";
  EXPECT_THROW(vh::read_light_profile((dir / "lamp.ies").string()), vh::InputError);
  fs::remove_all(dir);
}

TEST_F(LightProfileTest, BadFilesAreRejectedWithTheirLineAndReason) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::string good = ies_text(downlight());
  // Replaces the first occurrence of `from` in the valid file. If the text of ies_text changes and
  // a pattern is gone, the check names it before `replace` throws out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  Web trailing = downlight();
  trailing.tail = "END\n";
  // The candela list grows to 8 values to match two horizontal angles, so the range of 0 to 45 is
  // the only thing wrong.
  Web bad_c = downlight();
  bad_c.horizontal = {0, 45};
  bad_c.candela.insert(bad_c.candela.end(), {1, 1, 1, 1});
  // The list is symmetric in neither way: it starts at -90 but ends at 80.
  Web bad_b = {VLP_TYPE_B, {-90, 0, 80}, {0}, {1, 1, 1}};
  Web decreasing = downlight();
  decreasing.vertical = {0, 60, 30, 90};
  // The two size cases fail for different reasons: 90000 x 90000 is above the limit on the table,
  // while 400 x 100 is 40000 values, within the limit but more than the text can hold.
  const Case cases[] = {
      {"no tilt line", "IESNA:LM-63-2002\n[TEST] x\n", "no TILT= line"},
      {"binary data", good + std::string(1, '\0'), "binary data"},
      {"a word for a count", with("1 1000 1 4", "1 1000 1 four"),
       "test.ies:5: expected the number of vertical angles, got \"four\""},
      {"a fractional count", with("1 1000 1 4", "1 1000 1 4.5"), "whole number"},
      {"one vertical angle", with("1 1000 1 4", "1 1000 1 1"), "the number of vertical angles"},
      {"a huge table", with("1 1000 1 4 1", "1 1000 1 90000 90000"), "more than 4194304"},
      {"a photometric type 4", with("1 2 0.1", "4 2 0.1"), "the photometric type"},
      {"a units type 0", with("1 2 0.1", "1 0 0.1"), "the units type"},
      {"no multiplier", with("1 1000 1 4", "1 1000 0 4"), "multiplier must be above 0"},
      {"lumens of 0", with("1 1000 1 4", "1 0 1 4"), "lumens per lamp"},
      {"a NaN", with("80 40", "nan 40"), "expected a candela value, got \"nan\""},
      {"an infinity", with("80 40", "1e999 40"), "expected a candela value"},
      {"a negative value", with("80 40", "-80 40"), "must not be negative"},
      {"too few values", with("80 40 0", "80 40"),
       "expected a candela value, got the end of the file"},
      {"a table the file cannot hold", with("1 1000 1 4 1", "1 1000 1 400 100"),
       "too short for 400 x 100"},
      {"a cut header", good.substr(0, good.find("1.0 1.0 40")),
       "expected the ballast factor, got the end"},
      {"data after the table", ies_text(trailing), "unexpected \"END\" after the candela values"},
      {"angles that fall", ies_text(decreasing), "vertical angles must increase"},
      {"type C horizontal 0-45", ies_text(bad_c), "type C horizontal angles"},
      {"type B vertical to 80", ies_text(bad_b), "type A and B vertical angles"},
      {"a tilt of 4 geometries", with("TILT=NONE", "TILT=INCLUDE\n4 1 0 1"), "lamp-to-luminaire"},
      {"a negative tilt factor", with("TILT=NONE", "TILT=INCLUDE\n1 2 0 90 1 -1"), "tilt factor"},
      {"a missing tilt file", with("TILT=NONE", "TILT=nowhere.tlt"),
       "/nonexistent/nowhere.tlt: no such tilt file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The last argument is the directory searched for tilt files. A fixed one that does not
      // exist makes the message of the missing tilt file predictable.
      vh::parse_light_profile(c.text, "test.ies", "/nonexistent");
      ADD_FAILURE() << "accepted";
    } catch (const vh::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // A message stays on one line even when it quotes text from the file.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  // Older editions: no identifier line, commas between numbers, CR LF line ends.
  std::string old = with("IESNA:LM-63-2002\n", "");
  // Blanks at the ends of the angle lines turn into commas too, so a comma right before a line end
  // has to be accepted.
  for (char& ch : old)
    if (ch == ' ') ch = ',';
  std::string crlf;
  for (char ch : old) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // The comparison is with the table read from the undisturbed text, so the old spelling must give
  // the same values.
  EXPECT_EQ(vh::parse_light_profile(crlf, "old.ies").candela, parse(downlight()).candela);
}

TEST_F(LightProfileTest, DamagedFilesGiveACleanErrorOrAUsableProfile) {
  // Random damage to valid files of every type: byte flips, cuts, inserted
  // and deleted bytes, and numbers replaced by extreme ones. The reader must
  // throw InputError or return a profile whose lookups are finite and within
  // [0, 1] relative to its peak.
  const std::vector<double> ab = {-90, -45, 0, 45, 90};
  std::vector<Web> seeds = {downlight(),
                            {VLP_TYPE_C, {0, 45, 90, 135, 180}, {0, 90, 180, 270, 360}, {}},
                            {VLP_TYPE_B, ab, {0, 45, 90}, {}},
                            {VLP_TYPE_A, ab, ab, {}}};
  // The tilt table in the first seed lets the damage reach the tilt reader as well.
  seeds[0].tilt = "INCLUDE\n1 3 0 45 90 1 0.5 0.2";
  // Fills the tables left empty above with uneven values from 0 to 100: 0, 37, 74, then 111 % 101
  // = 10.
  for (Web& w : seeds)
    if (w.candela.empty())
      for (size_t i = 0; i < w.vertical.size() * w.horizontal.size(); ++i)
        w.candela.push_back(static_cast<double>((i * 37) % 101));
  // Several sit just past a limit: 4194305 is one more than the largest table, 2147483648 does not
  // fit a signed 32-bit integer, and 1e39 is too large for a float while 1e38 is not. The last
  // three are not numbers at all.
  const char* extremes[] = {"-1",  "0",       "1e38",       "1e39", "-90", "360", "99999999",
                            "nan", "4194305", "2147483648", "-0",   ".",   "e",   "+"};
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string s = ies_text(seeds[round % seeds.size()]);
    const int edits = 1 + static_cast<int>(rng() % 4);
    // A cut can leave the text empty, and the modulo by its size would then divide by zero.
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const size_t at = rng() % s.size();
      switch (rng() % 6) {
        case 0: s[at] = static_cast<char>(rng() % 256); break;
        case 1: s.resize(at); break;
        // The modulus has to equal the length of the character list, which is 19.
        case 2: s.insert(at, 1, " 0123456789.-+e,\n\tX"[rng() % 19]); break;
        case 3: s.erase(at, 1 + rng() % 8); break;
        case 4: s.insert(at, std::string(" ") + extremes[rng() % std::size(extremes)] + " "); break;
        // Copies up to 63 bytes of the text to another place in it. substr returns a separate
        // string, so inserting it into its own source is well defined.
        default: s.insert(at, s.substr(rng() % s.size(), rng() % 64)); break;
      }
    }
    // Only InputError is caught; any other exception fails the test.
    try {
      const LightProfileTable t = vh::parse_light_profile(s, "fuzz.ies", "/nonexistent");
      ++accepted;
      const VTag tag = vh::add_light_profile(rt(), t, "fuzz.ies");
      for (float phi : {0.0f, 1.3f, 3.0f, 5.5f})
        for (float c : {-1.0f, -0.4f, 0.0f, 0.7f, 1.0f}) {
          const float v = value(tag, phi, c);
          // Written so that NaN fails too, since both comparisons are then false. The damaged text
          // is printed so that the case can be rebuilt.
          ASSERT_TRUE(v >= 0.0f && v <= 1.0f + 1e-5f) << v << "\n" << s;
        }
      // Relies on the four query codes being consecutive, from PHI_MIN to COSTHETA_MAX.
      for (int q = VQ_LIGHTPROFILE_PHI_MIN; q <= VQ_LIGHTPROFILE_COSTHETA_MAX; ++q)
        ASSERT_TRUE(std::isfinite(bound(tag, q)));
    } catch (const vh::InputError& e) {
      ++rejected;
      // rfind with position 0 matches only at the start: each error must begin with the name given
      // to the reader.
      ASSERT_EQ(std::string(e.what()).rfind("fuzz.ies", 0), 0u) << e.what();
    }
    // Keeps accepted profiles from piling up over the 4000 rounds. No tag is kept from one round
    // to the next.
    if (round % 200 == 199) rt().clear_scene();
  }
  // Both outcomes occur, so the damage neither always nor never breaks a file.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(rejected, 1000);
}

TEST_F(LightProfileTest, TheExampleProfilesRead) {
  struct Case {
    const char* file;
    int type;
    size_t vertical, horizontal;
    int tilt_geometry;
  } cases[] = {{"downlight.ies", VLP_TYPE_C, 19, 1, 0},
               {"wallwash.ies", VLP_TYPE_C, 19, 13, 1},
               {"flood.ies", VLP_TYPE_B, 37, 19, 0}};
  for (const Case& c : cases) {
    // The rows above fix the type and the size of the angle lists of each example, so changing an
    // example's grid means changing its row.
    const LightProfileTable t =
        vh::read_light_profile(vt::source_path("examples/profiles/") + c.file);
    EXPECT_EQ(t.type, c.type) << c.file;
    EXPECT_EQ(t.vertical.size(), c.vertical) << c.file;
    EXPECT_EQ(t.horizontal.size(), c.horizontal) << c.file;
    EXPECT_EQ(t.tilt_geometry, c.tilt_geometry) << c.file;
  }
}

TEST_F(LightProfileTest, ProfileValuesInShaderListsBecomeTagsOfFilesReadOnce) {
  vh::Declarations decls;
  decls.parse_text(
      "declare shader color \"lamp\" (lightprofile \"web\", array lightprofile \"webs\") end "
      "declare",
      "test.mi");
  const fs::path dir = fs::path(::testing::TempDir()) / ("vrel_web_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.ies") << ies_text(downlight());
  // In these braces a list of pairs that each start with a string becomes an object and other
  // lists become arrays, so this is an array holding one shader, and "webs" is an array of two
  // objects.
  vt::json shaders = {
      {{"name", "l"},
       {"shader", "lamp"},
       {"params",
        {{"web", {{"profile", "a.ies"}}},
         {"webs", {{{"profile", "a.ies"}}, {{"profile", "a.ies"}, {"tilt", 10}}}}}}}};
  // Replaces each {"profile": ...} object in `shaders` with a tag, in place, and finds relative
  // paths in `dir`.
  vh::resolve_light_profile_values(rt(), decls, shaders, dir.string(), "shaders");
  const vt::json& p = shaders[0]["params"];
  ASSERT_TRUE(p["web"].is_number());
  EXPECT_EQ(mi_db_type(p["web"].get<VTag>()), VDB_LIGHTPROFILE);
  EXPECT_EQ(p["webs"][0], p["web"]);  // the same file and tilt: read once
  // The tilt is part of what identifies a profile, so the same file at 10 degrees gets another
  // tag.
  EXPECT_NE(p["webs"][1], p["web"]);

  // A file that cannot be read is reported at the parameter, while a wrong type or an unknown key
  // is reported at the key inside the value.
  struct Bad {
    vt::json value;
    const char* message;
  } bad[] = {{{{"profile", "missing.ies"}}, "shaders[0].params.web: "},
             {{{"profile", 3}}, "shaders[0].params.web.profile: expected the path"},
             {{{"profile", "a.ies"}, {"angle", 1}}, "shaders[0].params.web.angle: unknown key"},
             {{{"profile", "a.ies"}, {"tilt", "up"}}, "shaders[0].params.web.tilt: expected"}};
  for (const Bad& b : bad) {
    // A new list for each value, because the resolver writes into the one it is given.
    vt::json s = {{{"name", "l"}, {"shader", "lamp"}, {"params", {{"web", b.value}}}}};
    try {
      vh::resolve_light_profile_values(rt(), decls, s, dir.string(), "shaders");
      ADD_FAILURE() << b.value.dump();
    } catch (const vh::InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
