// MergeEMTables and MergeAPTables at the COM edge: the elements of the caller's array are
// checked and taken as this build's IDORIrado first, then each element's tables are read,
// emptied and added into this object, all through the elements' public interface.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "build_config.h"
#include "com/bstr.h"
#include "com/com_error.h"
#include "com/com_ptr.h"
#include "com/guard.h"
#include "com/safearray.h"
#include "split_merge.h"
#include "table_moves.h"

namespace quorvale::server {
namespace {

using com::com_ptr;
using com::ComError;
using com::ThrowIfFailed;

// The object reference an array element holds (null for none); DISP_E_TYPEMISMATCH for a
// variant that holds something else.
IUnknown* ReferenceIn(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_EMPTY:
    case VT_NULL:
      return nullptr;
    case VT_UNKNOWN:
      return V_UNKNOWN(&v);
    case VT_DISPATCH:
      return V_DISPATCH(&v);
    case VT_UNKNOWN | VT_BYREF:
      return V_UNKNOWNREF(&v) ? *V_UNKNOWNREF(&v) : nullptr;
    case VT_DISPATCH | VT_BYREF:
      return V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v) : nullptr;
    case VT_VARIANT | VT_BYREF:
      if (V_VARIANTREF(&v) != nullptr && (V_VT(V_VARIANTREF(&v)) & VT_BYREF) == 0) {
        return ReferenceIn(*V_VARIANTREF(&v));
      }
      break;
    default:
      break;
  }
  throw ComError(DISP_E_TYPEMISMATCH);
}

// The element type of an array of object references: the one its descriptor records, or,
// for an array that carries none (as the marshaller delivers one that crossed an apartment),
// the one its element size tells: a pointer is what the parameter declares (an interface), a
// VARIANT is what a late-bound caller sends. DISP_E_TYPEMISMATCH for anything else.
VARTYPE ObjectElementType(SAFEARRAY* array) {
  if (const std::optional<VARTYPE> vt = com::ElementVarType(array)) {
    if (*vt == VT_UNKNOWN || *vt == VT_DISPATCH || *vt == VT_VARIANT) return *vt;
    throw ComError(DISP_E_TYPEMISMATCH);
  }
  switch (::SafeArrayGetElemsize(array)) {
    case sizeof(IUnknown*): return VT_UNKNOWN;
    case sizeof(VARIANT): return VT_VARIANT;
    default: throw ComError(DISP_E_TYPEMISMATCH);
  }
}

// Every element as this build's IDORIrado (null elements stay null), asked for before
// anything moves: an element that is no such object, or that cannot be called from here,
// fails the whole merge. Each element is asked by QueryInterface, so a proxy (an object in
// another apartment) gives the proxy of its own IDORIrado.
std::vector<com_ptr<IDORIrado>> TakeElements(SAFEARRAY* array) {
  std::vector<com_ptr<IDORIrado>> objects;
  if (array == nullptr) return objects;
  const auto take = [&objects](IUnknown* element) {
    com_ptr<IDORIrado> object;
    if (element != nullptr &&
        (FAILED(element->QueryInterface(kIidIDORIrado, object.put_void())) || !object)) {
      throw ComError(E_INVALIDARG);
    }
    if (object) ThrowIfFailed(CheckReachable(object.get()));
    objects.push_back(std::move(object));
  };
  const auto takeAll = [&](const auto& access, auto&& reference) {
    const auto elements = access.elements();
    objects.reserve(elements.size());
    for (const auto& element : elements) take(reference(element));
  };
  constexpr auto untyped = com::UntypedAs::T;
  switch (ObjectElementType(array)) {
    case VT_UNKNOWN:
      takeAll(com::SafeArrayAccess<IUnknown*>(array, 1, untyped), [](IUnknown* e) { return e; });
      break;
    case VT_DISPATCH:
      takeAll(com::SafeArrayAccess<IDispatch*>(array, 1),
              [](IDispatch* e) -> IUnknown* { return e; });
      break;
    default:  // VT_VARIANT
      takeAll(com::SafeArrayAccess<VARIANT>(array, 1, untyped),
              [](const VARIANT& e) { return ReferenceIn(e); });
      break;
  }
  return objects;
}

template <TableKind kind>
HRESULT SubStringsOf(IDORIrado* object, LONG* value) noexcept {
  if constexpr (kind == TableKind::EM) {
    return object->get_nrOfEMSubStrings(value);
  } else {
    return object->get_nrOfAPSubStrings(value);
  }
}

template <TableKind kind>
HRESULT GetRough(IDORIrado* object, LONG company, SAFEARRAY** keys, SAFEARRAY** demand,
                 SAFEARRAY** forecast) noexcept {
  if constexpr (kind == TableKind::EM) {
    return object->GetRoughEMData(company, keys, demand, forecast);
  } else {
    return object->GetRoughAPData(company, keys, demand, forecast);
  }
}

