// Splitting and merging at the COM edge: the bodies of IDORIrado::SplitEMTable, MergeEMTables
// and MergeAPTables. The DORIrado methods hand over their own tables and the caller's
// arguments; nothing here throws, every failure is an HRESULT. The table work itself (split
// parts, merged tables) is the portable code of src/distribution (table_moves.h).
//
// Both operations are all-or-nothing per step and validate before they move anything:
// - A split creates every new object first; if one cannot be created (for instance because
//   the build is not registered) it releases what it created, moves nothing and returns that
//   creation's failure. The same when the class object hands back an object that is not new
//   (the splitting object, or one object for two parts): E_UNEXPECTED. A part count whose
//   array cannot exist fails with E_OUTOFMEMORY the same way. New objects of this
//   implementation in this process get their tables by a swap that cannot fail; any other
//   object is filled through its InitEMCountTable and AddRoughEMData. The split object's EM
//   tables are emptied only after all of that.
// - A merge first asks every element for this build's IDORIrado (E_INVALIDARG and nothing
//   changed when one is something else; DISP_E_TYPEMISMATCH for an array of a type that
//   cannot hold object references) and checks that each can be called from here
//   (CheckReachable: an element of another apartment fails the merge before anything moves). Then per element: read every company's table, build this
//   object's new tables aside, empty the element's tables, and commit by swaps. A failure
//   while reading an element leaves it and this object as they were (the elements before it
//   stay merged); an element that fails to empty a company keeps the rest, and what it gave up
//   is merged before its failure is returned. The merging object itself among the elements
//   is skipped: moving its tables into itself leaves them as they are.
// - The caller (DORIrado) refuses every call into the object while either runs, so a host
//   called back from an element or a new object cannot change the tables under way.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "quorvale_idl.h"
#include "requirement_tables.h"
#include "table_moves.h"

namespace quorvale::server {

// outArray receives a new VT_UNKNOWN array of iInHowMany IDORIrado references (null elements
// when this object has no companies), or null for a negative count. On failure it is null.
// `splitting` is the object whose tables `self` are (any of its interfaces): a new object that
// turns out to be it, or the same as an earlier part, fails the split with E_UNEXPECTED.
HRESULT SplitEMTable(RequirementTables& self, IUnknown* splitting, LONG iInHowMany,
                     SAFEARRAY** outArray) noexcept;

// `iDORIrados` (the pointer and the array may be null: nothing to merge) holds object
// references as VT_UNKNOWN, VT_DISPATCH or VT_VARIANT elements; null elements are skipped.
HRESULT MergeTables(TableKind kind, RequirementTables& self,
                    SAFEARRAY* const* iDORIrados) noexcept;

// The tables of an object of this implementation in this process behind `object`, or null
// for any other object (a foreign implementation, a proxy). Never a blind cast.
RequirementTables* PeerTables(IDORIrado* object) noexcept;

// Whether `object` may be called from this thread. One of this module's objects that lives in
// another thread's apartment was handed over without marshalling (RPC_E_WRONG_THREAD); any
// other object (a proxy, another implementation) is asked once (nrOfEMSubStrings) and a
// failure returned as it is: a proxy of another apartment answers RPC_E_WRONG_THREAD, a
// disconnected one its RPC error. A marshaller that copies an object array without element
// type as integers delivers exactly such references.
HRESULT CheckReachable(IDORIrado* object) noexcept;

}  // namespace quorvale::server
