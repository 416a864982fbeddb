// "PF Handle Suite" 2: handles and the registry of live ones.
#include "host/handle_suite.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/instance_state.h"
#include "host/thread_scopes.h"

namespace ldw_host {
namespace {

// A handle is the address of `memory` in its block; *handle is the memory. Every live handle is in
// the registry, with the instance that made it (null when made outside any command). Handles are
// made a few times per frame, so one mutex is cheap enough.
struct HandleBlock {
  void* memory;
  A_HandleSize size;
  EffectInstance::State* owner;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<PF_Handle, HandleBlock*>& registry() {
  static std::unordered_map<PF_Handle, HandleBlock*> r;
  return r;
}

HandleBlock* find_block(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second;
}

PF_Handle new_handle(A_HandleSize size) {
  HandleBlock* block = new (std::nothrow) HandleBlock{nullptr, size, thread_context().state};
  if (block == nullptr) return nullptr;
  block->memory = std::calloc(1, size == 0 ? 1 : std::size_t(size));
  if (block->memory == nullptr) {
    delete block;
    return nullptr;
  }
  PF_Handle handle = &block->memory;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry()[handle] = block;
  }
  if (block->owner != nullptr) block->owner->live_handles.fetch_add(1);
  return handle;
}

void* lock_handle(PF_Handle handle) {
  HandleBlock* block = find_block(handle);
  return block == nullptr ? nullptr : block->memory;
}

void unlock_handle(PF_Handle) {}

bool dispose(PF_Handle handle) {
  HandleBlock* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(handle);
    if (it == registry().end()) return false;
    block = it->second;
    registry().erase(it);
    if (block->owner != nullptr) block->owner->live_handles.fetch_sub(1);
  }
  std::free(block->memory);
  delete block;
  return true;
}

void dispose_handle(PF_Handle handle) {
  dispose(handle);
}

A_HandleSize handle_size(PF_Handle handle) {
  HandleBlock* block = find_block(handle);
  return block == nullptr ? 0 : block->size;
}

}  // namespace

const PF_HandleSuite2 kHandleSuite = {new_handle, lock_handle, unlock_handle, dispose_handle,
                                      handle_size};

bool dispose_handle_if_live(PF_Handle handle) {
  return dispose(handle);
}

void forget_handles_of(EffectInstance::State* state) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (auto& entry : registry())
    if (entry.second->owner == state) entry.second->owner = nullptr;
}

}  // namespace ldw_host
