/*
 * Checks the noise functions from their random tables up to fractal sums. The tables are shared by
 * the whole process and must be built before any lattice or cellular function is called, which the
 * NoiseTest fixture does once for its tests. Expected values come from the generator's rule worked
 * out again here, from stored hashes and results, or from a slower search over the same tables.
 * Many comparisons are exact to the bit, so even the order of float operations in this code
 * matters.
 */
#include "procedural/noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"
#include "frame/build_once.h"

namespace {

using vrel::noise_tables;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// FNV-1a over the table's 32-bit words, least significant byte first, so
// that the hash does not depend on the machine's byte order.
template <class T>
uint64_t hash_words(const T& table) {
  // The loop reads whole 4-byte words, so a table of any other size would lose its last bytes or
  // read past its end.
  static_assert(sizeof(T) % 4 == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
  // The stored hashes depend on this start value and on the multiplier below. Changing either one
  // makes all seven of them wrong.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof(T); i += 4) {
    uint32_t w;
    // Copying the bytes allows reading tables of floats as integers without breaking the aliasing
    // rules.
    std::memcpy(&w, bytes + i, 4);
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// One hash per table. The defaulted comparison covers all seven, and the separate fields let a
// test say which table differs.
struct TableHashes {
  uint64_t perm, grad1, grad2, grad3, grad4, cdf, random;
  bool operator==(const TableHashes&) const = default;
};

TableHashes table_hashes() {
  const vrel::NoiseTables& t = noise_tables();
  return {hash_words(t.lattice_perm),     hash_words(t.lattice_grad1), hash_words(t.lattice_grad2),
          hash_words(t.lattice_grad3),    hash_words(t.lattice_grad4), hash_words(t.cell_count_cdf),
          hash_words(t.cell_random_table)};
}

// Hashes of the tables as built from the fixed seeds (their first entries are
// checked against hand-worked draws below).
const TableHashes kExpectedHashes = {17914250949953641789ull, 9928451043464664302ull,
                                     6407347789271905234ull,  4740621833128678857ull,
                                     1820501176680007582ull,  10176963458002844943ull,
                                     6378883654836104204ull};

// The init function needs a sample's state, so the runtime is brought up first and a temporary
// sample supplies it. Later calls find the tables already built.
void init_tables() {
  vt::runtime();
  vh::Sample s;
  vrel::noise_tables_init(&s.state);
}

class NoiseTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so a single test picked by a filter also finds
  // the tables filled.
  static void SetUpTestSuite() { init_tables(); }
};

// ---------------------------------------------------------------------------
// Tables.

TEST(TableRng, FollowsTheLinearCongruentialRule) {
  // The state becomes state x 214013 + 2531011, and a draw is bits 16 to 30 of it. From seed 1
  // that is 2745024, and 2745024 / 65536 gives 41.
  vrel::table_rng rng(1);
  for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(rng.draw(), expected);
  rng.seed(0xFFFFFFFFu);  // the state wraps modulo 2^32
  // The seed acts as -1 modulo 2^32, so the new state is 2531011 - 214013 = 2316998 and the draw
  // is 35.
  EXPECT_EQ(rng.draw(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
}

TEST_F(NoiseTest, TablesHoldWhatTheirDrawsGive) {
  const vrel::NoiseTables& t = noise_tables();
  // The first draws after seeding with 548485, worked out by hand from the
  // generator's rule: gradient 1 takes the first, gradient 2 the next pair
  // that is not longer than 1.
  uint32_t st = 548485;
  // Repeats the generator's rule on its own instead of calling table_rng, so a mistake there
  // cannot hide. Each call advances st, so the calls must come in the order in which the tables
  // were filled.
  auto draw = [&] {
    st = st * 214013u + 2531011u;
    return static_cast<int>((st >> 16) & 0x7FFF);
  };
  // Keeps the low 10 bits of a draw and maps them to -1 up to 511/512, in steps of 1/512.
  auto component = [&] { return static_cast<float>((draw() & 0x3FF) - 512) / 512.0f; };
  EXPECT_EQ(t.lattice_grad1[0], component());
  float gx, gy;
  // Pairs longer than 1 are thrown away, but their draws are still used up. Skipping the loop
  // would compare against the wrong pair whenever the first one is rejected.
  do {
    gx = component();
    gy = component();
  } while (gx * gx + gy * gy > 1.0f);
  const float len = std::sqrt(gx * gx + gy * gy);
  EXPECT_EQ(t.lattice_grad2[0].x, gx / len);
  EXPECT_EQ(t.lattice_grad2[0].y, gy / len);

  // Sorting a copy and finding each value at its own index proves that the first 512 entries hold
  // 0 to 511 once each.
  std::vector<int> perm(t.lattice_perm, t.lattice_perm + 512);
  std::sort(perm.begin(), perm.end());
  for (int i = 0; i < 512; ++i) ASSERT_EQ(perm[i], i);
  // The start of the table is repeated behind entry 511. An index up to 512 + 513 = 1025 thus
  // reads the right entry without being wrapped first.
  for (int k = 0; k < 514; ++k) {
    ASSERT_EQ(t.lattice_perm[512 + k], t.lattice_perm[k]);
    ASSERT_EQ(t.lattice_grad1[512 + k], t.lattice_grad1[k]);
    ASSERT_EQ(std::memcmp(&t.lattice_grad4[512 + k], &t.lattice_grad4[k], 16), 0);
  }
  for (int i = 0; i < 512; ++i) {
    const auto& g2 = t.lattice_grad2[i];
    const auto& g3 = t.lattice_grad3[i];
    const auto& g4 = t.lattice_grad4[i];
    // The gradients have length 1 up to float rounding, hence the small tolerance.
    EXPECT_NEAR(g2.x * g2.x + g2.y * g2.y, 1.0f, 1e-6f);
    EXPECT_NEAR(g3.x * g3.x + g3.y * g3.y + g3.z * g3.z, 1.0f, 1e-6f);
    EXPECT_NEAR(g4.x * g4.x + g4.y * g4.y + g4.z * g4.z + g4.w * g4.w, 1.0f, 1e-6f);
  }

  // Running sums of a Poisson distribution with mean 3: entry 0 is e^-3 = 0.0498, and entry 1 adds
  // 3 e^-3 to reach 0.1991.
  const float cdf[9] = {0.0497870706f, 0.199148282f, 0.423190117f, 0.647231936f, 0.815263271f,
                        0.916082084f,  0.96649152f,  0.988095522f, 0.996197045f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.cell_count_cdf[i], cdf[i]) << i;

  // Seed 1: the generator's well-known first outputs 41, 18467, 6334.
  EXPECT_EQ(t.cell_random_table[0], static_cast<float>(41 / 32767.0));
  // The division is done in double and rounded to float once. Dividing in float could miss the
  // stored value by a bit.
  EXPECT_EQ(t.cell_random_table[1], static_cast<float>(18467 / 32767.0));
  EXPECT_EQ(t.cell_random_table[2], static_cast<float>(6334 / 32767.0));
  for (float r : t.cell_random_table) ASSERT_TRUE(r >= 0.0f && r <= 1.0f);
}

TEST_F(NoiseTest, TablesAreBitIdenticalEverywhere) {
  const TableHashes h = table_hashes();
  // Compared table by table, so a failure names the table that changed.
  EXPECT_EQ(h.perm, kExpectedHashes.perm);
  EXPECT_EQ(h.grad1, kExpectedHashes.grad1);
  EXPECT_EQ(h.grad2, kExpectedHashes.grad2);
  EXPECT_EQ(h.grad3, kExpectedHashes.grad3);
  EXPECT_EQ(h.grad4, kExpectedHashes.grad4);
  EXPECT_EQ(h.cdf, kExpectedHashes.cdf);
  EXPECT_EQ(h.random, kExpectedHashes.random);
}

TEST(NoiseTablesInit, BuildsOnceWhenManyThreadsStartAtOnce) {
  // Each thread builds a table with a plain (non-atomic) write and checks it
  // right after its call: a thread that skipped the build must see the
  // builder's result.
  std::atomic<int32_t> pending{1};
  // A plain int on purpose: only the locking inside build_once keeps this write and the later
  // reads from being a data race.
  int builds = 0;
  int value = 0;
  constexpr int kThreads = 16;
  // Holds each thread until all 16 have arrived, so that they reach build_once as close together
  // as possible.
  std::latch start(kThreads);
  std::atomic<int> first_calls{0}, complete{0};
  vh::Sample shared;
  // All threads have to use the same lock, so it is taken from one shared sample. The next check
  // stops the test if the host gave none.
  const VLock lock = shared.state.global_lock;
  ASSERT_NE(lock, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // Returns true only to the thread that ran the builder, so first_calls must end at 1. The
      // others may return only once the build is finished.
      if (vrel::build_once(pending, lock, [&] {
            ++builds;
            value = 1234;
          }))
        ++first_calls;
      if (value == 1234) ++complete;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(first_calls.load(), 1);
  EXPECT_EQ(complete.load(), kThreads);
}

class NoiseHostTest : public vt::HostTest {};

TEST_F(NoiseHostTest, ConcurrentInitThroughTheHostLockGivesCompleteTables) {
  constexpr int kThreads = 12;
  std::latch start(kThreads);
  // One slot and one sample per thread, sized before the threads start. They write side by side
  // without locks and without the vectors moving.
  std::vector<TableHashes> seen(kThreads);
  std::vector<vh::Sample> samples(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      vrel::noise_tables_init(&samples[i].state);
      seen[i] = table_hashes();
    });
  }
  for (auto& t : threads) t.join();
  // Each thread hashed the tables right after its own init call, so a table seen half filled would
  // give a different hash.
  for (const TableHashes& h : seen) EXPECT_TRUE(h == kExpectedHashes);
}

// ---------------------------------------------------------------------------
// Lattice noise.

TEST_F(NoiseTest, LatticeNoiseIsZeroAtLatticePoints) {
  // At a whole coordinate the offset to the lattice point is 0, and so is the gradient's product
  // with it. The result must be exactly 0, also for negative and large whole numbers.
  for (float x : {0.0f, 1.0f, -3.0f, 511.0f, -10000.0f, 20037.0f}) {
    for (float y : {0.0f, 7.0f, -255.0f}) {
      EXPECT_EQ(vrel::lattice_noise_1d(x), 0.0f);
      EXPECT_EQ(vrel::lattice_noise_2d(x, y), 0.0f);
      EXPECT_EQ(vrel::lattice_noise_3d(x, y, -y), 0.0f);
      EXPECT_EQ(vrel::lattice_noise_4d(y, x, 2.0f, -x), 0.0f);
    }
  }
}

TEST_F(NoiseTest, CoordinatesFoldOntoThe512Lattice) {
  // Pairs of coordinates that fold to the same lattice position exactly.
  struct Case {
    float a, b;
  };
  // The coordinate is shifted by 10000 and then folded to 0..512. For example, -700000.75 lies
  // 690176 = 1348 x 512 below -9824.75. Values too large to fold end at 0 after the shift, which
  // is the same as a coordinate of -10000.
  const Case cases[] = {
      {0.375f, 512.375f},
      {-10000.25f, -9488.25f},  // below -10000: folds through the +512
                                // step
      {-11536.25f, -9488.25f},  // three periods further down
      {3000000.5f, -9535.5f},   // large, still folded exactly
      {-700000.75f, -9824.75f},
      {2.0e12f, -10000.0f},  // too large to fold: acts as 0
      {-2.0e12f, -10000.0f},
      {kInf, -10000.0f},
      {-kInf, -10000.0f},
      {kNaN, -10000.0f},
  };
  // Fractions on the other axes keep the noise from being 0 at whole values such as -10000, where
  // the comparison would show nothing.
  const float y = 3.3f, z = -17.8f, w = 0.6f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(vrel::lattice_noise_1d(c.a), vrel::lattice_noise_1d(c.b));
    EXPECT_EQ(vrel::lattice_noise_2d(y, c.a), vrel::lattice_noise_2d(y, c.b));
    EXPECT_EQ(vrel::lattice_noise_3d(c.a, y, z), vrel::lattice_noise_3d(c.b, y, z));
    EXPECT_EQ(vrel::lattice_noise_3d(z, y, c.a), vrel::lattice_noise_3d(z, y, c.b));
    EXPECT_EQ(vrel::lattice_noise_4d(y, z, w, c.a), vrel::lattice_noise_4d(y, z, w, c.b));
  }
  // Period 512 up to float rounding.
  std::mt19937 gen(11);
  // Random coordinates are not exact after adding 512, so these comparisons need a tolerance,
  // unlike the pairs above.
  std::uniform_real_distribution<float> u(-300.0f, 300.0f);
  for (int i = 0; i < 200; ++i) {
    const float x = u(gen), yy = u(gen), zz = u(gen);
    // The +10000 shift rounds the coordinate to about 1e-3.
    EXPECT_NEAR(vrel::lattice_noise_3d(x, yy, zz), vrel::lattice_noise_3d(x + 512.0f, yy, zz),
                5e-3f);
  }
}

TEST_F(NoiseTest, LatticeNoiseIsContinuousAndBounded) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-600.0f, 600.0f);
  // After the shift by 10000 a float step is about 0.00098, so this is roughly the smallest move
  // that still changes the folded coordinate.
  const float h = 1e-3f;
  float largest = 0.0f;
  for (int i = 0; i < 5000; ++i) {
    const float x = u(gen), y = u(gen), z = u(gen), w = u(gen);
    const float n3 = vrel::lattice_noise_3d(x, y, z);
    largest = std::max(largest, std::fabs(n3));
    ASSERT_NEAR(vrel::lattice_noise_1d(x + h), vrel::lattice_noise_1d(x), 0.01f);
    ASSERT_NEAR(vrel::lattice_noise_2d(x, y + h), vrel::lattice_noise_2d(x, y), 0.01f);
    ASSERT_NEAR(vrel::lattice_noise_3d(x, y, z + h), n3, 0.01f);
    ASSERT_NEAR(vrel::lattice_noise_4d(x, y, z, w + h), vrel::lattice_noise_4d(x, y, z, w), 0.01f);
    const float c = vrel::lattice_noise_3d_clamped(x, y, z);
    ASSERT_TRUE(c >= -1.0f && c <= 1.0f);
    // The clamped form stretches the noise by 1.65 before limiting it, so values beyond about
    // 0.606 end at 1 or -1.
    ASSERT_EQ(c, std::clamp(n3 * 1.65f, -1.0f, 1.0f));
  }
  EXPECT_LT(largest, 1.0f);
  EXPECT_GT(largest, 0.5f);  // the values span most of the range
  // Across the seam where the fold wraps 512 back to 0.
  for (float a : {-9488.0f, -8976.0f}) {
    EXPECT_NEAR(vrel::lattice_noise_3d(a - 0.002f, 0.3f, 0.4f),
                vrel::lattice_noise_3d(a + 0.002f, 0.3f, 0.4f), 0.01f);
  }
}

