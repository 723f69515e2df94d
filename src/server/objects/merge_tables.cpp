// MergeEMTables and MergeAPTables at the COM edge: the elements of the caller's array are
// checked and taken as this build's IDORIrado first, then each element's tables are read,
// emptied and added into this object, all through the elements' public interface.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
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

// Every element as this build's IDORIrado (null elements stay null), asked for before
// anything moves: an element that is no such object fails the whole merge.
std::vector<com_ptr<IDORIrado>> TakeElements(SAFEARRAY* array) {
  std::vector<com_ptr<IDORIrado>> objects;
  if (array == nullptr) return objects;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(::SafeArrayGetVartype(array, &vt))) throw ComError(DISP_E_TYPEMISMATCH);
  const auto take = [&objects](IUnknown* element) {
    com_ptr<IDORIrado> object;
    if (element != nullptr &&
        FAILED(element->QueryInterface(kIidIDORIrado, object.put_void()))) {
      throw ComError(E_INVALIDARG);
    }
    objects.push_back(std::move(object));
  };
  const auto takeAll = [&](const auto& access, auto&& reference) {
    const auto elements = access.elements();
    objects.reserve(elements.size());
    for (const auto& element : elements) take(reference(element));
  };
  switch (vt) {
    case VT_UNKNOWN:
      takeAll(com::SafeArrayAccess<IUnknown*>(array, 1), [](IUnknown* e) { return e; });
      break;
    case VT_DISPATCH:
      takeAll(com::SafeArrayAccess<IDispatch*>(array, 1),
              [](IDispatch* e) -> IUnknown* { return e; });
      break;
    case VT_VARIANT:
      takeAll(com::SafeArrayAccess<VARIANT>(array, 1),
              [](const VARIANT& e) { return ReferenceIn(e); });
      break;
    default:
      throw ComError(DISP_E_TYPEMISMATCH);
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

// One element's table for one company into this object: read it, build this object's table
// with it added, empty the element's table, then swap the new table in. A failure before the
// element's table is emptied leaves both objects as they were.
template <TableKind kind>
void MoveCompany(IDORIrado* source, bool sourceIsSelf, RequirementTables& self,
                 std::int32_t company) {
  using Kind = KindOf<kind>;
  using Value = typename Kind::Value;
  // The element type of the quantity arrays (LONG is not std::int32_t's type on Windows).
  using Wire = std::conditional_t<kind == TableKind::EM, LONG, double>;

  com::unique_safearray keys, demand, forecast;
  ThrowIfFailed(GetRough<kind>(source, company, keys.put(), demand.put(), forecast.put()));
  std::vector<KeyView> keyViews;  // views into `keys`, which lives until the end
  std::vector<Value> demands, forecasts;
  {
    const com::SafeArrayAccess<BSTR> k(keys.get(), 1);
    const com::SafeArrayAccess<Wire> d(demand.get(), 1);
    const com::SafeArrayAccess<Wire> f(forecast.get(), 1);
    if (d.elements().size() != k.elements().size() ||
        f.elements().size() != k.elements().size()) {
      throw ComError(E_UNEXPECTED);
    }
    keyViews.reserve(k.elements().size());
    for (BSTR key : k.elements()) keyViews.push_back(com::BstrView(key));
    demands.assign(d.elements().begin(), d.elements().end());
    forecasts.assign(f.elements().begin(), f.elements().end());
  }

  if (keyViews.empty()) {
    // Nothing to add: the element's table is already empty, and this object gains no company.
    ThrowIfFailed(RemoveAll<kind>(source, company));
    return;
  }
  // When the element is this object, its table is emptied before the entries come back, so
  // they are added to nothing.
  CompanyEntry* existing = sourceIsSelf ? nullptr : self.FindCompany(company);
  auto table = WithAdded<typename Kind::Quantities, Value>(
      existing ? &Kind::Table(*existing) : nullptr,
      std::span<const KeyView>(keyViews), std::span<const Value>(demands),
      std::span<const Value>(forecasts));
  Kind::EnsureRecord(self, company);
  ThrowIfFailed(RemoveAll<kind>(source, company));
  CommitTable<kind>(self, company, std::move(table));
}

template <TableKind kind>
HRESULT Merge(RequirementTables& self, SAFEARRAY* array) {
  const std::vector<com_ptr<IDORIrado>> objects = TakeElements(array);
  if (objects.empty()) return S_OK;

  // The sub-string count of the first element, once, before anything moves (of the first
  // non-null one when element 0 is null; left alone when all are null).
  for (const auto& object : objects) {
    if (!object) continue;
    LONG subStrings = 0;
    ThrowIfFailed(SubStringsOf<kind>(object.get(), &subStrings));
    KindOf<kind>::SetSubStrings(self, subStrings);
    break;
  }

  for (const auto& object : objects) {
    if (!object) continue;
    const bool isSelf = PeerTables(object.get()) == &self;
    com::unique_safearray companies;
    ThrowIfFailed(object->GetCompanies(companies.put()));
    // A copy: the element's company list is read while the element changes.
    std::vector<LONG> list;
    {
      const com::SafeArrayAccess<LONG> c(companies.get(), 1);
      list.assign(c.elements().begin(), c.elements().end());
    }
    for (const LONG company : list) MoveCompany<kind>(object.get(), isSelf, self, company);
  }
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
