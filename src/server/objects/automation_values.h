// The coclasses' side of the automation boundary: incoming string arrays turned into views
// for the core, and the core's results turned into new automation arrays.
//
// Incoming: a one-dimensional array of strings read by element count from its first element,
// whatever its lower bound; a null array is an array of 0 elements. An array of VARIANTs is
// accepted too (scripting hosts build those), each element converted to a string as the
// platform converts; an element that does not convert, any other element type and an array of
// two or more dimensions fail with DISP_E_TYPEMISMATCH. Every string is taken up to its first
// U+0000, a null string is empty.
//
// Outgoing: always new arrays with lower bound 0 in every dimension, built completely before
// the caller sees any of them. Every element is a newly allocated string, an empty one too, so
// a host may read any element as a terminated text; only where a caller asks for it (the
// export's first and last keys) does the empty string go out as a null element.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/safearray.h"
#include "requirement_tables.h"

namespace quorvale::server {

// Views of the strings of an incoming array; valid while this object lives (it keeps the
// array's storage locked and owns the strings converted from VARIANT elements).
class StringArrayInput {
 public:
  explicit StringArrayInput(SAFEARRAY* array);
  StringArrayInput(const StringArrayInput&) = delete;
  StringArrayInput& operator=(const StringArrayInput&) = delete;

  std::span<const KeyView> views() const noexcept { return {views_, count_}; }

 private:
  // Room for the views; a key's few sub-strings fit inline, so recording allocates nothing.
  KeyView* Views(std::size_t count);

  static constexpr std::size_t kInlineViews = 8;
  std::optional<com::SafeArrayAccess<BSTR>> strings_;
  std::optional<com::SafeArrayAccess<VARIANT>> variants_;
  std::vector<com::unique_bstr> converted_;
  KeyView inline_[kInlineViews];
  std::vector<KeyView> heap_;
  KeyView* views_ = inline_;
  std::size_t count_ = 0;
};

enum class EmptyString { Allocated, Null };

// One-dimensional array of strings.
com::unique_safearray MakeStringArray(std::span<const KeyView> items,
                                      EmptyString empty = EmptyString::Allocated);
com::unique_safearray MakeStringArray(std::span<const std::u16string> items,
                                      EmptyString empty = EmptyString::Allocated);

// The three arrays of a read-out of `table`, filled straight from the table: the key array with
// dimension 1 the sub-strings (s), dimension 2 the items (n), cell (j, i) at j + i * s (a
// negative sub-string count gives 0 x n), and the demand and forecast arrays of long (EM) or
// double (AP).
struct ReadOutArrays {
  com::unique_safearray keys, demand, forecast;
};
template <class Q>
ReadOutArrays MakeReadOutArrays(const KeyTable<Q>& table, std::int32_t subStrings);

// One-dimensional array of long or double.
com::unique_safearray MakeLongArray(std::span<const std::int32_t> values);
com::unique_safearray MakeDoubleArray(std::span<const double> values);

}  // namespace quorvale::server
