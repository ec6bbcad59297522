// The stand-in renderer: lifecycle, parameter blocks and evaluation, calls,
// queries, thread data, shader state, frame buffers, memory and messages.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "fixture.h"
#include "frame/vrel_frame.h"
#include "vrelhost/userdata.h"

namespace {

using testing::ElementsAre;
using vt::json;

class HostRuntimeTest : public vt::HostTest {
 protected:
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& m : rt().messages.all())
      if (m.severity == vh::Message::Warning) out.push_back(m.text);
    return out;
  }
};

TEST_F(HostRuntimeTest, LifecycleRunsInTheRendererOrder) {
  add("one", "t_lifecycle", {{"id", 1}});
  add("two", "t_lifecycle", {{"id", 2}});
  rt().init();
  VColor c{};
  ASSERT_TRUE(call("two", &c));
  EXPECT_EQ(c.r, 2.0f);  // main sees its own instance data
  rt().exit();
  EXPECT_THAT(warnings(), ElementsAre("shader init", "instance init 1", "instance init 2",
                                      "instance exit 2", "instance exit 1", "shader exit"));
  // Messages carry the shader that issued them.
  EXPECT_EQ(rt().messages.all().front().shader, "t_lifecycle");
}

TEST_F(HostRuntimeTest, ArraysUseStartCountAndSlot) {
  auto& inst = add("sum", "t_array", {{"values", {1.0, 2.0, 3.0}}, {"scale", 2.0}});
  rt().init();
  float r = 0;
  ASSERT_TRUE(call("sum", &r));
  EXPECT_EQ(r, 12.0f);
  // Element k lies at slot + start + k, after the block.
  int32_t start, count;
  std::memcpy(&start, inst.params(), 4);
  std::memcpy(&count, inst.params() + 4, 4);
  EXPECT_EQ(count, 3);
  EXPECT_GE(8 + 4 * start, static_cast<int>(inst.decl->block_size));
  float third;
  std::memcpy(&third, inst.params() + 8 + 4 * (start + 2), 4);
  EXPECT_EQ(third, 3.0f);

  rt().clear_scene();
  add("empty", "t_array", {{"values", json::array()}});
  rt().init();
  r = -1;
  ASSERT_TRUE(call("empty", &r));
  EXPECT_EQ(r, 0.0f);
}

TEST_F(HostRuntimeTest, AttachedParametersRunTheirShaderAtEveryRead) {
  // The counter counts its calls on this thread: two reads give 1 and 2.
  add("counter", "t_threads");
  add("sum", "t_add", {{"a", "=counter"}, {"b", "=counter"}});
  rt().init();
  float r = 0;
  ASSERT_TRUE(call("sum", &r));
  EXPECT_EQ(r, 1.0f + 2.0f);
  ASSERT_TRUE(call("sum", &r));
  EXPECT_EQ(r, 3.0f + 4.0f);
}

TEST_F(HostRuntimeTest, ASampleMakesABoundedNumberOfCalls) {
  // Forty adders, each with both inputs attached to the next: 2^40 calls
  // for one read of the first, unbounded.
  constexpr int kChain = 40;
  for (int i = 0; i < kChain; ++i) {
    const std::string next = "=s" + std::to_string(i + 1);
    add("s" + std::to_string(i), "t_add",
        i + 1 < kChain ? json{{"a", next}, {"b", next}} : json{{"a", 1.0}, {"b", 0.0}});
  }
  rt().init();
  struct Restore {
    uint64_t saved = vt::runtime().limits.sample_calls;
    ~Restore() { vt::runtime().limits.sample_calls = saved; }
  } restore;
  rt().limits.sample_calls = 1000;
  std::vector<uint64_t> counts;
  vh::count_calls_on_this_thread(&counts);
  float r = 0;
  call("s0", &r);
  vh::count_calls_on_this_thread(nullptr);
  uint64_t calls = 0;
  for (uint64_t n : counts) calls += n;
  EXPECT_EQ(calls, 1000u);
  // The next sample starts afresh: the last nine adders (511 calls) are
  // evaluated whole.
  sample.new_sample();
  ASSERT_TRUE(call("s31", &r));
  EXPECT_EQ(r, 256.0f);
}