TEST_F(NoiseTest, VectorAndScalarFormsGiveTheSameBits) {
  std::mt19937 gen(29);
  // Ranges around the last lattice cell (t near 512), around t = 0 where the
  // fold turns negative, around t = -512 where the negative fold stops
  // rounding, far below 0, and far beyond the int range.
  const std::pair<float, float> ranges[] = {
      {-2.0f, 2.0f},          {-600.0f, 600.0f},     {-9489.0f, -9487.0f}, {-10001.0f, -9999.0f},
      {-10520.0f, -10500.0f}, {-20000.0f, 20000.0f}, {-1.0e6f, -1.0e5f},   {-3.0e9f, 3.0e9f}};
  for (const auto& [lo, hi] : ranges) {
    std::uniform_real_distribution<float> u(lo, hi);
    for (int i = 0; i < 20000; ++i) {
      const float x = u(gen), y = u(gen), z = u(gen), w = u(gen);
      const float a = vrel::lattice_noise_3d(x, y, z);
      const float b = vrel::noise_detail::lattice_noise_3d_scalar(x, y, z);
      // Compares the bits, not the values: 0 and -0 count as different, and two equal NaN patterns
      // count as the same.
      ASSERT_EQ(std::memcmp(&a, &b, 4), 0) << x << " " << y << " " << z;
      const float c = vrel::lattice_noise_4d(x, y, z, w);
      const float d = vrel::noise_detail::lattice_noise_4d_scalar(x, y, z, w);
      ASSERT_EQ(std::memcmp(&c, &d, 4), 0) << x << " " << y << " " << z << " " << w;
    }
  }
}

