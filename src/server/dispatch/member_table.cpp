// Reading a MemberTable from a type description: FUNCDESC by FUNCDESC, each released right
// after its contents are copied.
#include "member_table.h"

#include <memory>
#include <optional>

#include "../com/bstr.h"
#include "../com/com_error.h"
#include "../com/com_ptr.h"

namespace quorvale::dispatch {
namespace {

using com::ComError;
using com::ThrowIfFailed;

// Each deleter hands its descriptor back to the ITypeInfo that produced it, so that type info must
// outlive the unique_ptr holding the descriptor.
struct FuncDescDeleter {
  ITypeInfo* info;
  void operator()(FUNCDESC* fd) const noexcept { info->ReleaseFuncDesc(fd); }
};
struct TypeAttrDeleter {
  ITypeInfo* info;
  void operator()(TYPEATTR* ta) const noexcept { info->ReleaseTypeAttr(ta); }
};

// Types that are values as they stand; VT_VARIANT counts, so a VARIANT parameter passes by value.
bool IsScalarAutomationType(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL: case VT_ERROR:
    case VT_VARIANT: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

// The VARTYPE of a value described by `td`, or nothing for a type we do not serve. Aliases
// are resolved; a pointer to an interface is VT_UNKNOWN (VT_DISPATCH for a dispinterface).
std::optional<VARTYPE> ValueType(ITypeInfo* info, const TYPEDESC& td, int depth = 0) {
  // The depth cap stops a loop of aliases or nested arrays: past 8 levels the type is treated as
  // not served.
  if (depth > 8) return std::nullopt;
  if (IsScalarAutomationType(td.vt)) return td.vt;
  switch (td.vt) {
    case VT_SAFEARRAY: {
      const std::optional<VARTYPE> element = ValueType(info, *td.lptdesc, depth + 1);
      // Arrays of arrays are refused; SAFEARRAY(long), for example, becomes VT_ARRAY|VT_I4.
      if (!element || (*element & VT_ARRAY)) return std::nullopt;
      return static_cast<VARTYPE>(VT_ARRAY | *element);
    }
    case VT_PTR:
      // Only a pointer to an interface is a value; other pointers are parameter passing.
      if (td.lptdesc->vt != VT_USERDEFINED) return std::nullopt;
      [[fallthrough]];
    case VT_USERDEFINED: {
      // For a pointer, the referenced type's hreftype sits on the pointee's TYPEDESC.
      const HREFTYPE href = td.vt == VT_PTR ? td.lptdesc->hreftype : td.hreftype;
      com::com_ptr<ITypeInfo> ref;
      ThrowIfFailed(info->GetRefTypeInfo(href, ref.put()));
      TYPEATTR* raw = nullptr;
      ThrowIfFailed(ref->GetTypeAttr(&raw));
      const std::unique_ptr<TYPEATTR, TypeAttrDeleter> attr(raw, TypeAttrDeleter{ref.get()});
      switch (attr->typekind) {
        case TKIND_ALIAS:
          // A pointer to an alias is not a value here; Classify then retries with the pointee,
          // which resolves the alias and marks the parameter byPointer.
          return td.vt == VT_PTR ? std::nullopt : ValueType(ref.get(), attr->tdescAlias, depth + 1);
        case TKIND_INTERFACE:
          // IFoo* is a value (VT_UNKNOWN) and IFoo** reaches here through Classify as a by-pointer
          // VT_UNKNOWN; an interface not behind a pointer is not served.
          return td.vt == VT_PTR ? std::optional<VARTYPE>(VT_UNKNOWN) : std::nullopt;
        case TKIND_DISPATCH:
          return td.vt == VT_PTR ? std::optional<VARTYPE>(VT_DISPATCH) : std::nullopt;
        default:
          return std::nullopt;
      }
    }
    default:
      return std::nullopt;
  }
}

// Fills vt and byPointer of `param` from its TYPEDESC; false when the type is not served.
bool Classify(ITypeInfo* info, const TYPEDESC& td, ParamInfo& param) {
  // The type is tried first as a value, then, for a pointer, its pointee as a value passed
  // byPointer: long* gives VT_I4 byPointer, while long** gives nothing.
  if (std::optional<VARTYPE> vt = ValueType(info, td)) {
    param.vt = *vt;
    param.byPointer = false;
    return true;
  }
  if (td.vt == VT_PTR) {
    if (std::optional<VARTYPE> vt = ValueType(info, *td.lptdesc)) {
      param.vt = *vt;
      param.byPointer = true;
      return true;
    }
  }
  return false;
}

}  // namespace

// Lengths are compared first; CompareStringOrdinal with TRUE ignores case without going through a
// locale.
bool NamesEqualIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept {
  if (a.size() != b.size()) return false;
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Any failing type-info call throws, so a table is either complete or not produced at all.
MemberTable MemberTable::Read(ITypeInfo* info) {
  TYPEATTR* rawAttr = nullptr;
  ThrowIfFailed(info->GetTypeAttr(&rawAttr));
  const std::unique_ptr<TYPEATTR, TypeAttrDeleter> attr(rawAttr, TypeAttrDeleter{info});

  MemberTable table;
  table.members_.reserve(attr->cFuncs);
  for (UINT index = 0; index < attr->cFuncs; ++index) {
    FUNCDESC* rawDesc = nullptr;
    ThrowIfFailed(info->GetFuncDesc(index, &rawDesc));
    const std::unique_ptr<FUNCDESC, FuncDescDeleter> fd(rawDesc, FuncDescDeleter{info});

    MemberInfo member;
    member.id = fd->memid;
    member.invkind = fd->invkind;
    member.callconv = fd->callconv;
    member.vtableOffset = static_cast<ULONG_PTR>(fd->oVft);
    // Only vtable members returning HRESULT are callable; the others stay in the table, and Invoke
    // refuses them with DISP_E_BADVARTYPE.
    member.callable = fd->funckind == FUNC_PUREVIRTUAL || fd->funckind == FUNC_VIRTUAL;
    member.callable = member.callable && fd->elemdescFunc.tdesc.vt == VT_HRESULT;

    // names[0] is the member, names[1..] its parameters.
    std::vector<BSTR> names(static_cast<std::size_t>(fd->cParams) + 1, nullptr);
    UINT got = 0;
    // GetNames may fill fewer names than asked; the filled ones are given owners before hr is
    // checked, so they are freed even when it throws.
    const HRESULT hr = info->GetNames(fd->memid, names.data(), static_cast<UINT>(names.size()), &got);
    std::vector<com::unique_bstr> owned(names.size());
    for (std::size_t i = 0; i < got && i < names.size(); ++i) owned[i].reset(names[i]);
    ThrowIfFailed(hr);
    if (got > 0) member.name.assign(com::AsWide(owned[0].view().data()), owned[0].view().size());

    member.params.resize(static_cast<std::size_t>(fd->cParams));
    for (SHORT p = 0; p < fd->cParams; ++p) {
      const ELEMDESC& ed = fd->lprgelemdescParam[p];
      ParamInfo& param = member.params[static_cast<std::size_t>(p)];
      param.flags = ed.paramdesc.wParamFlags;
      if (!Classify(info, ed.tdesc, param)) member.callable = false;
      // An [out] parameter must arrive through a pointer, since the member stores into it.
      if (param.isOut() && !param.byPointer) member.callable = false;
      if (static_cast<UINT>(p) + 1 < got) {
        const std::u16string_view n = owned[static_cast<std::size_t>(p) + 1].view();
        param.name.assign(com::AsWide(n.data()), n.size());
      }
    }
    // One pass type per parameter; when PlanDirectCall leaves the invoker null, the call goes
    // through DispCallFunc using these same types.
    for (const ParamInfo& param : member.params) member.passTypes.push_back(param.passVt());
    member.direct = PlanDirectCall(member.callconv, member.passTypes);
    // A [retval] must be the last parameter (that is what argumentCount() relies on).
    for (std::size_t p = 0; p + 1 < member.params.size(); ++p)
      if (member.params[p].isRetval()) member.callable = false;

    table.members_.push_back(std::move(member));
  }
  // The name index is built only after every member has been pushed, and it stores indices, which
  // stay valid however members_ grew.
  for (std::size_t i = 0; i < table.members_.size(); ++i)
    table.exactNames_.emplace(table.members_[i].name, i);
  return table;
}

const MemberInfo* MemberTable::Find(MEMBERID id, WORD flags) const noexcept {
  for (const MemberInfo& m : members_)
    if (m.id == id && (static_cast<WORD>(m.invkind) & flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
      return &m;
  return nullptr;
}

const MemberInfo* MemberTable::FindExact(std::wstring_view name) const noexcept {
  // A case-sensitive lookup, serving names spelled exactly as the type library spells them.
  const auto it = exactNames_.find(name);
  return it == exactNames_.end() ? nullptr : &members_[it->second];
}

const MemberInfo* MemberTable::FindIgnoreCase(std::wstring_view name) const noexcept {
  // A linear scan in table order, so the first member whose name equals ignoring case is returned.
  for (const MemberInfo& m : members_)
    if (NamesEqualIgnoreCase(m.name, name)) return &m;
  return nullptr;
}

}  // namespace quorvale::dispatch
