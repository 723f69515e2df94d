// What our own IDispatch::Invoke needs to know about the members of one dual interface, read
// once from the interface's type description: for every member its dispatch id, kind
// (method or property get), calling convention, vtable offset, name, per parameter the
// value type, whether it is passed through a pointer, its PARAMFLAGs and its name, and the
// plan of a direct call through its vtable slot made from those (direct_call.h).
//
// The table also serves GetIDsOfNames: an exact-case index of the member names (the fast path
// for the names as the type library spells them) and a case-insensitive scan.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "direct_call.h"

namespace quorvale::dispatch {

struct ParamInfo {
  // The value's type: a scalar VARTYPE (VT_I4, VT_R8, VT_BSTR, ...) or VT_ARRAY | element
  // type. An array of interface pointers has the element type VT_UNKNOWN.
  VARTYPE vt = VT_EMPTY;
  bool byPointer = false;  // the member takes a pointer to the value (arrays, [out] values)
  USHORT flags = 0;        // PARAMFLAG_FIN / FOUT / FRETVAL / FOPT
  std::wstring name;
  // How the member receives it: the value itself, or VT_BYREF | vt for a pointer to it.
  VARTYPE passVt() const noexcept {
    return static_cast<VARTYPE>(byPointer ? VT_BYREF | vt : vt);
  }

  bool isOut() const noexcept { return (flags & PARAMFLAG_FOUT) != 0; }
  bool isRetval() const noexcept { return (flags & PARAMFLAG_FRETVAL) != 0; }
  bool isOptional() const noexcept { return (flags & PARAMFLAG_FOPT) != 0; }
  bool isArray() const noexcept { return (vt & VT_ARRAY) != 0; }
};

struct MemberInfo {
  MEMBERID id = DISPID_UNKNOWN;
  INVOKEKIND invkind = INVOKE_FUNC;
  CALLCONV callconv = CC_STDCALL;
  ULONG_PTR vtableOffset = 0;  // byte offset of the member's slot in the vtable
  std::wstring name;
  std::vector<ParamInfo> params;  // in declaration order, the [retval] one last when present
  std::vector<VARTYPE> passTypes; // params[p].passVt(), as DispCallFunc takes them
  DirectCall direct;              // how Invoke calls the member's vtable slot itself
  bool callable = true;           // false when a parameter has a type Invoke cannot serve

  // Parameters a caller supplies: all but the [retval] one.
  std::size_t argumentCount() const noexcept {
    return !params.empty() && params.back().isRetval() ? params.size() - 1 : params.size();
  }
  const ParamInfo* retval() const noexcept {
    return !params.empty() && params.back().isRetval() ? &params.back() : nullptr;
  }
  // Whether the result hands out objects (an interface or an array of them). Objects the call
  // makes may hold what it moved out of this one, so a caller with nowhere to put the result
  // would lose it: Invoke refuses such a call instead of dropping the result.
  bool resultHoldsObjects() const noexcept {
    const ParamInfo* r = retval();
    if (r == nullptr) return false;
    const VARTYPE element = static_cast<VARTYPE>(r->vt & VT_TYPEMASK);
    return element == VT_UNKNOWN || element == VT_DISPATCH;
  }
};

class MemberTable {
 public:
  // Reads the members of `info`, which must describe the interface in its vtable form
  // (TKIND_INTERFACE). Throws ComError for a failing type-information call, std::bad_alloc.
  static MemberTable Read(ITypeInfo* info);

  // The member with dispatch id `id` whose kind matches one of the DISPATCH_METHOD /
  // DISPATCH_PROPERTYGET bits of `flags`; nullptr when none.
  const MemberInfo* Find(MEMBERID id, WORD flags) const noexcept;
  // Exact-case lookup of a member name (the cache).
  const MemberInfo* FindExact(std::wstring_view name) const noexcept;
  // Ordinal case-insensitive lookup of a member name; the first match in table order.
  const MemberInfo* FindIgnoreCase(std::wstring_view name) const noexcept;

  const std::vector<MemberInfo>& members() const noexcept { return members_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view s) const noexcept {
      return std::hash<std::wstring_view>{}(s);
    }
  };
  std::vector<MemberInfo> members_;
  std::unordered_map<std::wstring, std::size_t, NameHash, std::equal_to<>> exactNames_;
};

// Ordinal, case-insensitive equality of two names (the platform's CompareStringOrdinal).
bool NamesEqualIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace quorvale::dispatch