TEST_F(NoiseTest, ASliceAtAFixedFourthCoordinateIsThe4dNoise) {
  // A slice is large: one at a time, on the heap.
  auto slice = std::make_unique<vrel::LatticeSlice4d>();
  std::mt19937 gen(31);
  for (const float w : {0.3f, -7.25f, 511.9f, -10000.5f, 1.0e5f, -3.0e9f, kNaN}) {
    // Prepares the slice for one value of w. It then serves all the points below, and must be set
    // up again when w changes.
    vrel::lattice_slice_4d_init(slice.get(), w);
    for (const auto& [lo, hi] :
         {std::pair{-2.0f, 2.0f}, {-20000.0f, 20000.0f}, {-3.0e9f, 3.0e9f}}) {
      std::uniform_real_distribution<float> u(lo, hi);
      for (int i = 0; i < 5000; ++i) {
        // Every third point uses a frequency of 8, the others 1.
        const float x = u(gen), y = u(gen), z = u(gen), f = i % 3 ? 1.0f : 8.0f;
        const float a = vrel::lattice_noise_4d_slice(*slice, x, y, z, f);
        // The frequency multiplies x, y and z but not w, which is already fixed in the slice.
        const float b = vrel::lattice_noise_4d(f * x, f * y, f * z, w);
        ASSERT_EQ(std::memcmp(&a, &b, 4), 0) << x << " " << y << " " << z << " " << w << " " << f;
      }
    }
  }
}

