// Register and remove walks over a parsed registry script.
#include "registry_apply.h"

namespace quorvale::registry {
namespace {

class Walk {
 public:
  explicit Walk(RegistryAccess& registry) : registry_(registry) {}

  long Register(KeyPath& path, const RegistryKey& key) {
    path.names.push_back(key.name);
    long status = RegisterHere(path, key);
    path.names.pop_back();
    return status;
  }

  void Remove(KeyPath& path, const RegistryKey& key) {
    path.names.push_back(key.name);
    RemoveHere(path, key);
    path.names.pop_back();
  }

  long first_error() const { return first_error_; }

 private:
  long RegisterHere(KeyPath& path, const RegistryKey& key) {
    if (key.flag == KeyFlag::ForceRemove) {
      long status = registry_.DeleteTree(path);
      if (status != 0 && status != kErrorFileNotFound) return status;
    }
    if (long status = registry_.CreateKey(path); status != 0) return status;
    for (const auto& value : key.values) {
      if (long status = registry_.SetValue(path, value); status != 0) return status;
    }
    for (const auto& sub : key.subkeys) {
      if (long status = Register(path, sub); status != 0) return status;
    }
    return 0;
  }

  void RemoveHere(KeyPath& path, const RegistryKey& key) {
    if (key.flag == KeyFlag::ForceRemove) {
      Note(registry_.DeleteTree(path));
      return;
    }
    if (!registry_.KeyExists(path)) return;
    for (const auto& sub : key.subkeys) Remove(path, sub);
    for (const auto& value : key.values) {
      if (!value.name.empty()) Note(registry_.DeleteValue(path, value.name));
    }
    if (key.flag == KeyFlag::Plain && !registry_.HasSubkeys(path)) Note(registry_.DeleteKey(path));
  }

  void Note(long status) {
    if (status != 0 && status != kErrorFileNotFound && first_error_ == 0) first_error_ = status;
  }

  RegistryAccess& registry_;
  long first_error_ = 0;
};

}  // namespace

long ApplyRegistryScript(const RegistryScript& script, ScriptMode mode, RegistryAccess& registry) {
  Walk walk(registry);
  for (const auto& root : script.roots) {
    KeyPath path{root.root, {}};
    for (const auto& key : root.subkeys) {
      if (mode == ScriptMode::Register) {
        if (long status = walk.Register(path, key); status != 0) return status;
      } else {
        walk.Remove(path, key);
      }
    }
  }
  return walk.first_error();
}

}  // namespace quorvale::registry
