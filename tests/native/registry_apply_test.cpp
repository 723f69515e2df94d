// Register and remove walks of registry scripts against an in-memory registry: what is
// written, what a second registration rewrites, what removal keeps, and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "registry_apply.h"
#include "registry_script.h"

namespace quorvale::registry {
namespace {

// Only A to Z fold, by adding 32. Every other unit, accented letters included, compares as it is.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Key and value names compare without regard to ASCII case, as in the Windows registry.
struct NoCase {
  // Both sides are folded before comparing, so std::map treats "clsid" and "CLSID" as one key. A
  // find or [] in either case reaches the existing entry, which keeps the spelling it was first
  // inserted with.
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return Lower(x) < Lower(y); });
  }
};

// One node stands for one key: its values by name and its subkeys by name, both ordered without
// regard to ASCII case.
struct Node {
  std::map<std::u16string, std::u16string, NoCase> values;  // "" is the default value
  std::map<std::u16string, Node, NoCase> keys;
};

// A registry held in memory. Find ignores the root key of a KeyPath, so every root maps onto the
// same tree. The failure names are matched with ==, which, unlike the maps, respects case, and a
// match returns 5 before anything changes. calls counts every call that can change the tree.
class FakeRegistry final : public RegistryAccess {
 public:
  Node root;
  std::optional<std::u16string> fail_set_on;     // SetValue on a key of this name fails
  std::optional<std::u16string> fail_delete_on;  // DeleteKey/DeleteTree of this name fails
  int calls = 0;

  // Walks the names from the root and returns nullptr at the first missing one. An empty list of
  // names yields the root itself.
  Node* Find(const KeyPath& key) {
    Node* node = &root;
    for (const auto& name : key.names) {
      auto it = node->keys.find(name);
      if (it == node->keys.end()) return nullptr;
      node = &it->second;
    }
    return node;
  }
  // Callers use this only after Find has succeeded on the key, so the parent exists.
  Node* Parent(const KeyPath& key) {
    KeyPath parent = key;
    parent.names.pop_back();
    return Find(parent);
  }

  // operator[] creates each missing level, so creating a key that exists succeeds and changes
  // nothing. This never fails.
  long CreateKey(const KeyPath& key) override {
    ++calls;
    Node* node = &root;
    for (const auto& name : key.names) node = &node->keys[name];
    return 0;
  }
  bool KeyExists(const KeyPath& key) override { return Find(key) != nullptr; }
  bool HasSubkeys(const KeyPath& key) override {
    Node* node = Find(key);
    return node && !node->keys.empty();
  }
  // A missing key is reported, not created. Strings are stored as their text. A number is stored
  // as "#" followed by the single unit '0' + number, so 8 becomes "#8".
  long SetValue(const KeyPath& key, const RegistryValue& value) override {
    ++calls;
    if (fail_set_on && key.names.back() == *fail_set_on) return 5;  // access denied
    Node* node = Find(key);
    if (!node) return kErrorFileNotFound;
    node->values[value.name] =
        value.type == RegistryValue::Type::String ? value.text : u"#" + std::u16string(1, char16_t(u'0' + value.number));
    return 0;
  }
  // A missing key and a missing value both report kErrorFileNotFound.
  long DeleteValue(const KeyPath& key, const std::u16string& name) override {
    ++calls;
    Node* node = Find(key);
    if (!node || node->values.erase(name) == 0) return kErrorFileNotFound;
    return 0;
  }
  // Values do not block deletion, but any subkey makes this return 5 and leave the key in place.
  long DeleteKey(const KeyPath& key) override {
    ++calls;
    if (fail_delete_on && key.names.back() == *fail_delete_on) return 5;
    Node* node = Find(key);
    if (!node) return kErrorFileNotFound;
    if (!node->keys.empty()) return 5;
    Parent(key)->keys.erase(key.names.back());
    return 0;
  }
  // Unlike DeleteKey, this removes the key together with everything under it.
  long DeleteTree(const KeyPath& key) override {
    ++calls;
    if (fail_delete_on && key.names.back() == *fail_delete_on) return 5;
    if (!Find(key)) return kErrorFileNotFound;
    Parent(key)->keys.erase(key.names.back());
    return 0;
  }

