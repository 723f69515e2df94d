// The type library compiled into each build, read back through LoadTypeLib from the DLL:
// library attributes, every type's kind, flags, version and help string, the interface
// members with their dispatch ids, flags and positions, and the predeclared-id flag that
// the build sets after compilation.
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

// The expected shape of one IDORIrado member: name, dispatch id, whether it is restricted, whether
// it is a property get, and its parameter count.
struct Member {
  const wchar_t* name;
  MEMBERID id;
  bool restricted;
  bool propget;
  int params;  // including [out, retval]
};

// IDORIrado members in table-of-operations order.
std::vector<Member> ExpectedMembers(int build) {
  // Ids 1 to 9 are the same in every build, and the vector index is the member's vtable position.
  std::vector<Member> members = {
      {L"AddEMRequirement", 1, false, false, 4},   {L"InitEMCountTable", 2, true, false, 2},
      {L"ReadEMRequirements", 3, false, false, 4}, {L"SplitEMTable", 4, false, false, 2},
      {L"MergeEMTables", 5, false, false, 1},      {L"GetNrOfEMItems", 6, false, false, 2},
      {L"AddAPRequirement", 7, false, false, 4},   {L"InitAPCountTable", 8, true, false, 2},
      {L"ReadAPRequirements", 9, false, false, 4},
  };
  // Build 15 uses ids 10 and 11 for its two AP count members, while other builds use 10 alone and
  // leave 11 unused, so GetCompanies keeps id 12 in both builds while its position shifts by one.
  if (build == 15) {
    members.push_back({L"GetNrOfAPDemandItems", 10, false, false, 2});
    members.push_back({L"GetNrOfAPForecastItems", 11, false, false, 2});
  } else {
    members.push_back({L"GetNrOfAPItems", 10, false, false, 2});
  }
  const std::vector<Member> rest = {
      {L"GetCompanies", 12, false, false, 1},   {L"MergeAPTables", 13, false, false, 1},
      {L"WriteAPDemand", 14, false, false, 8},  {L"WriteAPForecast", 15, false, false, 8},
      {L"RemoveAllEms", 16, false, false, 1},   {L"RemoveAllAps", 17, false, false, 1},
      {L"GetRoughEMData", 18, true, false, 4},  {L"AddRoughEMData", 19, true, false, 4},
      {L"GetRoughAPData", 20, true, false, 4},  {L"AddRoughAPData", 21, true, false, 4},
      {L"nrOfAPSubStrings", 22, true, true, 1}, {L"nrOfEMSubStrings", 23, true, true, 1},
  };
  // The result has 23 members for build 15 and 22 for any other build.
  members.insert(members.end(), rest.begin(), rest.end());
  return members;
}

// Takes ownership of the BSTR and frees it; a null string reads as "<null>", so an absent string
// is told apart from an empty one.
std::wstring Text(BSTR s) {
  std::wstring text = s ? std::wstring(s, SysStringLen(s)) : L"<null>";
  SysFreeString(s);
  return text;
}

// The four documentation values of a type or member, with missing strings already turned into
// "<null>" by Text.
struct Doc {
  std::wstring name, help;
  DWORD context;
  std::wstring file;
};

Doc Documentation(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr, help = nullptr, file = nullptr;
  DWORD context = 0;
  // A failing call is recorded but not fatal, so the caller still gets a Doc whose missing strings
  // read "<null>".
  EXPECT_HRESULT_SUCCEEDED(info->GetDocumentation(id, &name, &help, &context, &file));
  return {Text(name), Text(help), context, Text(file)};
}

// The interface side of a dual interface (its own members, vtable positions).
com_ptr<ITypeInfo> InterfaceSide(ITypeInfo* dispatch_side) {
  HREFTYPE ref = 0;
  com_ptr<ITypeInfo> iface;
  // On failure iface stays empty, and callers check it with ASSERT_TRUE.
  EXPECT_HRESULT_SUCCEEDED(dispatch_side->GetRefTypeOfImplType(-1, &ref));
  EXPECT_HRESULT_SUCCEEDED(dispatch_side->GetRefTypeInfo(ref, iface.put()));
  return iface;
}

class ServerTypeLib : public ComTest, public ::testing::WithParamInterface<ServerBuild> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_HRESULT_SUCCEEDED(LoadTypeLib(GetParam().DllPath().c_str(), library_.put()));
  }
  // The index follows library order; a failed lookup is recorded and returns an empty pointer.
  com_ptr<ITypeInfo> Type(UINT index) {
    com_ptr<ITypeInfo> info;
    EXPECT_HRESULT_SUCCEEDED(library_->GetTypeInfo(index, info.put()));
    return info;
  }
  com_ptr<ITypeLib> library_;
};

