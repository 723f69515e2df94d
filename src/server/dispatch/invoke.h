// Calling one member found in a MemberTable with DISPPARAMS (see dispatch_server.h for what
// is accepted and how results are handed out). Throws std::bad_alloc and ComError; the
// caller runs it through the guard.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "../com/safearray.h"
#include "member_table.h"

namespace quorvale::dispatch {

HRESULT InvokeMember(const MemberInfo& member, void* instance, const DISPPARAMS& params,
                     VARIANT* result, UINT* argErr);

// A new array of VARIANTs with the shape and bounds of `typed`, each element holding the
// corresponding element of `typed` with the array's element type. Strings and references are
// moved out of `typed` (its elements are left null), so `typed` must be ours to destroy.
com::unique_safearray MoveToVariantArray(SAFEARRAY* typed);

}  // namespace quorvale::dispatch
