/*
 * Tests how ProjectDescriptor::Parse turns project JSON into a descriptor. Absent keys keep their
 * defaults, a value of the wrong type or out of range is logged and skipped while the rest of the
 * file is kept, and a document that is not one JSON object fails as a whole. The fixture resets
 * `desc` before every parse and captures log lines, so each check counts only the warnings of its
 * own parse after `Clear`. Further tests cover ProjectDirectoryOf, reading a descriptor from disk,
 * and ProjectManager's capped, most-recent-first list of projects and the JSON file it saves.
 */
#include "engine/app/project_descriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/app/project_manager.h"
#include "tests/app/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using vexa::test::LogCapture;

class ProjectDescriptorTest : public ::testing::Test {
 protected:
  bool Parse(const std::string& json) {
    // Resetting first means a field left over from an earlier parse in the same test cannot pass
    // as freshly read. The fixed path lets tests check the derived `path` and `directory`.
    desc = ProjectDescriptor{};
    return ProjectDescriptor::Parse(json, "Games/My/My.vexaproj", desc);
  }
  // Tests search the captured lines by substring through `Count`, and `Clear` empties them between
  // cases.
  LogCapture logs;
  ProjectDescriptor desc;
};

TEST_F(ProjectDescriptorTest, EmptyObjectKeepsEveryDefault) {
  ASSERT_TRUE(Parse("{}"));
  EXPECT_EQ(desc.name, "Untitled");
  EXPECT_EQ(desc.engineVersion, "0.1.0");
  EXPECT_EQ(desc.path, "Games/My/My.vexaproj");
  EXPECT_EQ(desc.directory, "Games/My");
  // Compared against a default-constructed ProjectSettings, so these checks follow the defaults
  // instead of repeating them.
  const ProjectSettings defaults;
  EXPECT_EQ(desc.settings.gravity, defaults.gravity);
  EXPECT_EQ(desc.settings.collisionMatrix, defaults.collisionMatrix);
  EXPECT_EQ(desc.settings.collisionMatrix[4], 0xEF);
  EXPECT_EQ(desc.settings.solverIterations, 6);
  EXPECT_EQ(desc.settings.shadowQuality, 2);
  EXPECT_EQ(desc.settings.version, "1.0.0");
  // Absent keys are not errors, so an empty object logs no warning at all.
  EXPECT_EQ(logs.Count("ProjectDescriptor::Read"), 0);
}