TEST_F(HostRuntimeTest, AttachmentsReachFieldsOfStructuredResultsAndArrayElements) {
  add("rec", "t_record", {{"c", {0.1, 0.2, 0.3, 0.4}}, {"s", 5.0}, {"i", 3}});
  add("col", "t_color", {{"c", "=rec.c"}});
  add("s", "t_add", {{"a", "=rec.s"}, {"b", 1.0}});
  add("arr", "t_array", {{"values", {1.0, "=s", 10.0}}});
  rt().init();
  VColor c{};
  ASSERT_TRUE(call("col", &c));
  EXPECT_EQ(c.g, 0.2f);
  EXPECT_EQ(c.a, 0.4f);
  float r = 0;
  ASSERT_TRUE(call("arr", &r));
  EXPECT_EQ(r, 1.0f + 6.0f + 10.0f);
}

TEST_F(HostRuntimeTest, BadNetworksAreRejectedWithTheirPlace) {
  struct Case {
    json params;
    std::string shader, message;
  };
  const Case cases[] = {
      {{{"nope", 1}}, "t_add", "p.params.nope: shader \"t_add\" has no such parameter"},
      {{{"a", "x"}}, "t_add", "p.params.a: expected a number"},
      {{{"c", {1, 2, 3}}}, "t_color", "p.params.c: expected 4 numbers, got 3"},
      {{{"i", 1.5}}, "t_record", "p.params.i: expected a 32-bit integer"},
      {{{"values", 3}}, "t_array", "p.params.values: expected a list"},
      {{{"values", json(std::vector<double>(vh::kMaxArrayElements + 1, 0.0))}},
       "t_array",
       "array too long"},
  };
  for (const Case& c : cases) {
    try {
      rt().add_instance("x", c.shader, c.params, "p");
      ADD_FAILURE() << "accepted " << c.params.dump();
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
    }
  }
  EXPECT_THROW(rt().add_instance("y", "no_such_shader", json::object()), vh::InputError);
  add("dup", "t_add");
  EXPECT_THROW(add("dup", "t_add"), vh::InputError);

  rt().clear_scene();
  add("a", "t_add", {{"a", "=b"}});
  add("b", "t_add", {{"a", "=a"}});
  EXPECT_THROW(rt().link(), vh::InputError);
  rt().clear_scene();
  add("a", "t_add", {{"a", "=rec.nothing"}});
  add("rec", "t_record");
  EXPECT_THROW(rt().link(), vh::InputError);
}

TEST_F(HostRuntimeTest, CallsPassTheirArgumentAndCallTypeAndRestoreThem) {
  add("arg", "t_arg");
  add("type", "t_calltype");
  rt().init();
  const VTag arg_tag = rt().find("arg")->tag;
  int32_t record[3] = {42, 0, 0};
  int32_t r = 0;
  ASSERT_TRUE(mi_call_shader_x(&r, VSHADER_TEXTURE, &sample.state, arg_tag, record));
  EXPECT_EQ(r, 42);
  ASSERT_TRUE(mi_call_shader(&r, VSHADER_TEXTURE, &sample.state, arg_tag));
  EXPECT_EQ(r, -1);  // no fourth argument from a plain call
  sample.state.call_type = VSHADER_LENS;
  ASSERT_TRUE(
      mi_call_shader_x(&r, VSHADER_LIGHTMAP, &sample.state, rt().find("type")->tag, nullptr));
  EXPECT_EQ(r, VSHADER_LIGHTMAP);
  EXPECT_EQ(sample.state.call_type, VSHADER_LENS);
  EXPECT_EQ(sample.state.shader, nullptr);
  // Tag 0 and tags of other elements are not shaders.
  EXPECT_FALSE(mi_call_shader_x(&r, VSHADER_TEXTURE, &sample.state, 0, nullptr));
  const VTag block = vh::add_user_data(rt(), 0, {1, 2}, 8);
  EXPECT_FALSE(mi_call_shader_x(&r, VSHADER_TEXTURE, &sample.state, block, nullptr));
  EXPECT_FALSE(mi_call_shader_x(&r, VSHADER_TEXTURE, &sample.state, 999999, nullptr));
}

