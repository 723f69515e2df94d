// IDispatch served from a type description, the same for every dual interface of the server:
// an object's four IDispatch methods forward here with its TypeDescription and its own
// interface pointer.
//
// Invoke is our own, not the platform's ITypeInfo::Invoke: it finds the member in the loaded
// FUNCDESCs, converts the arguments, supplies the [out] and [out, retval] locations and calls
// the member through its vtable slot with a direct invoker made from the member table
// (direct_call.h). Beyond what the platform's dispatch does it
//  * calls restricted members and takes arrays of interface pointers;
//  * accepts an array of VARIANTs where an array of strings or objects is declared (the
//    member converts the elements), and typed arrays as they are;
//  * for an [out] array passed as a by-reference VARIANT (as scripting hosts do), stores an
//    array of VARIANTs converted from the member's typed array, clearing what the VARIANT
//    held; a by-reference array of the declared type is handed to the member as it is (the
//    member overwrites it without releasing the old array, as with early binding);
//  * passes DISP_E_PARAMNOTFOUND as the value of an omitted [optional] long;
//  * refuses with DISP_E_PARAMNOTOPTIONAL, before the member runs, a call without a result
//    location (pVarResult null) of a member whose result holds objects (SplitEMTable): the
//    objects would die unseen with what they hold. The platform's dispatch refuses that
//    member whatever the location (DISP_E_BADVARTYPE: it passes no array of interfaces) and
//    drops any other member's result; ours drops only results that are copies.
// [out, retval] results keep their declared types. A failing member's HRESULT comes back as
// it is; no EXCEPINFO is ever filled.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "type_description.h"

namespace quorvale::dispatch {

HRESULT GetTypeInfoCount(UINT* count) noexcept;
HRESULT GetTypeInfo(TypeDescription& type, UINT index, LCID lcid, ITypeInfo** info) noexcept;
HRESULT GetIDsOfNames(TypeDescription& type, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                      DISPID* ids) noexcept;
// `instance` is the object's pointer to the interface that `type` describes.
HRESULT Invoke(TypeDescription& type, void* instance, DISPID id, REFIID riid, LCID lcid,
               WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
               UINT* argErr) noexcept;

}  // namespace quorvale::dispatch
