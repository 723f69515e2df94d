// Registration of a module that the host loads by its short (8.3) path: the entries name the
// module by its long file name, as in a registration from the long path. Changes the
// registration, so the suite runs alone and re-registers both builds from their build folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {
namespace {

class ServerRegistrationShortPathSerial : public ComTest {
 protected:
  void TearDown() override {
    for (const ServerBuild& b : kServerBuilds) EXPECT_EQ(RunRegsvr32(b.DllPath()), 0);
  }
};

TEST_F(ServerRegistrationShortPathSerial, ShortModulePathIsRegisteredInItsLongForm) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"quorvale long folder name";
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const ServerBuild& b : kServerBuilds) {
    SCOPED_TRACE(b.build);
    const std::wstring copy = folder + L"\\" + b.name + L" server module.dll";
    ASSERT_TRUE(CopyFileW(b.DllPath().c_str(), copy.c_str(), FALSE));
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(copy.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, MAX_PATH);
    ASSERT_NE(std::wstring(shortPath), copy) << "the file system gives no short names";

    ASSERT_EQ(RunRegsvr32(shortPath), 0);
    for (const wchar_t* clsid : {b.clsid_dorirado_text, b.clsid_vexfunctions_text})
      EXPECT_EQ(ReadString(std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32"), copy);
    const std::wstring lib = std::wstring(L"TypeLib\\") + b.lib_id_text + L"\\" +
                             std::to_wstring(b.tlb_major) + L"." + std::to_wstring(b.tlb_minor);
    EXPECT_EQ(ReadString(lib + (sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32")), copy);
    EXPECT_EQ(ReadString(lib + L"\\HELPDIR"), folder + L"\\");

    ASSERT_EQ(RunRegsvr32(shortPath, /*unregister=*/true), 0);
    EXPECT_FALSE(KeyExists(std::wstring(L"CLSID\\") + b.clsid_dorirado_text));
    EXPECT_TRUE(DeleteFileW(copy.c_str()));
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace quorvale::test