TEST_F(HostRuntimeTest, FrameCallHelpersOnSucceedingAndFailingShaders) {
  add("fail", "t_fail");
  add("col", "t_color", {{"c", {1, 2, 3, 4}}});
  add("c0", "t_call", {{"target", "fail"}, {"mode", 0}});
  add("c1", "t_call", {{"target", "fail"}, {"mode", 1}});
  add("c2", "t_call", {{"target", "fail"}, {"mode", 2}});
  add("v", "t_call", {{"target", "col"}, {"mode", 2}});
  rt().init();
  VColor c{};
  EXPECT_FALSE(call("c0", &c));  // the colour is cleared on failure
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  ASSERT_TRUE(call("c1", &c));  // the scalar keeps its value, and the call reports false
  EXPECT_EQ(c.r, 7.0f);
  EXPECT_EQ(c.a, 0.0f);
  ASSERT_TRUE(call("c2", &c));
  EXPECT_EQ(c.r, 7.0f);
  EXPECT_EQ(c.b, 9.0f);
  EXPECT_EQ(c.a, 0.0f);
  ASSERT_TRUE(call("v", &c));  // the vector takes the first three components
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.b, 3.0f);
  EXPECT_EQ(c.a, 1.0f);
}

// No callee writes past the caller's buffer: the library's call helpers take
// a larger result through scratch space, the host's own colour calls refuse
// it, and an attached shader must fit the host's evaluation buffer.
TEST_F(HostRuntimeTest, CalleesNeverWritePastTheCallersBuffer) {
  const VTag probe = add("probe", "t_probe", {{"arg_words", 8}}).tag;  // 44 bytes
  const VTag rec = add("rec", "t_record", {{"c", {1, 2, 3, 4}}, {"s", 5.0}}).tag;
  const VTag col = add("col", "t_color", {{"c", {1, 2, 3, 4}}}).tag;
  add("tag", "vrel_Utility_IntState", {{"value", rec}});
  add("c0", "t_call", {{"target", "=tag"}, {"mode", 0}});
  add("c1", "t_call", {{"target", "=tag"}, {"mode", 1}});
  rt().init();
  int32_t size = 0;
  ASSERT_TRUE(mi_query(VQ_FUNC_RESULT_SIZE, &sample.state, probe, &size, nullptr));
  EXPECT_EQ(size, 44);
  EXPECT_FALSE(mi_query(VQ_FUNC_RESULT_SIZE, &sample.state, 0, &size, nullptr));

  struct Guarded {
    float value[4];
    unsigned char guard[64];
  };
  const struct {
    VTag tag;
    size_t capacity;
    VBool ok;
    float first;  // what the buffer's first word holds afterwards (the probe: its call type)
  } cases[] = {
      {probe, 4, 1, 0.0f}, {probe, 16, 1, 0.0f}, {rec, 12, 1, 1.0f},
      {col, 16, 1, 1.0f},  {0, 16, 0, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tag " + std::to_string(c.tag) + ", " + std::to_string(c.capacity) + " bytes");
    Guarded g;
    std::memset(&g, 0xAB, sizeof g);
    g.value[0] = -1.0f;
    const VBool ok =
        vrel::call_shader(g.value, c.capacity, VSHADER_TEXTURE, &sample.state, c.tag, nullptr);
    EXPECT_EQ(ok, c.ok);
    if (c.tag == probe) {
      int32_t type;
      std::memcpy(&type, g.value, 4);
      EXPECT_EQ(type, VSHADER_TEXTURE);
    } else {
      EXPECT_EQ(g.value[0], c.first);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g);
    for (size_t i = c.capacity; i < sizeof g; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
  }
  // Through the frame helpers, with the tag chosen while rendering.
  VColor c{};
  ASSERT_TRUE(call("c0", &c));
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.a, 4.0f);
  ASSERT_TRUE(call("c1", &c));
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.a, 1.0f);
  // The renderer's own colour calls refuse a record.
  c = VColor{5, 5, 5, 5};
  EXPECT_FALSE(rt().call_color(rec, &c, &sample.state, VSHADER_MATERIAL));
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  EXPECT_TRUE(rt().call_color(col, &c, &sample.state, VSHADER_MATERIAL));
  EXPECT_EQ(c.b, 3.0f);

  // Attachments whose result, or the parameter read from the field, does
  // not fit the evaluation buffer.
  const struct {
    const char* source;
    json reader;
    const char* message;
  } attached[] = {
      {"t_big",
       {"t_add", {{"a", "=source"}}},
       "reader.params.a: \"source\" (t_big) returns struct (1088 bytes), larger than the 1024 "
       "bytes"},
      {"t_full",
       {"t_color", {{"c", "=source.last"}}},
       "reader.params.c: reads 16 bytes from byte 1020 of the result of \"source\", beyond the "
       "1024 bytes"},
  };
  for (const auto& a : attached) {
    rt().clear_scene();
    add("source", a.source);
    add("reader", a.reader[0].get<std::string>(), a.reader[1]);
    try {
      rt().link();
      ADD_FAILURE() << "accepted an attachment to " << a.source;
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(a.message));
    }
  }
  rt().clear_scene();
  add("source", "t_full");
  add("reader", "t_add", {{"a", "=source.last"}});
  EXPECT_NO_THROW(rt().link());
}

