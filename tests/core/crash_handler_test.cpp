/*
 * Tests the crash handler in two layers. Pure helpers for JSON escaping, signal naming, report
 * stems and directory length are called directly. Real faults run in forked children through
 * RunCrashingChild, so the handler's signal path can kill the child without ending the test
 * binary. After each child dies, the parent reads back the directory the child wrote to and
 * expects one stem with three files. It then checks their exact text and decodes the binary dump
 * with DumpSections. Each crashing test uses its own fresh directory, so reports from different
 * runs never mix.
 */
#include "engine/core/crash_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

namespace fs = std::filesystem;

TEST(CrashHandlerTest, EscapeJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\tb\"c\x01", "a\\tb\\\"c\\u0001"},
      {"line\nfeed\r", "line\\nfeed\\r"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\x1f\x7f\xc3\xa9", 4), std::string("\\u001f\x7f\xc3\xa9")},
      {std::string("nul\0x", 5), std::string("nul\\u0000x")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CrashHandler::EscapeJson(in), out);
}

// The same signal gets different names by code and address. An access error 8 bytes below the last
// argument is StackOverflow, and a mapping error at 0x10 is AccessViolation. Codes with no
// mapping, and every SIGABRT here, fall back to "Unknown (<signal>)".
TEST(CrashHandlerTest, ExceptionTypeNames) {
  EXPECT_EQ(CrashHandler::ExceptionTypeName(SIGSEGV, SEGV_MAPERR, 0x10, 0x7ffd0000), "AccessViolation");
  EXPECT_EQ(CrashHandler::ExceptionTypeName(SIGSEGV, SEGV_ACCERR, 0x7ffcfff8, 0x7ffd0000), "StackOverflow");
  EXPECT_EQ(CrashHandler::ExceptionTypeName(SIGFPE, FPE_INTDIV, 0x400000, 0x7ffd0000), "DivideByZero");
  EXPECT_EQ(CrashHandler::ExceptionTypeName(SIGFPE, FPE_FLTINV, 0x400000, 0x7ffd0000), "Unknown (SIGFPE)");
  EXPECT_EQ(CrashHandler::ExceptionTypeName(SIGABRT, 0, 0, 0x7ffd0000), "Unknown (SIGABRT)");
}

// The second argument is an offset in seconds applied before formatting. 1700000000 formats as
// time 221320 at offset 0, and -5*3600 moves it to 171320. 951782399 is one second before the
// 951782400 midnight, so +3600 lands at 005959 on that same leap day.
TEST(CrashHandlerTest, ReportStemIsLocalCalendarTime) {
  EXPECT_EQ(CrashHandler::ReportStem(0, 0), "crash_19700101_000000");
  EXPECT_EQ(CrashHandler::ReportStem(1700000000, 0), "crash_20231114_221320");
  EXPECT_EQ(CrashHandler::ReportStem(1700000000, -5 * 3600), "crash_20231114_171320");
  EXPECT_EQ(CrashHandler::ReportStem(951782400, 0), "crash_20000229_000000");
  EXPECT_EQ(CrashHandler::ReportStem(951782399, 3600), "crash_20000229_005959");
  // tm_gmtoff from localtime_r supplies the offset, so the stem must equal strftime of local time
  // in whatever time zone the test runs.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  char expected[64];
  std::strftime(expected, sizeof(expected), "crash_%Y%m%d_%H%M%S", &local);
  EXPECT_EQ(CrashHandler::ReportStem(now, local.tm_gmtoff), expected);
}

// The 5000-character path is rejected, and the directory read back afterwards is still the one
// from before the call.
TEST(CrashHandlerTest, OverlongDirectoryIsRefused) {
  const std::string before = CrashHandler::GetCrashDirectory();
  EXPECT_FALSE(CrashHandler::SetCrashDirectory(std::string(5000, 'a')));
  EXPECT_EQ(CrashHandler::GetCrashDirectory(), before);
}

// ---- reports written by a crashing child process ---------------------------

