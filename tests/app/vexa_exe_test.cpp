// Runs the vexa executable the way users do and checks what it prints, writes
// and returns.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/app/process_runner.h"

namespace vexa::test {
namespace {


// Servers bind UDP; tests running side by side must not share the default port.
std::string FreeServerPortOption() { return "--port=" + std::to_string(FreePort(SOCK_DGRAM)); }

// One GET over a fresh loopback connection; the whole response, or empty.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  // Both 2 s timeouts bound each send and recv, so an endpoint that accepts but never answers ends
  // the read loop with an error instead of hanging the test.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The int port is narrowed to 16 bits and put in network order; for example, 8080 goes on the
  // wire as the bytes 0x1F 0x90.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    // Connection: close asks the server to hang up after one response, which is what lets the recv
    // loop below end at EOF rather than at the timeout.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in the
    // test binary. A short send counts as failure and leaves the response empty.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Chunks are appended until recv returns 0 (peer closed) or -1 (error or the 2 s timeout).
      // Either way the bytes already read are kept, so a partial response can come back.
      for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reached on every path once the socket exists, so no descriptor outlives the call.
  close(fd);
  return response;
}

// Only lowercase hex digits pass, and the empty string never does; "0a9f" passes, while "0A9F" and
// "" fail.
bool IsLowerHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The key a server logged, or empty.
std::string LoggedServerKey(const std::string& out) {
  const std::string prefix = "Server public key: ";
  // Only the first occurrence counts. The prefix is 19 characters, so a match at offset 100 puts
  // the key at offsets 119 to 182 and the suffix from 183 on.
  const auto at = out.find(prefix);
  if (at == std::string::npos) return {};
  // substr returns fewer than 64 characters when the output ends early; the size check on the next
  // lines rejects that case.
  const std::string key = out.substr(at + prefix.size(), 64);
  const std::string suffix = "  (clients pin it with --server-key=...)";
  // The suffix must follow the 64th character directly. A 65-character hex run therefore fails,
  // because its 65th character is not the suffix's leading space.
  const bool suffixOk = out.compare(at + prefix.size() + 64, suffix.size(), suffix) == 0;
  return key.size() == 64 && IsLowerHex(key) && suffixOk ? key : std::string();
}

// A private X server for windowed runs; its display number comes back
// through -displayfd, so parallel tests never pick the same one.
class XvfbServer {
 public:
  // The pipe carries the display number from the child back to this constructor. On any failure,
  // pid_ or display_ is left so that display() comes back empty.
  XvfbServer() {
    int fds[2];
    // If pipe() fails nothing is spawned: pid_ stays -1, so the destructor does nothing.
    if (pipe(fds) != 0) return;
    // The write end's descriptor number becomes the -displayfd argument. pipe() sets no
    // close-on-exec, so the child inherits that descriptor under the same number.
    const std::string fd = std::to_string(fds[1]);
    // The 1280x720 screen is the size that the windowed screenshot tests later read back from the
    // PNG header.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x720x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive until posix_spawnp has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end, so its copy of the read end is closed.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Xvfb's stderr goes to /dev/null, keeping its start-up messages out of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for the binary and passes on the test's own environment; a
    // nonzero rc means no process was started.
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once. Once Xvfb closes or exits, read then returns 0
    // instead of blocking forever.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // Xvfb writes the number, then a newline in a second write, once it
    // accepts connections. Closing the pipe between the two writes kills it
    // (it treats the failed write as fatal), so read up to the newline.
    std::string text;
    // One 10 s budget covers all reads together, not each read separately.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop stops at the newline, or at 16 bytes so that output without one cannot grow without
    // bound.
    while (text.find('\n') == std::string::npos && text.size() < 16) {
      using std::chrono::milliseconds;
      // The remaining milliseconds are recomputed on each pass, so poll never waits past the
      // shared deadline.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd poll{fds[0], POLLIN, 0};
      // The loop gives up on an expired deadline, a poll timeout (return 0) or a poll error.
      if (left <= 0 || ::poll(&poll, 1, static_cast<int>(left)) != 1) break;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof(buffer));
      // Zero means Xvfb closed its end or exited before finishing the number.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // The number is accepted only once a newline arrived; atoi reads the leading digits, so "99\n"
    // becomes ":99". Without a newline display_ stays empty, but pid_ still names the child, so
    // the destructor still stops it.
    if (text.find('\n') != std::string::npos) display_ = ":" + std::to_string(std::atoi(text.c_str()));
  }
  // SIGTERM followed by waitpid reaps the child, so no zombie remains and the display is gone
  // before the next test starts its own.
  ~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  // -1 until a spawn succeeds; a value of 0 or below tells the destructor there is nothing to
  // stop.
  pid_t pid_ = -1;
  std::string display_;
};

// Each test gets its own runner, built from VEXA_EXE_PATH; files a run writes are found under
// vexa.dir().
class VexaExeTest : public ::testing::Test {
 protected:
  VexaRunner vexa{VEXA_EXE_PATH};
};

TEST_F(VexaExeTest, HeadlessFrameLimitRunsExactlyThatManyFrames) {
  // The frame limit is the only thing that ends this run, so the exit code and the frame total
  // both follow from it.
  const RunResult r = vexa.Run({"--headless", "--frames=3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("--frames=3: auto-quit after 3 frames"), std::string::npos);
  EXPECT_NE(r.out.find("--frames limit reached (3); requesting shutdown"), std::string::npos);
  EXPECT_NE(r.out.find("Total frames: 3"), std::string::npos);
  // Checking the last line means nothing is printed after shutdown completes.
  EXPECT_NE(LastLine(r.out).find("Engine shutdown complete"), std::string::npos) << LastLine(r.out);

  const std::string log = vexa.LogFile();
  // The [App] border line of 60 '=' characters must occur exactly twice in the log file.
  EXPECT_EQ(CountOf(log, "[App] " + std::string(60, '=')), 2);
  // Each entry only has to appear somewhere in the log; their relative order is not checked here.
  for (const char* banner : {"[App]   ZodoZezaro v0.1.0", "[App]   Build: Shipping", "[App]   Platform: Linux x64",
                             "[App]   CPU Cores: ", "Headless mode: no window created, rendering disabled",
                             "Job system initialized (", "ECS world initialized",
                             "Localization live: table 'Engine' (", "Data tables live: 1 table(s) (0 from disk)",
                             "DLC mount manager live (VFS delta overlay)",
                             "No --project supplied; engine running with empty world."}) {
    EXPECT_NE(log.find(banner), std::string::npos) << banner;
  }
  // The log names the save directory as a full path under the runner's directory, and that line
  // must come before the DLC line.
  const auto saves = log.find("Save system live: '" + (vexa.dir() / "Saved/SaveGames").string() + "' (JSON backend)");
  ASSERT_NE(saves, std::string::npos);
  EXPECT_LT(saves, log.find("DLC mount manager live"));
  // The save directory exists after a run that saved nothing.
  EXPECT_TRUE(std::filesystem::is_directory(vexa.dir() / "Saved/SaveGames"));
  // Shut-down runs in order and ends the log.
  const auto dlc = log.find("DLC mount manager shut down");
  const auto localization = log.find("Localization shut down");
  const auto world = log.find("ECS world destroyed");
  const auto window = log.find("Window destroyed");
  const auto jobs = log.find("Job system shut down");
  // Only jobs is asserted. A missing earlier line is npos, the largest size_t, so it fails the
  // comparison where it stands on the left; for example, a missing "Window destroyed" fails window
  // < jobs.
  ASSERT_NE(jobs, std::string::npos);
  EXPECT_LT(dlc, localization);
  EXPECT_LT(localization, world);
  EXPECT_LT(world, window);
  EXPECT_LT(window, jobs);
  EXPECT_NE(LastLine(log).find("Engine shutdown complete"), std::string::npos);
}

// The parameter is the signal number that each instance sends.
class VexaSignalTest : public VexaExeTest, public ::testing::WithParamInterface<int> {};

TEST_P(VexaSignalTest, StopsInOrderAndExitsZero) {
  // It stays 0.0 if an ASSERT inside the lambda returns early; that ASSERT still fails the test.
  double sinceSignal = 0.0;
  // The callback runs while the child lives and receives its pid and the path its output goes to.
  const RunResult r = vexa.Run({"--headless"}, "", [&](pid_t pid, const std::filesystem::path& out) {
    // Waiting for the main-loop line means the signal lands in the loop rather than during
    // start-up.
    ASSERT_TRUE(WaitForText(out, "Entering main loop (headless)"));
    // Sending before a handler is in place would let the default action, which terminates for all
    // three signals, end the process without a clean exit.
    ASSERT_TRUE(WaitForSignalHandler(pid, GetParam()));
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, GetParam());
    // The caller's wait4 follows at once; measure up to the reaped exit there.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so Run's own wait4 still collects the status. waitid
    // blocks until the exit, so the timing spans from signal to exit.
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    sinceSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(sinceSignal, 1.0);
  EXPECT_NE(r.out.find("Shutdown requested by signal (Ctrl+C / SIGTERM / console close)"), std::string::npos);
  EXPECT_NE(r.out.find("Main loop exited"), std::string::npos);
  EXPECT_NE(LastLine(r.out).find("Engine shutdown complete"), std::string::npos);
}

// Each signal becomes its own test instance.
INSTANTIATE_TEST_SUITE_P(Signals, VexaSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(VexaExeTest, HeadlessRenderTestIsRefusedBeforeLogging) {
  // --server counts as headless for this check, as the expected message shows.
  const RunResult r = vexa.Run({"--server", "--render-test=x.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "--render-test requires a GPU and cannot combine with --headless/--server\n");
  // No log file exists, so the option conflict is rejected before logging starts.
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "Saved/Logs/Engine.log"));
}

TEST_F(VexaExeTest, RenderTestWithoutARendererFailsInsteadOfPassing) {
  // The offscreen driver gives a window with no Vulkan, so the renderer the render test needs
  // never exists.
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  const RunResult r = vexa.Run({"--render-test=scenarios.json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("Entering --render-test loop (scenarios.json)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--render-test loop exited with code 1"), std::string::npos);
  // Render-test mode replaces the main loop, so that loop's line must be absent.
  EXPECT_EQ(r.out.find("Entering main loop"), std::string::npos);
}

TEST_F(VexaExeTest, TickrateIsCheckedOnHeadlessRuns) {
  struct Case {
    const char* option;
    const char* line;
  };
  // The 20-digit value is out of range for any integer type, so only the range text is matched. 30
  // Hz gives a 1/30 = 0.0333 s timestep.
  const Case cases[] = {
      {"--tickrate=241", "--tickrate=241 out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=0", "--tickrate=0 out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=x", "--tickrate=x out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=99999999999999999999", "out of range [1,240]; keeping 60 Hz"},
      {"--tickrate=30", "--tickrate=30: fixed timestep 0.0333s"},
  };
  for (const Case& c : cases) {
    // A fresh port for each case keeps the server runs from colliding, and --frames=1 ends each
    // run.
    const RunResult r = vexa.Run({"--server", "--frames=1", FreeServerPortOption(), c.option});
    // A bad tickrate is not fatal; the run keeps the default rate and exits 0.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.option << "\n" << r.out;
  }
}

TEST_F(VexaExeTest, ExecRunsEachNonEmptyPieceInOrder) {
  // Splitting on ';' gives "create_entity Crate", "", "list_entities", "destroy_entity 0",
  // "destroy_entity 0", ""; the two empty pieces are skipped, leaving 4 replies.
  const RunResult r = vexa.Run(
      {"--headless", "--frames=1", "--exec=create_entity Crate;;list_entities;destroy_entity 0;destroy_entity 0;"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(CountOf(r.out, "--exec: "), 4);
  const auto created = r.out.find("--exec: create_entity Crate -> Created entity 0");
  const auto listed = r.out.find("--exec: list_entities -> Entities: 1");
  const auto destroyed = r.out.find("--exec: destroy_entity 0 -> Entity destroyed");
  // The second destroy of id 0 finds nothing, which shows the commands ran one after another.
  const auto missing = r.out.find("--exec: destroy_entity 0 -> Entity not found");
  ASSERT_NE(created, std::string::npos) << r.out;
  ASSERT_NE(listed, std::string::npos);
  ASSERT_NE(destroyed, std::string::npos);
  ASSERT_NE(missing, std::string::npos);
  EXPECT_LT(created, listed);
  EXPECT_LT(listed, destroyed);
  EXPECT_LT(destroyed, missing);
}

TEST_F(VexaExeTest, SaveSlotsAreSceneDocumentsUnderSavedSaveGames) {
  const auto slot = vexa.dir() / "Saved/SaveGames/s1.sav";
  RunResult r = vexa.Run({"--headless", "--frames=1", "--exec=create_entity Crate;save s1"});
  EXPECT_NE(r.out.find("--exec: save s1 -> saved 's1' (1 entities)"), std::string::npos) << r.out;
  const std::string document = ReadFile(slot);
  // rfind with position 0 only matches at the start, so this checks that the document begins with
  // '{'.
  EXPECT_EQ(document.rfind("{", 0), 0u) << document;
  EXPECT_NE(document.find("\"entities\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"Crate\""), std::string::npos) << document;

  // A later run finds the slot, loads it into its empty world and deletes it;
  // a slot name that climbs out of SaveGames writes nothing.
  r = vexa.Run({"--headless", "--frames=1",
                "--exec=saves;load s1;savedel s1;savedel s1;saves;load nope;save ../x;r.worldstream"});
  // The two runs share the runner's directory, so this run sees the slot the first run saved.
  const std::vector<std::string> replies = {
      "--exec: saves -> save slots: s1",
      "--exec: load s1 -> loaded 's1' (1 entities)",
      "--exec: savedel s1 -> deleted 's1'",
      "--exec: savedel s1 -> no such save: s1",
      "--exec: saves -> no saves",
      "--exec: load nope -> load failed (no such save?): nope",
      "--exec: save ../x -> save failed: ../x",
      // Streaming exists from start-up and stays off until the command names cells.
      "--exec: r.worldstream -> r.worldstream disabled (usage: r.worldstream <cellDir> [cellSize] [ring])",
  };
  // Each search starts at the previous match, so the replies must appear in list order. Two
  // identical neighbouring entries would both match one line, so every entry here is distinct.
  std::size_t last = 0;
  for (const std::string& reply : replies) {
    const auto at = r.out.find(reply, last);
    ASSERT_NE(at, std::string::npos) << reply << "\n" << r.out;
    last = at;
  }
  EXPECT_FALSE(std::filesystem::exists(slot));
  // "../x" would resolve to Saved/x.sav, relative to SaveGames; neither there nor at the top of
  // the runner's directory may a file appear.
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "Saved/x.sav"));
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "x.sav"));
}

TEST_F(VexaExeTest, WindowedFramesRunTheTouchStep) {
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  RunResult r = vexa.Run({"--frames=2", "--touch-controls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Over two windowed frames the emulation line is printed once, not once per frame.
  EXPECT_EQ(CountOf(r.out, "desktop: mouse emulates finger 0"), 1) << r.out;
  r = vexa.Run({"--headless", "--frames=2", "--touch-controls"});
  // The headless run takes the same option but never prints the touch line.
  EXPECT_EQ(r.out.find("mouse emulates finger 0"), std::string::npos);
}

TEST_F(VexaExeTest, ServerPacesToTheTickWithoutSpinning) {
  // One worker: idle workers have their own wake-up policy, measured apart.
  const RunResult r = vexa.Run({"--server", "--frames=120", "--workers=1", FreeServerPortOption()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Entering main loop (dedicated server)"), std::string::npos);
  EXPECT_GT(r.wallSeconds, 1.9);
  EXPECT_LT(r.wallSeconds, 3.5);
  // CPU time below half the wall time shows that the loop waits between ticks rather than
  // busy-polling.
  EXPECT_LT(r.cpuSeconds, r.wallSeconds * 0.5) << "cpu " << r.cpuSeconds << " s";
}

TEST_F(VexaExeTest, WindowWithoutRendererPacesInsteadOfSpinning) {
  // The offscreen driver gives a window with no Vulkan, so nothing presents
  // and nothing else would block the loop.
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  // Same frame budget as the server test; the upper bound is wider at 5 s.
  const RunResult r = vexa.Run({"--frames=120", "--workers=1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // If this line is missing, the run had a window path other than the one this test means to time,
  // so the test stops here.
  ASSERT_NE(r.out.find("Window created without Vulkan support"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total frames: 120"), std::string::npos) << r.out;
  EXPECT_GT(r.wallSeconds, 1.9);
  EXPECT_LT(r.wallSeconds, 5.0);
  EXPECT_LT(r.cpuSeconds, r.wallSeconds * 0.5) << "cpu " << r.cpuSeconds << " s";
}

TEST_F(VexaExeTest, WorkerCountOption) {
  RunResult r = vexa.Run({"--headless", "--frames=1", "--workers=3"});
  EXPECT_NE(r.out.find("Job system initialized (3 workers)"), std::string::npos);
  // Zero, 65 and a non-number each fall outside 1..64, and each is named in its own fallback
  // message.
  for (const char* bad : {"--workers=0", "--workers=65", "--workers=many"}) {
    r = vexa.Run({"--headless", "--frames=1", bad});
    EXPECT_NE(r.out.find(std::string(bad) + " out of range (1..64); using default"), std::string::npos) << bad;
  }
}

TEST_F(VexaExeTest, ToolRolesNeedTheAssetPipeline) {
  // With both options only the cook commandlet runs.
  const std::pair<std::vector<std::string>, const char*> roles[] = {
      {{"--cook=Assets", "--package=x"}, "Cook commandlet (--cook=) is not available in this build"},
      {{"--package=projects/DemoGame"}, "Packager (--package=) is not available in this build"},
  };
  // Each role fails with exit 1 before the engine finishes initializing.
  for (const auto& [args, line] : roles) {
    const RunResult r = vexa.Run(args);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Engine initialization complete"), std::string::npos);
  }
  // A bare word selects no role: the engine starts.
  const RunResult r = vexa.Run({"--cook", "--headless", "--frames=1"});
  // A bare --cook has no '=', so no role is selected and the run proceeds as a normal headless
  // start.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Engine initialization complete"), std::string::npos);
}

TEST_F(VexaExeTest, ProjectProblemsAreLoggedAndTheEngineRuns) {
  const auto& d = vexa.dir();
  // The file parses, but it names a game module the engine does not know.
  WriteFile(d / "Unknown.vexaproj", R"({"name": "Unk", "settings": {"gameModule": "NoSuchGame"}})");
  // The JSON is cut off after "settings":, so parsing fails.
  WriteFile(d / "Broken.vexaproj", R"({"name": "Broken", "settings": )");
  WriteFile(d / "Scene.vexaproj",
            R"({"name": "SceneOnly", "settings": {"startupScene": "Scenes/Start.json", "startupCommands": ["list_entities"]}})");
  WriteFile(d / "Scenes/Start.json",
            R"({"version": 2, "entities": [
                 {"id": 0, "Name": "A", "Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}},
                 {"id": 1, "Name": "B", "Transform": {"position": [1,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}}]})");
  WriteFile(d / "NoScene.vexaproj", R"({"name": "Empty"})");
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Unknown.vexaproj",
       {"Project 'Unk' requests unknown gameModule 'NoSuchGame'",
        "project 'Unknown.vexaproj' failed to load; continuing with empty world"}},
      {"Broken.vexaproj",
       {"Failed to parse project file: ", "Failed to read project file: Broken.vexaproj",
        "OpenProject: could not read Broken.vexaproj",
        "project 'Broken.vexaproj' failed to load; continuing with empty world"}},
      {"Scene.vexaproj",
       {"Project 'SceneOnly' opened (no gameModule set).", "Project input: 5 actions, 4 axes",
        "Scene 'Scenes/Start.json' loaded", "project startup: list_entities -> Entities: 2"}},
      {"NoScene.vexaproj", {"Project 'Empty' has no game module and no startupScene; nothing to run"}},
  };
  // Runs go in array order and share the runner's directory, so what the last runs leave behind is
  // what the recent-projects check after the loop reads.
  for (const Case& c : cases) {
    const RunResult r = vexa.Run({"--headless", "--frames=2", std::string("--project=") + c.file});
    // Every project problem is only logged; each case still exits 0 after its 2 frames.
    EXPECT_EQ(r.exitCode, 0) << c.file;
    EXPECT_NE(r.out.find("Total frames: 2"), std::string::npos) << c.file;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.file << ": " << line;
  }
  // Successful openings are remembered, most recent first.
  EXPECT_EQ(ReadFile(d / "userdata/Tarnwick/recent_projects.json"), "[\n  \"NoScene.vexaproj\"\n]");
}

// A minimal uncompressed pak: 32-byte header, the entries' bytes, then the
// table of contents.
void WritePak(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // Integers are copied in host byte order, which is little-endian on the x64 Linux platform these
  // tests log.
  auto put32 = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto put64 = [](std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); };
  std::string body;
  std::string toc;
  // Each table entry is a u32 name length, the name, a u64 offset, two u64 sizes and a trailing
  // u32 0. A 6-character name makes a 38-byte entry.
  for (const auto& [name, bytes] : files) {
    put32(toc, static_cast<std::uint32_t>(name.size()));
    toc += name;
    // The offset is taken before this entry's bytes join the body, so it points at the entry's
    // start. With a 10-byte first file and a 5-byte second, the offsets are 32 and 42.
    put64(toc, 32 + body.size());
    put64(toc, bytes.size());
    put64(toc, bytes.size());
    put32(toc, 0);
    body += bytes;
  }
  std::string pak = "VPAK";
  put32(pak, 1);
  put32(pak, static_cast<std::uint32_t>(files.size()));
  // The table follows the body, so in that example it starts at 32 + 15 = 47.
  put32(pak, static_cast<std::uint32_t>(32 + body.size()));
  put32(pak, static_cast<std::uint32_t>(toc.size()));
  put32(pak, 0);
  // "VPAK" plus five u32 fields make 24 bytes; these 8 zero bytes pad the header to the 32 bytes
  // that body offsets start from.
  pak.append(8, '\0');
  WriteFile(path, pak + body + toc);
}

// One unnamed entity with an identity transform.
const char* const kPackedScene =
    R"({"entities": [{"id": 0, "Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}}]})";

TEST_F(VexaExeTest, PakBesideTheExecutableLaunchesItsProject) {
  WritePak(vexa.dir() / "Game.pak", {{"Demo/S.json", kPackedScene},
                                     {"Demo/Packed.vexaproj", R"({"name": "Packed", "settings": {"startupScene": "Demo/S.json"}})"},
                                     {"Demo/x.VEXAPROJ", "{}"}});
  // Headless: Saved stays beside the executable, auto-launch still happens.
  RunResult r = vexa.Run({"--headless", "--frames=1"});
  EXPECT_EQ(r.exitCode, 0);
  // The pak is reported by its full path under the runner's directory.
  const std::string pak = (vexa.dir() / "Game.pak").string();
  const std::vector<std::string> lines = {"Auto-launch: packaged game '" + pak + "' (project 'Demo/Packed.vexaproj')",
                                         "Mounted pak '" + pak + "'", "Project 'Packed' opened from Demo",
                                         "Scene 'Demo/S.json' loaded"};
  for (const std::string& line : lines) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // The auto-launch line also reaches the log file, not only stdout.
  EXPECT_NE(vexa.LogFile().find("Auto-launch"), std::string::npos);

  // --pak= names the pak and suppresses the scan; the project is derived from it.
  r = vexa.Run({"--headless", "--frames=1", "--pak=Game.pak"});
  // With --pak given there is no auto-launch, yet the project is still found inside the pak.
  EXPECT_EQ(r.out.find("Auto-launch"), std::string::npos);
  EXPECT_NE(r.out.find("Derived project 'Demo/Packed.vexaproj' from pak 'Game.pak'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scene 'Demo/S.json' loaded"), std::string::npos);

  r = vexa.Run({"--headless", "--frames=1", "--pak=missing.pak"});
  // A pak that fails to mount is not fatal; the engine falls back to an empty world.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Failed to mount pak 'missing.pak'"), std::string::npos);
  EXPECT_NE(r.out.find("No --project supplied; engine running with empty world."), std::string::npos);

  // A windowed packaged game keeps Saved under the user's data folder, named
  // after the executable, and opens a fullscreen window titled after the project.
  vexa.extraEnv = {"SDL_VIDEODRIVER=offscreen"};
  r = vexa.Run({"--frames=1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The log path holds "vexa", matching the executable's name, not the project's.
  const std::string userLog = ReadFile(vexa.dir() / "userdata/vexa/Saved/Logs/Engine.log");
  EXPECT_NE(userLog.find("Window created: "), std::string::npos) << userLog;
  EXPECT_NE(userLog.find(" fullscreen (Vulkan: "), std::string::npos);
  EXPECT_NE(userLog.find("Scene 'Demo/S.json' loaded"), std::string::npos);
}

TEST_F(VexaExeTest, RunsTheDemoProject) {
  // Paths in the project are relative to the repository root.
  const RunResult r = vexa.Run(
      {"--project=projects/DemoGame/DemoGame.vexaproj", "--headless", "--frames=300", "--tickrate=240"},
      VEXA_SOURCE_DIR);
  // The second argument is VEXA_SOURCE_DIR, so the relative project paths resolve against the
  // source tree.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Project 'DemoGame' opened from projects/DemoGame"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scene 'projects/DemoGame/Scenes/DemoStart.json' loaded"), std::string::npos);
  // The demo scene gives 8 entities by the time the startup command runs.
  EXPECT_NE(r.out.find("project startup: stat.entities -> Entities: 8"), std::string::npos);
  // 300 frames at 240 Hz is 1.25 s of ticks.
  EXPECT_NE(r.out.find("Total frames: 300"), std::string::npos);
}

TEST_F(VexaExeTest, ServerAnswersHealthKeepsItsIdentityAndFlushesTelemetry) {
  // A TCP port for the health endpoint, unlike the UDP game port; 0 means none was found.
  const int healthPort = FreePort(SOCK_STREAM);
  ASSERT_NE(healthPort, 0);
  const std::string healthOption = "--health-port=" + std::to_string(healthPort);
  // The callback fills these by reference while the first server is still running.
  std::string health, metrics;
  RunResult second;
  const RunResult first = vexa.Run(
      {"--server", FreeServerPortOption(), healthOption, "--health-bind=127.0.0.1"}, "",
      [&](pid_t pid, const std::filesystem::path& out) {
        ASSERT_TRUE(WaitForText(out, "Entering main loop (dedicated server)")) << ReadFile(out);
        // Both requests go out while the server sits in its main loop.
        health = HttpGet(healthPort, "/health");
        metrics = HttpGet(healthPort, "/metrics");
        // A second engine loads the same identity, then cannot bind the health port.
        VexaRunner other{VEXA_EXE_PATH};
        // Copying the key file into the second runner's directory before its run makes it load
        // that identity instead of generating a new one.
        std::filesystem::create_directories(other.dir() / "Saved/Net");
        std::filesystem::copy_file(vexa.dir() / "Saved/Net/server_identity.key",
                                   other.dir() / "Saved/Net/server_identity.key");
        // This run finishes inside the callback while the first server still holds the health
        // port, so its bind must fail. Its own UDP port is a fresh one, so only the health port
        // clashes.
        second = other.Run({"--server", FreeServerPortOption(), healthOption, "--health-bind=127.0.0.1"});
        // The first server is stopped only after the second run has returned.
        ASSERT_TRUE(WaitForSignalHandler(pid, SIGINT));
        kill(pid, SIGINT);
      });
  EXPECT_EQ(first.exitCode, 0) << first.err;

  // Position 0 means the response begins with the status line.
  EXPECT_EQ(health.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << health;
  EXPECT_NE(health.find("Content-Type: application/json"), std::string::npos) << health;
  EXPECT_NE(health.find("Cache-Control: no-store"), std::string::npos) << health;
  EXPECT_NE(health.find("\"status\":\"ok\""), std::string::npos) << health;
  EXPECT_NE(health.find("\"role\":\"server\""), std::string::npos) << health;
  EXPECT_NE(metrics.find("HTTP/1.1 200 OK"), std::string::npos) << metrics;

  EXPECT_EQ(second.exitCode, 1) << second.out;
  EXPECT_NE(second.out.find(healthOption + ": could not bind 127.0.0.1:" + std::to_string(healthPort) +
                            " - cannot start"),
            std::string::npos)
      << second.out;
  // A failed health bind stops start-up before the main loop.
  EXPECT_EQ(second.out.find("Entering main loop"), std::string::npos);

  // The first run generated the identity; the second logged the same key.
  const std::string key = ReadFile(vexa.dir() / "Saved/Net/server_identity.key");
  // 64 hex characters plus the trailing newline make 65 bytes.
  ASSERT_EQ(key.size(), 65u) << key;
  EXPECT_TRUE(IsLowerHex(key.substr(0, 64))) << key;
  EXPECT_EQ(key.back(), '\n');
  EXPECT_NE(first.out.find("Generated server identity -> "), std::string::npos);
  const std::string firstKey = LoggedServerKey(first.out);
  EXPECT_EQ(firstKey.size(), 64u);
  EXPECT_EQ(LoggedServerKey(second.out), firstKey);
  // The second run loaded the copied key and generated none of its own.
  EXPECT_EQ(second.out.find("Generated server identity"), std::string::npos);

  // Boot and shut-down events reach the file before networking goes down.
  const std::string events = ReadFile(vexa.dir() / "Saved/Telemetry/events.ndjson");
  // Both lifecycle events are in the NDJSON file read after the run.
  EXPECT_NE(events.find("\"name\":\"engine.boot\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"name\":\"engine.shutdown\""), std::string::npos) << events;
  const auto flushed = first.out.find("Telemetry flushed ");
  const auto netDown = first.out.find("Network manager shut down");
  const auto healthStopped = first.out.find("Health endpoint stopped");
  ASSERT_NE(flushed, std::string::npos) << first.out;
  // The flush line is asserted present, so a flush placed after network shutdown fails this check.
  EXPECT_LT(flushed, netDown);
  EXPECT_LT(first.out.find("Job system shut down"), healthStopped);
  EXPECT_LT(healthStopped, first.out.find("Engine shutdown complete"));
}

TEST_F(VexaExeTest, ClientConnectsToAServerThatItPins) {
  const std::string portOption = FreeServerPortOption();
  // Dropping the 7 characters of "--port=" leaves the number, so "--port=40123" gives "40123".
  const std::string port = portOption.substr(7);
  RunResult client;
  bool connected = false;
  // The client runs to completion inside the server's callback, so the server is signalled only
  // after the client has ended.
  const RunResult server = vexa.Run({"--server", portOption}, "", [&](pid_t pid, const std::filesystem::path& out) {
    ASSERT_TRUE(WaitForText(out, "Entering main loop (dedicated server)")) << ReadFile(out);
    // The key is read from the server's output file while it runs; an empty key would be passed
    // through as "--server-key=".
    const std::string key = LoggedServerKey(ReadFile(out));
    VexaRunner other{VEXA_EXE_PATH};
    client = other.Run({"--headless", "--connect=127.0.0.1:" + port, "--server-key=" + key}, "",
                       [&](pid_t clientPid, const std::filesystem::path& clientOut) {
                         // The result is recorded rather than asserted, so the client is still
                         // sent SIGINT and the run ends even when no connection happened.
                         connected = WaitForText(clientOut, "Connected to server, assigned playerID=");
                         ASSERT_TRUE(WaitForSignalHandler(clientPid, SIGINT));
                         kill(clientPid, SIGINT);
                       });
    ASSERT_TRUE(WaitForSignalHandler(pid, SIGINT));
    kill(pid, SIGINT);
  });
  EXPECT_TRUE(connected) << client.out;
  EXPECT_EQ(client.exitCode, 0) << client.err;
  EXPECT_NE(client.out.find("Pinned server key "), std::string::npos);
  EXPECT_NE(client.out.find("Connecting to 127.0.0.1:" + port + " ..."), std::string::npos) << client.out;
  EXPECT_EQ(server.exitCode, 0);
  EXPECT_NE(server.out.find("Connection accepted: connID="), std::string::npos) << server.out;
  // Each side sums up its session before saying goodbye.
  const std::string* outs[] = {&server.out, &client.out};
  for (const std::string* out : outs) {
    EXPECT_NE(out->find("Network session summary: sent="), std::string::npos) << *out;
    EXPECT_NE(out->find(" replication out="), std::string::npos);
  }
  // Only the client is checked for the reliable-channel line.
  EXPECT_NE(client.out.find("Reliable channels at shutdown: "), std::string::npos) << client.out;
}

TEST_F(VexaExeTest, NetworkStartFailuresFailStartUp) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--headless", "--connect=127.0.0.1", "--server-key=abc"}, "--server-key must be 64 hex characters; got 'abc'"},
      {{"--headless", "--connect=:7777"}, "Failed to start connecting to ':7777'"},
  };
  for (const auto& c : cases) {
    const RunResult r = vexa.Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // Both failures end start-up before initialization completes.
    EXPECT_EQ(r.out.find("Engine initialization complete"), std::string::npos);
  }
  // An out-of-range health port only disables the endpoint.
  const RunResult r = vexa.Run({"--headless", "--frames=1", "--health-port=0"});
  EXPECT_EQ(r.exitCode, 0);
  // Port 0 is out of range, but only the endpoint is dropped; the run exits 0.
  EXPECT_NE(r.out.find("--health-port=0 out of range (1-65535); health endpoint disabled"), std::string::npos);
}

TEST_F(VexaExeTest, FatalSignalLeavesACrashReportAndKillsTheProcess) {
  // Stays 0 unless the child ended by a signal.
  int termSignal = 0;
  vexa.Run({"--headless"}, "", [&](pid_t pid, const std::filesystem::path& out) {
    ASSERT_TRUE(WaitForText(out, "Entering main loop (headless)"));
    ASSERT_TRUE(WaitForSignalHandler(pid, SIGSEGV));
    // The signal is sent only once a handler is in place, so the handler gets to write its crash
    // files; the process must then still die by the signal rather than exit.
    kill(pid, SIGSEGV);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    // For CLD_KILLED and CLD_DUMPED, si_status holds the signal number; for a normal exit it would
    // be an exit code, hence the guard.
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) termSignal = info.si_status;
  });
  EXPECT_EQ(termSignal, SIGSEGV);
  std::set<std::string> extensions;
  std::error_code ec;
  // The error_code overload turns a missing Crashes directory into an empty loop, so the set
  // comparison fails instead of the test throwing.
  for (const auto& entry : std::filesystem::directory_iterator(vexa.dir() / "Saved/Crashes", ec)) {
    // Only non-empty files named crash_* count, and the set folds repeats, so exactly these three
    // extensions must occur.
    if (entry.path().filename().string().rfind("crash_", 0) == 0 && entry.file_size() > 0) {
      extensions.insert(entry.path().extension().string());
    }
  }
  EXPECT_EQ(extensions, (std::set<std::string>{".dmp", ".json", ".log"}));
}

// SDL falls back to its offscreen driver when it cannot reach the X server,
// and that window has no Vulkan: the private Xvfb must have gone away.
bool WindowWithoutVulkan(const std::string& out) {
  // True only when the log carries the fallback message, which is how callers tell a lost X server
  // apart from a real failure.
  return out.find("Window created without Vulkan support") != std::string::npos;
}

TEST_F(VexaExeTest, WindowedRunRendersAndCapturesTheLastFrame) {
  XvfbServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Under LeakSanitizer: SDL's X11 and D-Bus libraries leak at exit and are
  // unloaded before the check, so no suppression can name them; the engine's
  // own allocations stay leak-checked by the headless runs.
  vexa.extraEnv = {"DISPLAY=" + x.display(), "LSAN_OPTIONS=detect_leaks=0"};
  // Two frames are drawn, then the last one is written to shot.png in the runner's directory.
  const RunResult r = vexa.Run({"--frames=2", "--screenshot=shot.png"});
  // This is checked first, so a lost X server is reported as such rather than as a missing
  // renderer line.
  EXPECT_FALSE(WindowWithoutVulkan(r.out)) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Renderer initialized (Vulkan)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--screenshot: wrote shot.png"), std::string::npos) << r.out;
  // A PNG of the window's size: signature, then IHDR with big-endian sizes.
  const std::string png = ReadFile(vexa.dir() / "shot.png");
  // At least 24 bytes are needed for the signature, chunk length, chunk type and both sizes.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Each byte is cast to uint8_t before widening, so bytes of 0x80 and above are not
  // sign-extended; 00 00 05 00 gives 1280.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  // The width sits at offset 16, after the 8-byte signature, the 4-byte chunk length and "IHDR";
  // the height follows at 20. Both match the Xvfb screen.
  EXPECT_EQ(be32(16), 1280u);
  EXPECT_EQ(be32(20), 720u);
  // The renderer goes down after networking and before the DLC mounts.
  const auto rendererDown = r.out.find("[Rendering] Renderer shut down");
  ASSERT_NE(rendererDown, std::string::npos);
  // The renderer line must come before the DLC shutdown line.
  EXPECT_LT(rendererDown, r.out.find("DLC mount manager shut down"));
}

// The demo project under the validation layer: initialization in its order,
// a 1280x720 capture, no validation message, and the same bytes twice.
TEST_F(VexaExeTest, DemoProjectScreenshotsAreCleanAndRepeatable) {
  XvfbServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  vexa.extraEnv = {"DISPLAY=" + x.display(), "LSAN_OPTIONS=detect_leaks=0",  // see above
                   "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};
  // One PNG per run, compared byte for byte after the loop.
  std::string shots[2];
  for (int run = 0; run < 2; ++run) {
    // Each run writes its own file, so the second run cannot overwrite the first's image.
    const auto shot = vexa.dir() / ("demo" + std::to_string(run) + ".png");
    const RunResult r = vexa.Run(
        {"--project=projects/DemoGame/DemoGame.vexaproj", "--frames=5", "--screenshot=" + shot.string()},
        VEXA_SOURCE_DIR);
    // ASSERT stops the loop, since a fallback window leaves nothing to compare.
    ASSERT_FALSE(WindowWithoutVulkan(r.out)) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Validation messages are searched for on both stdout and stderr.
    EXPECT_EQ(r.out.find("Validation Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Vulkan validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation Error"), std::string::npos) << r.err;
    const char* order[] = {"Vulkan device initialized successfully",
                           "Swap chain created (1280x720",
                           "Descriptor infrastructure created (PBR pipeline)",
                           "Persona point-cloud pipeline created",
                           "Sky pipeline created successfully",
                           "Shadow pipeline created successfully",
                           "White fallback texture created (ID 0)",
                           "Grass gradient texture created (ID 6)",
                           "Scene UBOs, light SSBOs, and bone SSBOs created",
                           "Composite pipeline created (HDR -> LDR + FXAA)",
                           "Mesh megabuffers allocated (786432 vert slots, 3145728 index slots)",
                           "Cube mesh: 24 verts, 36 indices",
                           "Renderer initialized successfully (indexed PBR vertex format)",
                           "--screenshot: wrote "};
    // The same ordered search as for the save replies: each line must follow the one before it.
    std::size_t last = 0;
    for (const char* line : order) {
      const auto at = r.out.find(line, last);
      ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
      last = at;
    }
    shots[run] = ReadFile(shot);
  }
  ASSERT_GT(shots[0].size(), 24u);
  EXPECT_EQ(shots[0].substr(12, 4), "IHDR");
  // Width 0x00000500 is 1280 and height 0x000002D0 is 720, big-endian.
  EXPECT_EQ(shots[0].substr(16, 8), std::string("\0\0\x05\x00\0\0\x02\xd0", 8));  // 1280 x 720
  // A plain comparison keeps gtest from printing two whole PNGs on failure.
  EXPECT_TRUE(shots[0] == shots[1]) << "two runs gave different images";
}

TEST_F(VexaExeTest, ResizingTheWindowRebuildsTheSwapChain) {
  XvfbServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  vexa.extraEnv = {"DISPLAY=" + x.display(), "LSAN_OPTIONS=detect_leaks=0"};  // see above
  bool resized = false;
  // No arguments means a windowed run with no frame limit, ending only at SIGINT.
  const RunResult r = vexa.Run({}, "", [&](pid_t pid, const std::filesystem::path& out) {
    ASSERT_TRUE(WaitForText(out, "Entering main loop")) << ReadFile(out);
    // With no Vulkan there is no swap chain to resize, so the test fails here and stops the
    // engine.
    if (WindowWithoutVulkan(ReadFile(out))) {
      ADD_FAILURE() << "window without Vulkan: no X server behind " << x.display();
      kill(pid, SIGINT);
      return;
    }
    // --sync waits for a visible window whose name matches, then resizes it; timeout caps the wait
    // at 30 s, and system returns 0 only when xdotool succeeds.
    const std::string command =
        "DISPLAY=" + x.display() +
        " timeout 30 xdotool search --sync --onlyvisible --name ZodoZezaro windowsize 800 600 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Generous: a loaded two-core machine renders lavapipe frames slowly.
    resized = WaitForText(out, "Swap chain resized to 800x600", std::chrono::seconds(30));
    ASSERT_TRUE(WaitForSignalHandler(pid, SIGINT));
    kill(pid, SIGINT);
  });
  EXPECT_TRUE(resized) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 0);
  // The HDR target is rebuilt at the new size along with the swap chain.
  EXPECT_NE(r.out.find("HDR render target created (800x600"), std::string::npos) << r.out;
}

TEST_F(VexaExeTest, WindowedRunStreamsTheCellsAroundTheCamera) {
  XvfbServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  vexa.extraEnv = {"DISPLAY=" + x.display(), "LSAN_OPTIONS=detect_leaks=0"};  // see above
  // A 5 x 5 grid of 10 m cells, one named entity each, around the default
  // camera at (0, 10, -15), which stands in cell (0, -2).
  const auto cells = vexa.dir() / "Cells";
  std::filesystem::create_directories(cells);
  // cx from -2 to 2 and cz from -4 to 0 make 25 cell files, one entity each.
  for (int cx = -2; cx <= 2; ++cx) {
    for (int cz = -4; cz <= 0; ++cz) {
      const std::string name = "Cell" + std::to_string(cx) + "_" + std::to_string(cz);
      WriteFile(cells / ("cell_" + std::to_string(cx) + "_" + std::to_string(cz) + ".json"),
                "{\"entities\":[{\"Name\":\"" + name +
                    "\",\"Transform\":{\"position\":[0,0,0],\"rotation\":[1,0,0,0],\"scale\":[1,1,1]}}]}");
    }
  }
  // Twelve frames are enough for the ring to load; the command gives cell size 10 and ring 1.
  const RunResult r = vexa.Run({"--frames=12", "--exec=r.worldstream Cells 10 1"});
  EXPECT_FALSE(WindowWithoutVulkan(r.out)) << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("--exec: r.worldstream Cells 10 1 -> r.worldstream enabled: Cells"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("World streaming enabled: cellDir='Cells' cellSize=10 ring=1"), std::string::npos) << r.out;
  // Nearest first: the camera (x = 0) stands on the edge between cells
  // (-1,-2) and (0,-2), which tie; then the rest of the ring, nothing outside it.
  const auto first = r.out.find("Streamed in cell (");
  ASSERT_NE(first, std::string::npos) << r.out;
  // Cuts out the first streamed-in line, up to its newline, to compare it whole.
  const std::string firstLine = r.out.substr(first, r.out.find('\n', first) - first);
  EXPECT_TRUE(firstLine == "Streamed in cell (0,-2) - 1 entities" ||
              firstLine == "Streamed in cell (-1,-2) - 1 entities")
      << firstLine;
  // Ring 1 around (0,-2) covers cx -1 to 1 and cz -3 to -1, a 3 x 3 block of 9 cells. z = -15 over
  // 10 m cells is -1.5, which lands in cell -2.
  EXPECT_EQ(CountOf(r.out, "Streamed in cell ("), 9) << r.out;
  for (int cx = -1; cx <= 1; ++cx) {
    for (int cz = -3; cz <= -1; ++cz) {
      const std::string line = "Streamed in cell (" + std::to_string(cx) + "," + std::to_string(cz) + ")";
      // Each cell inside the ring is streamed in exactly once.
      EXPECT_EQ(CountOf(r.out, line), 1) << line;
    }
  }
  // The camera does not move far enough in 12 frames for any cell to leave the ring.
  EXPECT_EQ(CountOf(r.out, "Streamed out cell"), 0) << r.out;
}

TEST_F(VexaExeTest, RenderTestModeRunsTheScenarioFile) {
  XvfbServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  vexa.extraEnv = {"DISPLAY=" + x.display(), "LSAN_OPTIONS=detect_leaks=0"};  // see above
  WriteFile(vexa.dir() / "empty.json", R"({"scenarios": []})");
  // An empty scenario list passes: 0 scenarios, 0 failures, exit 0.
  RunResult r = vexa.Run({"--render-test=empty.json"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("render-test summary (0 scenarios, 0 failures):"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--render-test loop exited with code 0"), std::string::npos);
  // Render-test mode never enters the main loop.
  EXPECT_EQ(r.out.find("Entering main loop"), std::string::npos);

  // The JSON is cut off inside the array, so parsing fails.
  WriteFile(vexa.dir() / "broken.json", R"({"scenarios": [)");
  r = vexa.Run({"--render-test=broken.json"});
  // A scenario file that fails to parse gives exit code 1.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("--render-test loop exited with code 1"), std::string::npos);
}

}  // namespace
}  // namespace vexa::test
