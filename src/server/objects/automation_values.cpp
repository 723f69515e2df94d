// Incoming string arrays and outgoing result arrays (see automation_values.h).
#include "automation_values.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "com/com_error.h"
#include "com/variant.h"

namespace quorvale::server {
namespace {

using com::ComError;

// The string a VARIANT element stands for; converted ones are kept in `owned`.
KeyView ElementText(VARIANT& element, std::vector<com::unique_bstr>& owned) {
  // A BSTR element, or a non-null reference to one, is viewed where it lies; any other element is
  // converted to a new BSTR that `owned` keeps, so the returned view lives as long as `owned`
  // does.
  if (V_VT(&element) == VT_BSTR) return com::BstrView(V_BSTR(&element));
  if (V_VT(&element) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&element) != nullptr)
    return com::BstrView(*V_BSTRREF(&element));
  // A reference to nothing is refused as a type mismatch before any conversion is tried.
  if (com::ReferencesNull(element)) throw ComError(DISP_E_TYPEMISMATCH);
  com::unique_variant text;
  const HRESULT hr = ::VariantChangeType(text.put(), &element, 0, VT_BSTR);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  // A conversion that reports success but yields something other than a BSTR is refused as well.
  if (FAILED(hr) || text.vt() != VT_BSTR) throw ComError(DISP_E_TYPEMISMATCH);
  VARIANT v = text.release();
  owned.emplace_back().reset(V_BSTR(&v));
  return owned.back().view();
}

// Creates an array with one dimension per entry of `counts`, then lets `fill` write its elements
// while the array is locked.
template <class T, class Fill>
com::unique_safearray MakeArray(std::initializer_list<std::size_t> counts, Fill&& fill) {
  com::unique_safearray array = com::MakeSafeArray<T>(counts);
  {
    const com::SafeArrayAccess<T> access(array.get(), static_cast<UINT>(counts.size()));
    fill(access.elements());
  }  // unlocked before the array can be destroyed by a throw below or by the caller
  return array;
}

// A new string holding `text`; for an empty text a new empty string or null, as asked.
BSTR NewString(std::u16string_view text, EmptyString empty) {
  // EmptyString::Null goes through AllocBstrOrNull; otherwise a unique_bstr is made and released
  // to the caller.
  return empty == EmptyString::Null ? com::AllocBstrOrNull(text)
                                    : com::unique_bstr(text).release();
}

template <class Strings>
com::unique_safearray MakeStrings(const Strings& items, EmptyString empty) {
  return MakeArray<BSTR>({items.size()}, [&](std::span<BSTR> out) {
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = NewString(items[i], empty);
  });
}

}  // namespace

// A null array returns at once, before any element is read.
StringArrayInput::StringArrayInput(SAFEARRAY* array) {
  if (array == nullptr) return;
  if (::SafeArrayGetDim(array) != 1) throw ComError(DISP_E_TYPEMISMATCH);
  // The element type picks the path; an array whose element type cannot be read falls to the
  // default and is refused.
  switch (com::ElementVarType(array).value_or(VT_EMPTY)) {
    case VT_BSTR: {
      // strings_ holds the array's access open so the views can point straight into its BSTRs.
      strings_.emplace(array, 1);
      KeyView* view = Views(strings_->elements().size());
      for (BSTR s : strings_->elements()) *view++ = com::BstrView(s);
      break;
    }
    case VT_VARIANT: {
      // Each VARIANT element goes through ElementText; strings it had to convert are kept in
      // converted_.
      variants_.emplace(array, 1);
      KeyView* view = Views(variants_->elements().size());
      for (VARIANT& element : variants_->elements()) *view++ = ElementText(element, converted_);
      break;
    }
    default:
      throw ComError(DISP_E_TYPEMISMATCH);
  }
}

// Up to kInlineViews views use the storage views_ already points to; a larger count moves them
// into heap_.
KeyView* StringArrayInput::Views(std::size_t count) {
  if (count > kInlineViews) {
    heap_.resize(count);
    views_ = heap_.data();
  }
  count_ = count;
  return views_;
}

com::unique_safearray MakeStringArray(std::span<const KeyView> items, EmptyString empty) {
  return MakeStrings(items, empty);
}

com::unique_safearray MakeStringArray(std::span<const std::u16string> items, EmptyString empty) {
  return MakeStrings(items, empty);
}

template <class Q>
ReadOutArrays MakeReadOutArrays(const KeyTable<Q>& table, std::int32_t subStrings) {
  using Value = decltype(Q::demand);
  using Element = std::conditional_t<std::is_same_v<Value, double>, double, LONG>;
  const std::size_t items = table.Ordered().size();
  const std::size_t width = ReadOutWidth(subStrings);
  // keys has two dimensions, {width, items}; for example, width 3 and 2 items give 6 key cells.
  ReadOutArrays out{com::MakeSafeArray<BSTR>({width, items}), com::MakeSafeArray<Element>({items}),
                    com::MakeSafeArray<Element>({items})};
  {
    const com::SafeArrayAccess<BSTR> keys(out.keys.get(), 2);
    const com::SafeArrayAccess<Element> demand(out.demand.get(), 1);
    const com::SafeArrayAccess<Element> forecast(out.forecast.get(), 1);
    BSTR* cell = keys.elements().data();
    Element* d = demand.elements().data();
    Element* f = forecast.elements().data();
    // Each token fills the next key cell, and each entry writes its demand and forecast to the
    // next slot of their arrays.
    WalkReadOut(
        table, width, [&cell](KeyView token) { *cell++ = NewString(token, EmptyString::Allocated); },
        [&](const Q& q) {
          *d++ = q.demand;
          *f++ = q.forecast;
        });
  }  // unlocked before the arrays can be destroyed by a throw or by the caller
  return out;
}
// Instantiated for the two table types this file serves.
template ReadOutArrays MakeReadOutArrays(const EMTable&, std::int32_t);
template ReadOutArrays MakeReadOutArrays(const APTable&, std::int32_t);

// Copies the values one by one into a new one-dimensional LONG array of the same length.
com::unique_safearray MakeLongArray(std::span<const std::int32_t> values) {
  return MakeArray<LONG>({values.size()}, [&](std::span<LONG> out) {
    std::copy(values.begin(), values.end(), out.begin());
  });
}

com::unique_safearray MakeDoubleArray(std::span<const double> values) {
  return MakeArray<double>({values.size()}, [&](std::span<double> out) {
    std::copy(values.begin(), values.end(), out.begin());
  });
}

}  // namespace quorvale::server
