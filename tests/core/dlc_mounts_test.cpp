/*
 * Tests DlcMountManager, which stacks parsed delta paks as labelled layers on a VFS overlay. Later
 * mounts shadow earlier ones, deletions hide files below them, and unmounting restores what lies
 * underneath. The fixture wires the manager to the overlay of its own VFS and records every
 * DlcMountEvent a listener receives. Further cases cover refusals, a rebuild that drops layers the
 * manager did not add, Shutdown, listener changes during delivery, and the dlc.* console commands
 * that read pak files from disk.
 */
#include "engine/core/dlc_mounts.h"

#include <gtest/gtest.h>

#include "engine/core/console_system.h"
#include "engine/core/delta_pak.h"
#include "engine/core/dlc_commands.h"
#include "engine/core/vfs.h"
#include "tests/core/delta_pak_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vexa::core;

// Builds, parses and returns one layer, and fails the current test if the builder's bytes do not
// parse as Ok.
DeltaPak Delta(const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& deletions = {}) {
  const std::string bytes = vexa::test::BuildDeltaPak(vexa::test::DeltaWithFiles(files, deletions));
  DeltaPakParseResult r = ParseDeltaPak(vexa::test::Bytes(bytes));
  EXPECT_EQ(r.status, DeltaPakStatus::Ok);
  return r.layer;
}

