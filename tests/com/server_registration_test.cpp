// Registration of both builds through regsvr32 in the test prefix: the entries of the
// classes and the type library key for key, registering twice, removal (HKCR\CLSID stays),
// both builds side by side, and a module whose folder name holds an apostrophe.
//
// ServerRegistry only reads what the com_registered fixture wrote. ServerRegistrationSerial
// changes the registration, so it runs alone, and re-registers both builds when done.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {
namespace {

std::wstring Version(const ServerBuild& b) { return std::to_wstring(b.tlb_major) + L"." + std::to_wstring(b.tlb_minor); }

// Pairs a class's short name, which builds its ProgIDs and its "<name> Class" description, with
// the CLSID text used as its key name under CLSID.
struct ClassKeys {
  const wchar_t* name;
  std::wstring clsid;
};

// Every per-class check walks this list, so DORIrado's entries are checked before VexFunctions'.
std::vector<ClassKeys> Classes(const ServerBuild& b) {
  return {{L"DORIrado", b.clsid_dorirado_text}, {L"VexFunctions", b.clsid_vexfunctions_text}};
}

// Every key under HKCR that belongs to the build, ProgIDs first.
std::vector<std::wstring> OwnKeys(const ServerBuild& b) {
  // Key names are relative to HKCR. For each class the order is versioned ProgID,
  // version-independent ProgID, CLSID key; then the type library and both interface keys follow.
  std::vector<std::wstring> keys;
  for (const auto& c : Classes(b)) {
    keys.push_back(std::wstring(b.name) + L"." + c.name + L".1");
    keys.push_back(std::wstring(b.name) + L"." + c.name);
    keys.push_back(L"CLSID\\" + c.clsid);
  }
  keys.push_back(std::wstring(L"TypeLib\\") + b.lib_id_text);
  keys.push_back(std::wstring(L"Interface\\") + b.iid_idorirado_text);
  keys.push_back(std::wstring(L"Interface\\") + b.iid_ivexfunctions_text);
  return keys;
}

// Concatenates DumpTree of each own key in OwnKeys order, so two dumps compare equal only when the
// same subtrees hold the same content in the same order.
std::vector<std::wstring> DumpOwnKeys(const ServerBuild& b) {
  std::vector<std::wstring> lines;
  for (const auto& key : OwnKeys(b)) {
    auto below = DumpTree(key);
    lines.insert(lines.end(), below.begin(), below.end());
  }
  return lines;
}

// Checks the registry entries of build `b` registered from `dll`.
void ExpectRegistered(const ServerBuild& b, const std::wstring& dll) {
  for (const auto& c : Classes(b)) {
    SCOPED_TRACE(c.name);
    const std::wstring desc = std::wstring(c.name) + L" Class";
    const std::wstring progid = std::wstring(b.name) + L"." + c.name + L".1";
    const std::wstring vi_progid = std::wstring(b.name) + L"." + c.name;
    const std::wstring key = L"CLSID\\" + c.clsid;

    // The versioned ProgID holds the description, a CLSID subkey and nothing else; the
    // version-independent one reaches it through CurVer.
    EXPECT_EQ(ReadString(progid), desc);
    EXPECT_EQ(ReadString(progid + L"\\CLSID"), c.clsid);
    EXPECT_EQ(SubkeyNames(progid), (std::vector<std::wstring>{L"CLSID"}));
    EXPECT_EQ(ReadString(vi_progid), desc);
    EXPECT_EQ(ReadString(vi_progid + L"\\CLSID"), c.clsid);
    EXPECT_EQ(ReadString(vi_progid + L"\\CurVer"), progid);

    EXPECT_EQ(ReadString(key), desc);
    // The CLSID key carries only its default value, the description.
    EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L""}));
    auto subkeys = SubkeyNames(key);
    // Sorted before comparing, so the check does not depend on the order SubkeyNames returns.
    std::sort(subkeys.begin(), subkeys.end());
    EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                                  L"VersionIndependentProgID"}));
    EXPECT_EQ(ReadString(key + L"\\ProgID"), progid);
    EXPECT_EQ(ReadString(key + L"\\VersionIndependentProgID"), vi_progid);
    EXPECT_TRUE(KeyExists(key + L"\\Programmable"));
    EXPECT_TRUE(ValueNames(key + L"\\Programmable").empty());
    // Compared verbatim with `dll`, so the registered path must be exactly the one passed to
    // regsvr32.
    EXPECT_EQ(ReadString(key + L"\\InprocServer32"), dll);
    EXPECT_EQ(ReadString(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(ReadString(key + L"\\TypeLib"), b.lib_id_text);
  }

  // The type library's own entries, written by the platform's registration.
  const std::wstring lib = std::wstring(L"TypeLib\\") + b.lib_id_text + L"\\" + Version(b);
  // Exactly one version subkey is allowed under the library's key.
  EXPECT_EQ(SubkeyNames(std::wstring(L"TypeLib\\") + b.lib_id_text), (std::vector<std::wstring>{Version(b)}));
  // Build 15 expects " 1.0" in the description; any other build expects " 1.4".
  EXPECT_EQ(ReadString(lib),
            std::wstring(b.name) + (b.build == 15 ? L" 1.0" : L" 1.4") + L" Type Library");
  // The test process's pointer size chooses between the win64 and win32 subkey.
  EXPECT_EQ(ReadString(lib + (sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32")), dll);
  // HELPDIR is the module's folder with its trailing backslash: for C:\a\m.dll the expected text
  // is C:\a\.
  EXPECT_EQ(ReadString(lib + L"\\HELPDIR"), dll.substr(0, dll.rfind(L'\\') + 1));
  for (const wchar_t* iid : {b.iid_idorirado_text, b.iid_ivexfunctions_text}) {
    EXPECT_EQ(ReadString(std::wstring(L"Interface\\") + iid + L"\\TypeLib"), b.lib_id_text);
    EXPECT_EQ(ReadString(std::wstring(L"Interface\\") + iid + L"\\TypeLib", L"Version"), Version(b));
  }
}

// Every own key must be gone while the shared CLSID root itself stays.
void ExpectUnregistered(const ServerBuild& b) {
  for (const auto& key : OwnKeys(b)) EXPECT_FALSE(KeyExists(key)) << std::string(key.begin(), key.end());
  EXPECT_TRUE(KeyExists(L"CLSID"));
}

// Reads only what the registered fixture wrote, so its tests can run beside others.
class ServerRegistry : public ComTest, public testing::WithParamInterface<ServerBuild> {};

TEST_P(ServerRegistry, EntriesOfTheRegisteredBuild) { ExpectRegistered(GetParam(), GetParam().DllPath()); }

TEST_P(ServerRegistry, ProgIdsResolveToTheBuildsClasses) {
  const ServerBuild& b = GetParam();
  for (const auto& c : Classes(b)) {
    for (const std::wstring& progid : {std::wstring(b.name) + L"." + c.name, std::wstring(b.name) + L"." + c.name + L".1"}) {
      CLSID clsid{};
      // Both ProgID forms must resolve; the braced text StringFromGUID2 writes (38 characters plus
      // terminator, within 40) must match the stored CLSID text as written.
      ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(progid.c_str(), &clsid));
      wchar_t text[40];
      StringFromGUID2(clsid, text, 40);
      EXPECT_EQ(text, c.clsid);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ServerRegistry, testing::ValuesIn(kServerBuilds),
                         [](const auto& info) { return "Quorvale" + std::to_string(info.param.build); });

class ServerRegistrationSerial : public ComTest {
 protected:
  void TearDown() override {
    // Leave both builds registered from their build folder, as the other tests expect.
    for (const ServerBuild& b : kServerBuilds) EXPECT_EQ(RunRegsvr32(b.DllPath()), 0);
  }
};

TEST_F(ServerRegistrationSerial, RegisteringAgainRewritesTheClassKeys) {
  for (const ServerBuild& b : kServerBuilds) {
    SCOPED_TRACE(b.build);
    const auto before = DumpOwnKeys(b);
    const std::wstring key = std::wstring(L"CLSID\\") + b.clsid_dorirado_text;
    // A stray subkey under the class key must vanish on re-registration while the dump stays as
    // before, so registering replaces the class key's tree rather than adding to it.
    HKEY stray = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + L"\\Stray").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &stray, nullptr), ERROR_SUCCESS);
    RegCloseKey(stray);
    ASSERT_EQ(RunRegsvr32(b.DllPath()), 0);
    EXPECT_FALSE(KeyExists(key + L"\\Stray"));
    EXPECT_EQ(DumpOwnKeys(b), before);
  }
}

TEST_F(ServerRegistrationSerial, RemovalTakesOnlyTheBuildsOwnKeys) {
  // Counted once before the loop; each iteration re-registers its build at the end, so every
  // removal should leave exactly the two classes fewer than this count.
  const auto clsid_root = SubkeyNames(L"CLSID").size();
  for (const ServerBuild& b : kServerBuilds) {
    SCOPED_TRACE(b.build);
    const ServerBuild& other = b.build == 14 ? Server15() : Server14();
    const auto own = DumpOwnKeys(b);
    // The other build's keys serve as a control: removing one build must leave them unchanged.
    const auto others = DumpOwnKeys(other);
    ASSERT_FALSE(own.empty());

    ASSERT_EQ(RunRegsvr32(b.DllPath(), /*unregister=*/true), 0);
    ExpectUnregistered(b);
    EXPECT_EQ(SubkeyNames(L"CLSID").size(), clsid_root - 2);
    EXPECT_EQ(DumpOwnKeys(other), others);
    ExpectRegistered(other, other.DllPath());

    // Removing what is not registered is no failure and changes nothing.
    EXPECT_EQ(RunRegsvr32(b.DllPath(), /*unregister=*/true), 0);
    EXPECT_EQ(DumpOwnKeys(other), others);

    ASSERT_EQ(RunRegsvr32(b.DllPath()), 0);
    // Registering again must restore the removed build's keys exactly as they were dumped.
    EXPECT_EQ(DumpOwnKeys(b), own);
  }
}

TEST_F(ServerRegistrationSerial, ModuleInAFolderWithAnApostrophe) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // An apostrophe in the folder name checks that the path reaches the registry unaltered.
  const std::wstring folder = std::wstring(temp) + L"quorvale it's here";
  // The result is ignored, so a folder left by an earlier run does not stop the test.
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const ServerBuild& b : kServerBuilds) {
    SCOPED_TRACE(b.build);
    const std::wstring copy = folder + L"\\" + b.name + L".dll";
    ASSERT_TRUE(CopyFileW(b.DllPath().c_str(), copy.c_str(), FALSE));
    ASSERT_EQ(RunRegsvr32(copy), 0);
    ExpectRegistered(b, copy);
    ASSERT_EQ(RunRegsvr32(copy, /*unregister=*/true), 0);
    ExpectUnregistered(b);
    EXPECT_TRUE(DeleteFileW(copy.c_str()));
  }
  // Succeeds only when the folder is empty, that is when every copy was deleted.
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace quorvale::test