TEST_P(ServerTypeLib, LibraryAttributes) {
  const ServerBuild& build = GetParam();
  TLIBATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(library_->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(attr->guid, build.lib_id));
  EXPECT_EQ(attr->wMajorVerNum, build.tlb_major);
  EXPECT_EQ(attr->wMinorVerNum, build.tlb_minor);
  // An lcid of 0 means the library is language neutral.
  EXPECT_EQ(attr->lcid, 0u);
  // syskind follows the bitness of the test process, so a 64-bit run expects SYS_WIN64 and a
  // 32-bit run SYS_WIN32.
  EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  // The runtime marks every library it loaded from a file with LIBFLAG_FHASDISKIMAGE.
  EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
  library_->ReleaseTLibAttr(attr);

  BSTR name = nullptr, help = nullptr, file = nullptr;
  DWORD context = 1;
  // Index -1 asks for the library's own documentation rather than a type's; context starts at 1,
  // so a value left unwritten fails.
  ASSERT_HRESULT_SUCCEEDED(library_->GetDocumentation(-1, &name, &help, &context, &file));
  EXPECT_EQ(Text(name), build.name);
  // The help string carries 1.0 for build 15 and 1.4 for any other build, so for build 15 it is
  // the library name followed by " 1.0 Type Library".
  EXPECT_EQ(Text(help), std::wstring(build.name) + (build.build == 15 ? L" 1.0" : L" 1.4") + L" Type Library");
  EXPECT_EQ(context, 0u);
  // No help file is set, and Text turns the null BSTR into "<null>".
  EXPECT_EQ(Text(file), L"<null>");
}

TEST_P(ServerTypeLib, TypesInOrderWithKindFlagsVersionAndHelp) {
  const ServerBuild& build = GetParam();
  struct Expected {
    const wchar_t* name;
    TYPEKIND kind;
    WORD flags;
    GUID guid;
  };
  // kDualFlags is what the interface side reports, and kDispatchFlags is what the dispatch side
  // reports.
  const WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  const WORD kDispatchFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
  // Library order puts each coclass directly before its default interface, which the coclass check
  // below reads as types[i + 1].
  const Expected types[] = {
      {L"DORIrado", TKIND_COCLASS, TYPEFLAG_FCANCREATE, build.clsid_dorirado},
      {L"IDORIrado", TKIND_DISPATCH, kDispatchFlags, build.iid_idorirado},
      {L"VexFunctions", TKIND_COCLASS, TYPEFLAG_FAPPOBJECT | TYPEFLAG_FPREDECLID, build.clsid_vexfunctions},
      {L"IVexFunctions", TKIND_DISPATCH, kDispatchFlags, build.iid_ivexfunctions},
  };
  // Exactly four types; this also keeps types[i + 1] in range, since only the coclasses at 0 and 2
  // use it.
  ASSERT_EQ(library_->GetTypeInfoCount(), 4u);
  for (UINT i = 0; i < 4; ++i) {
    const Expected& e = types[i];
    SCOPED_TRACE(testing::Message() << "type " << i);
    com_ptr<ITypeInfo> info = Type(i);
    ASSERT_TRUE(info);
    TYPEATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, e.kind);
    EXPECT_EQ(attr->wTypeFlags, e.flags);
    if (e.kind == TKIND_DISPATCH) {
      // The library stores dual, oleautomation, dispatchable; the runtime reports
      // oleautomation on the interface side of a dual interface only.
      com_ptr<ITypeInfo> iface = InterfaceSide(info.get());
      ASSERT_TRUE(iface);
      TYPEATTR* iface_attr = nullptr;
      ASSERT_HRESULT_SUCCEEDED(iface->GetTypeAttr(&iface_attr));
      EXPECT_EQ(iface_attr->typekind, TKIND_INTERFACE);
      EXPECT_EQ(iface_attr->wTypeFlags, kDualFlags);
      EXPECT_EQ(iface_attr->cImplTypes, 1);  // IDispatch
      iface->ReleaseTypeAttr(iface_attr);
    }
    EXPECT_TRUE(IsEqualGUID(attr->guid, e.guid));
    // Every type carries version 0.0.
    EXPECT_EQ(attr->wMajorVerNum, 0);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    if (e.kind == TKIND_COCLASS) {
      // One implemented interface, the default, which is the next type.
      EXPECT_EQ(attr->cImplTypes, 1);
      INT impl_flags = 0;
      EXPECT_HRESULT_SUCCEEDED(info->GetImplTypeFlags(0, &impl_flags));
      // The single implemented interface carries the default flag and no other.
      EXPECT_EQ(impl_flags, IMPLTYPEFLAG_FDEFAULT);
      HREFTYPE ref = 0;
      com_ptr<ITypeInfo> iface;
      ASSERT_HRESULT_SUCCEEDED(info->GetRefTypeOfImplType(0, &ref));
      ASSERT_HRESULT_SUCCEEDED(info->GetRefTypeInfo(ref, iface.put()));
      EXPECT_EQ(Documentation(iface.get(), MEMBERID_NIL).name, types[i + 1].name);
    }
    info->ReleaseTypeAttr(attr);
    Doc doc = Documentation(info.get(), MEMBERID_NIL);
    EXPECT_EQ(doc.name, e.name);
    // The help text is the type's name plus " Class" for a coclass or " Interface" otherwise, for
    // example "IDORIrado Interface".
    EXPECT_EQ(doc.help, std::wstring(e.name) + (e.kind == TKIND_COCLASS ? L" Class" : L" Interface"));
    EXPECT_EQ(doc.context, 0u);
  }
}