TEST_F(HostRuntimeTest, QueriesOfTheCurrentShader) {
  add("one", "t_lifecycle", {{"id", 1}});
  rt().init();
  sample.state.shader = &rt().find("one")->record.pub;
  const char* name = nullptr;
  ASSERT_TRUE(mi_query(VQ_FUNC_NAME, &sample.state, 0, &name, nullptr));
  EXPECT_STREQ(name, "t_lifecycle");
  void** slot = nullptr;
  ASSERT_TRUE(mi_query(VQ_FUNC_USERPTR, &sample.state, 0, &slot, nullptr));
  ASSERT_NE(*slot, nullptr);  // the instance init stored its data there
  void* mine = nullptr;
  ASSERT_TRUE(mi_query(VQ_FUNC_TLS_GET, &sample.state, 0, &mine, nullptr));
  EXPECT_EQ(mine, nullptr);
  int marker = 0;
  void* set = &marker;
  ASSERT_TRUE(mi_query(VQ_FUNC_TLS_SET, &sample.state, 0, &set, nullptr));
  ASSERT_TRUE(mi_query(VQ_FUNC_TLS_GET, &sample.state, 0, &mine, nullptr));
  EXPECT_EQ(mine, &marker);
  void** all = nullptr;
  int count = 0;
  ASSERT_TRUE(mi_query(VQ_FUNC_TLS_GETALL, &sample.state, 0, &all, &count));
  EXPECT_GT(count, vh::thread_index());
  EXPECT_EQ(all[vh::thread_index()], &marker);
  all[vh::thread_index()] = nullptr;
  sample.state.shader = nullptr;
  EXPECT_FALSE(mi_query(VQ_FUNC_NAME, &sample.state, 0, &name, nullptr));
  EXPECT_FALSE(mi_query(12345, &sample.state, 0, &name, nullptr));
}

