// Member signatures in each build's type library, parameter by parameter: names, types and
// [in]/[out]/[retval]/[optional] flags of the interface side, no help context or custom data on
// any member, and on the dispatch side the two properties as get accessors without a put.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {
namespace {

using com::com_ptr;

// One parameter as text: its name from the type library, its type from TypeText and its flags from
// FlagText, compared field by field.
struct Param {
  std::wstring name, type, flags;
};
// A member's name with its parameters in declaration order, the [retval] one last.
struct Signature {
  std::wstring member;
  std::vector<Param> params;
};

// These strings match what FlagText builds, with the words in the order in, out, retval, optional
// and joined by single spaces, so [out, retval] reads "out retval".
const std::wstring kIn = L"in", kOut = L"out", kRetval = L"out retval", kOpt = L"in optional";

// Expected signatures in vtable order: position i of the result is compared with function index i
// of the interface side.
std::vector<Signature> IDORIradoSignatures(int build) {
  // WriteAPDemand and WriteAPForecast share this parameter list.
  const std::vector<Param> write = {{L"iCompany", L"long", kIn},
                                    {L"iHowManyFiles", L"long", kIn},
                                    {L"iPath", L"BSTR", kIn},
                                    {L"iFileName", L"BSTR", kIn},
                                    {L"oFileNames", L"SAFEARRAY(BSTR)*", kOut},
                                    {L"oFirstKeys", L"SAFEARRAY(BSTR)*", kOut},
                                    {L"oLastKeys", L"SAFEARRAY(BSTR)*", kOut},
                                    {L"done", L"double*", kRetval}};
  std::vector<Signature> s = {
      {L"AddEMRequirement", {{L"iCompany", L"long", kIn}, {L"iInputData", L"SAFEARRAY(BSTR)*", kIn},
                             {L"DemandQty", L"long", kIn}, {L"ForecastQty", L"long", kIn}}},
      {L"InitEMCountTable", {{L"iCompany", L"long", kIn}, {L"iNrOfSubKeys", L"long", kOpt}}},
      {L"ReadEMRequirements", {{L"iCompany", L"long", kIn}, {L"oOutputData", L"SAFEARRAY(BSTR)*", kOut},
                               {L"DemandQtys", L"SAFEARRAY(long)*", kOut},
                               {L"ForecastQtys", L"SAFEARRAY(long)*", kOut}}},
      {L"SplitEMTable", {{L"iInHowMany", L"long", kIn}, {L"outArray", L"SAFEARRAY(IDORIrado*)*", kRetval}}},
      {L"MergeEMTables", {{L"iDORIrados", L"SAFEARRAY(IDORIrado*)*", kIn}}},
      {L"GetNrOfEMItems", {{L"iCompany", L"long", kIn}, {L"oNrOfItems", L"long*", kRetval}}},
      {L"AddAPRequirement", {{L"iCompany", L"long", kIn}, {L"iInputData", L"SAFEARRAY(BSTR)*", kIn},
                             {L"DemandQty", L"double", kIn}, {L"ForecastQty", L"double", kIn}}},
      {L"InitAPCountTable", {{L"iCompany", L"long", kIn}, {L"iNrOfSubKeys", L"long", kOpt}}},
      {L"ReadAPRequirements", {{L"iCompany", L"long", kIn}, {L"oOutputData", L"SAFEARRAY(BSTR)*", kOut},
                               {L"DemandQts", L"SAFEARRAY(double)*", kOut},
                               {L"ForecastQts", L"SAFEARRAY(double)*", kOut}}},
  };
  const std::vector<Param> count = {{L"iCompany", L"long", kIn}, {L"nrOfAPs", L"long*", kRetval}};
  // Build 15 has two AP count members with the same parameters where other builds have one, so
  // every later member sits one position further on in build 15.
  if (build == 15) {
    s.push_back({L"GetNrOfAPDemandItems", count});
    s.push_back({L"GetNrOfAPForecastItems", count});
  } else {
    s.push_back({L"GetNrOfAPItems", count});
  }
  const std::vector<Signature> rest = {
      {L"GetCompanies", {{L"theComps", L"SAFEARRAY(long)*", kRetval}}},
      {L"MergeAPTables", {{L"iDORIrados", L"SAFEARRAY(IDORIrado*)*", kIn}}},
      {L"WriteAPDemand", write},
      {L"WriteAPForecast", write},
      {L"RemoveAllEms", {{L"iCompany", L"long", kIn}}},
      {L"RemoveAllAps", {{L"iCompany", L"long", kIn}}},
      {L"GetRoughEMData", {{L"iCompany", L"long", kIn}, {L"keys", L"SAFEARRAY(BSTR)*", kOut},
                           {L"dmdqts", L"SAFEARRAY(long)*", kOut}, {L"frcqts", L"SAFEARRAY(long)*", kOut}}},
      {L"AddRoughEMData", {{L"iCompany", L"long", kIn}, {L"FullKey", L"BSTR", kIn}, {L"dmdq", L"long", kIn},
                           {L"frcq", L"long", kIn}}},
      {L"GetRoughAPData", {{L"iCompany", L"long", kIn}, {L"keys", L"SAFEARRAY(BSTR)*", kOut},
                           {L"dmdqts", L"SAFEARRAY(double)*", kOut}, {L"frcqts", L"SAFEARRAY(double)*", kOut}}},
      {L"AddRoughAPData", {{L"iCompany", L"long", kIn}, {L"FullKey", L"BSTR", kIn}, {L"dmdq", L"double", kIn},
                           {L"frcq", L"double", kIn}}},
      {L"nrOfAPSubStrings", {{L"pVal", L"long*", kRetval}}},
      {L"nrOfEMSubStrings", {{L"pVal", L"long*", kRetval}}},
  };
  // The shared tail goes after the build-specific count members to keep vtable order.
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

// Spells a TYPEDESC recursively: VT_PTR adds a trailing star and VT_SAFEARRAY wraps its element,
// so PTR over SAFEARRAY over BSTR gives "SAFEARRAY(BSTR)*"; a user-defined type is named through
// its referenced type info, for example IDORIrado.
std::wstring TypeText(ITypeInfo* info, const TYPEDESC& t) {
  switch (t.vt) {
    case VT_I4: return L"long";
    case VT_R8: return L"double";
    case VT_BSTR: return L"BSTR";
    case VT_PTR: return TypeText(info, *t.lptdesc) + L"*";
    case VT_SAFEARRAY: return L"SAFEARRAY(" + TypeText(info, *t.lptdesc) + L")";
    case VT_USERDEFINED: {
      com_ptr<ITypeInfo> ref;
      BSTR name = nullptr;
      if (FAILED(info->GetRefTypeInfo(t.hreftype, ref.put())) ||
          FAILED(ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)))
        return L"<unresolved>";
      std::wstring text(name, SysStringLen(name));
      SysFreeString(name);
      return text;
    }
    // Any other variant type shows as "vt" plus its number, so an unexpected type fails the
    // comparison instead of matching something.
    default: return L"vt" + std::to_wstring(t.vt);
  }
}

// Names the four known bits in a fixed order and clears each one; any bit left over is appended as
// " other:" with its numeric value, so an extra flag such as PARAMFLAG_FHASDEFAULT makes the text
// differ from every expected string.
std::wstring FlagText(USHORT f) {
  std::wstring text;
  auto add = [&](USHORT bit, const wchar_t* word) {
    // A space is added only once a word has been written, so PARAMFLAG_FOUT plus PARAMFLAG_FRETVAL
    // gives "out retval".
    if (f & bit) text += (text.empty() ? L"" : L" ") + std::wstring(word);
    f &= ~bit;
  };
  add(PARAMFLAG_FIN, L"in");
  add(PARAMFLAG_FOUT, L"out");
  add(PARAMFLAG_FRETVAL, L"retval");
  add(PARAMFLAG_FOPT, L"optional");
  if (f != 0) text += L" other:" + std::to_wstring(f);
  return text;
}

class ServerTypeLibSignatures : public ComTest, public ::testing::WithParamInterface<ServerBuild> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // LoadTypeLib on the DLL path reads the type library embedded in the module.
    ASSERT_HRESULT_SUCCEEDED(LoadTypeLib(GetParam().DllPath().c_str(), library_.put()));
  }
  // The interface side (vtable view) and the dispatch side of the dual interface `iid`.
  void Sides(const IID& iid, com_ptr<ITypeInfo>& iface, com_ptr<ITypeInfo>& dispatch) {
    // The iid resolves to the dispatch side of the dual interface.
    ASSERT_HRESULT_SUCCEEDED(library_->GetTypeInfoOfGuid(iid, dispatch.put()));
    HREFTYPE ref = 0;
    // Index -1 on the dispatch side of a dual interface gives a reference to its interface side,
    // which lists the members with their vtable parameters.
    ASSERT_HRESULT_SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref));
    ASSERT_HRESULT_SUCCEEDED(dispatch->GetRefTypeInfo(ref, iface.put()));
  }
  void ExpectSignatures(ITypeInfo* iface, const std::vector<Signature>& expected) {
    com_ptr<ITypeInfo2> info2;
    // ITypeInfo2 is needed for GetAllFuncCustData at the end of each member.
    ASSERT_HRESULT_SUCCEEDED(iface->QueryInterface(IID_ITypeInfo2, info2.put_void()));
    // Only as many functions as are expected are examined, by index, so extra functions after them
    // are not looked at here.
    for (UINT i = 0; i < expected.size(); ++i) {
      const Signature& sig = expected[i];
      SCOPED_TRACE(testing::Message() << "member " << i);
      FUNCDESC* f = nullptr;
      ASSERT_HRESULT_SUCCEEDED(iface->GetFuncDesc(i, &f));
      // One slot for the member's name and one per parameter; GetNames reports in got how many it
      // filled.
      std::vector<BSTR> names(f->cParams + 1, nullptr);
      UINT got = 0;
      ASSERT_HRESULT_SUCCEEDED(iface->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &got));
      std::vector<TestBstr> owned;
      for (UINT n = 0; n < got; ++n) owned.emplace_back(names[n]);
      Signature actual;
      actual.member.assign(owned[0].get(), SysStringLen(owned[0].get()));
      for (SHORT p = 0; p < f->cParams; ++p) {
        const ELEMDESC& e = f->lprgelemdescParam[p];
        const BSTR n = static_cast<UINT>(p) + 1 < got ? owned[p + 1].get() : nullptr;
        actual.params.push_back({n ? std::wstring(n, SysStringLen(n)) : L"<none>", TypeText(iface, e.tdesc),
                                 FlagText(e.paramdesc.wParamFlags)});
      }
      EXPECT_EQ(actual.member, sig.member);
      // Asserting the count first keeps index p within actual.params in the loop below; the member
      // name is streamed as narrow text.
      ASSERT_EQ(actual.params.size(), sig.params.size()) << std::string(sig.member.begin(), sig.member.end());
      for (std::size_t p = 0; p < sig.params.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "parameter " << p);
        EXPECT_EQ(actual.params[p].name, sig.params[p].name);
        EXPECT_EQ(actual.params[p].type, sig.params[p].type);
        EXPECT_EQ(actual.params[p].flags, sig.params[p].flags);
      }
      // Starts at 1, so the check fails if the help context is left unwritten as well as if it is
      // non-zero.
      DWORD context = 1;
      EXPECT_HRESULT_SUCCEEDED(iface->GetDocumentation(f->memid, nullptr, nullptr, &context, nullptr));
      EXPECT_EQ(context, 0u);
      CUSTDATA custom{};
      // Custom data is read by function index, not member id, and ClearCustData frees the returned
      // array afterwards.
      EXPECT_HRESULT_SUCCEEDED(info2->GetAllFuncCustData(i, &custom));
      EXPECT_EQ(custom.cCustData, 0u);
      ClearCustData(&custom);
      // Each FUNCDESC is handed back before the next index is read.
      iface->ReleaseFuncDesc(f);
    }
  }
  com_ptr<ITypeLib> library_;
};

