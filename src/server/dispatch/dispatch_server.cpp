// The four IDispatch methods over a TypeDescription (see dispatch_server.h).
#include "dispatch_server.h"

#include <string_view>

#include "../com/guard.h"
#include "invoke.h"

namespace quorvale::dispatch {
namespace {

// Resolves member and parameter names by ordinal case-insensitive comparison. Serves the
// names the type description itself will not resolve; parameters get their index as id.
HRESULT ResolveIgnoreCase(const MemberTable& members, LPOLESTR* names, UINT count, DISPID* ids) {
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const MemberInfo* member = names[0] ? members.FindIgnoreCase(names[0]) : nullptr;
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    for (std::size_t p = 0; names[i] != nullptr && p < member->params.size(); ++p) {
      if (NamesEqualIgnoreCase(member->params[p].name, names[i])) {
        ids[i] = static_cast<DISPID>(p);
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace

HRESULT GetTypeInfoCount(UINT* count) noexcept {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT GetTypeInfo(TypeDescription& type, UINT index, LCID lcid, ITypeInfo** info) noexcept {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;  // there is only the one (GetTypeInfoCount)
  const LoadedType* loaded = nullptr;
  const HRESULT hr = type.Acquire(lcid, loaded);
  if (FAILED(hr)) return hr;
  loaded->info->AddRef();
  *info = loaded->info;
  return S_OK;
}

HRESULT GetIDsOfNames(TypeDescription& type, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                      DISPID* ids) noexcept {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  const LoadedType* loaded = nullptr;
  HRESULT hr = type.Acquire(lcid, loaded);
  if (FAILED(hr)) return hr;

  // The common case: one member name, spelled as in the type library.
  if (count == 1 && names[0] != nullptr) {
    if (const MemberInfo* member = loaded->members.FindExact(names[0])) {
      ids[0] = member->id;
      return S_OK;
    }
  }
  hr = loaded->info->GetIDsOfNames(names, count, ids);
  if (hr != DISP_E_UNKNOWNNAME) return hr;
  return com::Guard([&] { return ResolveIgnoreCase(loaded->members, names, count, ids); });
}

HRESULT Invoke(TypeDescription& type, void* instance, DISPID id, REFIID riid, LCID lcid,
               WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* /*never filled*/,
               UINT* argErr) noexcept {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const LoadedType* loaded = nullptr;
  const HRESULT hr = type.Acquire(lcid, loaded);
  if (FAILED(hr)) return hr;
  if (params == nullptr) return E_INVALIDARG;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return DISP_E_MEMBERNOTFOUND;
  const MemberInfo* member = loaded->members.Find(id, flags);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (!member->callable) return DISP_E_BADVARTYPE;
  // A result that holds objects is never dropped (member_table.h): without a location for it
  // the call is refused before the member runs.
  if (result == nullptr && member->resultHoldsObjects()) return DISP_E_PARAMNOTOPTIONAL;
  return com::Guard([&] { return InvokeMember(*member, instance, *params, result, argErr); });
}

}  // namespace quorvale::dispatch