TEST_F(NoiseTest, LatticeNoiseValuesAreReproducible) {
  // Values of the fixed tables; a change in the tables, the fold, the
  // interpolation order or the float evaluation changes them.
  struct Case {
    // n1 to n4 are the lattice noise of the first one to four coordinates, and ref is the
    // reference noise of the first three. Nine digits are enough to name a float exactly, so the
    // results are compared without a tolerance.
    float x, y, z, w;
    float n1, n2, n3, n4, ref;
  };
  const Case cases[] = {
      {0.5f, 0.25f, 0.75f, 0.125f, -0.0180664062f, -0.192014664f, 0.0232501328f, -0.109344326f,
       0.135260582f},
      {-3.7f, 12.1f, 100.9f, -0.4f, 0.0583861396f, -0.000282730907f, -0.176653326f, -0.0316452533f,
       -0.172038704f},
      {1234.56f, -987.65f, 0.01f, 77.7f, -0.0482711196f, -0.22917445f, 0.49297598f, -0.160531342f,
       0.114655323f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vrel::lattice_noise_1d(c.x), c.n1);
    EXPECT_EQ(vrel::lattice_noise_2d(c.x, c.y), c.n2);
    EXPECT_EQ(vrel::lattice_noise_3d(c.x, c.y, c.z), c.n3);
    EXPECT_EQ(vrel::lattice_noise_4d(c.x, c.y, c.z, c.w), c.n4);
    EXPECT_EQ(vrel::reference_noise_3d(c.x, c.y, c.z), c.ref);
  }
}

