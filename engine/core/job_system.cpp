#include "engine/core/job_system.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>

#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace vexa::core {

namespace {
thread_local std::uint32_t tQueueIndex = 0;
constexpr std::size_t kMaxStealBatch = 32;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Queue locks are held for a few dozen nanoseconds, far less than a sleep and
// wake-up on the futex costs, so an owner spins briefly before blocking.
void LockQueue(WorkerQueue& queue) {
  for (int i = 0; i < 64; ++i) {
    if (queue.mutex.try_lock()) return;
    CpuRelax();
  }
  queue.mutex.lock();
}

}  // namespace

JobSystem& JobSystem::Get() {
  static JobSystem instance;
  return instance;
}

JobSystem::~JobSystem() { Shutdown(); }

std::uint32_t JobSystem::DefaultWorkerCount(std::uint32_t hardwareThreads) {
  return hardwareThreads > 1 ? hardwareThreads - 1 : 1;
}

std::uint32_t JobSystem::GetCurrentQueueIndex() { return tQueueIndex; }

void JobSystem::Initialize(std::uint32_t workerCount) {
  if (initialized_) return;
  const std::uint32_t n =
      workerCount != 0 ? workerCount : DefaultWorkerCount(std::thread::hardware_concurrency());
  workerCount_ = n;
  queues_.reserve(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) queues_.push_back(std::make_unique<WorkerQueue>());
  running_.store(true, std::memory_order_release);
  workers_.reserve(n);
  for (std::uint32_t i = 1; i <= n; ++i) workers_.emplace_back(&JobSystem::WorkerLoop, std::ref(*this), i);
  tQueueIndex = 0;
  initialized_ = true;
}

void JobSystem::Shutdown() {
  if (!initialized_) return;
  running_.store(false, std::memory_order_release);
  {
    // Taken so a worker between its check of `running_` and its wait cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(idleMutex_);
  }
  idleCondition_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Jobs left behind wait on dependencies that never finished: dropped unrun.
  queues_.clear();
  workerCount_ = 0;
  initialized_ = false;
}

std::shared_ptr<JobCounter> JobSystem::Submit(std::function<void()> fn, std::shared_ptr<JobCounter> dependency) {
  const std::uint32_t index = tQueueIndex;
  if (index >= queues_.size()) {
    Log(LogLevel::Error, "Jobs", "JobSystem::Submit: job system not initialized");
    return nullptr;
  }
  auto counter = std::make_shared<JobCounter>();
  counter->count.store(1, std::memory_order_relaxed);  // published by the queue lock
  WorkerQueue& queue = *queues_[index];
  {
    LockQueue(queue);
    std::lock_guard<std::mutex> lock(queue.mutex, std::adopt_lock);
    queue.jobs.push_back(Job{std::move(fn), counter, std::move(dependency)});
    queue.size.store(queue.jobs.size(), std::memory_order_release);
  }
  submitEpoch_.fetch_add(1);
  if (sleepers_.load() > 0) idleCondition_.notify_one();
  return counter;
}

void JobSystem::Run(Job& job) {
  if (job.fn) job.fn();
  // Release: whoever sees the counter at 0 also sees the job's effects.
  job.counter->count.fetch_sub(1, std::memory_order_acq_rel);
  job = Job{};
}

bool JobSystem::TryExecute(std::uint32_t queueIndex) { return TryExecuteFrom(queueIndex, true, nullptr); }