  // "A\\B" -> the node or nullptr.
  Node* At(const std::u16string& path) {
    // Appending a final backslash flushes the last part, so "A\\B" becomes the names A and B.
    KeyPath key{RootKey::ClassesRoot, {}};
    std::u16string part;
    for (char16_t c : path + u"\\") {
      if (c == u'\\') {
        key.names.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    return Find(key);
  }
  // The two markers let a test tell a missing key from a missing value, and both from an empty
  // one.
  std::u16string Value(const std::u16string& path, const std::u16string& name = u"") {
    Node* node = At(path);
    if (!node) return u"<no key>";
    auto it = node->values.find(name);
    return it == node->values.end() ? u"<no value>" : it->second;
  }
};

// The shape of a class script of the server, for a given build and class identifier.
std::u16string ClassScript(const std::u16string& lib, const std::u16string& clsid) {
  // The script has a versioned ProgID and a ProgID with CurVer, both plain keys. It also has the
  // class key under NoRemove CLSID, marked ForceRemove, with a ForceRemove Programmable subkey
  // that has no value. InprocServer32's default value is %MODULE%, which SubstituteModule
  // replaces.
  return u"HKCR\r\n{\r\n"
         u"\t" + lib + u".C.1 = s 'C Class'\r\n\t{\r\n\t\tCLSID = s '" + clsid + u"'\r\n\t}\r\n"
         u"\t" + lib + u".C = s 'C Class'\r\n\t{\r\n\t\tCLSID = s '" + clsid + u"'\r\n"
         u"\t\tCurVer = s '" + lib + u".C.1'\r\n\t}\r\n"
         u"\tNoRemove CLSID\r\n\t{\r\n"
         u"\t\tForceRemove " + clsid + u" = s 'C Class'\r\n\t\t{\r\n"
         u"\t\t\tProgID = s '" + lib + u".C.1'\r\n"
         u"\t\t\tForceRemove 'Programmable'\r\n"
         u"\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t\t{\r\n\t\t\t\tval ThreadingModel = s 'Apartment'\r\n\t\t\t}\r\n"
         u"\t\t\t'TypeLib' = s '{LIB}'\r\n"
         u"\t\t}\r\n\t}\r\n}\r\n";
}

// Runs substitution, then parsing, then the walk, and returns the walk's result code, where 0
// means success.
long Apply(FakeRegistry& registry, const std::u16string& lib, const std::u16string& clsid, ScriptMode mode,
           const std::u16string& module = u"Z:\\bin\\Q.dll", const RemoveOptions& options = {}) {
  return ApplyRegistryScript(ParseRegistryScript(SubstituteModule(ClassScript(lib, clsid), module)), mode, registry,
                             options);
}

const std::u16string kClsid = u"{C1}";

// The module path holds a quote while the script quotes values with single quotes. The stored
// value must still be the whole path.
TEST(RegistryApply, RegisterWritesEveryKeyAndValue) {
  FakeRegistry reg;
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register, u"Z:\\it's\\Q.dll"), 0);
  EXPECT_EQ(reg.Value(u"Q15.C.1"), u"C Class");
  EXPECT_EQ(reg.Value(u"Q15.C.1\\CLSID"), kClsid);
  EXPECT_EQ(reg.Value(u"Q15.C\\CurVer"), u"Q15.C.1");
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}"), u"C Class");
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}\\InprocServer32"), u"Z:\\it's\\Q.dll");
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}\\TypeLib"), u"{LIB}");
  ASSERT_NE(reg.At(u"CLSID\\{C1}\\Programmable"), nullptr);
  EXPECT_TRUE(reg.At(u"CLSID\\{C1}\\Programmable")->values.empty());
}

// After the first registration, a stale subkey and an extra value are planted under ForceRemove
// keys, and a subkey under a plain key. Registering again deletes and rebuilds the ForceRemove
// keys, so the planted entries there are gone, while Kept survives. CLSID ends with only {C1}.
TEST(RegistryApply, RegisteringAgainRewritesForceRemovedKeysFromScratch) {
  FakeRegistry reg;
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  reg.At(u"CLSID\\{C1}")->keys[u"Stale"];
  reg.At(u"CLSID\\{C1}\\Programmable")->keys[u"Stale"];
  reg.At(u"CLSID\\{C1}\\InprocServer32")->values[u"Extra"] = u"x";
  reg.At(u"Q15.C")->keys[u"Kept"];  // a plain key is only opened, not cleared
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  EXPECT_EQ(reg.At(u"CLSID\\{C1}\\Stale"), nullptr);
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}\\InprocServer32", u"Extra"), u"<no value>");
  EXPECT_EQ(reg.Value(u"CLSID\\{C1}\\InprocServer32"), u"Z:\\bin\\Q.dll");
  EXPECT_NE(reg.At(u"Q15.C\\Kept"), nullptr);
  EXPECT_EQ(reg.At(u"CLSID")->keys.size(), 1u);
}

