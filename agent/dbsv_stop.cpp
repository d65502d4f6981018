/* The driver-stack gate: a count of the entries in progress per owner under
 * one mutex, so that the stop's wait sees every entry that passed before the
 * gate closed, and what those entries wrote happens before the stop reads
 * it. */
#include "agent/dbsv_stop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

std::mutex gate_lock;
std::condition_variable gate_idle;
bool stopping = false;               /* guarded by gate_lock */
std::vector<uintptr_t> busy_owners;  /* one element per entry in progress */
std::atomic<DbsvCancelFn> cancel_hook{nullptr};
std::atomic<DbsvShutdownFn> shutdown_hook{nullptr};

}  // namespace

int dbsv_call_enter(uintptr_t owner) {
  std::lock_guard<std::mutex> g(gate_lock);
  if (stopping) return 0;
  busy_owners.push_back(owner);
  return 1;
}

void dbsv_call_leave(uintptr_t owner) {
  std::lock_guard<std::mutex> g(gate_lock);
  for (size_t i = 0; i < busy_owners.size(); i++) {
    if (busy_owners[i] == owner) {
      busy_owners[i] = busy_owners.back();
      busy_owners.pop_back();
      break;
    }
  }
  if (busy_owners.empty()) gate_idle.notify_all();
}

void dbsv_call_park(void) {
  /* The termination signals are blocked in every thread, so this waits
   * until the stop ends the process. */
  for (;;) pause();
}

int dbsv_stop_calls(void) {
  std::lock_guard<std::mutex> g(gate_lock);
  if (stopping) return 0;
  stopping = true;
  return 1;
}

int dbsv_stopping(void) {
  std::lock_guard<std::mutex> g(gate_lock);
  return stopping ? 1 : 0;
}

int dbsv_wait_calls(int timeout_ms) {
  std::unique_lock<std::mutex> g(gate_lock);
  return gate_idle.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return busy_owners.empty(); })
             ? 1
             : 0;
}

int dbsv_calls_busy(void) {
  std::lock_guard<std::mutex> g(gate_lock);
  return static_cast<int>(busy_owners.size());
}

int dbsv_owner_busy(uintptr_t owner) {
  std::lock_guard<std::mutex> g(gate_lock);
  for (uintptr_t o : busy_owners)
    if (o == owner) return 1;
  return 0;
}

void dbsv_set_cancel_hook(DbsvCancelFn fn) { cancel_hook.store(fn); }
DbsvCancelFn dbsv_cancel_hook(void) { return cancel_hook.load(); }
void dbsv_set_shutdown_hook(DbsvShutdownFn fn) { shutdown_hook.store(fn); }
DbsvShutdownFn dbsv_shutdown_hook(void) { return shutdown_hook.load(); }
