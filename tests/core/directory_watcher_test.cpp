#include "engine/core/directory_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vexa::core::DirectoryWatcher;
using vexa::core::FileChangeEvent;
using vexa::core::FileChangeKind;

struct Recorded {
  std::string path;
  FileChangeKind kind;
  bool operator==(const Recorded&) const = default;
};

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.str();
    ASSERT_TRUE(watcher.Watch(root, [this](const FileChangeEvent& e) { seen.push_back({e.path, e.kind}); }));
  }
  std::vector<Recorded> Drain() {
    seen.clear();
    watcher.Poll();
    return seen;
  }
  bool Saw(const std::vector<Recorded>& events, const std::string& path, FileChangeKind kind) {
    return std::find(events.begin(), events.end(), Recorded{path, kind}) != events.end();
  }
  static void Append(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::app | std::ios::binary);
    out << text;
  }

  vexa::test::TempDir dir;
  std::string root;
  DirectoryWatcher watcher;
  std::vector<Recorded> seen;
};

TEST_F(Watcher, FileLifecycleIsReported) {
  Append(dir / "a.txt", "one");
  auto events = Drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (Recorded{root + "/a.txt", FileChangeKind::Added}));
  EXPECT_TRUE(Saw(events, root + "/a.txt", FileChangeKind::Modified));

  Append(dir / "a.txt", "two");
  events = Drain();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e, (Recorded{root + "/a.txt", FileChangeKind::Modified}));

  fs::rename(dir / "a.txt", dir / "b.txt");
  EXPECT_EQ(Drain(), (std::vector<Recorded>{{root + "/a.txt", FileChangeKind::Removed},
                                            {root + "/b.txt", FileChangeKind::Added}}));

  ASSERT_EQ(::chmod((dir / "b.txt").c_str(), 0600), 0);
  EXPECT_TRUE(Drain().empty());  // attribute changes are not reported

  fs::remove(dir / "b.txt");
  EXPECT_EQ(Drain(), (std::vector<Recorded>{{root + "/b.txt", FileChangeKind::Removed}}));
}

TEST_F(Watcher, NothingIsDeliveredWithoutPoll) {
  Append(dir / "x.glsl", "void main() {}");
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(Drain().empty());
  EXPECT_TRUE(Drain().empty());  // each change is delivered once
}

TEST_F(Watcher, SubdirectoriesBeforeAndAfterTheWatchAreCovered) {
  // A directory that existed before Watch.
  vexa::test::TempDir other;
  fs::create_directories(other / "old/deep");
  DirectoryWatcher w;
  std::vector<Recorded> got;
  ASSERT_TRUE(w.Watch(other.str(), [&](const FileChangeEvent& e) { got.push_back({e.path, e.kind}); }));
  Append(other / "old/deep/s.frag", "x");
  w.Poll();
  EXPECT_TRUE(std::find(got.begin(), got.end(), Recorded{other.str() + "/old/deep/s.frag", FileChangeKind::Added}) !=
              got.end());

  // A directory made after Watch, with a file written into it before the next poll.
  fs::create_directories(dir / "new/inner");
  Append(dir / "new/inner/f.txt", "1");
  auto events = Drain();
  EXPECT_TRUE(Saw(events, root + "/new", FileChangeKind::Added));
  EXPECT_TRUE(Saw(events, root + "/new/inner/f.txt", FileChangeKind::Added));

  // Once watched, later changes inside it are reported too.
  Append(dir / "new/inner/f.txt", "2");
  events = Drain();
  EXPECT_TRUE(Saw(events, root + "/new/inner/f.txt", FileChangeKind::Modified));

  // A directory moved in from outside is watched under its new name; the old
  // name stops reporting after it is moved out again.
  fs::create_directories(other / "moving");
  w.Poll();
  fs::rename(other / "moving", dir / "moved");
  events = Drain();
  EXPECT_TRUE(Saw(events, root + "/moved", FileChangeKind::Added));
  Append(dir / "moved/m.txt", "m");
  EXPECT_TRUE(Saw(Drain(), root + "/moved/m.txt", FileChangeKind::Added));
  fs::rename(dir / "moved", other / "back");
  EXPECT_EQ(Drain(), (std::vector<Recorded>{{root + "/moved", FileChangeKind::Removed}}));
  Append(other / "back/m.txt", "more");
  EXPECT_TRUE(Drain().empty());
}

// A burst beyond the kernel's queue loses events, but directories created
// during it are still watched afterwards.
TEST_F(Watcher, QueueOverflowKeepsTheTreeWatched) {
  const int limit = [] {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    int v = 16384;
    in >> v;
    return v;
  }();
  Append(dir / "ping", "x");
  Drain();
  // Each rename queues two events; go well past the limit.
  for (int i = 0; i < limit; ++i) {
    fs::rename(dir / (i % 2 ? "pong" : "ping"), dir / (i % 2 ? "ping" : "pong"));
  }
  fs::create_directories(dir / "late");  // its creation event is lost in the overflow
  std::size_t delivered = 0;
  for (int i = 0; i < 100; ++i) {
    const auto batch = Drain();
    if (batch.empty()) break;
    delivered += batch.size();
  }
  EXPECT_LT(delivered, 2u * std::size_t(limit));

  Append(dir / "late/x.txt", "1");
  EXPECT_TRUE(Saw(Drain(), root + "/late/x.txt", FileChangeKind::Added));
}

TEST_F(Watcher, RefusesDuplicatesAndMissingDirectories) {
  int calls = 0;
  EXPECT_FALSE(watcher.Watch(root, [&](const FileChangeEvent&) { ++calls; }));
  EXPECT_FALSE(watcher.Watch(root + "/does-not-exist", [&](const FileChangeEvent&) { ++calls; }));
  Append(dir / "f", "x");
  EXPECT_FALSE(Drain().empty());
  EXPECT_EQ(calls, 0);

  // Without normalisation a trailing slash is a second, independent watch.
  std::vector<std::string> slashed;
  EXPECT_TRUE(watcher.Watch(root + "/", [&](const FileChangeEvent& e) { slashed.push_back(e.path); }));
  Append(dir / "g", "y");
  watcher.Poll();
  ASSERT_FALSE(slashed.empty());
  EXPECT_EQ(slashed.front(), root + "//g");
}

}  // namespace
