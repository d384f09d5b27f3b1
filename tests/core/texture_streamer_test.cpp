/*
 * Tests TextureStreamer's request queue and its job-driven loading of texture levels, plus the
 * byte-budgeted TextureResidencyLru. Request merges repeated requests for one texture.
 * MarkResident records the finest loaded level and cancels requests that level already satisfies.
 * PumpFrame takes up to N requests by priority, then age, and starts a JobSystem job for each
 * registered texture, whose callback receives a StreamedMip. DemoTexture writes a file whose
 * levels are easy to recognise, Collector gathers callback results from worker threads, and the
 * job fixture runs a two-worker JobSystem around each test.
 */
#include "engine/rhi/private/texture_streamer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/core/job_system.h"
#include "tests/support/temp_dir.h"

namespace vexa::rhi {
namespace {

// Appends v as four little-endian bytes.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 32x32, 6-level texture laid out smallest level first; level k's texels all
// hold the byte 'A' + k.
std::string DemoTexture() {
  struct Level {
    std::uint32_t w, h, offset, size;
  };
  // Level 5 sits at data offset 0 and each finer level follows it. Every size is w*h*4, and the
  // sizes sum to 5460.
  const Level levels[] = {{32, 32, 1364, 4096}, {16, 16, 340, 1024}, {8, 8, 84, 256},
                          {4, 4, 20, 64},       {2, 2, 4, 16},       {1, 1, 0, 4}};
  std::string file = "VTEX";
  // The magic plus seven words make a 32-byte header. The 6x16-byte level table follows, so texel
  // data starts at byte 128.
  for (std::uint32_t v : {1u, 32u, 32u, 6u, 2u, 0xDEADBEEFu, 5460u}) PutU32(file, v);
  for (const Level& l : levels) {
    PutU32(file, l.w);
    PutU32(file, l.h);
    PutU32(file, l.offset);
    PutU32(file, l.size);
  }
  std::string data(5460, '\0');
  for (std::size_t k = 0; k < 6; ++k) {
    // Level 0 is all 'A', level 2 is all 'C' and level 3 is all 'D'.
    std::fill_n(data.begin() + levels[k].offset, levels[k].size, static_cast<char>('A' + k));
  }
  return file + data;
}

class Collector {
 public:
  StreamedMipCallback Callback() {
    // The callback can run on a job worker thread, so each push takes the lock.
    return [this](StreamedMip&& mip) {
      std::lock_guard<std::mutex> lock(mutex_);
      mips_.push_back(std::move(mip));
    };
  }
  std::vector<StreamedMip> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hands back everything collected so far, under the same lock.
    return std::move(mips_);
  }

