/*
 * Tests how ConfigFile turns ini-style text into flat entries keyed "Section.key". It also covers
 * loading from disk and pushing entries into CVars found in the global CVarRegistry. CVarRegistry
 * is tested for applying command-line options and for its registration rules. Variables enter the
 * global registry through ScopedCVar for the lifetime of a test, and LogCapture records what each
 * step logged.
 */
#include "engine/core/config_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/command_line.h"
#include "engine/core/cvar_registry.h"
#include "tests/support/log_capture.h"
#include "tests/core/test_cvar.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

using Table = std::map<std::string, std::string>;

// Copying into std::map makes each comparison go by sorted key, whatever order GetEntries yields.
Table Entries(const ConfigFile& file) {
  return Table(file.GetEntries().begin(), file.GetEntries().end());
}

TEST(ConfigFile, ParsesSectionsCommentsAndEntries) {
  const struct {
    const char* name;
    const char* text;
    Table expected;
  } cases[] = {
      {"comment, blank, header, spaced entry, plain text",
       "# comment\n\n[Video]\nscale = 0.5\njust some text\n", {{"Video.scale", "0.5"}}},
      {"entry before any header", "top=1\n[S]\nin=2\n", {{"top", "1"}, {"S.in", "2"}}},
      {"spaces inside brackets are kept", "[ My Section ]\nk=v\n", {{" My Section .k", "v"}}},
      {"CRLF line ends", "[A]\r\nk = v\r\n", {{"A.k", "v"}}},
      {"second equals, quotes and hash belong to the value",
       "a=b=c\nq = \"quoted value\"\nh = 1 # not a comment\n",
       {{"a", "b=c"}, {"q", "\"quoted value\""}, {"h", "1 # not a comment"}}},
      {"last assignment wins", "[S]\nk=1\nk=2\n", {{"S.k", "2"}}},
      {"header with trailing comment is ignored", "[S] ; note\nk=v\n", {{"k", "v"}}},
      {"empty brackets reset the section", "[S]\n[]\nk=v\n", {{"k", "v"}}},
      {"semicolon comment, empty key and empty value", "; c\n=v\nk=\n", {{"", "v"}, {"k", ""}}},
      {"tabs trimmed, no final newline", "\t[T]\t\n\tk\t=\tv\t", {{"T.k", "v"}}},
      {"byte-order mark stays in the first key", "\xEF\xBB\xBFk=v\n", {{"\xEF\xBB\xBFk", "v"}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    ConfigFile file;
    // Each case parses into a fresh ConfigFile so no entries carry over between cases.
    file.Parse(c.text);
    EXPECT_EQ(Entries(file), c.expected) << c.name;
  }
}

TEST(ConfigFile, LoadReadsFileAndMissingFileClearsTable) {
  vexa::test::TempDir dir;
  const std::string path = (dir / "Config/engine.ini").string();
  vexa::test::WriteFile(path, "[Video]\nscale = 0.5\n");

  ConfigFile file;
  ASSERT_TRUE(file.Load(path));
  EXPECT_EQ(file.Find("Video.scale"), "0.5");
  EXPECT_FALSE(file.Find("scale").has_value());

  // A missing file makes Load return false and also empties the table, so "Video.scale" from the
  // first load is gone.
  EXPECT_FALSE(file.Load((dir / "missing.ini").string()));
  EXPECT_TRUE(file.GetEntries().empty());

  vexa::test::WriteFile(dir / "blank.ini", "no equals here\n");
  // Load returns true because the file was read, even though its only line has no '=' and produces
  // no entry.
  EXPECT_TRUE(file.Load((dir / "blank.ini").string()));  // read, though nothing usable
  EXPECT_TRUE(file.GetEntries().empty());
}

TEST(ConfigFile, AppliesToRegisteredVariablesOnly) {
  vexa::test::IntCVar scale(1);
  vexa::test::IntCVar rejected(7);
  vexa::test::ScopedCVar a("Video.scale", &scale);
  vexa::test::ScopedCVar b("Video.bad", &rejected);

  vexa::test::LogCapture log;
  ConfigFile file;
  file.Parse("[Video]\nscale=3\nbad=not-a-number\nunknown=1\n");
  // "bad" fails the variable's own parse and keeps 7, and "unknown" has no registered variable.
  // Neither case logs anything.
  file.ApplyToCVars();
  EXPECT_EQ(scale.value, 3);
  EXPECT_EQ(rejected.value, 7);
  EXPECT_TRUE(log.Lines().empty());  // rejected and unknown keys are silent
}

TEST(CVarRegistry, CommandLineSetsVariablesAndReportsEachOutcome) {
  vexa::test::IntCVar width(0);
  vexa::test::IntCVar height(0);
  vexa::test::IntCVar untouched(5);
  vexa::test::ScopedCVar a("width", &width);
  vexa::test::ScopedCVar b("height", &height);
  vexa::test::ScopedCVar c("depth", &untouched);

  std::string args[] = {"vexa", "--width=800", "--height=tall", "--other=1"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
  CommandLine cl;
  cl.Parse(4, argv);

  // The capture starts after Parse, so it counts only what ApplyCommandLine logs.
  vexa::test::LogCapture log;
  CVarRegistry::Get().ApplyCommandLine(cl);
  EXPECT_EQ(width.value, 800);
  EXPECT_EQ(height.value, 0);
  EXPECT_EQ(untouched.sets, 0);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Config", "CVar 'width' set to '800' from command line"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Config", "Failed to parse command line value for CVar 'height'"));
  // Only two lines are logged: info for width and a warning for height. "--other=1" has no
  // variable, and depth is never named, so its sets counter stays 0.
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(CVarRegistry, EmptyRegistryIgnoresEveryPathSilently) {
  // This needs the global registry to be empty, so each earlier ScopedCVar must have unregistered
  // its name.
  ASSERT_TRUE(CVarRegistry::Get().IsEmpty());
  std::string args[] = {"vexa", "--r.vsync=0"};
  char* argv[] = {args[0].data(), args[1].data()};
  CommandLine cl;
  cl.Parse(2, argv);
  ConfigFile file;
  file.Parse("r.vsync=0\n");

  vexa::test::LogCapture log;
  CVarRegistry::Get().ApplyCommandLine(cl);
  file.ApplyToCVars();
  EXPECT_TRUE(log.Lines().empty());
  // Applying values never creates a variable for an unknown name.
  EXPECT_EQ(CVarRegistry::Get().Find("r.vsync"), nullptr);
}

TEST(CVarRegistry, RegistrationRefusesDuplicatesAndEmptyNames) {
  vexa::test::IntCVar a;
  vexa::test::IntCVar b;
  // A local registry keeps these registrations out of the global one.
  CVarRegistry registry;
  EXPECT_TRUE(registry.Register("x", &a));
  EXPECT_FALSE(registry.Register("x", &b));
  EXPECT_FALSE(registry.Register("", &b));
  // Duplicate names, an empty name and a null variable are all refused.
  EXPECT_FALSE(registry.Register("y", nullptr));
  EXPECT_EQ(registry.Find("x"), &a);
  EXPECT_TRUE(registry.Register("a", &b));
  // The names come back sorted, so "a" is listed before "x" even though "x" was registered first.
  EXPECT_EQ(registry.GetSortedNames(), (std::vector<std::string>{"a", "x"}));
  registry.Unregister("x");
  // Unregistering a name that was never registered does nothing.
  registry.Unregister("never");
  EXPECT_EQ(registry.Find("x"), nullptr);
}

}  // namespace
}  // namespace vexa::core