// ---------------------------------------------------------------------------
// Reference noise.

TEST(ReferenceNoise, PermutationIsThePublishedOneTwice) {
  std::vector<int> v(vrel::reference_perm.begin(), vrel::reference_perm.begin() + 256);
  EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 8),
            (std::vector<int>{151, 160, 137, 91, 90, 15, 131, 13}));
  EXPECT_EQ(std::vector<int>(v.end() - 4, v.end()), (std::vector<int>{215, 61, 156, 180}));
  // The second half repeats the first, so a sum of an entry and a cell index below 256 can be
  // looked up without wrapping.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(vrel::reference_perm[256 + k], v[k]);
  // Sorting comes last because it destroys the order that the checks above rely on.
  std::sort(v.begin(), v.end());
  for (int k = 0; k < 256; ++k) ASSERT_EQ(v[k], k);
}

TEST(ReferenceNoise, ZeroAtIntegralPointsPeriodicAndSafe) {
  for (float x : {0.0f, 1.0f, -1.0f, 255.0f, 256.0f, -1000.0f})
    EXPECT_EQ(vrel::reference_noise_3d(x, x + 3.0f, -2.0f * x), 0.0f);
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> cell(-2000, 2000);
  std::uniform_int_distribution<int> eighths(0, 7);
  float largest = 0.0f;
  for (int i = 0; i < 500; ++i) {
    // Eighths keep x and x + 256 exact, so the values match bit for bit.
    const float x = cell(gen) + eighths(gen) / 8.0f, y = cell(gen) + eighths(gen) / 8.0f,
                z = cell(gen) + eighths(gen) / 8.0f;
    const float n = vrel::reference_noise_3d(x, y, z);
    largest = std::max(largest, std::fabs(n));
    // The lattice repeats every 256 cells on each axis, so a shift of 512 on z gives the same
    // value as well.
    ASSERT_EQ(vrel::reference_noise_3d(x + 256.0f, y, z), n);
    ASSERT_EQ(vrel::reference_noise_3d(x, y - 256.0f, z), n);
    ASSERT_EQ(vrel::reference_noise_3d(x, y, z + 512.0f), n);
    ASSERT_NEAR(vrel::reference_noise_3d(x + 1e-3f, y, z), n, 0.01f);
  }
  EXPECT_LE(largest, 1.1f);
  EXPECT_GT(largest, 0.3f);
  // Beyond the int range a coordinate keeps its cell modulo 256; NaN acts as 0.
  EXPECT_EQ(vrel::reference_noise_3d(3.0e9f, 0.5f, 0.25f),
            vrel::reference_noise_3d(0.0f, 0.5f, 0.25f));
  // NaN is replaced by 0 before the cell is found, so it can never become a table index.
  EXPECT_EQ(vrel::reference_noise_3d(kNaN, 0.5f, 0.25f),
            vrel::reference_noise_3d(0.0f, 0.5f, 0.25f));
  // Infinity also acts as 0. The 3.0e9 above is 256 x 11718750 and therefore lands on cell 0.
  EXPECT_EQ(vrel::reference_noise_3d(0.3f, -kInf, 0.25f),
            vrel::reference_noise_3d(0.3f, 0.0f, 0.25f));
}

