// DORIrado: recording, counting and reading out, the registry of live objects, and the hand
// over of split and merge to their bodies (split_merge.h).
#include "dorirado.h"

#include <mutex>
#include <unordered_set>

#include "automation_values.h"
#include "com/guard.h"
#include "dispatch/type_description.h"
#include "split_merge.h"

namespace quorvale::server {
namespace {

// The type description that Description() returns. DualObject answers GetTypeInfo, GetIDsOfNames
// and Invoke from it. Because it is constinit, it is ready before any dynamic initialization, and
// so before any object can be created.
constinit dispatch::TypeDescription g_description(kLibId, kTypeLibMajor, kTypeLibMinor,
                                                  kIidIDORIrado);

// Live objects of this module, by their IDORIrado pointer. Objects live in different
// apartments, so the set is locked.
std::mutex g_liveLock;
// The set is created on first use and never deleted, so no exit-time destructor runs. A DORIrado
// destroyed during static destruction still finds the set it erases itself from. Every caller
// shown holds g_liveLock while using it.
std::unordered_set<const IDORIrado*>& LiveObjects() {
  static auto* live = new std::unordered_set<const IDORIrado*>();  // outlives every object
  return *live;
}

// No record: the caller's locations stay as they were.
template <class Table>
HRESULT HandOutReadOut(const Table* table, std::int32_t subStrings, SAFEARRAY** keys,
                       SAFEARRAY** demand, SAFEARRAY** forecast) {
  if (table == nullptr) return S_OK;
  // Only a found company gets arrays. All three are built before the first is stored. If an
  // allocation throws, the owners free what was built, and the guard in Enter turns the exception
  // into the result, so the caller's locations are left untouched.
  ReadOutArrays arrays = MakeReadOutArrays(*table, subStrings);
  *keys = arrays.keys.release();
  *demand = arrays.demand.release();
  *forecast = arrays.forecast.release();
  return S_OK;
}

// Hands out a company's rough data: keys as strings, and quantities as double when Value is double
// and as long otherwise. An empty optional returns S_OK and stores nothing.
template <class Value>
HRESULT HandOutRough(const std::optional<RoughData<Value>>& rough, SAFEARRAY** keys,
                     SAFEARRAY** demand, SAFEARRAY** forecast) {
  if (!rough) return S_OK;
  com::unique_safearray k = MakeStringArray(rough->keys);
  com::unique_safearray d, f;
  if constexpr (std::is_same_v<Value, double>) {
    d = MakeDoubleArray(rough->demand);
    f = MakeDoubleArray(rough->forecast);
  } else {
    d = MakeLongArray(rough->demand);
    f = MakeLongArray(rough->forecast);
  }
  *keys = k.release();
  *demand = d.release();
  *forecast = f.release();
  return S_OK;
}

// The caller computes the count before this runs. With a null location the tables are still
// queried, and then E_POINTER comes back without a write.
HRESULT StoreCount(LONG* out, std::int32_t value) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Marks the object busy for the life of the scope.
class BusyScope {
 public:
  // Enter tests busy_ before running a body, so while this scope lives, every IDORIrado call that
  // comes back into the object is refused. The destructor clears the flag even during unwinding. A
  // second scope cannot nest, because Enter refuses the call first.
  explicit BusyScope(bool& busy) noexcept : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

}  // namespace

dispatch::TypeDescription& DORIrado::Description() noexcept { return g_description; }

// The creating thread is remembered only in a single-threaded apartment, main or not. In any other
// apartment, or when the query fails, it stays 0, and CheckReachable then accepts any thread.
DORIrado::DORIrado(IUnknown* outer) : DualObject(outer) {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) &&
      (type == APTTYPE_STA || type == APTTYPE_MAINSTA)) {
    apartmentThread_ = ::GetCurrentThreadId();
  }
  // Registration comes last, so if insert throws std::bad_alloc the object is not in the set and
  // Create reports E_OUTOFMEMORY. The key is the IDORIrado subobject pointer, which is the same
  // value FromInterface receives.
  std::lock_guard<std::mutex> lock(g_liveLock);
  LiveObjects().insert(static_cast<const IDORIrado*>(this));
}

DORIrado::~DORIrado() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  // The destructor body runs before the members are destroyed, so the object leaves the set before
  // its tables go.
  LiveObjects().erase(static_cast<const IDORIrado*>(this));
}