TEST_F(HostRuntimeTest, ThreadDataIsPerThreadAndReleasedOnce) {
  add("t", "t_threads");
  rt().init();
  constexpr int kThreads = 16, kCalls = 50;
  std::vector<std::thread> pool;
  std::atomic<int> wrong{0};
  // Every thread has called before any ends, so each has a slot of its own.
  std::latch all_started(kThreads);
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&] {
      vh::Sample s;
      for (int i = 1; i <= kCalls; ++i) {
        float n = 0;
        rt().call(rt().find("t"), &n, &s.state, nullptr, VSHADER_TEXTURE);
        if (n != static_cast<float>(i)) ++wrong;
        if (i == 1) all_started.arrive_and_wait();
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(rt().memory.count(), static_cast<size_t>(kThreads));
  // A thread started after the others ended takes one of their slots and
  // goes on from that slot's data.
  std::thread([&] {
    vh::Sample s;
    float n = 0;
    rt().call(rt().find("t"), &n, &s.state, nullptr, VSHADER_TEXTURE);
    EXPECT_EQ(n, static_cast<float>(kCalls + 1));
  }).join();
  EXPECT_LE(vh::thread_count(), kThreads + 1);  // the test's own thread may hold one
  rt().exit();
  EXPECT_EQ(rt().memory.count(), 0u);
  EXPECT_EQ(rt().memory.bad_releases(), 0u);
}

// Every render starts threads of its own; a process that starts many more
// threads over its life than run at once keeps working.
TEST(HostThreads, IndicesOfEndedThreadsAreReused) {
  const int first = [] {
    int i = -1;
    std::thread([&] { i = vh::thread_index(); }).join();
    return i;
  }();
  for (int t = 0; t < vh::kMaxThreads + 100; ++t) {
    int i = -1;
    std::thread([&] { i = vh::thread_index(); }).join();
    ASSERT_EQ(i, first) << "thread " << t;
  }
  EXPECT_LT(vh::thread_count(), 64);
}

// Many threads call mains of shared instances, with attachments, at once.
TEST_F(HostRuntimeTest, StressSharedInstancesOnManyThreads) {
  add("rec", "t_record", {{"c", {0.5, 0.25, 0.125, 1}}, {"s", 2.0}});
  add("s", "t_add", {{"a", "=rec.s"}, {"b", 1.0}});
  add("arr", "t_array", {{"values", {"=s", "=s", 1.0}}, {"scale", "=rec.s"}});
  add("q", "QuorTools");
  add("t", "t_threads");
  rt().init();
  constexpr int kThreads = 24, kCalls = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  // Every thread has called before any ends: a thread data slot each.
  std::latch all_started(kThreads);
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&] {
      vh::Sample s;
      for (int i = 1; i <= kCalls; ++i) {
        float r = 0;
        VColor c{};
        float n = 0;
        rt().call(rt().find("arr"), &r, &s.state, nullptr, VSHADER_TEXTURE);
        rt().call(rt().find("q"), &c, &s.state, nullptr, VSHADER_TEXTURE);
        rt().call(rt().find("t"), &n, &s.state, nullptr, VSHADER_TEXTURE);
        if (r != 14.0f || c.a != 1.0f || n != static_cast<float>(i)) ++wrong;
        if (i == 1) all_started.arrive_and_wait();
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HostRuntimeTest, ShaderStateIsPerSampleAndRemovedBySettingNoData) {
  VState* st = &sample.state;
  EXPECT_EQ(mi_shaderstate_get(st, "KEY_5", nullptr), nullptr);
  const int32_t v[4] = {1, 2, 3, 4};
  mi_shaderstate_set(st, "KEY_5", v, 16, VSS_LIFETIME_SAMPLE);
  int size = 0;
  auto* got = static_cast<int32_t*>(mi_shaderstate_get(st, "KEY_5", &size));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(got[3], 4);
  got[0] = 9;  // the stored copy is writable and shared
  EXPECT_EQ(static_cast<int32_t*>(mi_shaderstate_get(st, "KEY_5", nullptr))[0], 9);
  // A child state of the same sample sees the same store.
  VState child = *st;
  child.parent = st;
  EXPECT_NE(mi_shaderstate_get(&child, "KEY_5", nullptr), nullptr);
  mi_shaderstate_set(st, "KEY_5", nullptr, 0, VSS_LIFETIME_SAMPLE);
  EXPECT_EQ(mi_shaderstate_get(st, "KEY_5", nullptr), nullptr);
  mi_shaderstate_set(st, "KEY_7", v, 8, VSS_LIFETIME_EYERAY);
  sample.new_sample();
  EXPECT_EQ(mi_shaderstate_get(st, "KEY_7", nullptr), nullptr);
  // A value set again in a later sample starts out zeroed, as a new one.
  mi_shaderstate_set(st, "KEY_7", nullptr, 8, VSS_LIFETIME_SAMPLE);
  got = static_cast<int32_t*>(mi_shaderstate_get(st, "KEY_7", &size));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(got[0] | got[1], 0);
}

TEST_F(HostRuntimeTest, FrameBuffersTakeValuesAtTheRasterPosition) {
  rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 4, 2);
  sample.state.raster_x = 2.5f;
  sample.state.raster_y = 1.5f;
  const int32_t id = 77;
  EXPECT_TRUE(mi_fb_put(&sample.state, 0, &id));
  EXPECT_FALSE(mi_fb_put(&sample.state, 3, &id));  // undeclared
  sample.state.raster_x = 9.0f;
  EXPECT_FALSE(mi_fb_put(&sample.state, 0, &id));  // outside
  const auto* b = rt().framebuffers.get(0);
  ASSERT_NE(b, nullptr);
  int32_t stored;
  std::memcpy(&stored, &b->data[1 * 4 + 2], 4);
  EXPECT_EQ(stored, 77);
}

TEST_F(HostRuntimeTest, LeaksAndPinsAreReportedWithTheirSource) {
  void* p = mi_mem_int_allocate("some_shader", 12, 40);
  const VTag block = vh::add_user_data(rt(), 0, {1}, 4);
  ASSERT_NE(mi_db_access(block), nullptr);
  const std::string report = rt().leak_report();
  EXPECT_THAT(report, testing::HasSubstr("40 bytes allocated at some_shader:12"));
  EXPECT_THAT(report, testing::HasSubstr("still pinned: tag " + std::to_string(block)));
  mi_db_unpin(block);
  mi_mem_int_release("some_shader", 13, p);
  int zeros[10];
  std::memset(zeros, 1, sizeof zeros);
  p = mi_mem_int_allocate("some_shader", 14, sizeof zeros);
  std::memcpy(zeros, p, sizeof zeros);
  for (int z : zeros) EXPECT_EQ(z, 0);  // zero-filled
  mi_mem_int_release("some_shader", 15, p);
  EXPECT_EQ(rt().leak_report(), "");
}

// Small blocks come from per-thread free lists and large ones from the
// system: blocks of either kind released on another thread than the one that
// allocated them are accounted for, a reused block is zero-filled again, and
// a second release of a small block is reported. (A memory of the test's
// own: the runtime's would report the bad release after the test.)
TEST_F(HostRuntimeTest, BlocksOfEverySizeAreAccountedAcrossThreads) {
  vh::Memory mem;
  constexpr int kThreads = 8, kBlocks = 300;
  const size_t sizes[] = {1, 24, vh::Memory::kSmallBlock, vh::Memory::kSmallBlock + 1, 4000};
  std::vector<std::vector<void*>> made(kThreads);
  auto allocate_all = [&](int t) {
    for (int i = 0; i < kBlocks; ++i) {
      const size_t n = sizes[i % std::size(sizes)];
      auto* p = static_cast<unsigned char*>(mem.allocate("blocks", i % 5, n));
      for (size_t k = 0; k < n; ++k)
        if (p[k] != 0) ADD_FAILURE() << "block of " << n << " bytes not zero-filled";
      std::memset(p, 0xab, n);
      made[t].push_back(p);
    }
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) pool.emplace_back(allocate_all, t);
    for (auto& t : pool) t.join();
    pool.clear();
    ASSERT_EQ(mem.count(), size_t(kThreads) * kBlocks);
    size_t ones = 0, large = 0;
    for (const auto& a : mem.outstanding()) {
      EXPECT_EQ(a.file, "blocks");
      ones += a.size == 1 && a.line == 0;
      large += a.size == 4000 && a.line == 4;
    }
    EXPECT_EQ(ones, size_t(kThreads) * kBlocks / 5);
    EXPECT_EQ(large, size_t(kThreads) * kBlocks / 5);
    // Each thread releases its neighbour's blocks (the second round reuses them).
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        for (void* p : made[(t + 1) % kThreads]) mem.release("blocks", 1, p);
      });
    for (auto& t : pool) t.join();
    EXPECT_EQ(mem.count(), 0u);
    EXPECT_EQ(mem.bad_releases(), 0u);
    if (round == 0)
      for (auto& m : made) m.clear();
  }
  mem.release("blocks", 2, made[0][1]);  // small, released already
  EXPECT_EQ(mem.bad_releases(), 1u);
  EXPECT_EQ(mem.count(), 0u);
}