TEST_F(ProjectDescriptorTest, ReadsEveryField) {
  // Mixes good values with edge cases. The 5 among the startup commands is dropped, and so are the
  // binding with an empty name and the one with no source. 9.7 becomes 9, and `true` becomes 1.
  // Collision entries 1.9 and `true` become 1, 256 becomes 0 and -1 becomes 0xFF.
  ASSERT_TRUE(Parse(R"({
    "name": "Demo", "engineVersion": "0.2.0", "lastOpenScene": "a.json", "recentScenes": ["a.json", "b.json"],
    "settings": {
      "companyName": "Co", "version": "2.0", "description": "d", "gameModule": "DemoGame",
      "startupScene": "s.json", "icon": "i.png",
      "startupCommands": ["r.taa 0", 5, "stat.fps"],
      "inputBindings": [
        {"name": "Jump", "source": "Space"},
        {"name": "Move", "axis": true, "source": "W", "scale": -1},
        {"name": "", "source": "A"},
        {"name": "NoSource"}
      ],
      "solverIterations": 9.7, "aaMethod": true, "shadowQuality": 0,
      "collisionMatrix": [255, 0, 1.9, true, 256, -1, 7, 3],
      "gravity": [1, -3.5, 0]
    }})"));
  const ProjectSettings& s = desc.settings;
  EXPECT_EQ(desc.name, "Demo");
  EXPECT_EQ(desc.engineVersion, "0.2.0");
  EXPECT_EQ(desc.recentScenes, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(s.gameModule, "DemoGame");
  EXPECT_EQ(s.startupScene, "s.json");
  EXPECT_EQ(s.startupCommands, (std::vector<std::string>{"r.taa 0", "stat.fps"}));
  ASSERT_EQ(s.inputBindings.size(), 2u);  // entries without a name or source are dropped
  EXPECT_FALSE(s.inputBindings[0].axis);
  // A binding with no `axis` or `scale` key gets `axis` false and scale 1.
  EXPECT_FLOAT_EQ(s.inputBindings[0].scale, 1.0f);
  EXPECT_TRUE(s.inputBindings[1].axis);
  EXPECT_FLOAT_EQ(s.inputBindings[1].scale, -1.0f);
  EXPECT_EQ(s.solverIterations, 9);  // truncated
  EXPECT_EQ(s.aaMethod, 1);          // a boolean counts as 0 or 1
  EXPECT_EQ(s.shadowQuality, 0);
  // Integers wrap to their low 8 bits instead of clamping: 256 mod 256 gives 0x00, and -1 in two's
  // complement gives 0xFF.
  EXPECT_EQ(s.collisionMatrix, (std::array<std::uint8_t, 8>{0xFF, 0x00, 0x01, 0x01, 0x00, 0xFF, 0x07, 0x03}));
  EXPECT_EQ(s.gravity, (std::array<float, 3>{1.0f, -3.5f, 0.0f}));
}

// A lone string becomes a one-element list, and `null` leaves the list empty without failing the
// parse.
TEST_F(ProjectDescriptorTest, LoneStringAndNullRecentScenes) {
  ASSERT_TRUE(Parse(R"({"recentScenes": "one.json"})"));
  EXPECT_EQ(desc.recentScenes, std::vector<std::string>{"one.json"});
  ASSERT_TRUE(Parse(R"({"recentScenes": null})"));
  EXPECT_TRUE(desc.recentScenes.empty());
}

// An untrusted file with values of the wrong type or size: each bad value is
// logged and skipped, the rest of the file still counts.
TEST_F(ProjectDescriptorTest, WrongTypesAreLoggedAndSkipped) {
  struct Case {
    const char* json;
    int warnings;
  };
  // Warnings are counted per bad value. In `["a", 3, {}]` the two non-strings give two warnings.
  // In the first bindings case the number 3 and the string `axis` each give one. One bad element
  // in `collisionMatrix` or `gravity` gives one warning and rejects the whole array.
  const Case cases[] = {
      {R"({"name": 5, "settings": {"gameModule": "G"}})", 1},
      {R"({"settings": null})", 1},
      {R"({"settings": [1, 2]})", 1},
      {R"({"recentScenes": ["a", 3, {}]})", 2},
      {R"({"settings": {"gameModule": "G", "inputBindings": [3, {"name": "J", "source": "Space", "axis": "yes"}]}})", 2},
      {R"({"settings": {"gameModule": "G", "inputBindings": {"name": "J"}}})", 1},
      {R"({"settings": {"gameModule": "G", "startupCommands": "stat.fps"}})", 1},
      {R"({"settings": {"gameModule": "G", "collisionMatrix": [1, 2, 3, 4, 5, 6, 7, "x"]}})", 1},
      {R"({"settings": {"gameModule": "G", "gravity": [0, "down", 0]}})", 1},
      {R"({"settings": {"gameModule": "G", "aaMethod": "fxaa", "shadowQuality": [1]}})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    logs.Clear();
    ASSERT_TRUE(Parse(c.json));
    // Warnings carry the `ProjectDescriptor::Read` tag even when they come through Parse.
    EXPECT_EQ(logs.Count("ProjectDescriptor::Read"), c.warnings);
    const ProjectSettings defaults;
    // Every field checked here must still hold its default, so a partly bad array is never applied
    // element by element.
    EXPECT_EQ(desc.settings.collisionMatrix, defaults.collisionMatrix);
    EXPECT_EQ(desc.settings.gravity, defaults.gravity);
    EXPECT_EQ(desc.settings.aaMethod, 0);
    EXPECT_EQ(desc.settings.shadowQuality, 2);
    EXPECT_TRUE(desc.settings.startupCommands.empty());
  }
  // What did have the right type is kept.
  ASSERT_TRUE(Parse(R"({"name": 5, "settings": {"gameModule": "G"}})"));
  EXPECT_EQ(desc.name, "Untitled");
  EXPECT_EQ(desc.settings.gameModule, "G");
}

TEST_F(ProjectDescriptorTest, NumbersOutOfRangeKeepTheDefault) {
  // Each value fails to fit its target. 1e300 and -1e300 are far outside an int, 4294967296 is
  // 2^32, and 1e39 is beyond the largest float. That makes five values and, as checked below, five
  // "out of range" lines.
  ASSERT_TRUE(Parse(R"({"settings": {"solverIterations": 1e300, "aaMethod": -1e300, "shadowQuality": 4294967296,
                        "gravity": [0, 1e300, 0], "inputBindings": [{"name": "M", "source": "W", "scale": 1e39}]}})"));
  EXPECT_EQ(desc.settings.solverIterations, 6);
  EXPECT_EQ(desc.settings.aaMethod, 0);
  EXPECT_EQ(desc.settings.shadowQuality, 2);
  EXPECT_EQ(desc.settings.gravity, ProjectSettings{}.gravity);
  ASSERT_EQ(desc.settings.inputBindings.size(), 1u);
  EXPECT_FLOAT_EQ(desc.settings.inputBindings[0].scale, 1.0f);
  EXPECT_EQ(logs.Count("out of range"), 5);

  // 1e300 is rejected here and the default matrix is kept, unlike 256 and -1, which wrap.
  ASSERT_TRUE(Parse(R"({"settings": {"collisionMatrix": [1e300, 0, 0, 0, 0, 0, 0, 0]}})"));
  EXPECT_EQ(desc.settings.collisionMatrix, ProjectSettings{}.collisionMatrix);
  // Unsigned values beyond 2^63 still have low 8 bits.
  ASSERT_TRUE(Parse(R"({"settings": {"collisionMatrix": [18446744073709551615, 0, 0, 0, 0, 0, 0, 0]}})"));
  EXPECT_EQ(desc.settings.collisionMatrix[0], 0xFF);
}

TEST_F(ProjectDescriptorTest, WrongSizedArraysAreIgnoredSilently) {
  // Arrays of the wrong length are dropped without any warning, unlike arrays with an element of
  // the wrong type.
  ASSERT_TRUE(Parse(R"({"settings": {"collisionMatrix": [1, 2, 3, 4, 5, 6, 7], "gravity": [0, -1]}})"));
  EXPECT_EQ(desc.settings.collisionMatrix, ProjectSettings{}.collisionMatrix);
  EXPECT_EQ(desc.settings.gravity, ProjectSettings{}.gravity);
  EXPECT_EQ(logs.Count("ProjectDescriptor::Read"), 0);
}

TEST_F(ProjectDescriptorTest, UnreadableDocumentsFail) {
  // Covers empty input, a cut-off object, a missing value, a top-level array, string or null, and
  // trailing text. Each one logs exactly one parse-failure line.
  for (const char* json : {"", "{", "{\"name\": }", "[1, 2]", "\"text\"", "null", "{} trailing"}) {
    SCOPED_TRACE(json);
    logs.Clear();
    EXPECT_FALSE(Parse(json));
    EXPECT_EQ(logs.Count("Failed to parse project file: "), 1);
  }
  // An object holding 100 nested arrays, a depth the parser refuses.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE(Parse("{\"x\": " + deep + "}"));
  // One byte over the size limit is refused.
  const std::string huge(ProjectDescriptor::kMaxFileBytes + 1, ' ');
  EXPECT_FALSE(Parse(huge));
}

TEST(ProjectDirectoryTest, DropsTheLastComponent) {
  // Both separator kinds are handled, and repeated separators collapse. A bare file name gives "",
  // and a file at the root keeps "/".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.vexaproj", "a/b"}, {"a\\b\\c.vexaproj", "a\\b"}, {"a//c.vexaproj", "a"},
      {"c.vexaproj", ""},        {"/c.vexaproj", "/"},         {"/x/y/c.vexaproj", "/x/y"},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(ProjectDirectoryOf(path), dir) << path;
}

// Read fills `directory` from the real file path. A missing file returns false without logging
// anything that mentions "project file".
TEST(ProjectDescriptorReadTest, ReadsThroughTheFileSystem) {
  LogCapture logs;
  vexa::test::TempDir dir;
  vexa::test::WriteFile(dir / "P.vexaproj", R"({"name": "OnDisk"})");
  ProjectDescriptor desc;
  ASSERT_TRUE(ProjectDescriptor::Read((dir / "P.vexaproj").string(), desc));
  EXPECT_EQ(desc.name, "OnDisk");
  EXPECT_EQ(desc.directory, dir.str());
  // A missing file fails without a message of its own.
  ProjectDescriptor missing;
  EXPECT_FALSE(ProjectDescriptor::Read((dir / "none.vexaproj").string(), missing));
  EXPECT_EQ(logs.Count("project file"), 0);
}

TEST(RecentProjectsTest, MostRecentFirstAndCapped) {
  ProjectManager manager;
  // Eleven names, p0 to p10, go into a list capped at ten. The newest comes first and p0 falls off
  // the end.
  for (int i = 0; i < 11; ++i) manager.AddRecentProject(std::string(1, 'p').append(std::to_string(i)));
  ASSERT_EQ(manager.recentProjects.size(), 10u);
  EXPECT_EQ(manager.recentProjects.front(), "p10");
  EXPECT_EQ(manager.recentProjects.back(), "p1");  // p0 pushed out
  // Re-adding an entry that is already listed moves it to the front instead of duplicating it, so
  // the size stays 10.
  manager.AddRecentProject("p5");
  EXPECT_EQ(manager.recentProjects.front(), "p5");
  EXPECT_EQ(std::count(manager.recentProjects.begin(), manager.recentProjects.end(), "p5"), 1);
  EXPECT_EQ(manager.recentProjects.size(), 10u);
}

TEST(RecentProjectsTest, WritesJsonArrayUnderUserData) {
  vexa::test::TempDir dir;
  // Points XDG_DATA_HOME at the temporary folder, keeping the old value so it can be restored
  // afterwards.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.str().c_str(), 1);
  ProjectManager manager;
  manager.AddRecentProject("a.vexaproj");
  manager.AddRecentProject("b.vexaproj");
  manager.SaveRecentProjects();
  const std::string text = vexa::test::ReadFile(dir / "Tarnwick/recent_projects.json");
  // The environment is restored before the check, so a failing expectation still leaves it as it
  // was.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  // Pretty-printed with two-space indent, newest first, with no trailing newline.
  EXPECT_EQ(text, "[\n  \"b.vexaproj\",\n  \"a.vexaproj\"\n]");
}

}  // namespace
}  // namespace vexa::app