TEST_P(ServerTypeLib, IDORIradoMembersDispatchIdsFlagsAndPositions) {
  const std::vector<Member> expected = ExpectedMembers(GetParam().build);
  // Type 1 is the dispatch side of IDORIrado, and its interface side holds the members at their
  // vtable slots.
  com_ptr<ITypeInfo> iface = InterfaceSide(Type(1).get());
  ASSERT_TRUE(iface);
  TYPEATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(iface->GetTypeAttr(&attr));
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  ASSERT_EQ(attr->cFuncs, expected.size());
  // Seven slots come before the members, three of IUnknown and four of IDispatch, so build 15's 23
  // members give (7 + 23) * 8 = 240 bytes in a 64-bit process and 120 in a 32-bit one.
  EXPECT_EQ(attr->cbSizeVft, (7 + expected.size()) * sizeof(void*));
  iface->ReleaseTypeAttr(attr);

  for (UINT i = 0; i < expected.size(); ++i) {
    const Member& m = expected[i];
    SCOPED_TRACE(testing::Message() << "member " << i);
    FUNCDESC* f = nullptr;
    ASSERT_HRESULT_SUCCEEDED(iface->GetFuncDesc(i, &f));
    EXPECT_EQ(f->memid, m.id);
    EXPECT_EQ(f->invkind, m.propget ? INVOKE_PROPERTYGET : INVOKE_FUNC);
    EXPECT_EQ(f->wFuncFlags, m.restricted ? FUNCFLAG_FRESTRICTED : 0);
    EXPECT_EQ(f->cParams, m.params);
    // Member i sits in slot 7 + i, so member 0 starts at byte 56 with 8-byte pointers and at byte
    // 28 with 4-byte ones.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    // Every member returns an HRESULT, as the vtable side of a dual interface requires.
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Only the Init methods have an optional parameter, and no parameter has a default.
    for (SHORT p = 0; p < f->cParams; ++p) {
      USHORT flags = f->lprgelemdescParam[p].paramdesc.wParamFlags;
      // Ids 2 and 8 are InitEMCountTable and InitAPCountTable, and their second parameter is the
      // optional one.
      bool optional = (m.id == 2 || m.id == 8) && p == 1;
      EXPECT_EQ((flags & PARAMFLAG_FOPT) != 0, optional) << "param " << p;
      EXPECT_EQ(flags & PARAMFLAG_FHASDEFAULT, 0) << "param " << p;
    }
    iface->ReleaseFuncDesc(f);
    Doc doc = Documentation(iface.get(), m.id);
    EXPECT_EQ(doc.name, m.name);
    // The help text is "property " or "method " followed by the member's name.
    EXPECT_EQ(doc.help, std::wstring(m.propget ? L"property " : L"method ") + m.name);
  }
}

