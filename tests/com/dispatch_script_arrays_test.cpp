// Script arrays through late binding: an object with `length` and numbered members (what a
// JScript array is to a server) goes in where an array of strings is declared. A fake array
// object shows how its length and members are read, that its failures come back unchanged with
// nothing recorded, and that the server keeps no reference to it.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "objects_client_test.h"
#include "support/late_bound.h"

namespace quorvale::test {
namespace {

class DispatchScriptArrays : public LateBoundDORIrado {
 protected:
  // AddEMRequirement(company, array, 1, 1) with the array object passed as given.
  HRESULT Record(LONG company, VARIANT array) {
    return LateCaller(d).Call(L"AddEMRequirement", {VI4(company), array, VI4(1), VI4(1)});
  }
  Strings Keys(LONG company) {
    unique_variant k, dm, fc;
    EXPECT_EQ(LateCaller(d).Call(L"GetRoughEMData", {VI4(company), VRef(k.get()), VRef(dm.get()),
                                                     VRef(fc.get())}),
              S_OK);
    return k.vt() == VT_EMPTY ? Strings{} : ReadArray(V_ARRAY(k.get())).text;
  }
};

TEST_P(DispatchScriptArrays, MembersBecomeKeySubStrings) {
  FakeScriptArray array;
  array.length = VI4(2);
  array.members = {L"K1", L"X"};
  EXPECT_EQ(Record(1, VDisp(&array)), S_OK);

  // By reference, as a host passes a variable; a length given as a double; a missing member.
  FakeScriptArray sparse;
  sparse.length = VR8(2.0);
  sparse.members = {std::nullopt, L"Y"};
  IDispatch* held = &sparse;
  VARIANT ref;
  V_VT(&ref) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&ref) = &held;
  EXPECT_EQ(Record(1, ref), S_OK);

  EXPECT_EQ(Keys(1), (Strings{L"\x01Y\x01", L"K1\x01X\x01"}));
  EXPECT_EQ(array.refs(), 1u);  // no reference kept
  EXPECT_EQ(sparse.refs(), 1u);
}

// A getter that drops the host's last reference to the object being called: the call holds
// its own, finishes, and the object goes afterwards.
TEST_P(DispatchScriptArrays, ObjectReleasedFromAGetterOutlivesTheCall) {
  FakeScriptArray array;
  array.length = VI4(1);
  array.members = {L"K1"};
  IDispatch* object = d.release();  // the host's only reference
  array.releaseOnLength = object;
  VARIANT args[4] = {VI4(1), VI4(1), VDisp(&array), VI4(1)};  // reversed: AddEMRequirement
  DISPPARAMS params{args, nullptr, 4, 0};
  EXPECT_EQ(object->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(array.leftAfterRelease, std::optional<ULONG>(1u));  // the call's own reference
  EXPECT_EQ(array.refs(), 1u);
}

TEST_P(DispatchScriptArrays, RefusedObjectsRecordNothing) {
  struct Case {
    const char* what;
    std::optional<VARIANT> length;
    std::optional<std::size_t> failAt;
    HRESULT expected;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Lengths that are no element count are refused before anything is allocated, even where
  // every index would answer: NaN and the largest long would otherwise become the largest
  // long, and 2^28 variants overflow a 32-bit byte count.
  const Case cases[] = {
      {"no length: any other object", std::nullopt, std::nullopt, DISP_E_TYPEMISMATCH},
      {"negative length", VI4(-1), std::nullopt, DISP_E_TYPEMISMATCH},
      {"length beyond a long", VR8(4294967295.0), std::nullopt, DISP_E_TYPEMISMATCH},
      {"NaN", VR8(std::numeric_limits<double>::quiet_NaN()), std::nullopt, DISP_E_TYPEMISMATCH},
      {"infinity", VR8(kInf), std::nullopt, DISP_E_TYPEMISMATCH},
      {"minus infinity", VR8(-kInf), std::nullopt, DISP_E_TYPEMISMATCH},
      {"fraction", VR8(1.5), std::nullopt, DISP_E_TYPEMISMATCH},
      {"a text that is no number", VStr(SysAllocString(L"two")), std::nullopt, DISP_E_TYPEMISMATCH},
      {"the largest long", VI4(LONG_MAX), std::nullopt, DISP_E_TYPEMISMATCH},
      {"2^31 - 1 as a double", VR8(2147483647.0), std::nullopt, DISP_E_TYPEMISMATCH},
      {"2^28", VR8(268435456.0), std::nullopt, DISP_E_TYPEMISMATCH},
      {"a member that cannot be read", VI4(2), 1, E_FAIL},
  };
  for (const wchar_t* member : {L"AddEMRequirement", L"AddAPRequirement"}) {
    for (const Case& c : cases) {
      FakeScriptArray array;
      array.length = c.length;
      array.members = {L"A", L"B"};
      array.failAt = c.failAt;
      array.everyIndexAnswers = !c.failAt.has_value();
      EXPECT_EQ(LateCaller(d).Call(member, {VI4(7), VDisp(&array), VI4(1), VI4(0)}), c.expected)
          << c.what;
      EXPECT_EQ(array.refs(), 1u) << c.what;
    }
  }
  for (const Case& c : cases) {
    if (c.length) VariantClear(const_cast<VARIANT*>(&*c.length));
  }
  EXPECT_EQ(Keys(7), Strings{});
  VARIANT none;
  V_VT(&none) = VT_DISPATCH;
  V_DISPATCH(&none) = nullptr;
  EXPECT_EQ(Record(7, none), DISP_E_TYPEMISMATCH);

  // A whole number in any numeric form is a length; a text holding one too, as the runtime
  // converts it.
  FakeScriptArray text;
  text.length = VStr(SysAllocString(L"1"));
  text.members = {L"T"};
  EXPECT_EQ(Record(7, VDisp(&text)), S_OK);
  VariantClear(&*text.length);
  EXPECT_EQ(Keys(7), Strings{L"T\x01"});
}

INSTANTIATE_TEST_SUITE_P(Builds, DispatchScriptArrays, ::testing::Values(&Server14(), &Server15()),
                         BuildName);

}  // namespace
}  // namespace quorvale::test