// ---------------------------------------------------------------------------
// Cellular distances.

struct CellPoint {
  // The squared distance from the query point to the feature point. No root is taken.
  float d;
  int32_t id;
  // Points from the feature point to the query point, which is why the differences are negated
  // when stored.
  VVector off;
};

// Every feature point of the 27 cells around (x, y, z), from the tables:
// cell seed from the lattice permutation, point count from the Poisson
// table, positions from the random table.
std::vector<CellPoint> brute_force(float x, float y, float z) {
  const vrel::NoiseTables& t = noise_tables();
  const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y)),
            cz = static_cast<int>(std::floor(z));
  std::vector<CellPoint> all;
  auto add = [&](int X, int Y, int Z) {
    // Packs three 9-bit entries into a non-negative number of 27 bits. The mask also folds
    // negative cells: -1 & 511 is 511.
    const int seed =
        (t.lattice_perm[Z & 511] << 18) | (t.lattice_perm[Y & 511] << 9) | t.lattice_perm[X & 511];
    const float m = t.cell_random_table[seed % 10000];
    // The count is the number of leading sums not above the random value m, at most 8. With m =
    // 0.3, the sums 0.0498 and 0.1991 are passed and 0.4232 is not, so the cell has 2 points.
    int count = 0;
    while (count < 8 && !(t.cell_count_cdf[count] > m)) ++count;
    int start = seed % 10000;
    for (int p = 0; p < count; ++p) {
      const int j = 1 + 3 * p;
      // If the three values would run past the end of the table, reading goes on near its front
      // and stays there for later points. With start 9995, point 0 reads entries 9996 to 9998 and
      // point 1 reads 4 to 6.
      if (start + j + 3 > 10000) start = 0;
      // The three values are used in the order z, y, x, so x takes the last one.
      const float vx = (X + t.cell_random_table[start + j + 2]) - x;
      const float vy = (Y + t.cell_random_table[start + j + 1]) - y;
      const float vz = (Z + t.cell_random_table[start + j]) - z;
      // The grouping of the sum fixes its rounding, and the results are compared exactly. The id
      // uses the seed and not start, so the jump to the table's front does not change it.
      all.push_back({(vx * vx + vy * vy) + vz * vz, seed + p, {-vx, -vy, -vz}});
    }
  };
  // The centre cell goes in first. The stable sort keeps this order for equal distances, so
  // reordering the cells could change which point wins a tie.
  add(cx, cy, cz);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k)
        if (i || j || k) add(cx + i, cy + j, cz + k);
  std::stable_sort(all.begin(), all.end(),
                   [](const CellPoint& a, const CellPoint& b) { return a.d < b.d; });
  return all;
}