 private:
  std::mutex mutex_;
  std::vector<StreamedMip> mips_;
};

class TextureStreamerJobs : public ::testing::Test {
 protected:
  void SetUp() override { core::JobSystem::Get().Initialize(2); }
  void TearDown() override { core::JobSystem::Get().Shutdown(); }
  static void WaitAll(const std::vector<std::shared_ptr<core::JobCounter>>& counters) {
    for (const auto& c : counters) core::JobSystem::Get().Wait(c);
  }
};

TEST(TextureStreamer, RepeatedRequestsMergeToFinerMipAndHigherPriority) {
  TextureStreamer streamer;
  streamer.Request(7, 4, 1.0f);
  streamer.Request(7, 2, 0.5f);
  streamer.Request(7, 3, 3.0f);
  ASSERT_EQ(streamer.PendingCount(), 1u);
  const PendingTextureRequest* p = streamer.FindPending(7);
  // The merged request keeps the finest mip, 2, and the highest priority, 3.0. Merging does not
  // advance seq.
  EXPECT_EQ(p->mip, 2u);
  EXPECT_EQ(p->priority, 3.0f);
  EXPECT_EQ(p->seq, 1u);

  // A texture already resident at that mip or a finer one drops its request.
  streamer.MarkResident(7, 1);
  streamer.MarkResident(7, 5);  // coarser: ignored
  EXPECT_EQ(streamer.ResidentMip(7), 1u);
  streamer.Request(7, 1, 9.0f);
  // Mip 1 is already resident, so this request is dropped.
  EXPECT_EQ(streamer.PendingCount(), 0u);
  streamer.Request(7, 0, 9.0f);
  // Mip 0 is finer than the resident mip 1, so it is queued.
  EXPECT_EQ(streamer.PendingCount(), 1u);
  EXPECT_EQ(streamer.ResidentMip(99), TextureStreamer::kNotResident);
}

TEST(TextureStreamer, NothingIsPumpedWithoutARunningJobSystem) {
  ASSERT_FALSE(core::JobSystem::Get().IsInitialized());
  TextureStreamer streamer;
  streamer.Register(1, "/nonexistent", nullptr);
  streamer.Request(1, 0, 1.0f);
  // With no running JobSystem nothing is taken, and the request stays queued.
  EXPECT_TRUE(streamer.PumpFrame(4).empty());
  EXPECT_EQ(streamer.PendingCount(), 1u);
}

TEST_F(TextureStreamerJobs, ServesHighestPriorityThenOldestAndDropsUnregistered) {
  vexa::test::TempDir dir;
  const auto path = (dir / "demo.vexatex").string();
  vexa::test::WriteFile(path, DemoTexture());
  Collector collected;
  TextureStreamer streamer;
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) streamer.Register(id, path, collected.Callback());

  // By priority the order is 3 (7.0), 51, 50, then 1 and 2 tied at 5.0 with 1 older, then 4.
  streamer.Request(1, 0, 5.0f);
  streamer.Request(2, 1, 5.0f);
  streamer.Request(3, 2, 7.0f);
  streamer.Request(50, 0, 6.0f);  // unregistered: uses up a slot, starts no job
  streamer.Request(51, 0, 6.5f);  // unregistered
  streamer.Request(4, 3, 2.0f);

  // A budget of zero takes nothing.
  EXPECT_TRUE(streamer.PumpFrame(0).empty());
  auto jobs = streamer.PumpFrame(4);  // takes 3, 51, 50, 1
  // Only 3 and 1 are registered among the four taken, so only they get jobs.
  ASSERT_EQ(jobs.size(), 2u);
  WaitAll(jobs);
  EXPECT_EQ(streamer.PendingCount(), 2u);
  EXPECT_NE(streamer.FindPending(2), nullptr);
  EXPECT_NE(streamer.FindPending(4), nullptr);

  std::vector<StreamedMip> mips = collected.Take();
  ASSERT_EQ(mips.size(), 2u);
  std::sort(mips.begin(), mips.end(), [](const StreamedMip& a, const StreamedMip& b) { return a.textureId < b.textureId; });
  EXPECT_EQ(mips[0].textureId, 1u);
  EXPECT_TRUE(mips[0].ok);
  // Texture 1, mip 0, is 32x32 at 4 bytes per texel: 4096 bytes of 'A'.
  EXPECT_EQ(mips[0].bytes, std::vector<std::uint8_t>(4096, 'A'));
  EXPECT_EQ(mips[1].textureId, 3u);
  EXPECT_EQ(mips[1].mip, 2u);
  // Mip 2 is 8x8: 256 bytes of 'C'.
  EXPECT_EQ(mips[1].bytes, std::vector<std::uint8_t>(256, 'C'));

  // Resident textures are skipped without using up a slot.
  streamer.MarkResident(2, 0);
  // Texture 2 is skipped, so the single slot goes to texture 4. Its mip 3 is 4x4: 64 bytes of 'D'.
  jobs = streamer.PumpFrame(1);
  ASSERT_EQ(jobs.size(), 1u);
  WaitAll(jobs);
  mips = collected.Take();
  ASSERT_EQ(mips.size(), 1u);
  EXPECT_EQ(mips[0].textureId, 4u);
  EXPECT_EQ(mips[0].bytes, std::vector<std::uint8_t>(64, 'D'));
}