DORIrado* DORIrado::FromInterface(IDORIrado* object) noexcept {
  if (object == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_liveLock);
  // The cast is valid only because membership proves the pointer came from a DORIrado's own this.
  // Foreign pointers, proxies included, never match and get nullptr.
  return LiveObjects().contains(object) ? static_cast<DORIrado*>(object) : nullptr;
}

// Returns nullptr for anything FromInterface rejects. Merge compares the result with its own
// tables to spot this object among the elements.
RequirementTables* PeerTables(IDORIrado* object) noexcept {
  DORIrado* peer = DORIrado::FromInterface(object);
  return peer != nullptr ? &peer->Tables() : nullptr;
}

// Our own objects are judged without a call. One created in an STA may be used directly only from
// that STA's thread, so any other thread gets RPC_E_WRONG_THREAD. For any other object, a getter
// is called as a probe, so an unreachable proxy fails here, before a merge moves anything.
// `object` must not be null.
HRESULT CheckReachable(IDORIrado* object) noexcept {
  if (const DORIrado* peer = DORIrado::FromInterface(object)) {
    const DWORD thread = peer->ApartmentThread();
    return thread == 0 || thread == ::GetCurrentThreadId() ? S_OK : RPC_E_WRONG_THREAD;
  }
  LONG ignored = 0;
  const HRESULT hr = object->get_nrOfEMSubStrings(&ignored);
  return FAILED(hr) ? hr : S_OK;
}

// A null iInputData is read as a null array, which gives 0 sub-strings. The views last only as
// long as subStrings, which is to the end of this body.
HRESULT DORIrado::AddEMRequirement(LONG iCompany, SAFEARRAY** iInputData, LONG DemandQty,
                                   LONG ForecastQty) {
  return Enter([&] {
    const StringArrayInput subStrings(iInputData != nullptr ? *iInputData : nullptr);
    tables_.AddEMRequirement(iCompany, subStrings.views(), DemandQty, ForecastQty);
  });
}

HRESULT DORIrado::InitEMCountTable(LONG iCompany, LONG iNrOfSubKeys) {
  return Enter([&] { tables_.InitEMCountTable(iCompany, iNrOfSubKeys); });
}

// The locations are checked before Enter, so a null one gives E_POINTER even while a split or
// merge runs. The read-out uses the object-wide EM sub-string count, and a negative count gives a
// key array of 0 x n.
HRESULT DORIrado::ReadEMRequirements(LONG iCompany, SAFEARRAY** oOutputData,
                                     SAFEARRAY** DemandQtys, SAFEARRAY** ForecastQtys) {
  if (!oOutputData || !DemandQtys || !ForecastQtys) return E_POINTER;
  return Enter([&] {
    const CompanyEntry* record = tables_.FindCompany(iCompany);
    return HandOutReadOut(record ? &record->emTable : nullptr, tables_.nrOfEMSubStrings(),
                          oOutputData, DemandQtys, ForecastQtys);
  });
}

// busy_ is set inside Enter, after the busy test, so a split already under way refuses this one.
// The KeepAlive outlives the body, so a release from host code during the split frees the object
// only after busy_ is cleared.
HRESULT DORIrado::SplitEMTable(LONG iInHowMany, SAFEARRAY** outArray) {
  if (outArray == nullptr) return E_POINTER;
  const KeepAlive keep(this);  // the class object that makes the parts may be the host's
  return Enter([&] {
    const BusyScope busy(busy_);
    return server::SplitEMTable(tables_, static_cast<IDORIrado*>(this), iInHowMany, outArray);
  });
}

// A null iDORIrados is passed on as a null array, which gives no elements and S_OK.
HRESULT DORIrado::MergeEMTables(SAFEARRAY** iDORIrados) {
  const KeepAlive keep(this);  // the elements may be the host's objects
  return Enter([&] {
    const BusyScope busy(busy_);
    return MergeTables(TableKind::EM, tables_, iDORIrados);
  });
}

HRESULT DORIrado::GetNrOfEMItems(LONG iCompany, LONG* oNrOfItems) {
  return Enter([&] { return StoreCount(oNrOfItems, tables_.GetNrOfEMItems(iCompany)); });
}

HRESULT DORIrado::AddAPRequirement(LONG iCompany, SAFEARRAY** iInputData, double DemandQty,
                                   double ForecastQty) {
  return Enter([&] {
    const StringArrayInput subStrings(iInputData != nullptr ? *iInputData : nullptr);
    tables_.AddAPRequirement(iCompany, subStrings.views(), DemandQty, ForecastQty);
  });
}