TEST_F(NoiseTest, CellularDistancesEqualABruteForceSearch) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> u(-700.0f, 700.0f);
  for (int n : {1, 2, 4, 20}) {
    for (int i = 0; i < 400; ++i) {
      const float x = u(gen), y = u(gen), z = u(gen);
      const std::vector<CellPoint> all = brute_force(x, y, z);
      // The arrays hold the largest n of the list above. A larger n would write past their end.
      float F[20];
      int32_t ID[20];
      VVector D[20];
      vrel::cellular_distances(x, y, z, n, F, ID, D, 0.0f);
      for (int k = 0; k < n; ++k) {
        // Exact equality is possible because both sides read the same tables and do the same float
        // operations. The 0 passed last turns the smoothing off.
        ASSERT_EQ(F[k], all[k].d) << n << " " << x << " " << y << " " << z << " " << k;
        ASSERT_EQ(ID[k], all[k].id);
        ASSERT_EQ(D[k].x, all[k].off.x);
        ASSERT_EQ(D[k].y, all[k].off.y);
        ASSERT_EQ(D[k].z, all[k].off.z);
      }
    }
  }
}

TEST_F(NoiseTest, CellularSmoothingScalesCloseOffsets) {
  std::mt19937 gen(23);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  const float s = 0.5f;
  int scaled = 0;
  for (int i = 0; i < 200; ++i) {
    const float x = u(gen), y = u(gen), z = u(gen);
    float F[3], Fs[3];
    VVector D[3], Ds[3];
    vrel::cellular_distances(x, y, z, 3, F, nullptr, D, 0.0f);
    vrel::cellular_distances(x, y, z, 3, Fs, nullptr, Ds, s);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(Fs[k], F[k]);
      // An offset shrinks when the next distance is close: with distances 0.2 and 0.3 and s = 0.5
      // the factor is 0.1 / 0.5 = 0.2. The last of the three has no next distance and keeps factor
      // 1.
      const float q = k < 2 ? (F[k + 1] - F[k]) / s : 1.0f;
      const float f = q < 1.0f ? q : 1.0f;
      if (f < 1.0f) ++scaled;
      ASSERT_EQ(Ds[k].x, D[k].x * f);
      ASSERT_EQ(Ds[k].z, D[k].z * f);
    }
  }
  // Makes sure that at least one offset was really scaled. Otherwise the loop would also pass with
  // no smoothing at all.
  EXPECT_GT(scaled, 0);
}

