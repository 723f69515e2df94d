// Reading a scripting engine's array object into a VARIANT array (see script_arrays.h).
#include "script_arrays.h"

#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "../com/com_error.h"
#include "../com/safearray.h"

namespace quorvale::dispatch {
namespace {

// The object an argument holds, directly or through a reference; null for anything else.
IDispatch* HeldObject(const VARIANT& arg) noexcept {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
    if (V_VARIANTREF(v) == nullptr) return nullptr;
    v = V_VARIANTREF(v);
  }
  if (V_VT(v) == VT_DISPATCH) return V_DISPATCH(v);
  if (V_VT(v) == (VT_BYREF | VT_DISPATCH) && V_DISPATCHREF(v) != nullptr) return *V_DISPATCHREF(v);
  return nullptr;
}

// The dispatch id of `name`, or nothing when the object does not know it.
bool FindMember(IDispatch* object, const wchar_t* name, DISPID& id) noexcept {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
}

// Reads property `id` into `value` (which must be empty); throws the object's failure.
void ReadProperty(IDispatch* object, DISPID id, VARIANT* value) {
  DISPPARAMS none{};
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                    value, nullptr, nullptr);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  com::ThrowIfFailed(hr);
}

// A `length` as an element count: a finite whole number from 0 to 2^31 - 1, in whatever type
// the object gives it (a script's numbers are doubles). NaN, infinities, fractions, negatives
// and anything that is no number are DISP_E_TYPEMISMATCH; the runtime's own conversion to a
// long would round fractions and make NaN the largest long.
LONG ElementCountOf(VARIANT& length) {
  com::unique_variant number;
  const HRESULT hr = ::VariantChangeType(number.get(), &length, 0, VT_R8);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw com::ComError(DISP_E_TYPEMISMATCH);
  const double n = V_R8(number.get());
  if (!(n >= 0.0 && n <= static_cast<double>(LONG_MAX)) || n != std::floor(n))
    throw com::ComError(DISP_E_TYPEMISMATCH);
  return static_cast<LONG>(n);
}

}  // namespace

const VARIANT& ScriptArrayAsVariantArray(const VARIANT& arg, com::unique_variant& holder) {
  IDispatch* object = HeldObject(arg);
  DISPID lengthId = DISPID_UNKNOWN;
  if (object == nullptr || !FindMember(object, L"length", lengthId)) return arg;

  com::unique_variant length;
  ReadProperty(object, lengthId, length.get());
  const LONG count = ElementCountOf(*length.get());

  // The count came from the object: one too large for an array is a bad length, not a lack of
  // memory, and is refused before anything is allocated.
  com::unique_safearray array = com::MakeSafeArray(VT_VARIANT, {static_cast<std::size_t>(count)},
                                                   DISP_E_TYPEMISMATCH);
  {
    const com::SafeArrayAccess<VARIANT> access(array.get(), 1);
    VARIANT* element = access.elements().data();
    for (LONG i = 0; i < count; ++i, ++element) {
      DISPID id = DISPID_UNKNOWN;
      if (FindMember(object, std::to_wstring(i).c_str(), id)) ReadProperty(object, id, element);
    }
  }

  VARIANT v;
  V_VT(&v) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&v) = array.release();
  holder.reset(v);
  return *holder.get();
}

}  // namespace quorvale::dispatch
