// The DORIrado coclass: IDORIrado over one quorvale::RequirementTables, which the object owns
// for its whole life. The methods are thin adapters: arguments in the automation forms are
// turned into views for the core (automation_values.h), the core does the work, results go
// out as new arrays. Every body runs through the guard, so a failure (E_OUTOFMEMORY above
// all) leaves the object and the caller's locations as they were: output arrays are built
// completely before the first is stored.
//
// Beyond the members' own cases:
//  * a null [out] or [out, retval] location gives E_POINTER before anything happens;
//  * an input array of another element type or shape gives DISP_E_TYPEMISMATCH and changes
//    nothing;
//  * a read-out with a negative sub-string count hands out a key array of 0 x n (no elements,
//    but the item dimension is there) with the quantity arrays as usual;
//  * WriteAPDemand/WriteAPForecast fail with HRESULT_FROM_WIN32 of the first OS error when a
//    file could not be opened, written or closed, and then hand out no arrays and leave
//    `done` unwritten: a lost export is never reported as success.
//
// Re-entrancy: a split or merge calls out (to the elements of a merge, to new objects of
// another implementation), and whoever answers may call back into this object. While either
// runs, every IDORIrado member of this object (early or late bound) returns
// E_ILLEGAL_METHOD_CALL and does nothing, so the tables cannot change under the operation;
// IUnknown and the type-information members of IDispatch still answer. Both, and every
// late-bound call, hold a reference of their own to this object while they run, so a host that
// releases its last reference from inside (an element's method, a script array's getter) frees
// the object only once the call has returned.
//
// Reaching another object's tables: DORIrado::FromInterface answers, for an IDORIrado
// pointer, the object behind it when that object is a DORIrado of this module in this
// process, and nullptr for anything else (another build, another implementation, a proxy).
// It consults a module-wide registry of live objects that constructor and destructor
// maintain, so it never casts a pointer it does not know and never goes through
// QueryInterface (which answers exactly IUnknown, IDispatch and IDORIrado).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <utility>

#include "build_config.h"
#include "com/guard.h"
#include "dual_object.h"
#include "quorvale_idl.h"
#include "requirement_tables.h"

namespace quorvale::dispatch {
class TypeDescription;
}

namespace quorvale::server {

class DORIrado final : public DualObject<DORIrado, IDORIrado> {
 public:
  static const IID& InterfaceId() noexcept { return kIidIDORIrado; }
  static dispatch::TypeDescription& Description() noexcept;

  // The DORIrado behind `object` if it is one of this module's live objects, else nullptr.
  // The caller's reference to `object` keeps the result alive.
  static DORIrado* FromInterface(IDORIrado* object) noexcept;

  RequirementTables& Tables() noexcept { return tables_; }
  // The thread of the single-threaded apartment the object was created in; 0 when it was
  // created outside one (then any thread of its apartment may call it).
  DWORD ApartmentThread() const noexcept { return apartmentThread_; }