std::string Read(const VFS& vfs, const std::string& path) {
  auto bytes = vfs.ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

std::vector<std::string> OverlayLabels(const VfsOverlay& overlay) {
  std::vector<std::string> labels;
  for (const auto& layer : overlay.Layers()) labels.push_back(layer.label);
  return labels;
}

class DlcMounts : public ::testing::Test {
 protected:
  // The manager keeps a pointer to vfs's overlay, which works because vfs is declared, and so
  // constructed, before manager. The listener added here sees every event of each test.
  DlcMounts() : manager(&vfs.GetOverlay()) {
    manager.AddListener([this](const DlcMountEvent& e) { events.push_back(e); });
  }
  VFS vfs;
  DlcMountManager manager;
  std::vector<DlcMountEvent> events;
};

TEST_F(DlcMounts, LaterMountsWinAndUnmountRestores) {
  ASSERT_TRUE(manager.Mount("base", Delta({{"Data/a.txt", "base-a"}, {"Data/b.txt", "base-b"}})));
  // The deletion of Data/b.txt in the upper layer hides the base copy.
  ASSERT_TRUE(manager.Mount("patch", Delta({{"Data/a.txt", "patch-a"}}, {"Data/b.txt"})));
  EXPECT_EQ(Read(vfs, "Data/a.txt"), "patch-a");
  // A backslash-separated path finds the same file.
  EXPECT_EQ(Read(vfs, "Data\\a.txt"), "patch-a");
  EXPECT_FALSE(vfs.Exists("Data/b.txt"));

  ASSERT_TRUE(manager.Unmount("patch"));
  EXPECT_EQ(Read(vfs, "Data/a.txt"), "base-a");
  EXPECT_EQ(Read(vfs, "Data/b.txt"), "base-b");
  // Two mounts and one unmount give three events. index is the layer's position, 1 for the second
  // mount.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, DlcMountEvent::Mounted);
  EXPECT_EQ(events[1].index, 1);
  EXPECT_EQ(events[2].kind, DlcMountEvent::Unmounted);
  EXPECT_EQ(events[2].label, "patch");
  EXPECT_EQ(events[2].flag, 1);
}

TEST_F(DlcMounts, UnmountingTheMiddleKeepsOrder) {
  // Each layer writes its own label into f.
  for (const char* label : {"a", "b", "c"}) ASSERT_TRUE(manager.Mount(label, Delta({{"f", label}})));
  events.clear();
  ASSERT_TRUE(manager.Unmount("b"));
  ASSERT_EQ(events.size(), 1u);
  // The event reports index 1, where b sat before it was removed.
  EXPECT_EQ(events[0].index, 1);
  EXPECT_EQ(manager.ListMounted(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(OverlayLabels(vfs.GetOverlay()), (std::vector<std::string>{"a", "c"}));
  // c moves down from index 2 to 1.
  EXPECT_EQ(manager.FindMount("c"), 1);
  // The topmost remaining layer, c, wins the read.
  EXPECT_EQ(Read(vfs, "f"), "c");
}

TEST_F(DlcMounts, RefusalsChangeNothing) {
  ASSERT_TRUE(manager.Mount("a", Delta({{"f", "first"}})));
  events.clear();
  // An empty label and a label already in use are both refused.
  EXPECT_FALSE(manager.Mount("", Delta({{"f", "x"}})));
  EXPECT_FALSE(manager.Mount("a", Delta({{"f", "second"}})));
  EXPECT_FALSE(manager.Unmount("zzz"));
  EXPECT_FALSE(manager.Unmount("A"));  // labels compare byte for byte
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(manager.ListMounted(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(vfs.GetOverlay().LayerCount(), 1u);
  EXPECT_EQ(Read(vfs, "f"), "first");

  // A manager built with a null overlay refuses Mount and Unmount and lists nothing.
  DlcMountManager detached(nullptr);
  EXPECT_FALSE(detached.Mount("x", Delta({})));
  EXPECT_FALSE(detached.Unmount("x"));
  EXPECT_TRUE(detached.ListMounted().empty());
}

TEST_F(DlcMounts, RebuildDropsForeignLayersAndShutdownEmptiesAll) {
  ASSERT_TRUE(manager.Mount("a", Delta({{"f", "a"}})));
  // A layer added straight to the overlay, bypassing the manager, shadows a until the rebuild.
  vfs.GetOverlay().AddLayer("stranger", Delta({{"f", "stranger"}}));
  EXPECT_EQ(Read(vfs, "f"), "stranger");
  // The rebuild lays out only the manager's own mounts.
  manager.RebuildOverlay();
  EXPECT_EQ(OverlayLabels(vfs.GetOverlay()), (std::vector<std::string>{"a"}));

  events.clear();
  manager.Shutdown();
  EXPECT_EQ(vfs.GetOverlay().LayerCount(), 0u);
  EXPECT_TRUE(manager.ListMounted().empty());
  // Shutdown sends no Unmounted events.
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(manager.Mount("again", Delta({})));
  EXPECT_TRUE(events.empty());  // Shutdown also dropped the listeners
}

TEST_F(DlcMounts, ListenersChangedDuringDeliveryApplyToTheNextEvent) {
  int late = 0;
  std::uint32_t selfId = 0;
  // selfId is captured by reference, so it already holds the returned id when the handler first
  // runs.
  selfId = manager.AddListener([&](const DlcMountEvent&) {
    manager.AddListener([&](const DlcMountEvent&) { ++late; });
    manager.RemoveListener(selfId);
  });
  ASSERT_TRUE(manager.Mount("a", Delta({})));
  // The listener added during the first delivery does not receive that event.
  EXPECT_EQ(late, 0);
  ASSERT_TRUE(manager.Mount("b", Delta({})));
  // By the second mount the new listener runs once, and the removed one adds no further listener.
  EXPECT_EQ(late, 1);
  // The fixture's listener saw both mounts.
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(DlcMounts, ConsoleCommands) {
  ConsoleSystem console;
  DlcMountManager* current = nullptr;
  // The provider is asked on each command, so setting current afterwards takes effect without
  // registering again.
  RegisterDlcCommands(console, [&] { return current; });
  EXPECT_EQ(console.Execute("dlc.list"), "no DLC mount manager");
  EXPECT_EQ(console.Execute("dlc.mount a b"), "no DLC mount manager");
  EXPECT_EQ(console.Execute("dlc.unmount a"), "no DLC mount manager");
  current = &manager;

  vexa::test::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    vexa::test::WriteFile(dir / name, bytes);
    return (dir / name).string();
  };
  // An empty layout is a valid 88-byte pak with 0 entries.
  const std::string empty = write("empty.vdpk", vexa::test::BuildDeltaPak({}));
  const std::string hd =
      write("hd.vdpk", vexa::test::BuildDeltaPak(vexa::test::DeltaWithFiles({{"Data/a.txt", "hd"}}, {"x"})));
  // Three bytes parse as Truncated.
  const std::string bad = write("bad.vdpk", "VDP");

  // Extra words after the file are ignored. A second mount under hd fails and leaves the first hd
  // layer in place.
  const std::pair<std::string, std::string> steps[] = {
      {"dlc.list", "no DLC mounted"},
      {"dlc.mount", "usage: dlc.mount <label> <file>"},
      {"dlc.mount base", "usage: dlc.mount <label> <file>"},
      {"dlc.mount base " + (dir / "missing").string(), "cannot read delta pak: " + (dir / "missing").string()},
      {"dlc.mount base " + bad, "bad delta pak (Truncated): " + bad},
      {"dlc.mount base " + empty, "mounted 'base' (0 entries)"},
      {"dlc.mount hd " + hd + " extra words", "mounted 'hd' (2 entries)"},
      {"dlc.mount hd " + empty, "mount failed (label already mounted?): hd"},
      {"dlc.list", "mounted DLC (2): base hd"},
      {"dlc.unmount", "usage: dlc.unmount <label>"},
      {"dlc.unmount nope", "not mounted: nope"},
      {"dlc.unmount base", "unmounted 'base'"},
      {"dlc.list", "mounted DLC (1): hd"},
  };
  for (const auto& [line, reply] : steps) EXPECT_EQ(console.Execute(line), reply) << line;
  EXPECT_EQ(Read(vfs, "Data/a.txt"), "hd");  // the failed remount left the first in place
  EXPECT_TRUE(console.FindCommand("dlc.mount") != nullptr);
  EXPECT_EQ(console.FindCommand("dlc.list")->help, "List mounted DLC deltas.");
}

}  // namespace
