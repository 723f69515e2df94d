// The COM edge's RAII owners and guard against the real automation runtime: what each owner
// frees and when (proved by reference counts and the runtime's own array state), the trait
// table's checks before SafeArrayAccess locks an array, and the guard's HRESULT mapping.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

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
  EXPECT_EQ(ElementCount(grid.get()), 6u);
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
  EXPECT_EQ(ElementCount(empty.get()), 0u);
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
