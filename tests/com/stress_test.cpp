// The servers under load, in both builds, against the real runtime:
//  * apartment threads creating objects through CoCreateInstance and through
//    the module's own DllGetClassObject, their first late-bound calls racing on the loading of
//    the type information, DllCanUnloadNow polled all the while; then the module unloaded and
//    loaded again, and used late bound once more.
//  * a few million records, split and merged back, and the process heaps back to
//    their starting size once everything is released.
//  * an export onto a small disk that fills up, which must fail with the system's error and
//    hand nothing out (needs the small tmpfs that tests/com/CMakeLists.txt mounts when the run
//    may and this Wine sees it; skipped otherwise).
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Quorvale14_idl.h"
#include "Quorvale15_idl.h"
#include "com/com_ptr.h"
#include "support/com_test.h"
#include "support/servers.h"
#include "support/test_paths.h"

namespace quorvale::test {
namespace {

using com::com_ptr;

// Each build by its generated interface.
template <class I>
struct Build;
template <>
struct Build<IDORIrado14> {
  static const ServerBuild& Server() { return Server14(); }
};
template <>
struct Build<IDORIrado15> {
  static const ServerBuild& Server() { return Server15(); }
};

template <class I>
class Stress : public testing::Test {
 protected:
  static com_ptr<I> New() {
    const ServerBuild& b = Build<I>::Server();
    com_ptr<I> o;
    EXPECT_EQ(CoCreateInstance(b.clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER, b.iid_idorirado, o.put_void()), S_OK);
    return o;
  }
};

class BuildNames {
 public:
  template <class I>
  static std::string GetName(int) {
    return "Quorvale" + std::to_string(Build<I>::Server().build);
  }
};
using Interfaces = testing::Types<IDORIrado14, IDORIrado15>;
TYPED_TEST_SUITE(Stress, Interfaces, BuildNames);

// One late-bound call by name with arguments in order (reversed into DISPPARAMS here).
HRESULT CallByName(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  if (const HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

VARIANT Long(LONG v) {
  VARIANT x;
  V_VT(&x) = VT_I4;
  V_I4(&x) = v;
  return x;
}

VARIANT String(BSTR s) {
  VARIANT x;
  V_VT(&x) = VT_BSTR;
  V_BSTR(&x) = s;
  return x;
}

// Records `keys` entries late bound and reads their number back; false on any surprise.
bool UseLateBound(IUnknown* object, IUnknown* vex, int keys) {
  com_ptr<IDispatch> d, v;
  if (FAILED(object->QueryInterface(IID_IDispatch, d.put_void())) ||
      FAILED(vex->QueryInterface(IID_IDispatch, v.put_void()))) {
    return false;
  }
  for (int k = 0; k < keys; ++k) {
    TestBstr key = MakeBstr(L"key" + std::to_wstring(k) + L"\x01");
    if (CallByName(d.get(), L"AddRoughEMData", {Long(3), String(key.get()), Long(k), Long(1)}, nullptr) != S_OK) {
      return false;
    }
  }
  VARIANT count;
  VariantInit(&count);
  if (CallByName(d.get(), L"GetNrOfEMItems", {Long(3)}, &count) != S_OK || V_VT(&count) != VT_I4 ||
      V_I4(&count) != keys) {
    return false;
  }
  TestBstr hello = MakeBstr(L"Hello");
  VARIANT crc;
  VariantInit(&crc);
  return CallByName(v.get(), L"CRC", {String(hello.get())}, &crc) == S_OK && V_VT(&crc) == VT_I4 &&
         V_I4(&crc) == -462239202;
}

TYPED_TEST(Stress, ConcurrentApartmentsCreateCallAndUnload) {
  const ServerBuild& b = Build<TypeParam>::Server();
  constexpr int kThreads = 16, kRounds = 12;
  // Whether the module can be seen to unload: not when an earlier test in this process (a
  // shard of several tests) left it loaded in an apartment that still exists.
  const bool loadedBefore = GetModuleHandleW(b.DllPath().c_str()) != nullptr;
  auto server = std::make_unique<LoadedServer>(b.DllPath());
  ASSERT_TRUE(server->DllGetClassObject && server->DllCanUnloadNow);

  std::atomic<int> failures{0}, polls{0}, badPolls{0};
  std::atomic<bool> done{false};
  std::latch start(kThreads + 1);
  std::thread poller([&] {
    start.arrive_and_wait();
    while (!done) {
      const HRESULT hr = server->DllCanUnloadNow();
      if (hr != S_OK && hr != S_FALSE) ++badPolls;
      ++polls;
      std::this_thread::yield();  // a loaded machine still gives the apartments their turn
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ComApartment apartment;
      if (FAILED(apartment.status())) {
        ++failures;
        start.count_down();
        return;
      }
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        com_ptr<IUnknown> object, vex;
        HRESULT hr;
        if ((t + round) % 2 == 0) {
          hr = CoCreateInstance(b.clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
          if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(b.clsid_vexfunctions, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, vex.put_void());
          }
        } else {
          com_ptr<IClassFactory> dor, fun;
          hr = server->DllGetClassObject(b.clsid_dorirado, IID_IClassFactory, dor.put_void());
          if (SUCCEEDED(hr)) hr = server->DllGetClassObject(b.clsid_vexfunctions, IID_IClassFactory, fun.put_void());
          if (SUCCEEDED(hr)) hr = dor->CreateInstance(nullptr, IID_IUnknown, object.put_void());
          if (SUCCEEDED(hr)) hr = fun->CreateInstance(nullptr, IID_IUnknown, vex.put_void());
        }
        if (FAILED(hr) || !UseLateBound(object.get(), vex.get(), 1 + (t + round) % 5)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  poller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(badPolls, 0);
  EXPECT_GT(polls, 0);

  // Every apartment is gone with its objects: the module may go, and comes back working.
  EXPECT_EQ(server->DllCanUnloadNow(), S_OK);
  server.reset();
  if (!loadedBefore) EXPECT_EQ(GetModuleHandleW(b.DllPath().c_str()), nullptr) << "the module stayed loaded";
  server = std::make_unique<LoadedServer>(b.DllPath());
  ComApartment apartment;
  ASSERT_HRESULT_SUCCEEDED(apartment.status());
  com_ptr<IClassFactory> dor, fun;
  com_ptr<IUnknown> object, vex;
  ASSERT_EQ(server->DllGetClassObject(b.clsid_dorirado, IID_IClassFactory, dor.put_void()), S_OK);
  ASSERT_EQ(server->DllGetClassObject(b.clsid_vexfunctions, IID_IClassFactory, fun.put_void()), S_OK);
  ASSERT_EQ(dor->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
  ASSERT_EQ(fun->CreateInstance(nullptr, IID_IUnknown, vex.put_void()), S_OK);
  EXPECT_TRUE(UseLateBound(object.get(), vex.get(), 4));
}

// Bytes in use in every heap of the process.
SIZE_T HeapBytesInUse() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  SIZE_T used = 0;
  for (HANDLE heap : heaps) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return used;
}

SIZE_T CommitCharge() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;  // Wine reports no PrivateUsage
}

TYPED_TEST(Stress, SoakMillionsOfRecordsSplitMergeAndRelease) {
  ComApartment apartment;
  ASSERT_HRESULT_SUCCEEDED(apartment.status());
  constexpr int kCompanies = 4, kParts = 6;
  const auto run = [](int records) {
    const com_ptr<TypeParam> o = TestFixture::New();
    ASSERT_TRUE(o);
    TestBstr key = MakeBstr(L"k0000000\x01");
    for (int i = 0; i < records; ++i) {
      // The key's digits written in place: one string, no allocation per record.
      for (int p = 8, v = i; p > 1; --p, v /= 10) key.get()[p - 1] = static_cast<wchar_t>(L'0' + v % 10);
      ASSERT_EQ(o->AddRoughEMData(i % kCompanies, key.get(), 1, 2), S_OK);
    }
    SAFEARRAY* parts = nullptr;
    ASSERT_EQ(o->SplitEMTable(kParts, &parts), S_OK);
    TestSafeArray owner(parts);
    LONG n = -1;
    ASSERT_EQ(o->GetNrOfEMItems(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(o->MergeEMTables(&parts), S_OK);
    for (LONG c = 0; c < kCompanies; ++c) {
      ASSERT_EQ(o->GetNrOfEMItems(c, &n), S_OK);
      EXPECT_EQ(n, records / kCompanies);
    }
  };
  run(1000);  // the one-time allocations of the runtime and the module come first
  const SIZE_T heapBefore = HeapBytesInUse(), commitBefore = CommitCharge();
  // A 32-bit process has a quarter of the address space for the peak of the split (and runs
  // emulated on the machines that build these tests): fewer records there.
  run(kEmulatedRuntime ? 500'000 : 2'000'000);
  const SIZE_T heapAfter = HeapBytesInUse(), commitAfter = CommitCharge();
  std::printf("heap in use %zu -> %zu bytes, commit %zu -> %zu bytes\n", heapBefore, heapAfter,
              commitBefore, commitAfter);
  EXPECT_LE(heapAfter, heapBefore + 256 * 1024);
}

// A small disk under the build tree, mounted by the fixture when the run may mount a tmpfs.
std::wstring SmallDisk() {
  return std::wstring(kServerBinDir) + L"..\\small-disk";
}

TYPED_TEST(Stress, ExportOntoAFullDiskFailsAndHandsNothingOut) {
  if (GetFileAttributesW((SmallDisk() + L"\\mounted").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no small disk here: tests/com/support/small_disk.sh mounts one only when the "
                    "run is root, and a Wine in another root (the 32-bit one) does not see it";
  }
  ComApartment apartment;
  ASSERT_HRESULT_SUCCEEDED(apartment.status());
  const com_ptr<TypeParam> o = TestFixture::New();
  ASSERT_TRUE(o);
  TestBstr key = MakeBstr(L"group00000\x01second\x01");
  for (int i = 0; i < 40000; ++i) {  // about 800 KB of lines, the disk holds 256 KB
    for (int p = 10, v = i; p > 5; --p, v /= 10) key.get()[p - 1] = static_cast<wchar_t>(L'0' + v % 10);
    ASSERT_EQ(o->AddRoughAPData(7, key.get(), 1.5, 0.0), S_OK);
  }
  TestBstr path = MakeBstr(SmallDisk()), name = MakeBstr(L"full.txt");
  SAFEARRAY* names = nullptr;
  SAFEARRAY* firsts = nullptr;
  SAFEARRAY* lasts = nullptr;
  double done = -1.0;
  EXPECT_EQ(o->WriteAPDemand(7, 2, path.get(), name.get(), &names, &firsts, &lasts, &done),
            HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(firsts, nullptr);
  EXPECT_EQ(lasts, nullptr);
  EXPECT_EQ(done, -1.0);
  for (const wchar_t* file : {L"\\full0.txt", L"\\full1.txt"}) DeleteFileW((SmallDisk() + file).c_str());
}

}  // namespace
}  // namespace quorvale::test
