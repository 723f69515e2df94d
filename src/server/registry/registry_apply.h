// Applying a parsed registry script to a registry, in register or remove mode. The registry
// is reached through RegistryAccess: the Windows registry in the server, an in-memory tree
// in the native tests, so the register/remove semantics are tested without Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry_script.h"

namespace quorvale::registry {

// A key named by its root and the names of the keys on the way down.
struct KeyPath {
  RootKey root;
  std::vector<std::u16string> names;
};

// Status codes are Win32 error codes: 0 is success, 2 (ERROR_FILE_NOT_FOUND) a missing key.
class RegistryAccess {
 public:
  virtual ~RegistryAccess() = default;
  virtual long CreateKey(const KeyPath& key) = 0;  // opens an existing key
  virtual bool KeyExists(const KeyPath& key) = 0;
  virtual bool HasSubkeys(const KeyPath& key) = 0;
  virtual long SetValue(const KeyPath& key, const RegistryValue& value) = 0;
  virtual long DeleteValue(const KeyPath& key, const std::u16string& name) = 0;
  virtual long DeleteKey(const KeyPath& key) = 0;   // a key without subkeys
  virtual long DeleteTree(const KeyPath& key) = 0;  // the key and everything below it
};

enum class ScriptMode { Register, Remove };

inline constexpr long kErrorFileNotFound = 2;

// Register: every key is created (ForceRemove keys deleted with their subtree first) and its
// values written; stops at the first failure and returns it.
// Remove: ForceRemove keys are deleted with their subtree; other keys are visited depth
// first, their script values deleted, and a Plain key deleted when no subkey is left.
// NoRemove keys and the roots stay. Missing keys are no failure. Carries on after a failure
// and returns the first one.
long ApplyRegistryScript(const RegistryScript& script, ScriptMode mode, RegistryAccess& registry);

}  // namespace quorvale::registry