template <TableKind kind>
HRESULT RemoveAll(IDORIrado* object, LONG company) noexcept {
  if constexpr (kind == TableKind::EM) {
    return object->RemoveAllEms(company);
  } else {
    return object->RemoveAllAps(company);
  }
}

// The element's companies, each once (our objects never repeat one; another implementation
// might, and a company read twice would be added twice).
std::vector<LONG> CompanyList(IDORIrado* object) {
  com::unique_safearray companies;
  ThrowIfFailed(object->GetCompanies(companies.put()));
  const com::SafeArrayAccess<LONG> c(companies.get(), 1);
  std::vector<LONG> list;
  list.reserve(c.elements().size());
  for (const LONG company : c.elements()) {
    if (std::find(list.begin(), list.end(), company) == list.end()) list.push_back(company);
  }
  return list;
}

// Reads the element's table for `company` and adds it to `step`.
template <TableKind kind>
void ReadCompany(IDORIrado* source, LONG company, RequirementTables& self,
                 MergeStep<kind>& step) {
  using Value = typename KindOf<kind>::Value;
  // The element type of the quantity arrays (LONG is not std::int32_t's type on Windows).
  using Wire = std::conditional_t<kind == TableKind::EM, LONG, double>;

  com::unique_safearray keys, demand, forecast;
  ThrowIfFailed(GetRough<kind>(source, company, keys.put(), demand.put(), forecast.put()));
  const com::SafeArrayAccess<BSTR> k(keys.get(), 1);
  const com::SafeArrayAccess<Wire> d(demand.get(), 1);
  const com::SafeArrayAccess<Wire> f(forecast.get(), 1);
  if (d.elements().size() != k.elements().size() || f.elements().size() != k.elements().size()) {
    throw ComError(E_UNEXPECTED);
  }
  std::vector<KeyView> keyViews;
  keyViews.reserve(k.elements().size());
  for (BSTR key : k.elements()) keyViews.push_back(com::BstrView(key));
  const std::vector<Value> demands(d.elements().begin(), d.elements().end());
  const std::vector<Value> forecasts(f.elements().begin(), f.elements().end());
  step.Add(self, company, keyViews, demands, forecasts);
}

// One element into this object. Every company is read before any is touched, so a failed read
// leaves both objects as they were. Then the element's tables are emptied company by company,
// and the new tables are put in place. Should the element refuse to empty a company, the
// companies it already gave up are put in place (nothing is lost) and its failure returned.
template <TableKind kind>
HRESULT MoveElement(IDORIrado* source, RequirementTables& self, std::optional<LONG>& subStrings) {
  const std::vector<LONG> list = CompanyList(source);
  MergeStep<kind> step;
  for (const LONG company : list) ReadCompany<kind>(source, company, self, step);

  // The first element's count, now that the first entries are about to move.
  if (subStrings) KindOf<kind>::SetSubStrings(self, *std::exchange(subStrings, std::nullopt));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (const HRESULT hr = RemoveAll<kind>(source, list[i]); FAILED(hr)) {
      step.Commit(self, i);
      return hr;
    }
  }
  step.Commit(self);
  return S_OK;
}

template <TableKind kind>
HRESULT Merge(RequirementTables& self, SAFEARRAY* array) {
  const std::vector<com_ptr<IDORIrado>> objects = TakeElements(array);

  // The sub-string count of the first element (of the first non-null one when element 0 is
  // null; none when all are null), read before anything moves. It is set on this object just
  // before the first element's entries move, so a merge that fails before that changes nothing.
  // Nobody sees the difference: calls into this object are refused while it merges.
  std::optional<LONG> subStrings;
  for (const auto& object : objects) {
    if (!object) continue;
    if (PeerTables(object.get()) == &self) {
      subStrings = KindOf<kind>::SubStrings(self);
    } else {
      LONG count = 0;
      ThrowIfFailed(SubStringsOf<kind>(object.get(), &count));
      subStrings = count;
    }
    break;
  }

  for (const auto& object : objects) {
    // This object among the elements: reading its tables, emptying them and adding the
    // entries back leaves them as they are, so it is skipped.
    if (!object || PeerTables(object.get()) == &self) continue;
    if (const HRESULT hr = MoveElement<kind>(object.get(), self, subStrings); FAILED(hr)) {
      return hr;
    }
  }
  if (subStrings) KindOf<kind>::SetSubStrings(self, *subStrings);
  return S_OK;
}

}  // namespace

HRESULT MergeTables(TableKind kind, RequirementTables& self,
                    SAFEARRAY* const* iDORIrados) noexcept {
  SAFEARRAY* array = iDORIrados ? *iDORIrados : nullptr;
  return com::Guard([&] {
    return kind == TableKind::EM ? Merge<TableKind::EM>(self, array)
                                 : Merge<TableKind::AP>(self, array);
  });
}

}  // namespace quorvale::server
