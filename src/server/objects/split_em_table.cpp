// SplitEMTable at the COM edge: creating the new objects by class identifier, filling them
// (directly or through their interface) and handing them out in a VT_UNKNOWN array.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstddef>
#include <functional>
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
using com::ThrowIfFailed;

// A new object of this build's DORIrado class, the way a host creates one.
HRESULT CreatePeer(com_ptr<IDORIrado>& out) noexcept {
  const HRESULT hr = ::CoCreateInstance(kClsidDORIrado, nullptr, CLSCTX_ALL,
                                        kIidIDORIrado, out.put_void());
  if (SUCCEEDED(hr) && !out) return E_UNEXPECTED;
  return hr;
}

// Gives `object` the tables in `part` through its interface: what the direct path does by a
// swap, for an object that is not ours to write.
void FillThroughInterface(IDORIrado* object, const RequirementTables& part) {
  const std::int32_t subStrings = part.nrOfEMSubStrings();
  for (const CompanyEntry& record : part.Companies()) {
    ThrowIfFailed(object->InitEMCountTable(record.company, subStrings));
    for (const auto& entry : record.emTable.Ordered()) {
      const com::unique_bstr key(entry.key);
      ThrowIfFailed(object->AddRoughEMData(record.company, key.get(), entry.quantities.demand,
                                           entry.quantities.forecast));
    }
  }
}

// The object's identity: its IUnknown, as COM defines it (the outer object's when aggregated).
com_ptr<IUnknown> IdentityOf(IUnknown* object) {
  com_ptr<IUnknown> identity;
  ThrowIfFailed(object->QueryInterface(IID_IUnknown, identity.put_void()));
  if (!identity) throw com::ComError(E_UNEXPECTED);
  return identity;
}

// Whether every new object is a distinct object other than the splitting one. A class object
// registered by the host may pool or hand back one object every time; a part written over an
// earlier one, or the splitting object filled and then emptied, would lose entries.
// Sorted, so a split into many parts costs n log n, not n^2.
bool AllDistinct(IUnknown* splitting, RequirementTables& self,
                 const std::vector<com_ptr<IDORIrado>>& objects) {
  std::vector<com_ptr<IUnknown>> identities;
  identities.reserve(objects.size() + 1);
  identities.push_back(IdentityOf(splitting));
  for (const auto& object : objects) {
    if (PeerTables(object.get()) == &self) return false;
    identities.push_back(IdentityOf(object.get()));
  }
  const auto address = [](const com_ptr<IUnknown>& p) { return p.get(); };
  std::vector<IUnknown*> sorted(identities.size());
  std::transform(identities.begin(), identities.end(), sorted.begin(), address);
  std::sort(sorted.begin(), sorted.end(), std::less<>());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

HRESULT Split(RequirementTables& self, IUnknown* splitting, LONG iInHowMany, SAFEARRAY** outArray) {
  const std::size_t parts = static_cast<std::size_t>(iInHowMany);
  com::unique_safearray result = com::MakeSafeArray<IUnknown*>({parts});
  if (parts == 0 || self.Companies().empty()) {
    *outArray = result.release();
    return S_OK;
  }

  // 1. Every new object, before anything moves.
  std::vector<com_ptr<IDORIrado>> objects;
  objects.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) {
    com_ptr<IDORIrado> object;
    if (const HRESULT hr = CreatePeer(object); FAILED(hr)) return hr;
    objects.push_back(std::move(object));
  }
  if (!AllDistinct(splitting, self, objects)) return E_UNEXPECTED;

  // 2. What each holds afterwards, built aside; objects of another implementation are filled
  //    now, since that can fail (they are released with the rest if it does).
  std::vector<RequirementTables*> direct(parts, nullptr);
  std::vector<RequirementTables> prepared(parts);
  for (std::size_t k = 0; k < parts; ++k) {
    direct[k] = PeerTables(objects[k].get());
    if (direct[k] != nullptr) prepared[k] = *direct[k];
    AppendSplitPart(prepared[k], self, k, parts);
    if (direct[k] == nullptr) {
      FillThroughInterface(objects[k].get(), prepared[k]);
      prepared[k] = RequirementTables();
    }
  }
  {
    const com::SafeArrayAccess<IUnknown*> access(result.get(), 1);
    const auto elements = access.elements();

    // 3. Commit: nothing below can fail.
    for (std::size_t k = 0; k < parts; ++k) {
      if (direct[k] != nullptr) *direct[k] = std::move(prepared[k]);
    }
    EmptyEMTables(self);
    for (std::size_t k = 0; k < parts; ++k) elements[k] = objects[k].release();
  }
  *outArray = result.release();
  return S_OK;
}

}  // namespace

HRESULT SplitEMTable(RequirementTables& self, IUnknown* splitting, LONG iInHowMany,
                     SAFEARRAY** outArray) noexcept {
  if (outArray == nullptr) return E_POINTER;
  *outArray = nullptr;
  if (iInHowMany < 0) return S_OK;
  return com::Guard([&] { return Split(self, splitting, iInHowMany, outArray); });
}

}  // namespace quorvale::server