int RunCrashingChild(const std::string& dir, const std::function<void()>& fault) {
  // Forking keeps the fatal signal inside a child process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Core files are disabled so each deliberate crash leaves only the handler's report.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The directory is set before Install, so the handler writes into this test's directory.
    CrashHandler::SetCrashDirectory(dir);
    CrashHandler::Install();
    fault();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Returns the signal that killed the child. A normal exit, including the _exit(0) reached when
  // fault does not crash, maps to -1, which never equals an expected signal.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// The faults are the point: keep the sanitizers from stopping them first.
__attribute__((noinline, no_sanitize("undefined", "address"))) void WriteThrough(std::uintptr_t address) {
  *reinterpret_cast<volatile int*>(address) = 1;
}

// The address is volatile, so the compiler cannot see a constant null and rewrite or drop the
// store. A real write to address 0 must take place.
void NullWrite() {
  volatile std::uintptr_t address = 0;
  WriteThrough(address);
}

// Volatile, so the compiler cannot prove the recursion endless and transform it.
volatile bool g_keepRecursing = true;

// Each frame holds a 256-byte volatile buffer, so the stack runs out quickly. Adding pad[0] after
// the recursive call keeps it from being a tail call that would reuse the frame.
__attribute__((noinline, no_sanitize("undefined", "address"))) int Recurse(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  return g_keepRecursing ? Recurse(depth + 1) + pad[0] : 0;
}

// Volatile operands keep the division from being folded at compile time, so the integer divide
// actually executes and raises SIGFPE.
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  volatile int r = one / zero;
  (void)r;
}

// A stem is 21 characters: "crash_", eight digits, '_' at index 14, then six digits, as in
// crash_20240101_000000.
bool IsStem(const std::string& stem) {
  if (stem.size() != 21 || stem.compare(0, 6, "crash_") != 0 || stem[14] != '_') return false;
  for (std::size_t i = 6; i < stem.size(); ++i) {
    if (i != 14 && (stem[i] < '0' || stem[i] > '9')) return false;
  }
  return true;
}

// The shared stem plus the contents of the .log, .json and .dmp files. A missing extension leaves
// its field empty.
struct Report {
  std::string stem;
  std::string log;
  std::string json;
  std::string dmp;
};

// Succeeds only when every entry in the directory shares one stem and there are exactly three
// entries. Any extra stem, or a count other than three, yields nullopt.
std::optional<Report> ReadSingleReport(const std::string& dir) {
  std::map<std::string, int> stems;
  Report r;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string stem = e.path().stem().string();
    ++stems[stem];
    r.stem = stem;
    const std::string ext = e.path().extension().string();
    if (ext == ".log") r.log = test::ReadFile(e.path());
    if (ext == ".json") r.json = test::ReadFile(e.path());
    if (ext == ".dmp") r.dmp = test::ReadFile(e.path());
  }
  if (stems.size() != 1 || stems.begin()->second != 3) return std::nullopt;
  return r;
}