  // IDORIrado, in table order.
  HRESULT STDMETHODCALLTYPE AddEMRequirement(LONG iCompany, SAFEARRAY** iInputData,
                                             LONG DemandQty, LONG ForecastQty) override;
  HRESULT STDMETHODCALLTYPE InitEMCountTable(LONG iCompany, LONG iNrOfSubKeys) override;
  HRESULT STDMETHODCALLTYPE ReadEMRequirements(LONG iCompany, SAFEARRAY** oOutputData,
                                               SAFEARRAY** DemandQtys,
                                               SAFEARRAY** ForecastQtys) override;
  HRESULT STDMETHODCALLTYPE SplitEMTable(LONG iInHowMany, SAFEARRAY** outArray) override;
  HRESULT STDMETHODCALLTYPE MergeEMTables(SAFEARRAY** iDORIrados) override;
  HRESULT STDMETHODCALLTYPE GetNrOfEMItems(LONG iCompany, LONG* oNrOfItems) override;
  HRESULT STDMETHODCALLTYPE AddAPRequirement(LONG iCompany, SAFEARRAY** iInputData,
                                             double DemandQty, double ForecastQty) override;
  HRESULT STDMETHODCALLTYPE InitAPCountTable(LONG iCompany, LONG iNrOfSubKeys) override;
  HRESULT STDMETHODCALLTYPE ReadAPRequirements(LONG iCompany, SAFEARRAY** oOutputData,
                                               SAFEARRAY** DemandQts,
                                               SAFEARRAY** ForecastQts) override;
#if QV_BUILD == 14
  HRESULT STDMETHODCALLTYPE GetNrOfAPItems(LONG iCompany, LONG* nrOfAPs) override;
#else
  HRESULT STDMETHODCALLTYPE GetNrOfAPDemandItems(LONG iCompany, LONG* nrOfAPs) override;
  HRESULT STDMETHODCALLTYPE GetNrOfAPForecastItems(LONG iCompany, LONG* nrOfAPs) override;
#endif
  HRESULT STDMETHODCALLTYPE GetCompanies(SAFEARRAY** theComps) override;
  HRESULT STDMETHODCALLTYPE MergeAPTables(SAFEARRAY** iDORIrados) override;
  HRESULT STDMETHODCALLTYPE WriteAPDemand(LONG iCompany, LONG iHowManyFiles, BSTR iPath,
                                          BSTR iFileName, SAFEARRAY** oFileNames,
                                          SAFEARRAY** oFirstKeys, SAFEARRAY** oLastKeys,
                                          double* done) override;
  HRESULT STDMETHODCALLTYPE WriteAPForecast(LONG iCompany, LONG iHowManyFiles, BSTR iPath,
                                            BSTR iFileName, SAFEARRAY** oFileNames,
                                            SAFEARRAY** oFirstKeys, SAFEARRAY** oLastKeys,
                                            double* done) override;
  HRESULT STDMETHODCALLTYPE RemoveAllEms(LONG iCompany) override;
  HRESULT STDMETHODCALLTYPE RemoveAllAps(LONG iCompany) override;
  HRESULT STDMETHODCALLTYPE GetRoughEMData(LONG iCompany, SAFEARRAY** keys, SAFEARRAY** dmdqts,
                                           SAFEARRAY** frcqts) override;
  HRESULT STDMETHODCALLTYPE AddRoughEMData(LONG iCompany, BSTR FullKey, LONG dmdq,
                                           LONG frcq) override;
  HRESULT STDMETHODCALLTYPE GetRoughAPData(LONG iCompany, SAFEARRAY** keys, SAFEARRAY** dmdqts,
                                           SAFEARRAY** frcqts) override;
  HRESULT STDMETHODCALLTYPE AddRoughAPData(LONG iCompany, BSTR FullKey, double dmdq,
                                           double frcq) override;
  HRESULT STDMETHODCALLTYPE get_nrOfAPSubStrings(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_nrOfEMSubStrings(LONG* pVal) override;

 private:
  friend class DualObject<DORIrado, IDORIrado>;
  explicit DORIrado(IUnknown* outer);  // throws std::bad_alloc (registry of live objects)
  ~DORIrado();

  // WriteAPDemand and WriteAPForecast (dorirado_export.cpp).
  HRESULT WriteAPFiles(bool demand, LONG iCompany, LONG iHowManyFiles, BSTR iPath,
                       BSTR iFileName, SAFEARRAY** oFileNames, SAFEARRAY** oFirstKeys,
                       SAFEARRAY** oLastKeys, double* done) noexcept;

  // The guard every IDORIrado member body runs through (com/guard.h), refusing the call while
  // a split or merge of this object is under way.
  template <class F>
  HRESULT Enter(F&& body) noexcept {
    if (busy_) return kErrorBusy;
    return com::Guard(std::forward<F>(body));
  }

  // E_ILLEGAL_METHOD_CALL ("a method was called at an unexpected time"), which the mingw-w64
  // headers lack.
  static constexpr HRESULT kErrorBusy = static_cast<HRESULT>(0x8000000EL);

  RequirementTables tables_;
  DWORD apartmentThread_ = 0;
  bool busy_ = false;  // a split or merge of this object is under way
};

}  // namespace quorvale::server
