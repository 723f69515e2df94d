// The COM edge's RAII owners and guard against the real automation runtime: what each owner
// frees and when (proved by reference counts and the runtime's own array state), the trait
// table's checks before SafeArrayAccess locks an array, and the guard's HRESULT mapping.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/guard.h"
#include "com/narrow.h"
#include "com/safearray.h"
#include "com/variant.h"

namespace quorvale::com {
namespace {

// An IUnknown that counts its references; never deleted by Release.
class Counted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(ComOwners, UniqueBstrCopiesOwnsAndHandsOver) {
  const std::u16string text(u"ab\0c", 4);
  unique_bstr s(text);
  EXPECT_EQ(SysStringLen(s.get()), 4u);  // a copy of the whole text
  EXPECT_EQ(s.view(), u"ab");            // read up to the first U+0000
  EXPECT_TRUE(BstrView(nullptr).empty());

  unique_bstr moved(std::move(s));
  EXPECT_EQ(s.get(), nullptr);
  BSTR raw = moved.release();
  EXPECT_EQ(moved.get(), nullptr);
  moved.reset(raw);  // adopts
  BSTR* slot = moved.put();  // frees the held string first
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(AllocBstrOrNull(u""), nullptr);
}

TEST(ComOwners, ComPtrCountsReferences) {
  Counted c;
  {
    com_ptr<IUnknown> a = com_ptr<IUnknown>::copy_from(&c);
    EXPECT_EQ(c.refs, 2u);
    com_ptr<IUnknown> b = a;
    EXPECT_EQ(c.refs, 3u);
    com_ptr<IUnknown> m = std::move(b);
    EXPECT_EQ(c.refs, 3u);
    *m.put() = nullptr;  // put() released the reference first
    EXPECT_EQ(c.refs, 2u);
    IUnknown* raw = a.release();
    EXPECT_EQ(c.refs, 2u);
    com_ptr<IUnknown> adopted = com_ptr<IUnknown>::attach(raw);
  }
  EXPECT_EQ(c.refs, 1u);
}

TEST(ComOwners, ArraysAndVariantsReleaseWhatTheyHold) {
  Counted c;
  {
    unique_safearray a = MakeSafeArray<IUnknown*>({2});
    {
      SafeArrayAccess<IUnknown*> access(a.get(), 1);
      c.AddRef();
      access.elements()[1] = &c;
    }
    EXPECT_EQ(c.refs, 2u);
    unique_variant v;
    V_VT(v.get()) = VT_ARRAY | VT_UNKNOWN;
    V_ARRAY(v.get()) = a.release();  // the VARIANT owns the array now
  }
  EXPECT_EQ(c.refs, 1u);  // destroying the array released its element
}

TEST(ComOwners, SafeArrayAccessChecksTypeAndShapeBeforeLocking) {
  unique_safearray longs = MakeSafeArray<LONG>({3});
  unique_safearray grid = MakeSafeArray<BSTR>({2, 3});
  EXPECT_EQ(DescribedElementCount(grid.get()), 6u);
  EXPECT_EQ(DimensionSize(grid.get(), 1), 2u);
  EXPECT_EQ(DimensionSize(grid.get(), 2), 3u);

  auto status = [](auto&& open) {
    return Guard([&] { open(); });
  };
  EXPECT_EQ(status([&] { SafeArrayAccess<LONG> a(longs.get(), 1); }), S_OK);
  EXPECT_EQ(status([&] { SafeArrayAccess<double> a(longs.get(), 1); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(status([&] { SafeArrayAccess<LONG> a(longs.get(), 2); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(status([&] { SafeArrayAccess<BSTR> a(grid.get(), 1); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(status([&] { SafeArrayAccess<BSTR> a(grid.get(), 2); }), S_OK);
  EXPECT_EQ(status([&] { SafeArrayAccess<VARIANT> a(nullptr, 1); }), S_OK);  // null: empty
  EXPECT_EQ(longs.get()->cLocks, 0u);  // every scope unlocked, the failed ones never locked
  {
    SafeArrayAccess<LONG> a(longs.get(), 1);
    EXPECT_EQ(a.elements().size(), 3u);
    EXPECT_EQ(longs.get()->cLocks, 1u);
  }

  // Created arrays have lower bound 0 in every dimension, a dimension may be empty.
  unique_safearray empty = MakeSafeArray<BSTR>({0, 4});
  LONG lower = -1;
  EXPECT_EQ(SafeArrayGetLBound(empty.get(), 2, &lower), S_OK);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(DescribedElementCount(empty.get()), 0u);
}

// Sizes whose array would pass the runtime's 32-bit byte count (elements, or elements with the
// descriptor) are refused before the runtime sees them, with the code the caller asks for.
TEST(ComOwners, MakeSafeArrayRefusesSizesBeyondWhatTheRuntimeCanAllocate) {
  constexpr std::size_t kPtr = sizeof(void*);
  struct Case {
    const char* what;
    VARTYPE vt;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {"2^32 bytes of references", VT_UNKNOWN, {0x100000000ull / kPtr}},
      {"elements fit, the descriptor does not", VT_UNKNOWN, {0xFFFFFFFFull / kPtr}},
      {"2^32 bytes of variants", VT_VARIANT, {0x100000000ull / sizeof(VARIANT)}},
      {"a key grid of 2^32 bytes", VT_BSTR, {0x100000000ull / kPtr, 1}},
      {"a grid of 2^32 cells", VT_I4, {0x10000, 0x10000}},
      {"a count beyond 32 bits", VT_R8, {sizeof(std::size_t) > 4 ? std::size_t(0x100000000ull) : SIZE_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto make = [&](HRESULT tooLarge) {
      return Guard([&] {
        if (c.counts.size() == 1) MakeSafeArray(c.vt, {c.counts[0]}, tooLarge);
        else MakeSafeArray(c.vt, {c.counts[0], c.counts[1]}, tooLarge);
      });
    };
    EXPECT_EQ(make(E_OUTOFMEMORY), E_OUTOFMEMORY);
    EXPECT_EQ(make(DISP_E_TYPEMISMATCH), DISP_E_TYPEMISMATCH);
  }
  SAFEARRAYBOUND past[1] = {{2, LONG_MAX}};  // an upper bound beyond a long
  EXPECT_EQ(Guard([&] { MakeSafeArray(VT_I4, std::span<const SAFEARRAYBOUND>(past)); }), E_OUTOFMEMORY);
  SAFEARRAYBOUND last[1] = {{1, LONG_MAX}};
  EXPECT_EQ(Guard([&] { MakeSafeArray(VT_I4, std::span<const SAFEARRAYBOUND>(last)); }), S_OK);
  EXPECT_EQ(Guard([] { MakeSafeArray(VT_I2, {1}); }), E_INVALIDARG);  // outside the trait table
}

// A caller's descriptor counts only when its bounds describe storage it has.
TEST(ComOwners, DescribedElementCountRefusesBoundsWithoutStorage) {
  LONG storage[4] = {};
  struct Case {
    const char* what;
    ULONG elementSize;
    bool data;
    SAFEARRAYBOUND bounds[2];
    USHORT dims;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"four longs", 4, true, {{4, 0}}, 1, 4},
      {"no storage, no elements", 4, false, {{0, 0}}, 1, 0},
      {"no storage under elements", 4, false, {{3, 0}}, 1, std::nullopt},
      {"upper bound at the largest long", 4, true, {{1, LONG_MAX}}, 1, 1},
      {"upper bound beyond a long", 4, true, {{2, LONG_MAX}}, 1, std::nullopt},
      {"negative lower bound", 4, true, {{4, -2}}, 1, 4},
      {"2^32 bytes", 8, true, {{0x20000000u, 0}}, 1, std::nullopt},
      {"2^32 cells over two dimensions", 1, true, {{0x10000u, 0}, {0x10000u, 0}}, 2, std::nullopt},
      {"an empty dimension", 4, false, {{0x7FFFFFFFu, 0}, {0, 0}}, 2, 0},
      {"bounds past a long in an empty array", 4, false, {{0xFFFFFFFFu, 0}, {0, 0}}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A descriptor from the runtime's own allocator, as a caller's would be, then given the
    // case's fields (the runtime's creation functions would refuse most of them).
    SAFEARRAY* psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptor(c.dims, &psa), S_OK);
    psa->cbElements = c.elementSize;
    psa->pvData = c.data ? storage : nullptr;
    for (USHORT d = 0; d < c.dims; ++d) psa->rgsabound[d] = c.bounds[d];
    EXPECT_EQ(DescribedElementCount(psa), c.expected);
    SafeArrayDestroyDescriptor(psa);
  }
}

TEST(ComOwners, TraitTableMapsBothWays) {
  static_assert(kVarTypeOf<LONG> == VT_I4 && kVarTypeOf<double> == VT_R8);
  static_assert(kVarTypeOf<BSTR> == VT_BSTR && kVarTypeOf<IUnknown*> == VT_UNKNOWN);
  static_assert(kVarTypeOf<IDispatch*> == VT_DISPATCH && kVarTypeOf<VARIANT> == VT_VARIANT);
  static_assert(std::is_same_v<SafeArrayElement<VT_I4>, LONG>);
  static_assert(std::is_same_v<SafeArrayElement<VT_VARIANT>, VARIANT>);
  // Each C++ type's size is the runtime's element size for its VARTYPE.
  for (VARTYPE vt : {VT_I4, VT_R8, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_VARIANT}) {
    unique_safearray a = MakeSafeArray(vt, {1});
    const UINT size = SafeArrayGetElemsize(a.get());
    switch (vt) {
      case VT_I4: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_I4>)); break;
      case VT_R8: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_R8>)); break;
      case VT_BSTR: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_BSTR>)); break;
      case VT_UNKNOWN: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_UNKNOWN>)); break;
      case VT_DISPATCH: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_DISPATCH>)); break;
      default: EXPECT_EQ(size, sizeof(SafeArrayElement<VT_VARIANT>)); break;
    }
  }
}

TEST(ComOwners, GuardMapsEveryFailureToAnHresult) {
  EXPECT_EQ(Guard([] {}), S_OK);
  EXPECT_EQ(Guard([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(Guard([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(Guard([] { ToLong(static_cast<std::size_t>(LONG_MAX) + 1); }), E_OUTOFMEMORY);
  EXPECT_EQ(Guard([] { throw ComError(DISP_E_TYPEMISMATCH); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Guard([] { throw std::system_error(ERROR_NO_UNICODE_TRANSLATION, std::system_category()); }),
            HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(Guard([] { throw std::runtime_error("x"); }), E_FAIL);
  EXPECT_EQ(Guard([] { throw 42; }), E_UNEXPECTED);
  EXPECT_EQ(ToUlong(7), 7u);
}

}  // namespace
}  // namespace quorvale::com