// Reads `bytes` little-endian bytes at offset `at`. The loop starts from the highest byte, so the
// bytes 01 02 give 0x0201.
std::uint64_t Le(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Sections of a dump by tag; empty map when the layout is broken.
std::map<std::uint32_t, std::string> DumpSections(const std::string& dmp) {
  std::map<std::uint32_t, std::string> out;
  // After the 8-byte magic, each section has a 16-byte header. The tag is in bytes 0-3, bytes 4-7
  // are skipped, and the size is in bytes 8-15. The header is followed by `size` bytes of content.
  if (dmp.compare(0, 8, "VXDUMP01") != 0) return {};
  std::size_t at = 8;
  while (at < dmp.size()) {
    // A header cut short by the end of the data invalidates the whole dump.
    if (dmp.size() - at < 16) return {};
    const auto tag = static_cast<std::uint32_t>(Le(dmp, at, 4));
    const std::uint64_t size = Le(dmp, at + 8, 8);
    at += 16;
    // Size is compared with the bytes remaining rather than added to `at`, so the check stays
    // exact even for sizes near 2^64. A repeated tag would overwrite the earlier section in the
    // map.
    if (size > dmp.size() - at) return {};
    out[tag] = dmp.substr(at, size);
    at += size;
  }
  return out;
}

TEST(CrashHandlerTest, NullWriteLeavesThreeFilesAndDiesOfTheSignal) {
  test::TempDir tmp;
  const std::string dir = (tmp / "Crashes").string();  // one level, created by the handler
  // SIGSEGV as the child's cause of death shows the process still dies of the original signal
  // after the report is written.
  ASSERT_EQ(RunCrashingChild(dir, NullWrite), SIGSEGV);
  const auto report = ReadSingleReport(dir);
  ASSERT_TRUE(report);
  EXPECT_TRUE(IsStem(report->stem)) << report->stem;

  const auto j = nlohmann::json::parse(report->json);
  // The JSON must be a single line.
  EXPECT_EQ(report->json.find('\n'), std::string::npos);
  // Hand-assembled: the keys in their fixed order, no whitespace between tokens.
  const std::string prefix =
      R"({"exceptionType":"AccessViolation","message":"Unhandled exception: AccessViolation","callstack":"","logTail":"","exceptionAddress":"0x)";
  // The prefix pins the key order and the empty callstack and logTail. The value after "0x" must
  // be exactly 16 lowercase hex digits.
  ASSERT_EQ(report->json.compare(0, prefix.size(), prefix), 0) << report->json;
  const std::string address16 = report->json.substr(prefix.size(), 16);
  EXPECT_EQ(address16.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string rest = report->json.substr(prefix.size() + 16);
  // The expected rest is rebuilt from the parsed numbers, so only those values may vary.
  // osVersion, gpuName and engineVersion must be empty strings in this run.
  const std::string expectedRest = "\",\"threadID\":" + std::to_string(j["threadID"].get<std::uint64_t>()) +
                                   ",\"osVersion\":\"\",\"gpuName\":\"\",\"engineVersion\":\"\",\"totalRAM\":" +
                                   std::to_string(j["totalRAM"].get<std::uint64_t>()) + ",\"availableRAM\":" +
                                   std::to_string(j["availableRAM"].get<std::uint64_t>()) + ",\"stackFingerprint\":" +
                                   std::to_string(j["stackFingerprint"].get<std::uint64_t>()) + "}";
  EXPECT_EQ(rest, expectedRest);
  EXPECT_GT(j["totalRAM"].get<std::uint64_t>(), 0u);
  EXPECT_LE(j["availableRAM"].get<std::uint64_t>(), j["totalRAM"].get<std::uint64_t>());
  EXPECT_NE(j["stackFingerprint"].get<std::uint64_t>(), 0u);

  // The log carries the same facts; the address loses its leading zeros.
  std::string address = j["exceptionAddress"].get<std::string>().substr(2);
  // substr(2) drops "0x" and erase trims the leading zeros, so 0x00000000004011a6 would appear in
  // the log as 0x4011a6.
  address.erase(0, address.find_first_not_of('0'));
  const std::string expectedLog = "=== ZODOZEZARO CRASH REPORT ===\nException: AccessViolation\nAddress:   0x" +
                                  address + "\nThread:    " + std::to_string(j["threadID"].get<std::uint64_t>()) +
                                  "\nRAM:       " + std::to_string(j["availableRAM"].get<std::uint64_t>() / 1048576) +
                                  " MB available / " + std::to_string(j["totalRAM"].get<std::uint64_t>() / 1048576) +
                                  " MB total\n===================================\n";
  EXPECT_EQ(report->log, expectedLog);

  const auto sections = DumpSections(report->dmp);
  // Section 1 is text naming signal 11, a zero fault address, rip and frames. Section 2 must hold
  // more than 8 bytes and at most 8 plus 16 KiB. Section 3 must mention the [stack] region.
  ASSERT_EQ(sections.size(), 3u);
  const std::string& text = sections.at(1);
  EXPECT_NE(text.find("signal 11 SIGSEGV"), std::string::npos);
  EXPECT_NE(text.find("faultAddress 0x0000000000000000"), std::string::npos);
  EXPECT_NE(text.find("rip 0x"), std::string::npos);
  EXPECT_NE(text.find("frames "), std::string::npos);
  // Frames are expected as the test binary's name plus an offset.
  EXPECT_NE(text.find("vexa_telemetry_test+0x"), std::string::npos) << text;
  EXPECT_GT(sections.at(2).size(), 8u);
  EXPECT_LE(sections.at(2).size(), 8u + 16 * 1024);
  EXPECT_NE(sections.at(3).find("[stack]"), std::string::npos);
}

// Two separate children faulting in NullWrite must give equal fingerprints. A divide-by-zero at
// another site must give a different one.
TEST(CrashHandlerTest, FingerprintIsStableForTheSameCrashSite) {
  test::TempDir tmp;
  std::vector<std::uint64_t> prints;
  for (const char* name : {"a", "b"}) {
    // Each run gets its own directory, so ReadSingleReport sees exactly one report.
    const std::string dir = (tmp / name).string();
    ASSERT_EQ(RunCrashingChild(dir, NullWrite), SIGSEGV);
    const auto report = ReadSingleReport(dir);
    ASSERT_TRUE(report);
    prints.push_back(nlohmann::json::parse(report->json)["stackFingerprint"].get<std::uint64_t>());
  }
  EXPECT_EQ(prints[0], prints[1]);

  const std::string other = (tmp / "c").string();
  ASSERT_EQ(RunCrashingChild(other, DivideByZero), SIGFPE);
  const auto report = ReadSingleReport(other);
  ASSERT_TRUE(report);
  const auto j = nlohmann::json::parse(report->json);
  EXPECT_EQ(j["exceptionType"], "DivideByZero");
  EXPECT_NE(j["stackFingerprint"].get<std::uint64_t>(), prints[0]);
}

// The child exhausts its own stack. A report still appears and is named StackOverflow, which
// requires the handler to run on a stack other than the exhausted one.
TEST(CrashHandlerTest, StackOverflowIsReportedFromTheAlternateStack) {
  test::TempDir tmp;
  const std::string dir = (tmp / "Crashes").string();
  ASSERT_EQ(RunCrashingChild(dir, [] { Recurse(0); }), SIGSEGV);
  const auto report = ReadSingleReport(dir);
  ASSERT_TRUE(report);
  EXPECT_EQ(nlohmann::json::parse(report->json)["exceptionType"], "StackOverflow");
}

// std::abort passes through the handler, which writes a report, and the child still ends by
// SIGABRT.
TEST(CrashHandlerTest, AbortIsReportedAndStillAborts) {
  test::TempDir tmp;
  const std::string dir = (tmp / "Crashes").string();
  ASSERT_EQ(RunCrashingChild(dir, [] { std::abort(); }), SIGABRT);
  const auto report = ReadSingleReport(dir);
  ASSERT_TRUE(report);
  EXPECT_NE(report->log.find("Exception: Unknown (SIGABRT)\n"), std::string::npos);
}

// Six threads fault at nearly the same moment, yet one report must appear. Its thread id must
// agree across the JSON, the log and the dump's text section.
TEST(CrashHandlerTest, ConcurrentFaultsWriteOneReport) {
  test::TempDir tmp;
  const std::string dir = (tmp / "Crashes").string();
  const int sig = RunCrashingChild(dir, [] {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&ready] {
        // Each thread installs its own signal stack, and the spin on ready holds it until all six
        // have done so.
        CrashHandler::InstallThreadStack();
        ++ready;
        while (ready.load() < 6) {
        }
        NullWrite();
      });
    }
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(sig, SIGSEGV);
  const auto report = ReadSingleReport(dir);
  ASSERT_TRUE(report);
  // One writer: the files agree with each other and the dump is well formed.
  const auto j = nlohmann::json::parse(report->json);
  EXPECT_NE(report->log.find("Thread:    " + std::to_string(j["threadID"].get<std::uint64_t>()) + "\n"),
            std::string::npos);
  const auto sections = DumpSections(report->dmp);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_NE(sections.at(1).find("threadID " + std::to_string(j["threadID"].get<std::uint64_t>()) + "\n"),
            std::string::npos);
}

// Only the final directory component gets created. With missing parents, no report and no
// directories appear, and the child still dies of SIGSEGV.
TEST(CrashHandlerTest, MissingParentWritesNothingButStillDies) {
  test::TempDir tmp;
  const std::string dir = (tmp / "no" / "such" / "Crashes").string();
  ASSERT_EQ(RunCrashingChild(dir, NullWrite), SIGSEGV);
  EXPECT_FALSE(fs::exists(tmp / "no"));
}

}  // namespace
}  // namespace vexa::core
