// The resources of each build: the version block read through the platform's version API,
// the module name in the string table, and the registry scripts and type library with their
// language and text form.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {
namespace {

class ServerResources : public ComTest, public testing::WithParamInterface<ServerBuild> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // Loaded as a data file, so the module's code does not run in this process and only its
    // resources are read through module_, which TearDown frees.
    module_ = LoadLibraryExW(GetParam().DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // The bytes of a resource in US English, or nothing.
  std::string_view Resource(const wchar_t* type, const wchar_t* name) {
    // Only the US English resource is looked up, so a resource stored under another language
    // yields an empty view, which the tests treat as missing.
    HRSRC info = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!info) return {};
    HGLOBAL data = LoadResource(module_, info);
    // The view points into the mapped module and stays valid until TearDown frees it; it has the
    // resource's full size and is not null-terminated.
    return {static_cast<const char*>(LockResource(data)), SizeofResource(module_, info)};
  }

  HMODULE module_ = nullptr;
};

TEST_P(ServerResources, VersionBlock) {
  const ServerBuild& b = GetParam();
  // Build 15 gets one set of expectations, and every other build gets the 1.4 set.
  const bool v15 = b.build == 15;
  const std::wstring path = b.DllPath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path returns the fixed-size part of the version block, and its signature must be the
  // documented 0xFEEF04BD.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = v15 ? MAKELONG(5, 1) : MAKELONG(4, 1);
  const DWORD ls = v15 ? MAKELONG(1, 0) : MAKELONG(19, 0);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  // 0x3F is VS_FFI_FILEFLAGSMASK, which marks every standard flag bit as meaningful.
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  // Only the non-15 builds are flagged as a special build, which matches SpecialBuild being empty
  // exactly for build 15 further down.
  EXPECT_EQ(fixed->dwFileFlags, v15 ? 0u : static_cast<DWORD>(VS_FF_SPECIALBUILD));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  // The pair is two WORDs, 4 bytes: 0x0409 is US English and 1200 is the UTF-16 code page, the
  // same pair that forms the 040904b0 table name queried below.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  const std::wstring name = b.name;
  const std::wstring version = v15 ? L"1, 5, 0, 1" : L"1, 4, 0, 19";
  struct Key {
    const wchar_t* key;
    std::wstring value;  // empty: present with an empty text
  };
  const Key keys[] = {
      {L"Comments", v15 ? L"" : L"This dll requires VEX build 162 or more"},
      {L"FileDescription", name + L" Module"},
      {L"FileVersion", version},
      {L"InternalName", name},
      {L"LegalTrademarks", L""},
      {L"OLESelfRegister", L""},
      {L"OriginalFilename", name + L".DLL"},
      {L"PrivateBuild", L""},
      {L"ProductName", name + L" Module"},
      {L"ProductVersion", version},
  };
  // Returns false when the key is absent from the US English Unicode string table, and otherwise
  // copies its value into text.
  auto query = [&](const wchar_t* key, std::wstring& text) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring sub = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    if (!VerQueryValueW(block.data(), sub.c_str(), reinterpret_cast<void**>(&value), &chars)) return false;
    // The reported count may include the terminating null, so wcsnlen trims the copy to the text
    // itself; an empty value gives an empty string.
    text.assign(value, wcsnlen(value, chars));
    return true;
  };
  for (const Key& k : keys) {
    std::wstring text;
    ASSERT_TRUE(query(k.key, text)) << k.key;
    EXPECT_EQ(text, k.value);
  }
  std::wstring text;
  ASSERT_TRUE(query(L"SpecialBuild", text));
  EXPECT_EQ(text.empty(), v15);
  for (const wchar_t* key : {L"CompanyName", L"LegalCopyright"}) {
    ASSERT_TRUE(query(key, text));
    EXPECT_FALSE(text.empty());
  }
}

TEST_P(ServerResources, StringTableHoldsTheModuleName) {
  wchar_t text[64] = {};
  // LoadStringW returns the copied length, 0 when string 100 is missing, into a 64-character
  // buffer.
  ASSERT_GT(LoadStringW(module_, 100, text, 64), 0);
  EXPECT_STREQ(text, GetParam().name);
  // Strings are stored in blocks of 16, block n + 1 holding ids 16n to 16n + 15, so id 100 lives
  // in block 100 / 16 + 1 = 7; this checks that the block is stored under US English.
  EXPECT_FALSE(Resource(RT_STRING, MAKEINTRESOURCEW(100 / 16 + 1)).empty());  // US English
}

TEST_P(ServerResources, RegistryScriptsAreAnsiTextWithCrLfAndTabs) {
  const ServerBuild& b = GetParam();
  const std::wstring clsids[] = {b.clsid_dorirado_text, b.clsid_vexfunctions_text};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(101 + i);
    // Resource 101 must name the DORIrado class id and 102 the VexFunctions one, the order of
    // clsids.
    std::string_view script = Resource(L"REGISTRY", MAKEINTRESOURCEW(101 + i));
    ASSERT_FALSE(script.empty());
    // Everything from the first null byte on is dropped, so padding after the script text is not
    // scanned.
    script = script.substr(0, script.find('\0'));
    // Every '\n' must follow a '\r'; the ++pos moves the search past each match.
    for (std::size_t pos = 0; (pos = script.find('\n', pos)) != std::string_view::npos; ++pos) {
      // A '\n' at offset 0 would have no character before it to check.
      ASSERT_GT(pos, 0u);
      EXPECT_EQ(script[pos - 1], '\r') << "line end at " << pos;
    }
    EXPECT_NE(script.find("\r\n\t"), std::string_view::npos);
    EXPECT_EQ(script.find("  "), std::string_view::npos) << "indentation by tabs only";
    EXPECT_NE(script.find("'%MODULE%'"), std::string_view::npos);
    // The class id text is narrowed character by character, which keeps its value because GUID
    // text is ASCII.
    const std::string clsid(clsids[i].begin(), clsids[i].end());
    EXPECT_NE(script.find("ForceRemove " + clsid), std::string_view::npos);
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << "ASCII text";
  }
}

TEST_P(ServerResources, TypeLibraryResource) {
  // The compiled type library is TYPELIB resource 1 in US English, and it must begin with the MSFT
  // signature of that format.
  std::string_view tlb = Resource(L"TYPELIB", MAKEINTRESOURCEW(1));
  ASSERT_GE(tlb.size(), 4u);
  EXPECT_EQ(tlb.substr(0, 4), "MSFT");
  // The version block must also be stored as resource 1 in US English, not only be reachable
  // through the version API.
  EXPECT_FALSE(Resource(RT_VERSION, MAKEINTRESOURCEW(1)).empty());
}

// Each build in kServerBuilds gets its own instance, named "Quorvale" followed by the build
// number, for example Quorvale15.
INSTANTIATE_TEST_SUITE_P(Builds, ServerResources, testing::ValuesIn(kServerBuilds),
                         [](const auto& info) { return "Quorvale" + std::to_string(info.param.build); });

}  // namespace
}  // namespace quorvale::test