// Removing Q15 deletes its ProgIDs and class key but keeps the NoRemove CLSID key, the foreign
// {OTHER} class and everything of Q14.
TEST(RegistryApply, RemoveKeepsNoRemoveKeysAndForeignEntries) {
  FakeRegistry reg;
  reg.root.keys[u"CLSID"].keys[u"{OTHER}"].values[u""] = u"other class";
  ASSERT_EQ(Apply(reg, u"Q14", u"{C14}", ScriptMode::Register), 0);
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 0);

  EXPECT_EQ(reg.At(u"Q15.C"), nullptr);
  EXPECT_EQ(reg.At(u"Q15.C.1"), nullptr);
  EXPECT_EQ(reg.At(u"CLSID\\{C1}"), nullptr);
  ASSERT_NE(reg.At(u"CLSID"), nullptr);
  EXPECT_EQ(reg.Value(u"CLSID\\{OTHER}"), u"other class");
  // The other build is untouched.
  EXPECT_EQ(reg.Value(u"Q14.C\\CurVer"), u"Q14.C.1");
  EXPECT_EQ(reg.Value(u"CLSID\\{C14}\\InprocServer32", u"ThreadingModel"), u"Apartment");
}

// The plain key stays because a subkey the script does not name is still under it. The subkeys the
// script names are removed.
TEST(RegistryApply, RemoveKeepsAPlainKeyThatStillHasForeignSubkeys) {
  FakeRegistry reg;
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  reg.At(u"Q15.C")->keys[u"Foreign"];
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 0);
  ASSERT_NE(reg.At(u"Q15.C"), nullptr);
  EXPECT_NE(reg.At(u"Q15.C\\Foreign"), nullptr);
  EXPECT_EQ(reg.At(u"Q15.C\\CurVer"), nullptr);
  EXPECT_EQ(reg.At(u"Q15.C\\CLSID"), nullptr);
}

// Removing keys that are absent returns 0 and creates nothing: the root still holds only CLSID,
// and it is still empty.
TEST(RegistryApply, RemovingWhatIsNotThereSucceedsAndChangesNothing) {
  FakeRegistry reg;
  reg.root.keys[u"CLSID"];
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 0);
  EXPECT_EQ(reg.root.keys.size(), 1u);
  EXPECT_TRUE(reg.At(u"CLSID")->keys.empty());
}

// The SetValue of CurVer fails with 5, and the walk returns that code at once. Q15.C.1, which
// comes earlier in the script, stays written, and CLSID, which comes later, is never created.
TEST(RegistryApply, RegisterStopsAtTheFirstFailure) {
  FakeRegistry reg;
  reg.fail_set_on = u"CurVer";
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 5);
  EXPECT_EQ(reg.Value(u"Q15.C.1\\CLSID"), kClsid);  // written before the failure, stays
  EXPECT_EQ(reg.At(u"CLSID"), nullptr);             // never reached
}

// The delete of Q15.C.1 fails, yet the later keys are still removed, and the 5 is returned at the
// end.
TEST(RegistryApply, RemoveCarriesOnAfterAFailureAndReportsIt) {
  FakeRegistry reg;
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  reg.fail_delete_on = u"Q15.C.1";
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 5);
  EXPECT_NE(reg.At(u"Q15.C.1"), nullptr);
  EXPECT_EQ(reg.At(u"Q15.C"), nullptr);
  EXPECT_EQ(reg.At(u"CLSID\\{C1}"), nullptr);
}

