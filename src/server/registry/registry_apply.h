// Applying a parsed registry script to a registry, in register or remove mode. The registry
// is reached through RegistryAccess: the Windows registry in the server, an in-memory tree
// in the native tests, so the register/remove semantics are tested without Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// On 64-bit Windows each bitness registers its classes in a registry view of its own (the
// 32-bit one is Classes\Wow6432Node), while ProgIDs and type libraries are one key for both.
// When `other_view_has_class` is set, it tells whether the other bitness still registers a
// class ({CLSID} text as the script writes it), and removal leaves a ProgID naming such a class
// (a key below HKCR whose CLSID subkey names it) whole. Unset: one view, nothing is kept.
struct RemoveOptions {
  std::function<bool(std::u16string_view clsid)> other_view_has_class;
};

// Register: every key is created (ForceRemove keys deleted with their subtree first) and its
// values written; stops at the first failure and returns it.
// Remove: ForceRemove keys are deleted with their subtree; other keys are visited depth
// first, their script values deleted, and a Plain key deleted when no subkey is left.
// NoRemove keys and the roots stay. Missing keys are no failure. Carries on after a failure
// and returns the first one.
long ApplyRegistryScript(const RegistryScript& script, ScriptMode mode, RegistryAccess& registry,
                         const RemoveOptions& options = {});

// What removing one bitness's type library takes while the other bitness still uses it: its own
// platform entry (TypeLib\{LIBID}\<version>\<lcid>\<platform>, and the lcid key once nothing
// else is left in it) and its interfaces' keys, written as a script applied in remove mode to the
// own view. The version key with FLAGS and HELPDIR, the other platform's entry and the other
// view's interface keys stay. `lcid` in hexadecimal, `platform` win32, win64 or arm64.
RegistryScript OwnTypeLibEntries(std::u16string_view libid, std::u16string_view version, std::u16string_view lcid,
                                 std::u16string_view platform, const std::vector<std::u16string>& interface_ids);

}  // namespace quorvale::registry