TEST_P(ServerTypeLibSignatures, IDORIradoParameters) {
  com_ptr<ITypeInfo> iface, dispatch;
  Sides(GetParam().iid_idorirado, iface, dispatch);
  // The expected list depends on the build because build 15 has one more member.
  ExpectSignatures(iface.get(), IDORIradoSignatures(GetParam().build));
}

TEST_P(ServerTypeLibSignatures, IVexFunctionsParameters) {
  com_ptr<ITypeInfo> iface, dispatch;
  Sides(GetParam().iid_ivexfunctions, iface, dispatch);
  // IVexFunctions has the single member CRC, taking a BSTR and returning a long through [out,
  // retval].
  ExpectSignatures(iface.get(), {{L"CRC", {{L"iString", L"BSTR", kIn}, {L"retval", L"long*", kRetval}}}});
}

TEST_P(ServerTypeLibSignatures, PropertiesHaveAGetAccessorOnly) {
  com_ptr<ITypeInfo> iface, dispatch;
  Sides(GetParam().iid_idorirado, iface, dispatch);
  com_ptr<ITypeInfo2> side2;
  // GetFuncIndexOfMemId needs ITypeInfo2, and here it is asked of the dispatch side.
  ASSERT_HRESULT_SUCCEEDED(dispatch->QueryInterface(IID_ITypeInfo2, side2.put_void()));
  // Member ids 22 and 23 must resolve only as property gets: lookups as put, putref or plain
  // method must all fail, so no setter or method shares either id.
  for (MEMBERID id : {22, 23}) {
    SCOPED_TRACE(id);
    UINT index = 0;
    EXPECT_HRESULT_SUCCEEDED(side2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYGET, &index));
    EXPECT_HRESULT_FAILED(side2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYPUT, &index));
    EXPECT_HRESULT_FAILED(side2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYPUTREF, &index));
    EXPECT_HRESULT_FAILED(side2->GetFuncIndexOfMemId(id, INVOKE_FUNC, &index));
  }
}

// One instance per build, named "Quorvale" plus the build number.
INSTANTIATE_TEST_SUITE_P(Builds, ServerTypeLibSignatures, ::testing::ValuesIn(kServerBuilds),
                         [](const auto& info) { return std::string("Quorvale") + std::to_string(info.param.build); });

}  // namespace
}  // namespace quorvale::test
