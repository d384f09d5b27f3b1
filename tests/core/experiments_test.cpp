/*
 * Exercises the experiment registry and the install-id resolver. The fixture resets both the
 * registry and the telemetry singletons before and after every test, since both are process-wide
 * and leftover registrations or queued events would change later picks and flushed files.
 * PickVariant maps an experiment name and a user id to a variant name or nullopt. GetVariant does
 * the same with the id stored by SetUserId. StartExperiments stores that id, logs each assignment
 * and queues an exposure event that Telemetry::Flush writes out as one JSON line. ResolveInstallId
 * prefers a given user id, then a stored file, then a fresh 16-character lowercase hex id it
 * writes back.
 */
#include "engine/core/experiments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "engine/core/telemetry.h"
#include "engine/core/telemetry_startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

// Builds distinct ids such as "u7" from a prefix and an index, so loops get one user per
// iteration.
std::string Uid(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// Builds the two-variant "ui.menu_layout" experiment with classic listed first; only the weights
// vary between callers, and a later test shows that the listing order affects the pick.
Experiment Menu(std::uint32_t classic, std::uint32_t compact) {
  return Experiment{"ui.menu_layout", {{"classic", classic}, {"compact", compact}}};
}

class ExperimentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg.ResetForTesting();
    Telemetry::Get().ResetForTesting();
  }
  void TearDown() override {
    reg.ResetForTesting();
    Telemetry::Get().ResetForTesting();
  }
  // Refers to the process-wide registry, so state carries between tests and only the resets in
  // SetUp and TearDown keep them apart.
  ExperimentRegistry& reg = ExperimentRegistry::Get();
};

// Pins concrete picks as regression values: any change to the assignment function moves these
// users. After re-registering with weights 1:3, "abc" stays on compact and "dev_user" stays on
// classic.
TEST_F(ExperimentsTest, WorkedAssignments) {
  reg.Register(Menu(1, 1));
  EXPECT_EQ(reg.PickVariant("ui.menu_layout", "abc"), "compact");
  EXPECT_EQ(reg.PickVariant("ui.menu_layout", "user-1"), "classic");
  reg.Register(Menu(1, 3));
  EXPECT_EQ(reg.PickVariant("ui.menu_layout", "abc"), "compact");
  EXPECT_EQ(reg.PickVariant("ui.menu_layout", "dev_user"), "classic");
}

// An empty user id, an unknown experiment and all-zero weights each give nullopt rather than a
// fallback variant.
TEST_F(ExperimentsTest, NoVariantCases) {
  reg.Register(Menu(1, 1));
  reg.Register(Experiment{"zero", {{"a", 0}, {"b", 0}}});
  EXPECT_EQ(reg.PickVariant("ui.menu_layout", ""), std::nullopt);
  EXPECT_EQ(reg.PickVariant("missing", "abc"), std::nullopt);
  EXPECT_EQ(reg.PickVariant("zero", "abc"), std::nullopt);
  EXPECT_EQ(reg.GetVariant("ui.menu_layout"), std::nullopt);  // no user id yet
  reg.SetUserId("abc");
  // Once SetUserId has stored an id, GetVariant answers as PickVariant would for that id.
  EXPECT_EQ(reg.GetVariant("ui.menu_layout"), "compact");
}

TEST_F(ExperimentsTest, RegistrationRules) {
  // A registration with an empty name or with no variants is dropped, so the list stays empty
  // after these two.
  reg.Register(Experiment{"", {{"a", 1}}});
  reg.Register(Experiment{"empty", {}});
  EXPECT_TRUE(reg.ListExperiments().empty());

  reg.Register(Experiment{"ui.menu_layout", {{"old", 1}}});
  reg.Register(Menu(0, 1));  // replaces whole; weight 0 first never wins
  // Fifty different users all land on compact. This shows that the zero-weight classic entry is
  // never chosen and that the earlier "old" variant was discarded by the replacement.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reg.PickVariant("ui.menu_layout", Uid("u", i)), "compact");

  reg.Register(Experiment{"alpha", {{"a", 1}}});
  reg.Register(Experiment{"Zeta", {{"a", 1}}});
  reg.Register(Experiment{"t.last", {{"a", 1}}});
  // Names come back sorted by byte value, so uppercase "Zeta" precedes lowercase "alpha".
  EXPECT_EQ(reg.ListExperiments(), (std::vector<std::string>{"Zeta", "alpha", "t.last", "ui.menu_layout"}));
}