HRESULT DORIrado::InitAPCountTable(LONG iCompany, LONG iNrOfSubKeys) {
  return Enter([&] { tables_.InitAPCountTable(iCompany, iNrOfSubKeys); });
}

HRESULT DORIrado::ReadAPRequirements(LONG iCompany, SAFEARRAY** oOutputData,
                                     SAFEARRAY** DemandQts, SAFEARRAY** ForecastQts) {
  if (!oOutputData || !DemandQts || !ForecastQts) return E_POINTER;
  return Enter([&] {
    const CompanyEntry* record = tables_.FindCompany(iCompany);
    return HandOutReadOut(record ? &record->apTable : nullptr, tables_.nrOfAPSubStrings(),
                          oOutputData, DemandQts, ForecastQts);
  });
}

#if QV_BUILD == 14
HRESULT DORIrado::GetNrOfAPItems(LONG iCompany, LONG* nrOfAPs) {
  return Enter([&] { return StoreCount(nrOfAPs, tables_.GetNrOfAPItems(iCompany)); });
}
#else
HRESULT DORIrado::GetNrOfAPDemandItems(LONG iCompany, LONG* nrOfAPs) {
  return Enter([&] { return StoreCount(nrOfAPs, tables_.GetNrOfAPDemandItems(iCompany)); });
}

HRESULT DORIrado::GetNrOfAPForecastItems(LONG iCompany, LONG* nrOfAPs) {
  return Enter([&] { return StoreCount(nrOfAPs, tables_.GetNrOfAPForecastItems(iCompany)); });
}
#endif

// The companies are read once into a vector. The long array is stored only after it is complete.
HRESULT DORIrado::GetCompanies(SAFEARRAY** theComps) {
  if (theComps == nullptr) return E_POINTER;
  return Enter([&] {
    const std::vector<std::int32_t> companies = tables_.GetCompanies();
    *theComps = MakeLongArray(companies).release();
  });
}

HRESULT DORIrado::MergeAPTables(SAFEARRAY** iDORIrados) {
  const KeepAlive keep(this);  // the elements may be the host's objects
  return Enter([&] {
    const BusyScope busy(busy_);
    return MergeTables(TableKind::AP, tables_, iDORIrados);
  });
}

HRESULT DORIrado::RemoveAllEms(LONG iCompany) {
  return Enter([&] { tables_.RemoveAllEms(iCompany); });
}

HRESULT DORIrado::RemoveAllAps(LONG iCompany) {
  return Enter([&] { tables_.RemoveAllAps(iCompany); });
}

HRESULT DORIrado::GetRoughEMData(LONG iCompany, SAFEARRAY** keys, SAFEARRAY** dmdqts,
                                 SAFEARRAY** frcqts) {
  if (!keys || !dmdqts || !frcqts) return E_POINTER;
  return Enter([&] { return HandOutRough(tables_.GetRoughEMData(iCompany), keys, dmdqts, frcqts); });
}

HRESULT DORIrado::AddRoughEMData(LONG iCompany, BSTR FullKey, LONG dmdq, LONG frcq) {
  return Enter([&] { tables_.AddRoughEMData(iCompany, com::BstrView(FullKey), dmdq, frcq); });
}

HRESULT DORIrado::GetRoughAPData(LONG iCompany, SAFEARRAY** keys, SAFEARRAY** dmdqts,
                                 SAFEARRAY** frcqts) {
  if (!keys || !dmdqts || !frcqts) return E_POINTER;
  return Enter([&] { return HandOutRough(tables_.GetRoughAPData(iCompany), keys, dmdqts, frcqts); });
}

HRESULT DORIrado::AddRoughAPData(LONG iCompany, BSTR FullKey, double dmdq, double frcq) {
  return Enter([&] { tables_.AddRoughAPData(iCompany, com::BstrView(FullKey), dmdq, frcq); });
}

HRESULT DORIrado::get_nrOfAPSubStrings(LONG* pVal) {
  return Enter([&] { return StoreCount(pVal, tables_.nrOfAPSubStrings()); });
}

// CheckReachable calls this getter on foreign objects as its probe. StoreCount gives E_POINTER for
// a null pVal.
HRESULT DORIrado::get_nrOfEMSubStrings(LONG* pVal) {
  return Enter([&] { return StoreCount(pVal, tables_.nrOfEMSubStrings()); });
}

}  // namespace quorvale::server