// More threads than pin shards: some count on a shard of their own, the rest
// share one counter; pins taken on one thread may be dropped on another.
TEST_F(HostRuntimeTest, PinsAreCountedAcrossManyThreads) {
  const VTag block = vh::add_user_data(rt(), 0, {1}, 4);
  vh::Element* e = rt().db.get(block);
  ASSERT_NE(e, nullptr);
  constexpr int kThreads = 40, kPins = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([block] {
      for (int i = 0; i < kPins; ++i) ASSERT_NE(mi_db_access(block), nullptr);
      for (int i = 0; i < kPins / 2; ++i) mi_db_unpin(block);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(e->pins.load(), kThreads * kPins / 2);
  threads.clear();
  for (int t = 0; t < kThreads; ++t)  // new threads drop the pins the others still hold
    threads.emplace_back([block] {
      for (int i = 0; i < kPins / 2; ++i) mi_db_unpin(block);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(e->pins.load(), 0);
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 0u);
  mi_db_unpin(block);  // one more than was taken
  EXPECT_EQ(e->pins.load(), 0);
  EXPECT_EQ(rt().messages.count_containing("which is not pinned"), 1u);
  rt().messages.clear();
}

TEST_F(HostRuntimeTest, QuorToolsAndToBw) {
  add("q", "QuorTools");
  add("bw", "to_bw", {{"weights", {0.5, 0.25, 0.25}}});
  rt().init();
  VColor c{9, 9, 9, 9};
  ASSERT_TRUE(call("q", &c));
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 1.0f);

  VVector seen_org{}, seen_dir{};
  rt().eye_tracer = [&](VColor* r, VState*, const VVector* o, const VVector* d) {
    seen_org = *o;
    seen_dir = *d;
    *r = VColor{1, 0, 0, 1};
    return VBool(1);
  };
  sample.state.org = VVector{1, 2, 3};
  sample.state.dir = VVector{0, 0, -1};
  ASSERT_TRUE(call("bw", &c, nullptr, VSHADER_LENS));
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, 0.5f);
  EXPECT_EQ(c.b, 0.5f);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(seen_org.y, 2.0f);
  EXPECT_EQ(seen_dir.z, -1.0f);
  // Without a tracer the trace fails and the colour is black.
  rt().eye_tracer = nullptr;
  EXPECT_FALSE(call("bw", &c, nullptr, VSHADER_LENS));
  EXPECT_EQ(c.r, 0.0f);
}

TEST(HostModule, DeclaredShadersMustBeInTheModuleWithTheirVersion) {
  vt::runtime();
  struct Case {
    const char* decl;
    const char* message;
  };
  const Case cases[] = {
      {"declare shader color \"no_such_entry\" () end declare",
       "shader \"no_such_entry\" is declared but"},
      {"declare shader color \"to_bw\" (vector \"weights\") version 2 end declare",
       "shader \"to_bw\" is declared with version 2 but"},
  };
  for (const Case& c : cases) {
    vh::Declarations d;
    d.parse_text(c.decl, "t.mi");
    vh::Module m;
    try {
      m.load(VREL_MODULE_PATH, d);
      ADD_FAILURE() << c.decl;
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
      EXPECT_THAT(e.what(), testing::HasSubstr("t.mi:1"));
    }
  }
  vh::Module m;
  EXPECT_THROW(m.load("/nonexistent/module.so", vh::Declarations()), vh::InputError);
}

TEST(HostDeclarations, SyntaxErrorsNameTheFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"declare shader color \"a\" (\n  colour \"x\") end declare",
       "t.mi:2: unknown type \"colour\""},
      {"declare shader color \"a\" (scalar \"x\", scalar \"x\") end declare", "declared twice"},
      {"declare shader color \"a\" (scalar \"x\")", "missing \"end declare\""},
      {"declare shader color \"a\" (scalar \"x\" default 1 2) end declare", "one number per field"},
      {"declare shader color \"a\" (scalar \"x\" end declare", "expected \",\" or \")\""},
      {"declare shader color \"a\" () end declare\ndeclare shader color \"a\" () end declare",
       "declared twice"},
  };
  for (const auto& [text, message] : cases) {
    vh::Declarations d;
    try {
      d.parse_text(text, "t.mi");
      ADD_FAILURE() << text;
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(message)) << text;
    }
  }
  vh::Declarations d;
  d.parse_text(
      "declare shader struct { color \"c\", scalar \"s\" } \"r\" (\n"
      "  array vector \"v\", struct \"s\" { integer \"i\", color \"c\" }, color texture \"t\",\n"
      "  matrix \"m\", scalar \"k\" default 0.5) version 3 end declare",
      "t.mi");
  const vh::ShaderDecl* r = d.find("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->version, 3);
  EXPECT_EQ(r->result_size, 20u);
  EXPECT_EQ(r->block_size, 20u + 20u + 4u + 64u + 4u);
  EXPECT_EQ(r->param("k")->offset, 108u);
}