// Two bitnesses on one machine: each removal sees its own view's class keys and the shared
// ProgIDs; a ProgID stays whole while the other view still registers its class.
TEST(RegistryApply, RemoveLeavesTheProgIdsTheOtherViewStillUses) {
  struct Case {
    const char* name;
    std::vector<std::u16string> other_view;  // classes the other bitness registers
    bool keep_a, keep_b;                      // ProgIDs of class A ({CA}) and B ({CB}) left
  };
  const Case cases[] = {
      {"other view empty", {}, false, false},
      {"other view has A", {u"{CA}"}, true, false},
      {"other view has both", {u"{CA}", u"{CB}"}, true, true},
      {"other view has another class only", {u"{OTHER}"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    ASSERT_EQ(Apply(reg, u"QA", u"{CA}", ScriptMode::Register), 0);
    ASSERT_EQ(Apply(reg, u"QB", u"{CB}", ScriptMode::Register), 0);
    RemoveOptions options;
    // The class identifiers are compared as exact strings.
    options.other_view_has_class = [&](std::u16string_view clsid) {
      return std::find(c.other_view.begin(), c.other_view.end(), clsid) != c.other_view.end();
    };
    ASSERT_EQ(Apply(reg, u"QA", u"{CA}", ScriptMode::Remove, u"Z:\\bin\\Q.dll", options), 0);
    ASSERT_EQ(Apply(reg, u"QB", u"{CB}", ScriptMode::Remove, u"Z:\\bin\\Q.dll", options), 0);
    // The own view's class keys go in every case.
    EXPECT_EQ(reg.At(u"CLSID\\{CA}"), nullptr);
    EXPECT_EQ(reg.At(u"CLSID\\{CB}"), nullptr);
    // For each class the ProgID, the versioned ProgID, CurVer and the default value are all kept
    // together or all gone.
    for (auto [lib, clsid, keep] : {std::tuple{u"QA", u"{CA}", c.keep_a}, std::tuple{u"QB", u"{CB}", c.keep_b}}) {
      const std::u16string progid = std::u16string(lib) + u".C";
      EXPECT_EQ(reg.Value(progid + u"\\CLSID"), keep ? clsid : u"<no key>");
      EXPECT_EQ(reg.Value(progid + u".1\\CLSID"), keep ? clsid : u"<no key>");
      EXPECT_EQ(reg.Value(progid + u"\\CurVer"), keep ? progid + u".1" : u"<no key>");
      EXPECT_EQ(reg.Value(progid), keep ? u"C Class" : u"<no key>");
    }
  }
}

// The type library's own platform entry and own interface keys go; what the other bitness
// registered under the shared version key stays.
TEST(RegistryApply, OwnTypeLibEntriesLeaveTheOtherPlatform) {
  struct Case {
    const char* name;
    std::vector<std::u16string> platforms;  // registered under 1.5\0 before
    std::u16string removed;
    std::vector<std::u16string> left;  // under 1.5\0 after; empty: no 0 key left
  };
  const Case cases[] = {
      {"x64 removed, x86 left", {u"win32", u"win64"}, u"win64", {u"win32"}},
      {"x86 removed, x64 left", {u"win32", u"win64"}, u"win32", {u"win64"}},
      {"own entry only", {u"win64"}, u"win64", {}},
      {"own entry already gone", {u"win32"}, u"win64", {u"win32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    // A version key with FLAGS and HELPDIR and one entry per platform under "0". Three interfaces
    // all point at {L}, but only {I1} and {I2} are passed as the library's own.
    Node& version = reg.root.keys[u"TypeLib"].keys[u"{L}"].keys[u"1.5"];
    version.values[u""] = u"Q 1.5 Type Library";
    version.keys[u"FLAGS"].values[u""] = u"8";
    version.keys[u"HELPDIR"].values[u""] = u"C:\\Q\\";
    for (const auto& p : c.platforms) version.keys[u"0"].keys[p].values[u""] = p + u"\\Q.dll";
    for (const auto* iid : {u"{I1}", u"{I2}", u"{FOREIGN}"}) {
      reg.root.keys[u"Interface"].keys[iid].keys[u"TypeLib"].values[u""] = u"{L}";
    }

    // The script is built directly rather than parsed from text. Removal returns 0 even when the
    // platform entry is already gone.
    ASSERT_EQ(ApplyRegistryScript(OwnTypeLibEntries(u"{L}", u"1.5", u"0", c.removed, {u"{I1}", u"{I2}"}),
                                  ScriptMode::Remove, reg),
              0);
    EXPECT_EQ(reg.Value(u"TypeLib\\{L}\\1.5"), u"Q 1.5 Type Library");
    EXPECT_EQ(reg.Value(u"TypeLib\\{L}\\1.5\\FLAGS"), u"8");
    EXPECT_EQ(reg.Value(u"TypeLib\\{L}\\1.5\\HELPDIR"), u"C:\\Q\\");
    // When the removed platform was the last one, the "0" key goes too. Otherwise the remaining
    // platforms stay under it.
    Node* lcid = reg.At(u"TypeLib\\{L}\\1.5\\0");
    if (c.left.empty()) {
      EXPECT_EQ(lcid, nullptr);
    } else {
      ASSERT_NE(lcid, nullptr);
      std::vector<std::u16string> left;
      // The map iterates in case-folded order, so win32 comes before win64, as the expected lists
      // have it.
      for (const auto& [name, node] : lcid->keys) left.push_back(name);
      EXPECT_EQ(left, c.left);
    }
    EXPECT_EQ(reg.At(u"Interface\\{I1}"), nullptr);
    EXPECT_EQ(reg.At(u"Interface\\{I2}"), nullptr);
    // {FOREIGN} points at the same library but is not among the library's own interfaces, so it
    // stays.
    EXPECT_EQ(reg.Value(u"Interface\\{FOREIGN}\\TypeLib"), u"{L}");
  }
}

}  // namespace
}  // namespace quorvale::registry
