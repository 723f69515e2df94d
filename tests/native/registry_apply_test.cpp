// Register and remove walks of registry scripts against an in-memory registry: what is
// written, what a second registration rewrites, what removal keeps, and failure handling.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry_apply.h"
#include "registry_script.h"

namespace quorvale::registry {
namespace {

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Key and value names compare without regard to ASCII case, as in the Windows registry.
struct NoCase {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return Lower(x) < Lower(y); });
  }
};

struct Node {
  std::map<std::u16string, std::u16string, NoCase> values;  // "" is the default value
  std::map<std::u16string, Node, NoCase> keys;
};

class FakeRegistry final : public RegistryAccess {
 public:
  Node root;
  std::optional<std::u16string> fail_set_on;     // SetValue on a key of this name fails
  std::optional<std::u16string> fail_delete_on;  // DeleteKey/DeleteTree of this name fails
  int calls = 0;

  Node* Find(const KeyPath& key) {
    Node* node = &root;
    for (const auto& name : key.names) {
      auto it = node->keys.find(name);
      if (it == node->keys.end()) return nullptr;
      node = &it->second;
    }
    return node;
  }
  Node* Parent(const KeyPath& key) {
    KeyPath parent = key;
    parent.names.pop_back();
    return Find(parent);
  }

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
  long SetValue(const KeyPath& key, const RegistryValue& value) override {
    ++calls;
    if (fail_set_on && key.names.back() == *fail_set_on) return 5;  // access denied
    Node* node = Find(key);
    if (!node) return kErrorFileNotFound;
    node->values[value.name] =
        value.type == RegistryValue::Type::String ? value.text : u"#" + std::u16string(1, char16_t(u'0' + value.number));
    return 0;
  }
  long DeleteValue(const KeyPath& key, const std::u16string& name) override {
    ++calls;
    Node* node = Find(key);
    if (!node || node->values.erase(name) == 0) return kErrorFileNotFound;
    return 0;
  }
  long DeleteKey(const KeyPath& key) override {
    ++calls;
    if (fail_delete_on && key.names.back() == *fail_delete_on) return 5;
    Node* node = Find(key);
    if (!node) return kErrorFileNotFound;
    if (!node->keys.empty()) return 5;
    Parent(key)->keys.erase(key.names.back());
    return 0;
  }
  long DeleteTree(const KeyPath& key) override {
    ++calls;
    if (fail_delete_on && key.names.back() == *fail_delete_on) return 5;
    if (!Find(key)) return kErrorFileNotFound;
    Parent(key)->keys.erase(key.names.back());
    return 0;
  }

  // "A\\B" -> the node or nullptr.
  Node* At(const std::u16string& path) {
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
  std::u16string Value(const std::u16string& path, const std::u16string& name = u"") {
    Node* node = At(path);
    if (!node) return u"<no key>";
    auto it = node->values.find(name);
    return it == node->values.end() ? u"<no value>" : it->second;
  }
};

// The shape of a class script of the server, for a given build and class identifier.
std::u16string ClassScript(const std::u16string& lib, const std::u16string& clsid) {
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

long Apply(FakeRegistry& registry, const std::u16string& lib, const std::u16string& clsid, ScriptMode mode,
           const std::u16string& module = u"Z:\\bin\\Q.dll") {
  return ApplyRegistryScript(ParseRegistryScript(SubstituteModule(ClassScript(lib, clsid), module)), mode, registry);
}

const std::u16string kClsid = u"{C1}";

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

TEST(RegistryApply, RemovingWhatIsNotThereSucceedsAndChangesNothing) {
  FakeRegistry reg;
  reg.root.keys[u"CLSID"];
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 0);
  EXPECT_EQ(reg.root.keys.size(), 1u);
  EXPECT_TRUE(reg.At(u"CLSID")->keys.empty());
}

TEST(RegistryApply, RegisterStopsAtTheFirstFailure) {
  FakeRegistry reg;
  reg.fail_set_on = u"CurVer";
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 5);
  EXPECT_EQ(reg.Value(u"Q15.C.1\\CLSID"), kClsid);  // written before the failure, stays
  EXPECT_EQ(reg.At(u"CLSID"), nullptr);             // never reached
}

TEST(RegistryApply, RemoveCarriesOnAfterAFailureAndReportsIt) {
  FakeRegistry reg;
  ASSERT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Register), 0);
  reg.fail_delete_on = u"Q15.C.1";
  EXPECT_EQ(Apply(reg, u"Q15", kClsid, ScriptMode::Remove), 5);
  EXPECT_NE(reg.At(u"Q15.C.1"), nullptr);
  EXPECT_EQ(reg.At(u"Q15.C"), nullptr);
  EXPECT_EQ(reg.At(u"CLSID\\{C1}"), nullptr);
}

}  // namespace
}  // namespace quorvale::registry