bool JobSystem::TryExecuteFrom(std::uint32_t queueIndex, bool blocking, bool* contended) {
  const std::size_t queueCount = queues_.size();
  if (queueIndex >= queueCount) return false;

  Job job;
  bool taken = false;
  if (WorkerQueue& own = *queues_[queueIndex]; own.size.load(std::memory_order_acquire) != 0) {
    LockQueue(own);
    std::lock_guard<std::mutex> lock(own.mutex, std::adopt_lock);
    // Newest ready job first. Jobs still waiting on a dependency are stepped
    // over rather than blocking everything queued before them.
    for (auto it = own.jobs.rbegin(); it != own.jobs.rend(); ++it) {
      if (!it->IsReady()) continue;
      job = std::move(*it);
      own.jobs.erase(std::next(it).base());
      own.size.store(own.jobs.size(), std::memory_order_release);
      taken = true;
      break;
    }
  }
  if (taken) {
    Run(job);
    return true;
  }

  for (std::size_t k = 1; k < queueCount; ++k) {
    WorkerQueue& victim = *queues_[(queueIndex + k) % queueCount];
    if (victim.size.load(std::memory_order_acquire) == 0) continue;
    std::vector<Job> batch;
    if (queueIndex != 0) batch.reserve(kMaxStealBatch);  // no allocation under the lock
    {
      // Busy workers steal with try_lock: a thread that is pushing a burst of
      // jobs then rarely waits for thieves, and thieves never queue up behind
      // each other on one lock.
      std::unique_lock<std::mutex> lock(victim.mutex, std::defer_lock);
      if (blocking) {
        lock.lock();
      } else if (!lock.try_lock()) {
        if (contended != nullptr) *contended = true;
        continue;
      }
      // Oldest ready job, from the end the owner does not work at; an unready
      // job at the front must not hide the ready ones behind it.
      for (auto it = victim.jobs.begin(); it != victim.jobs.end(); ++it) {
        if (!it->IsReady()) continue;
        job = std::move(*it);
        victim.jobs.erase(it);
        taken = true;
        // A worker also takes up to half of the older jobs that remain, so a
        // burst submitted by one thread passes through its contended lock in
        // batches rather than one job at a time. The bound keeps the time the
        // submitter may wait for this lock short. Non-workers share queue 0
        // and take no batch.
        const std::size_t move = queueIndex != 0 ? std::min(victim.jobs.size() / 2, kMaxStealBatch) : 0;
        const auto end = victim.jobs.begin() + static_cast<std::ptrdiff_t>(move);
        batch.assign(std::make_move_iterator(victim.jobs.begin()), std::make_move_iterator(end));
        victim.jobs.erase(victim.jobs.begin(), end);
        break;
      }
      victim.size.store(victim.jobs.size(), std::memory_order_release);
    }
    if (!taken) continue;
    if (!batch.empty()) {
      // Older than anything this worker queued itself, so they go in front,
      // where the next thief looks first.
      WorkerQueue& own = *queues_[queueIndex];
      std::lock_guard<std::mutex> lock(own.mutex);
      own.jobs.insert(own.jobs.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      own.size.store(own.jobs.size(), std::memory_order_release);
    }
    Run(job);
    return true;
  }
  return false;
}

void JobSystem::Wait(const std::shared_ptr<JobCounter>& counter) {
  while (counter && !counter->IsDone()) {
    if (queues_.empty()) {
      // Nothing could ever finish the job; spinning here would hang the caller.
      Log(LogLevel::Error, "Jobs", "JobSystem::Wait: job system not running; job cannot finish");
      return;
    }
    if (!TryExecute(tQueueIndex)) std::this_thread::yield();
  }
}

bool JobSystem::SpinForSubmit(JobSystem& system, std::uint64_t epoch) {
  // Waking a sleeping thread costs several microseconds, more than most jobs
  // take, so an idle worker watches for new submissions a little first.
  constexpr auto kSpinTime = std::chrono::microseconds(50);
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (std::uint32_t i = 1;; ++i) {
    if (system.submitEpoch_.load(std::memory_order_relaxed) != epoch) return true;
    if (!system.running_.load(std::memory_order_relaxed)) return false;
    CpuRelax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

namespace {
constexpr auto kIdleWait = std::chrono::milliseconds(1);
}  // namespace

void JobSystem::WorkerLoop(JobSystem& system, std::uint32_t workerIndex) {
  tQueueIndex = workerIndex;
  pal::SetCurrentThreadName(fmt::format("Worker {}", workerIndex));
  if (system.threadStartHook_) system.threadStartHook_();
  bool recentlyBusy = false;
  while (system.running_.load(std::memory_order_acquire)) {
    const std::uint64_t epoch = system.submitEpoch_.load();
    bool contended = false;
    if (system.TryExecuteFrom(workerIndex, false, &contended)) {
      recentlyBusy = true;
      continue;
    }
    if (contended) {
      std::this_thread::yield();  // work may be there: look again rather than sleep
      continue;
    }
    // Spin only right after work: an engine with nothing to run must not keep
    // its workers burning CPU.
    if (recentlyBusy && SpinForSubmit(system, epoch)) continue;
    recentlyBusy = false;
    // Idle: sleep until a job is submitted, shut-down begins, or the idle
    // bound passes (it re-checks for jobs whose dependency finished meanwhile).
    // Submissions wake a sleeper at once, so the bound only costs latency for
    // dependent jobs; at 100 us seven idle workers burned a third of a core.
    std::unique_lock<std::mutex> lock(system.idleMutex_);
    system.sleepers_.fetch_add(1);
    system.idleCondition_.wait_until(lock, std::chrono::steady_clock::now() + kIdleWait, [&] {
      return !system.running_.load(std::memory_order_acquire) || system.submitEpoch_.load() != epoch;
    });
    system.sleepers_.fetch_sub(1);
  }
  // Blocking locks here: a skipped lock must not end the drain early.
  while (system.TryExecute(workerIndex)) {
  }
}

}  // namespace vexa::core
