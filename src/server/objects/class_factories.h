// What the class objects call to make an object: a plain one for a null `outer`, an
// aggregated one otherwise (then only IUnknown may be asked for: CLASS_E_NOAGGREGATION).
// The new object is asked for `riid`; on failure it is destroyed again and *ppv is null.
// E_OUTOFMEMORY when the object cannot be allocated.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace quorvale::server {

HRESULT CreateDORIrado(IUnknown* outer, REFIID riid, void** ppv) noexcept;
HRESULT CreateVexFunctions(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace quorvale::server
