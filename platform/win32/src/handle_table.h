// The opaque handles a process holds for one kind of object: each is a fresh allocation,
// so no two live handles are ever equal.
#ifndef LM_WIN32_HANDLE_TABLE_H
#define LM_WIN32_HANDLE_TABLE_H

#include <mutex>
#include <optional>
#include <unordered_map>

namespace win32handles {

template <typename Handle, typename Value>
class HandleTable {
 public:
  Handle add(Value value) {
    Handle handle = reinterpret_cast<Handle>(new char);
    std::lock_guard<std::mutex> lock(mutex_);
    map_[handle] = std::move(value);
    return handle;
  }

  std::optional<Value> find(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(handle);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // False when the handle is not one of this table's.
  bool remove(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!map_.erase(handle)) return false;
    delete reinterpret_cast<char*>(handle);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<Handle, Value> map_;
};

}  // namespace win32handles

#endif
