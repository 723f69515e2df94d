// Registry scripts from arbitrary text: the parser either refuses the text with its own error
// or gives a tree, and applying that tree to an in-memory registry must hold two invariants:
//  * registering twice leaves the registry as registering once does;
//  * removing after registering into an empty registry leaves only keys on the way to a
//    NoRemove key of the script.
// The registry model here is independent of the server's code: a flat map from a key's path
// (root and names, compared without regard to ASCII case) to its values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "registry_apply.h"
#include "registry_script.h"

namespace {

using namespace quorvale::registry;

std::u16string Folded(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

// A path as the map's key: the root, then each name folded.
using Path = std::vector<std::u16string>;

Path PathOf(const KeyPath& key) {
  Path path{std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(key.root)))};
  for (const auto& name : key.names) path.push_back(Folded(name));
  return path;
}

bool IsBelow(const Path& path, const Path& key) {  // path lies strictly below key
  return path.size() > key.size() && std::equal(key.begin(), key.end(), path.begin());
}

struct Value {
  RegistryValue::Type type;
  std::u16string text;
  std::uint32_t number;
  bool operator==(const Value&) const = default;
};

class ModelRegistry final : public RegistryAccess {
 public:
  std::map<Path, std::map<std::u16string, Value>> keys;

  long CreateKey(const KeyPath& key) override {
    Path path = PathOf(key);
    while (path.size() > 1) {  // the parents come into being with the key
      keys[path];
      path.pop_back();
    }
    return 0;
  }
  bool KeyExists(const KeyPath& key) override { return keys.contains(PathOf(key)); }
  bool HasSubkeys(const KeyPath& key) override {
    const Path path = PathOf(key);
    auto it = keys.upper_bound(path);
    return it != keys.end() && IsBelow(it->first, path);
  }
  long SetValue(const KeyPath& key, const RegistryValue& value) override {
    auto it = keys.find(PathOf(key));
    if (it == keys.end()) return kErrorFileNotFound;
    it->second[Folded(value.name)] = Value{value.type, value.text, value.number};
    return 0;
  }
  long DeleteValue(const KeyPath& key, const std::u16string& name) override {
    auto it = keys.find(PathOf(key));
    if (it == keys.end() || it->second.erase(Folded(name)) == 0) return kErrorFileNotFound;
    return 0;
  }
  long DeleteKey(const KeyPath& key) override {
    if (HasSubkeys(key)) return 5;  // access denied, as the registry answers
    return keys.erase(PathOf(key)) ? 0 : kErrorFileNotFound;
  }
  long DeleteTree(const KeyPath& key) override {
    const Path path = PathOf(key);
    auto it = keys.find(path);
    if (it == keys.end()) return kErrorFileNotFound;
    while (it != keys.end() && (it->first == path || IsBelow(it->first, path))) it = keys.erase(it);
    return 0;
  }
};

void NoRemovePaths(const RegistryKey& key, Path& at, std::vector<Path>& out) {
  at.push_back(Folded(key.name));
  if (key.flag == KeyFlag::NoRemove) out.push_back(at);
  for (const auto& sub : key.subkeys) NoRemovePaths(sub, at, out);
  at.pop_back();
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as Latin-1 text: every character the grammar knows is one byte.
  const std::u16string text(data, data + size);
  RegistryScript script;
  try {
    script = ParseRegistryScript(SubstituteModule(text, u"C:\\it's\\Q.dll"));
  } catch (const RegistryScriptError&) {
    return 0;
  }

  ModelRegistry once;
  Check(ApplyRegistryScript(script, ScriptMode::Register, once) == 0);
  ModelRegistry twice = once;
  Check(ApplyRegistryScript(script, ScriptMode::Register, twice) == 0);
  Check(twice.keys == once.keys);

  Check(ApplyRegistryScript(script, ScriptMode::Remove, once) == 0);
  std::vector<Path> kept;
  for (const auto& root : script.roots) {
    Path at = PathOf(KeyPath{root.root, {}});
    for (const auto& key : root.subkeys) NoRemovePaths(key, at, kept);
  }
  for (const auto& [path, values] : once.keys) {
    bool onTheWay = false;
    for (const Path& k : kept) onTheWay = onTheWay || path == k || IsBelow(k, path);
    Check(onTheWay);
  }
  return 0;
}