// The module exports exactly the entry points of its declared shaders.
TEST(HostModule, ExportsExactlyTheDeclaredEntryPoints) {
  vh::Declarations decls;
  decls.parse_file(vt::source_path("share/vrelshaders.mi"));
  std::set<std::string> allowed = {"vrelCallMaterial", "vrelRegisterExternalSampler"};
  for (const auto& d : decls.shaders())
    for (const char* suffix : {"", "_init", "_exit", "_version"}) allowed.insert(d.name + suffix);
  FILE* nm = popen("nm -D --defined-only " VREL_MODULE_PATH, "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int exported = 0;
  while (std::fgets(line, sizeof line, nm)) {
    char type = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
    if (type != 'T' && type != 'D' && type != 'B' && type != 'W' && type != 'V' && type != 'R')
      continue;
    ++exported;
    EXPECT_TRUE(allowed.count(name)) << "unexpected export " << name;
  }
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_GT(exported, 0);
  for (const auto& d : decls.shaders()) EXPECT_NE(vt::runtime().entry(d.name), nullptr) << d.name;
}

}  // namespace

namespace {

TEST_F(HostRuntimeTest, ParameterExtentCoversTheBlockAndItsArrays) {
  vh::Instance& inst = add("arr", "t_array", {{"values", {1, 2, 3, 4, 5}}});
  rt().link();
  const int32_t* words = reinterpret_cast<const int32_t*>(inst.params());
  int64_t extent = 0;
  EXPECT_FALSE(mi_query(VQ_PARAM_EXTENT, &sample.state, 0, &extent, nullptr));  // no shader runs
  sample.state.shader = &inst.record.pub;
  ASSERT_TRUE(mi_query(VQ_PARAM_EXTENT, &sample.state, 0, &extent, nullptr));
  EXPECT_EQ(extent, static_cast<int64_t>(inst.area_size()));
  // The last element (slot + (start + 4) words) lies inside the extent.
  EXPECT_EQ(words[1], 5);
  EXPECT_LE(8 + (words[0] + 5) * 4, extent);
  sample.state.shader = nullptr;
}

}  // namespace