TEST_F(NoiseTest, CellularHandlesCoordinatesOutsideTheIntRange) {
  auto nearest = [](float x, float y, float z) {
    float F[2];
    int32_t ID[2];
    vrel::cellular_distances(x, y, z, 2, F, ID, nullptr, 0.0f);
    return std::vector<float>{F[0], F[1], static_cast<float>(ID[0])};
  };
  // Coordinates beyond the int range are reduced modulo 1048576: 3.0e9 - 2861 x 1048576 = 24064.
  // On the negative side the remainder is brought back above 0, as the next line expects.
  EXPECT_EQ(nearest(3.0e9f, 0.5f, 0.5f), nearest(24064.0f, 0.5f, 0.5f));
  EXPECT_EQ(nearest(0.5f, -3.0e9f, 0.5f), nearest(0.5f, 1048576.0f - 24064.0f, 0.5f));
  EXPECT_EQ(nearest(kNaN, 0.5f, 0.5f), nearest(0.0f, 0.5f, 0.5f));
  EXPECT_EQ(nearest(0.5f, 0.5f, -kInf), nearest(0.5f, 0.5f, 0.0f));
  // Still inside the range: computed as is, with a finite result.
  const std::vector<float> edge = nearest(2147483520.0f, -2147483520.0f, 0.5f);
  EXPECT_TRUE(std::isfinite(edge[0]) && edge[0] <= edge[1]);
}

TEST_F(NoiseTest, FractalCellularSumsOctaves) {
  const float x = 3.3f, y = -1.7f, z = 40.2f, lac = 2.1f;
  struct Result {
    float F[2];
    int32_t ID[2];
    VVector D[2];
  };
  auto fractal = [&](float octaves, float lacunarity) {
    Result r;
    vrel::fractal_cellular_distances(x, y, z, octaves, lacunarity, 2, r.F, r.ID, r.D, 0.0f);
    return r;
  };
  auto single = [&](float f) {
    Result r;
    vrel::cellular_distances(f * x, f * y, f * z, 2, r.F, r.ID, r.D, 0.0f);
    return r;
  };
  // Compares the bits of all three arrays, so ids and offsets must agree along with the distances.
  auto same = [](const Result& a, const Result& b) {
    return std::memcmp(a.F, b.F, sizeof a.F) == 0 && std::memcmp(a.ID, b.ID, sizeof a.ID) == 0 &&
           std::memcmp(a.D, b.D, sizeof a.D) == 0;
  };
  const Result base = single(1.0f);
  EXPECT_TRUE(same(fractal(1.0f, lac), base));
  // A lacunarity that is not positive, or octaves that are not a number,
  // keep the first octave.
  for (float bad : {0.0f, -2.0f, kNaN}) EXPECT_TRUE(same(fractal(3.5f, bad), base));
  EXPECT_TRUE(same(fractal(kNaN, lac), base));

  const Result o1 = single(lac), o2 = single(lac * lac);
  const Result sum = fractal(2.5f, lac);
  for (int k = 0; k < 2; ++k) {
    // 2.5 octaves are two full ones and a third at weight 0.5. Each is divided by its frequency,
    // here 1, 2.1 and 2.1 squared. The brackets follow the order of summing, since the comparison
    // is exact.
    EXPECT_EQ(sum.F[k], (base.F[k] + o1.F[k] / lac) + 0.5f * o2.F[k] / (lac * lac));
    EXPECT_EQ(sum.D[k].y, (base.D[k].y + o1.D[k].y / lac) + 0.5f * o2.D[k].y / (lac * lac));
    // Ids are not summed: those of the last octave remain.
    EXPECT_EQ(sum.ID[k], o2.ID[k]);
  }
  // The number of octaves is limited, so asking for 40 gives exactly the result of 25.
  EXPECT_TRUE(same(fractal(40.0f, 1.3f), fractal(25.0f, 1.3f)));
  // A lacunarity large enough to leave the safe range stops early, finite.
  const Result big = fractal(6.0f, 1.0e6f);
  EXPECT_TRUE(std::isfinite(big.F[0]) && std::isfinite(big.F[1]));
}

TEST_F(NoiseTest, CellRandomReadsTheTableCyclically) {
  const vrel::NoiseTables& t = noise_tables();
  // Tries both ends of the table and larger indices: 10000 wraps to entry 0, and 123456789 to
  // entry 6789.
  for (int32_t k : {0, 1, 9999, 10000, 123456789})
    EXPECT_EQ(vrel::cell_random(k), t.cell_random_table[k % 10000]);
  // For a negative index the test asks only that the value stays within 0 to 1, not which entry is
  // read.
  const float r = vrel::cell_random(-5);
  EXPECT_TRUE(r >= 0.0f && r <= 1.0f);
}

}  // namespace