TEST_P(ServerTypeLib, ObjectArraysAreSafeArraysOfIDORIradoPointers) {
  com_ptr<ITypeInfo> iface = InterfaceSide(Type(1).get());
  ASSERT_TRUE(iface);
  FUNCDESC* f = nullptr;
  // Index 3 is SplitEMTable in every build, since the builds differ only from index 9 on.
  ASSERT_HRESULT_SUCCEEDED(iface->GetFuncDesc(3, &f));  // SplitEMTable
  // Parameter 1 is the [out, retval] array, expected as a pointer to a SAFEARRAY of pointers to a
  // user-defined type, that is SAFEARRAY(IDORIrado*)*.
  const TYPEDESC* t = &f->lprgelemdescParam[1].tdesc;
  EXPECT_EQ(f->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  ASSERT_EQ(t->vt, VT_PTR);
  t = t->lptdesc;
  ASSERT_EQ(t->vt, VT_SAFEARRAY);
  t = t->lptdesc;
  ASSERT_EQ(t->vt, VT_PTR);
  t = t->lptdesc;
  ASSERT_EQ(t->vt, VT_USERDEFINED);
  com_ptr<ITypeInfo> element;
  // The innermost reference must resolve to the IDORIrado type itself.
  ASSERT_HRESULT_SUCCEEDED(iface->GetRefTypeInfo(t->hreftype, element.put()));
  EXPECT_EQ(Documentation(element.get(), MEMBERID_NIL).name, L"IDORIrado");
  iface->ReleaseFuncDesc(f);
}

TEST_P(ServerTypeLib, IVexFunctionsHasTheOneChecksumMember) {
  // Type 3 is the dispatch side of IVexFunctions.
  com_ptr<ITypeInfo> iface = InterfaceSide(Type(3).get());
  ASSERT_TRUE(iface);
  TYPEATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(iface->GetTypeAttr(&attr));
  EXPECT_EQ(attr->cFuncs, 1);
  iface->ReleaseTypeAttr(attr);
  FUNCDESC* f = nullptr;
  ASSERT_HRESULT_SUCCEEDED(iface->GetFuncDesc(0, &f));
  EXPECT_EQ(f->memid, 1);
  EXPECT_EQ(f->wFuncFlags, 0);
  // The string argument and the [out, retval] result.
  EXPECT_EQ(f->cParams, 2);
  // CRC occupies the first slot after the seven of IUnknown and IDispatch.
  EXPECT_EQ(f->oVft, static_cast<SHORT>(7 * sizeof(void*)));
  iface->ReleaseFuncDesc(f);
  Doc doc = Documentation(iface.get(), 1);
  EXPECT_EQ(doc.name, L"CRC");
  EXPECT_EQ(doc.help, L"method to calculate CRC value over a string");
}

// Looks names up through the dispatch side's ITypeInfo: the other build's member names must be
// unknown, and "getcompanies" in lower case must still map to 12, so the lookup is expected to
// ignore case.
TEST_P(ServerTypeLib, OnlyTheOtherBuildsMemberNamesAreUnknown) {
  com_ptr<ITypeInfo> dispatch = Type(1);
  const bool v15 = GetParam().build == 15;
  struct Name {
    const wchar_t* name;
    MEMBERID id;  // DISPID_UNKNOWN: not a member of this build
  };
  const Name names[] = {
      {L"GetNrOfAPItems", v15 ? DISPID_UNKNOWN : 10},
      {L"GetNrOfAPDemandItems", v15 ? 10 : DISPID_UNKNOWN},
      {L"GetNrOfAPForecastItems", v15 ? 11 : DISPID_UNKNOWN},
      {L"getcompanies", 12},
  };
  for (const Name& n : names) {
    // GetIDsOfNames takes a non-const name array, hence the cast.
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    MEMBERID id = 0;
    HRESULT hr = dispatch->GetIDsOfNames(&name, 1, &id);
    // DISP_E_UNKNOWNNAME is the only result accepted for a name that is not a member.
    if (n.id == DISPID_UNKNOWN) {
      EXPECT_EQ(hr, DISP_E_UNKNOWNNAME) << n.name;
    } else {
      EXPECT_HRESULT_SUCCEEDED(hr) << n.name;
      EXPECT_EQ(id, n.id) << n.name;
    }
  }
}

// One instance per build in kServerBuilds, named "Quorvale" plus the build number.
INSTANTIATE_TEST_SUITE_P(Builds, ServerTypeLib, ::testing::ValuesIn(kServerBuilds),
                         [](const auto& info) { return std::string("Quorvale") + std::to_string(info.param.build); });

}  // namespace
}  // namespace quorvale::test
