// Register and remove walks over a parsed registry script.
#include "registry_apply.h"

namespace quorvale::registry {
namespace {

// Carries one KeyPath through the recursion: each step pushes its key's name and pops it on the
// way out, so the path always names the key being visited.
class Walk {
 public:
  Walk(RegistryAccess& registry, const RemoveOptions& options) : registry_(registry), options_(options) {}

  long Register(KeyPath& path, const RegistryKey& key) {
    path.names.push_back(key.name);
    // The pop below runs on failure too, so the caller's path is unchanged whatever the status.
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
    // Deleting the old subtree first keeps stale subkeys and values from surviving the rewrite; a
    // key not yet present (2) is fine.
    if (key.flag == KeyFlag::ForceRemove) {
      long status = registry_.DeleteTree(path);
      if (status != 0 && status != kErrorFileNotFound) return status;
    }
    if (long status = registry_.CreateKey(path); status != 0) return status;
    for (const auto& value : key.values) {
      if (long status = registry_.SetValue(path, value); status != 0) return status;
    }
    for (const auto& sub : key.subkeys) {
      // Stops at the first failure; keys created before it stay.
      if (long status = Register(path, sub); status != 0) return status;
    }
    return 0;
  }

  void RemoveHere(KeyPath& path, const RegistryKey& key) {
    // Checked before the ForceRemove branch, so a shared ProgID survives even when the script
    // marks it ForceRemove.
    if (UsedByOtherView(path, key)) return;
    if (key.flag == KeyFlag::ForceRemove) {
      Note(registry_.DeleteTree(path));
      return;
    }
    // A missing key is nothing to remove and is not noted as a failure.
    if (!registry_.KeyExists(path)) return;
    // Subkeys go first, so the emptiness test below sees them already removed.
    for (const auto& sub : key.subkeys) Remove(path, sub);
    for (const auto& value : key.values) {
      // The unnamed default value is not deleted here; it goes only when its key does.
      if (!value.name.empty()) Note(registry_.DeleteValue(path, value.name));
    }
    // NoRemove keys never go, and a Plain key that still has a subkey stays: a key holding another
    // subtree survives.
    if (key.flag == KeyFlag::Plain && !registry_.HasSubkeys(path)) Note(registry_.DeleteKey(path));
  }

  // A ProgID (a key right below HKCR with a CLSID subkey) of a class the other view still has.
  bool UsedByOtherView(const KeyPath& path, const RegistryKey& key) const {
    // One name means the key sits right below HKCR; the first unnamed string value of a CLSID
    // subkey decides.
    if (!options_.other_view_has_class || path.root != RootKey::ClassesRoot || path.names.size() != 1) return false;
    for (const auto& sub : key.subkeys) {
      if (!EqualNoCase(sub.name, u"CLSID")) continue;
      for (const auto& value : sub.values) {
        if (value.name.empty() && value.type == RegistryValue::Type::String) {
          return options_.other_view_has_class(value.text);
        }
      }
    }
    return false;
  }

  static bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    // Folds only ASCII capitals (+32), so "Clsid" matches "CLSID".
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  void Note(long status) {
    // Only the first real failure is kept; missing keys (2) and later failures are dropped.
    if (status != 0 && status != kErrorFileNotFound && first_error_ == 0) first_error_ = status;
  }

  RegistryAccess& registry_;
  const RemoveOptions& options_;
  long first_error_ = 0;
};

}  // namespace

long ApplyRegistryScript(const RegistryScript& script, ScriptMode mode, RegistryAccess& registry,
                         const RemoveOptions& options) {
  Walk walk(registry, options);
  for (const auto& root : script.roots) {
    KeyPath path{root.root, {}};
    for (const auto& key : root.subkeys) {
      if (mode == ScriptMode::Register) {
        // Register stops the whole script at its first failure, while Remove visits every key.
        if (long status = walk.Register(path, key); status != 0) return status;
      } else {
        walk.Remove(path, key);
      }
    }
  }
  // In register mode nothing is noted, so this is 0 after a full success.
  return walk.first_error();
}

RegistryScript OwnTypeLibEntries(std::u16string_view libid, std::u16string_view version, std::u16string_view lcid,
                                 std::u16string_view platform, const std::vector<std::u16string>& interface_ids) {
  auto key = [](std::u16string_view name, KeyFlag flag) {
    RegistryKey k;
    k.name = name;
    k.flag = flag;
    return k;
  };
  // TypeLib\{LIBID}\<version> stay; <lcid> goes when its last platform does.
  RegistryKey entry = key(lcid, KeyFlag::Plain);
  entry.subkeys.push_back(key(platform, KeyFlag::ForceRemove));
  RegistryKey version_key = key(version, KeyFlag::NoRemove);
  version_key.subkeys.push_back(std::move(entry));
  RegistryKey library = key(libid, KeyFlag::NoRemove);
  library.subkeys.push_back(std::move(version_key));
  RegistryKey typelib = key(u"TypeLib", KeyFlag::NoRemove);
  typelib.subkeys.push_back(std::move(library));

  RegistryKey interfaces = key(u"Interface", KeyFlag::NoRemove);
  // Each interface key goes with its whole subtree.
  for (const auto& iid : interface_ids) interfaces.subkeys.push_back(key(iid, KeyFlag::ForceRemove));

  RegistryScript script;
  // Only HKCR; which view it reaches is up to the RegistryAccess the script is applied to.
  script.roots.push_back(RegistryRoot{RootKey::ClassesRoot, {}});
  script.roots.back().subkeys.push_back(std::move(typelib));
  script.roots.back().subkeys.push_back(std::move(interfaces));
  return script;
}

}  // namespace quorvale::registry
