/*
 * Exercises the job system through its public calls: Initialize starts the workers, Submit queues
 * a job and returns a shared JobCounter, Wait and IsDone observe that counter, and TryExecute(i)
 * runs at most one queued job as if on queue index i. WorkerBlocker parks every worker so that
 * jobs submitted from the main thread stay on queue 0 until the test pops them by hand, which
 * makes the pop order visible. A dependency is passed as the second Submit argument. All
 * synchronisation is by spinning on atomics.
 */
#include "engine/core/job_system.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace vexa::core {
namespace {

// Spins (yielding) until `pred` holds; the tests' only synchronisation.
template <typename Pred>
void SpinUntil(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// Occupies every worker with a job that waits on a gate, so the test decides
// alone which queue runs what.
class WorkerBlocker {
 public:
  // Returns only once all n gate jobs have started. A worker that takes one of them cannot take
  // another, so each of the n workers ends up holding exactly one.
  explicit WorkerBlocker(JobSystem& js) {
    const std::uint32_t n = js.GetWorkerCount();
    for (std::uint32_t i = 0; i < n; ++i) {
      counters_.push_back(js.Submit([this] {
        started_.fetch_add(1);
        SpinUntil([this] { return open_.load(); });
      }));
    }
    SpinUntil([&] { return started_.load() == static_cast<int>(n); });
  }
  // The blocker is declared after the JobSystem, so it is destroyed first and opens the gate
  // before the system is shut down.
  ~WorkerBlocker() { Release(); }
  void Release() { open_.store(true); }

 private:
  std::atomic<int> started_{0};
  std::atomic<bool> open_{false};
  // Held only so that the gate jobs' counters stay alive.
  std::vector<std::shared_ptr<JobCounter>> counters_;
};

TEST(JobSystem, DefaultWorkerCountLeavesOneThreadForTheMainLoop) {
  const struct {
    std::uint32_t hardware;
    std::uint32_t workers;
  } cases[] = {{8, 7}, {2, 1}, {1, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(JobSystem::DefaultWorkerCount(c.hardware), c.workers) << c.hardware;

  JobSystem js;
  // Passing 0 asks for the default, so the count must match DefaultWorkerCount of the real
  // hardware value.
  js.Initialize(0);
  EXPECT_EQ(js.GetWorkerCount(), JobSystem::DefaultWorkerCount(std::thread::hardware_concurrency()));
}

TEST(JobSystem, SecondInitializeChangesNothingAndShutdownAllowsAFreshStart) {
  JobSystem js;
  EXPECT_FALSE(js.IsInitialized());
  js.Shutdown();  // not initialized: nothing
  js.Initialize(2);
  // A second Initialize is ignored, so the count stays 2 and not 5.
  js.Initialize(5);
  EXPECT_TRUE(js.IsInitialized());
  EXPECT_EQ(js.GetWorkerCount(), 2u);
  js.Shutdown();
  EXPECT_FALSE(js.IsInitialized());
  EXPECT_EQ(js.GetWorkerCount(), 0u);
  // After Shutdown the system can be started again with a new count and still runs jobs.
  js.Initialize(3);
  EXPECT_EQ(js.GetWorkerCount(), 3u);
  std::atomic<int> ran{0};
  js.Wait(js.Submit([&] { ran = 1; }));
  EXPECT_EQ(ran.load(), 1);
}

TEST(JobSystem, OwnerTakesNewestThievesTakeOldest) {
  JobSystem js;
  js.Initialize(2);
  WorkerBlocker blocker(js);
  std::vector<char> order;
  auto a = js.Submit([&] { order.push_back('A'); });
  auto b = js.Submit([&] { order.push_back('B'); });
  auto c = js.Submit([&] { order.push_back('C'); });
  // Queue 0 holds A, B, C. The owner pops C from the back, the thief on index 1 takes A from the
  // front, and the owner then pops B, giving C, A, B.
  ASSERT_TRUE(js.TryExecute(0));  // main thread: its own newest
  ASSERT_TRUE(js.TryExecute(1));  // worker 1's queue is empty: steals the oldest
  ASSERT_TRUE(js.TryExecute(0));
  // With queue 0 empty, TryExecute reports false.
  EXPECT_FALSE(js.TryExecute(0));
  EXPECT_EQ(order, (std::vector<char>{'C', 'A', 'B'}));
  EXPECT_TRUE(a->IsDone() && b->IsDone() && c->IsDone());
}

TEST(JobSystem, DependentJobWaitsForItsDependency) {
  JobSystem js;
  js.Initialize(2);
  WorkerBlocker blocker(js);
  std::vector<char> order;
  auto first = js.Submit([&] { order.push_back('1'); });
  auto second = js.Submit([&] { order.push_back('2'); }, first);
  // While the job is pending its counter reads 1; it drops to 0 once the job has run.
  EXPECT_EQ(second->count.load(), 1);
  // The owner steps over the unready newest job to the ready one before it.
  ASSERT_TRUE(js.TryExecute(0));
  EXPECT_EQ(order, std::vector<char>{'1'});
  ASSERT_TRUE(js.TryExecute(0));
  EXPECT_EQ(order, (std::vector<char>{'1', '2'}));
  EXPECT_FALSE(js.TryExecute(0));
  EXPECT_EQ(second->count.load(), 0);
}

TEST(JobSystem, UnfinishedDependencyBlocksUntilItCompletes) {
  JobSystem js;
  js.Initialize(2);
  std::atomic<bool> gate{false};
  std::atomic<bool> dependentRan{false};
  std::atomic<bool> started{false};
  auto dependency = js.Submit([&] {
    started = true;
    SpinUntil([&] { return gate.load(); });
  });
  auto dependent = js.Submit([&] { dependentRan = true; }, dependency);
  // The test waits until a worker holds the dependency, so that it is in no queue and
  // TryExecute(0) cannot try to run it on the main thread, where it would spin on the gate
  // forever.
  SpinUntil([&] { return started.load(); });  // a worker holds the dependency
  // These 1000 attempts must all skip the dependent while its dependency is still running.
  for (int i = 0; i < 1000; ++i) js.TryExecute(0);
  EXPECT_FALSE(dependentRan.load());
  gate = true;
  js.Wait(dependent);
  EXPECT_TRUE(dependentRan.load());
  EXPECT_TRUE(dependency->IsDone());
}

TEST(JobSystem, WaitReturnsAtOnceForNullOrFinishedCounters) {
  JobSystem js;
  js.Initialize(1);
  // A null counter and a counter already at 0 must both return at once.
  js.Wait(nullptr);
  auto done = std::make_shared<JobCounter>();  // count 0
  js.Wait(done);
  SUCCEED();
}

TEST(JobSystem, JobsMaySubmitAndWaitForNestedJobs) {
  JobSystem js;
  js.Initialize(2);
  std::atomic<int> leaves{0};
  std::vector<std::shared_ptr<JobCounter>> roots;
  for (int r = 0; r < 16; ++r) {
    // There are 16 roots, each of which waits inside a job on 8 children, but only 2 workers. The
    // test finishes only if a job waiting this way does not stall the children queued behind it.
    roots.push_back(js.Submit([&] {
      std::vector<std::shared_ptr<JobCounter>> children;
      for (int c = 0; c < 8; ++c) children.push_back(js.Submit([&] { leaves.fetch_add(1); }));
      for (const auto& child : children) js.Wait(child);
    }));
  }
  for (const auto& root : roots) js.Wait(root);
  // 16 roots times 8 children gives 128 leaf runs.
  EXPECT_EQ(leaves.load(), 16 * 8);
}

// The blocked job sits at the front of the main queue, where every thief looks
// first: the ready jobs behind it must still run.
TEST(JobSystem, ShutdownRunsReadyJobsAndDropsBlockedOnes) {
  JobSystem js;
  js.Initialize(2);
  std::atomic<int> ran{0};
  auto never = std::make_shared<JobCounter>();
  // Nothing ever decrements this counter, so the job that depends on it can never become ready.
  never->count = 1;
  // The closure holds a copy of token. A use_count of 1 after Shutdown shows that the closure was
  // destroyed.
  auto token = std::make_shared<int>(0);
  auto blocked = js.Submit([token] {}, never);
  std::vector<std::shared_ptr<JobCounter>> counters;
  for (int i = 0; i < 200; ++i) counters.push_back(js.Submit([&] { ran.fetch_add(1); }));
  // Shutdown must run all 200 ready jobs even though the unready one sits in front of them.
  js.Shutdown();
  EXPECT_EQ(ran.load(), 200);
  for (const auto& c : counters) EXPECT_TRUE(c->IsDone());
  EXPECT_EQ(blocked->count.load(), 1);
  EXPECT_EQ(token.use_count(), 1);  // the blocked job was destroyed unrun
}

TEST(JobSystem, WorkersAreNamedByNumber) {
  JobSystem js;
  js.Initialize(3);
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> started{0};
  std::vector<std::shared_ptr<JobCounter>> counters;
  for (int i = 0; i < 3; ++i) {
    counters.push_back(js.Submit([&] {
      char buffer[32] = {};
      // This is the glibc call. The workers are named from 1, not 0.
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      {
        std::lock_guard<std::mutex> lock(mutex);
        names.insert(buffer);
      }
      // Hold this worker until all three are busy, so each job has its own.
      started.fetch_add(1);
      // Each job keeps its worker until all three have started, so three different workers record
      // their names.
      SpinUntil([&] { return started.load() == 3; });
    }));
  }
  for (const auto& c : counters) {
    SpinUntil([&] { return c->IsDone(); });
  }
  EXPECT_EQ(names, (std::set<std::string>{"Worker 1", "Worker 2", "Worker 3"}));
  // The main thread's queue index is 0.
  EXPECT_EQ(JobSystem::GetCurrentQueueIndex(), 0u);
}

TEST(JobSystem, SubmitWithoutInitializeFailsAndWaitDoesNotHang) {
  vexa::test::LogCapture log;
  JobSystem js;
  EXPECT_EQ(js.Submit([] {}), nullptr);
  auto pending = std::make_shared<JobCounter>();
  pending->count = 1;
  // Without Initialize, Wait on a pending counter must return rather than spin.
  js.Wait(pending);
  EXPECT_FALSE(js.TryExecute(0));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Jobs", "JobSystem::Submit: job system not initialized"));
  // Exactly two lines are logged: the Submit error checked above and one more.
  EXPECT_EQ(log.Lines().size(), 2u);
}

// Many submitters (main, plain threads sharing queue 0, and jobs on workers)
// with dependency chains: every job runs exactly once, after its dependency.
TEST(JobSystem, ConcurrentSubmittersAndChains) {
  JobSystem js;
  js.Initialize(4);
  constexpr int kChains = 64;
  constexpr int kLength = 20;
  // progress[c] counts the finished steps of chain c. Each step checks that it equals its own
  // index, so any step that runs out of order is counted.
  std::vector<std::atomic<int>> progress(kChains);
  std::atomic<int> outOfOrder{0};
  auto submitChains = [&](int begin, int end) {
    for (int c = begin; c < end; ++c) {
      // previous starts null, so step 0 has no dependency and each later step depends on the step
      // before it.
      std::shared_ptr<JobCounter> previous;
      for (int step = 0; step < kLength; ++step) {
        previous = js.Submit(
            [&, c, step] {
              if (progress[c].load() != step) outOfOrder.fetch_add(1);
              progress[c].store(step + 1);
            },
            previous);
      }
    }
  };
  // With 64 chains, chains 0–31 are submitted from a plain thread, 32–47 from inside a job, and
  // 48–63 from the main thread.
  std::thread other([&] { submitChains(0, kChains / 2); });
  auto fromJob = js.Submit([&] { submitChains(kChains / 2, kChains * 3 / 4); });
  submitChains(kChains * 3 / 4, kChains);
  other.join();
  js.Wait(fromJob);
  for (int c = 0; c < kChains; ++c) {
    // Wait covers only the job that submitted chains. The chain tails are not waited on, so the
    // main thread keeps running queue-0 work until each chain reaches 20 steps.
    SpinUntil([&] {
      js.TryExecute(0);
      return progress[c].load() == kLength;
    });
  }
  EXPECT_EQ(outOfOrder.load(), 0);
  js.Shutdown();
}

}  // namespace
}  // namespace vexa::core