// With equal weights, swapping the two variants flips every one of the 64 users, so a pick depends
// on list position rather than on the variant's name. The twenty unrelated registrations in
// between change nothing.
TEST_F(ExperimentsTest, VariantOrderMattersAndOtherExperimentsDoNot) {
  reg.Register(Menu(1, 1));
  std::vector<std::string> before;
  for (int i = 0; i < 64; ++i) before.push_back(*reg.PickVariant("ui.menu_layout", Uid("user", i)));
  for (int i = 0; i < 20; ++i) reg.Register(Experiment{Uid("noise", i), {{"x", 1}}});
  reg.Register(Experiment{"ui.menu_layout", {{"compact", 1}, {"classic", 1}}});
  for (int i = 0; i < 64; ++i) {
    const auto swapped = reg.PickVariant("ui.menu_layout", Uid("user", i));
    EXPECT_NE(swapped, before[i]) << "user" << i;
  }
}

TEST_F(ExperimentsTest, StartExperimentsRecordsExposures) {
  test::LogCapture log;
  // Returns the number of assignments made, 1 here, even though SetUp left the registry empty, and
  // stores the uid for later GetVariant calls.
  EXPECT_EQ(StartExperiments("abc"), 1u);
  EXPECT_EQ(reg.GetUserId(), "abc");
  EXPECT_TRUE(log.Contains("Experiment 'ui.menu_layout' -> 'compact'"));
  EXPECT_TRUE(log.Contains("Experiments live: 1 assigned for uid abc"));
  test::TempDir tmp;
  // Parsing the whole file as a single JSON value confirms that exactly one exposure event was
  // queued.
  ASSERT_TRUE(Telemetry::Get().Flush((tmp / "e.ndjson").string()));
  const auto line = nlohmann::json::parse(test::ReadFile(tmp / "e.ndjson"));
  EXPECT_EQ(line["name"], "experiment.exposure");
  EXPECT_EQ(line["properties"], (nlohmann::json{{"experiment", "ui.menu_layout"}, {"variant", "compact"}}));
}

TEST(InstallIdTest, SourcesInOrder) {
  test::TempDir tmp;
  // A signed-in user wins and the file is neither read nor written.
  EXPECT_EQ(ResolveInstallId(tmp.str(), std::string("user-42")), "user-42");
  EXPECT_FALSE(std::filesystem::exists(tmp / "install_id.txt"));

  // Without a user id, a fresh id is written to install_id.txt, and the missing "Saved" directory
  // is created on the way. No .tmp file is left behind, and a second call reads the same id back.
  const std::string generated = ResolveInstallId((tmp / "Saved").string(), std::nullopt);
  ASSERT_EQ(generated.size(), 16u);
  EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(test::ReadFile(tmp / "Saved" / "install_id.txt"), generated);
  EXPECT_FALSE(std::filesystem::exists(tmp / "Saved" / "install_id.txt.tmp"));
  EXPECT_EQ(ResolveInstallId((tmp / "Saved").string(), std::nullopt), generated);

  // Taken as stored, line end included.
  test::WriteFile(tmp / "install_id.txt", "0123456789abcdef\n");
  EXPECT_EQ(ResolveInstallId(tmp.str(), std::nullopt), "0123456789abcdef\n");

  test::LogCapture log;
  // An oversized file is not an id of ours: replaced by a fresh one.
  test::WriteFile(tmp / "install_id.txt", std::string(5000, 'z'));
  const std::string fresh = ResolveInstallId(tmp.str(), std::nullopt);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(test::ReadFile(tmp / "install_id.txt"), fresh);
  EXPECT_TRUE(log.Contains("holds 5000 bytes; generating a new id"));

  // Unwritable: the id still serves this run, and the failure is logged.
  test::WriteFile(tmp / "blocker", "x");
  // A regular file named "blocker" sits where a directory must be created, so the write fails; a
  // fresh id is still returned.
  const std::string once = ResolveInstallId((tmp / "blocker" / "Saved").string(), std::nullopt);
  EXPECT_EQ(once.size(), 16u);
  EXPECT_TRUE(log.Contains("ResolveInstallId: cannot write"));
}

}  // namespace
}  // namespace vexa::core