TEST_F(TextureStreamerJobs, BadFilesDeliverFailureWithoutBytes) {
  vexa::test::TempDir dir;
  const std::string good = DemoTexture();
  vexa::test::WriteFile(dir / "good.vexatex", good);
  // Level 0 ends at the end of the data, so cutting 10 bytes truncates only level 0.
  vexa::test::WriteFile(dir / "short.vexatex", good.substr(0, good.size() - 10));
  std::string badTable = good;
  // Byte 45 is the second byte of level 0's little-endian size word at offset 44.
  badTable[32 + 13] = 0x11;  // level 0 size 0x1100, no longer width*height*4
  vexa::test::WriteFile(dir / "table.vexatex", badTable);

  struct Case {
    const char* file;
    std::uint32_t mip;
    bool ok;
  };
  // Mips 6 and 7 lie past the six levels. The table case fails on mip 1 even though mip 1's entry
  // is intact, and short mip 5 succeeds because it lies at data offset 0.
  const Case cases[] = {{"good.vexatex", 5, true},    {"good.vexatex", 6, false}, {"good.vexatex", 7, false},
                        {"missing.vexatex", 0, false}, {"table.vexatex", 1, false},
                        // The last bytes of level 0 lie past the end of the file:
                        // refused rather than delivered with a zero-filled tail.
                        {"short.vexatex", 0, false},  {"short.vexatex", 5, true}};
  Collector collected;
  TextureStreamer streamer;
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    streamer.Register(id, (dir / c.file).string(), collected.Callback());
    // A priority of -id makes the cases pump in table order, from id 0 upward.
    streamer.Request(id, c.mip, -static_cast<float>(id));
    ++id;
  }
  std::vector<std::shared_ptr<core::JobCounter>> jobs;
  // Every id is registered, so each taken request starts a job.
  while (streamer.PendingCount() != 0) {
    for (auto& counter : streamer.PumpFrame(4)) jobs.push_back(std::move(counter));
  }
  WaitAll(jobs);
  const std::vector<StreamedMip> mips = collected.Take();
  ASSERT_EQ(mips.size(), std::size(cases));
  for (const StreamedMip& mip : mips) {
    // Ids were assigned in case order, so textureId indexes cases.
    const Case& c = cases[mip.textureId];
    EXPECT_EQ(mip.ok, c.ok) << c.file << " mip " << c.mip;
    EXPECT_EQ(mip.bytes.empty(), !c.ok) << c.file;
  }
}

TEST(TextureResidencyLru, CountsBytesAndEvictsLeastRecentlyTouched) {
  TextureResidencyLru unlimited;
  EXPECT_TRUE(unlimited.Touch(1, 1000).empty());
  // Touching id 1 again replaces its 1000 bytes with 300, giving 300 + 5000 in total.
  EXPECT_TRUE(unlimited.Touch(1, 300).empty());  // replaces, does not add
  EXPECT_TRUE(unlimited.Touch(2, 5000).empty());
  EXPECT_EQ(unlimited.UsedBytes(), 5300u);

  TextureResidencyLru lru;
  lru.SetBudgetBytes(100);
  lru.Touch(10, 60);  // A
  lru.Touch(11, 30);  // B
  // 60 + 30 + 40 = 130 exceeds 100, so the least recently touched, 10, is evicted, leaving 70.
  EXPECT_EQ(lru.Touch(12, 40), std::vector<std::uint32_t>{10});
  EXPECT_EQ(lru.UsedBytes(), 70u);
  // Both older entries are evicted, oldest first. Texture 13 stays even though its 500 bytes alone
  // exceed the budget.
  EXPECT_EQ(lru.Touch(13, 500), (std::vector<std::uint32_t>{11, 12}));
  EXPECT_EQ(lru.Count(), 1u);
  EXPECT_EQ(lru.UsedBytes(), 500u);
}

}  // namespace
}  // namespace vexa::rhi
