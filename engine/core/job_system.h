#pragma once
// Work-stealing job system.
//
//   JobSystem& js = JobSystem::Get();
//   js.Initialize(0);                         // 0: hardware threads - 1, at least 1
//   auto a = js.Submit([] { ... });
//   auto b = js.Submit([] { ... }, a);         // runs once `a` has run
//   js.Wait(b);                               // helps by running jobs meanwhile
//   js.Shutdown();                            // main thread; runs every ready job first
//
// Every worker owns a queue; the main thread and every other non-worker thread
// share queue 0. A thread takes its own newest ready job first and otherwise
// steals the oldest ready job from the other queues (a worker also moves up to
// 32 further old jobs into its own queue, so one thread's burst spreads out). A
// job whose dependency has not finished is stepped over and stays queued. No
// queue lock is held while a job runs, so jobs may submit and wait.
//
// Submit, TryExecute and Wait need an initialized system (check IsInitialized;
// Submit otherwise returns null and Wait returns). Initialize, Shutdown and the
// queries belong to the main thread. Jobs must not throw.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::core {

// Falls from 1 to 0 once its job's function has returned. Only Submit sets it
// and only the job's completion decrements it, so one counter covers one job.
struct JobCounter {
  std::atomic<std::int32_t> count{0};
  bool IsDone() const { return count.load(std::memory_order_acquire) <= 0; }
};

struct Job {
  std::function<void()> fn;
  std::shared_ptr<JobCounter> counter;
  std::shared_ptr<JobCounter> dependency;  // may be null
  bool IsReady() const { return !dependency || dependency->IsDone(); }
};

// Own cache line per queue, so owners and thieves of neighbouring queues do not
// contend on one line.
struct alignas(64) WorkerQueue {
  std::mutex mutex;
  std::deque<Job> jobs;
  // Mirrors jobs.size() (written under the mutex) so thieves skip empty
  // queues without taking their lock.
  std::atomic<std::size_t> size{0};
};

class JobSystem {
 public:
  static JobSystem& Get();

  JobSystem() = default;
  ~JobSystem();
  JobSystem(const JobSystem&) = delete;
  JobSystem& operator=(const JobSystem&) = delete;

  // Starts `workerCount` workers (0: hardware threads - 1, at least 1); nothing
  // when already initialized.
  void Initialize(std::uint32_t workerCount);
  void Shutdown();
  // Runs first on every worker thread; set it before Initialize (the engine
  // gives each worker its crash signal stack this way).
  void SetThreadStartHook(std::function<void()> hook) { threadStartHook_ = std::move(hook); }

  // The job's counter (count 1), or null with a log line when not initialized.
  std::shared_ptr<JobCounter> Submit(std::function<void()> fn,
                                     std::shared_ptr<JobCounter> dependency = nullptr);
  // Runs at most one ready job, preferring queue `queueIndex`; true when one
  // ran, false only when no queue held a ready job.
  bool TryExecute(std::uint32_t queueIndex);
  // Returns once the counter is null or done, running jobs meanwhile.
  void Wait(const std::shared_ptr<JobCounter>& counter);

  bool IsInitialized() const { return initialized_; }
  std::uint32_t GetWorkerCount() const { return workerCount_; }

  static void WorkerLoop(JobSystem& system, std::uint32_t workerIndex);
  // The calling thread's queue: 0 unless the thread is a worker.
  static std::uint32_t GetCurrentQueueIndex();
  // The count Initialize(0) chooses for `hardwareThreads` reported threads.
  static std::uint32_t DefaultWorkerCount(std::uint32_t hardwareThreads);

 private:
  static void Run(Job& job);
  // True when a job was submitted during a short spin (then look again).
  static bool SpinForSubmit(JobSystem& system, std::uint64_t epoch);
  // TryExecute with the stealing lock mode chosen: non-blocking steals skip a
  // busy queue and report that through `contended`.
  bool TryExecuteFrom(std::uint32_t queueIndex, bool blocking, bool* contended);

  std::vector<std::thread> workers_;
  std::vector<std::unique_ptr<WorkerQueue>> queues_;
  std::uint32_t workerCount_ = 0;
  std::function<void()> threadStartHook_;
  std::atomic<bool> running_{false};
  bool initialized_ = false;
  std::condition_variable idleCondition_;
  std::mutex idleMutex_;
  // Submit wakes a sleeper only when one exists, and a worker about to sleep
  // sees the epoch move if a job arrived after it last looked; both sides use
  // sequentially consistent operations so one of them always notices the other.
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<std::uint64_t> submitEpoch_{0};
};

}  // namespace vexa::core
