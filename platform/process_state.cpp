#include "platform/process_state.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<StateScope, void (*)()>> resets;
};

// Built on first use: modules join while the program's static objects are made.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// The resets of `scope` (all of them for kProcess), copied so that none runs under the lock.
std::vector<void (*)()> ResetsOf(StateScope scope) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<void (*)()> resets;
  for (const auto& [joined, reset] : registry.resets) {
    if (scope == StateScope::kProcess || joined == scope) resets.push_back(reset);
  }
  return resets;
}

}  // namespace

bool JoinProcessState(StateScope scope, void (*reset)()) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  registry.resets.emplace_back(scope, reset);
  return true;
}

void ResetProcessState() {
  for (void (*reset)() : ResetsOf(StateScope::kProcess)) reset();
}

void ResetRunState() {
  for (void (*reset)() : ResetsOf(StateScope::kRun)) reset();
}

}  // namespace platform
