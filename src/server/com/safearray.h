// Automation arrays at the boundary: the owner unique_safearray, the one trait table mapping
// element VARTYPE <-> C++ type, array creation with lower bound 0, and SafeArrayAccess<T>, the
// only way to reach an array's storage: it checks element type and dimension count first.
//
// Storage order: dimension 1 (the first bound given at creation, the first index of an index
// vector) varies fastest, so in an s x n array element (j, i) lies at j + i * s.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "com_error.h"
#include "narrow.h"

namespace quorvale::com {

// ---- The trait table: one row per element type the server's arrays use. ------------------

template <class T, VARTYPE V>
struct SafeArrayRow {
  using type = T;
  static constexpr VARTYPE vt = V;
};

template <class... Rows>
struct SafeArrayTable {
 private:
  template <VARTYPE V, class Row, class... Rest>
  struct Find {
    using type = typename Find<V, Rest...>::type;
  };
  template <VARTYPE V, class Row, class... Rest>
    requires(Row::vt == V)
  struct Find<V, Row, Rest...> {
    using type = typename Row::type;
  };

 public:
  // VT_EMPTY for a type outside the table.
  template <class T>
  static constexpr VARTYPE VarTypeOf() {
    VARTYPE result = VT_EMPTY;
    ((std::is_same_v<T, typename Rows::type> ? (result = Rows::vt, 0) : 0), ...);
    return result;
  }
  template <VARTYPE V>
  using ElementOf = typename Find<V, Rows...>::type;
};

using SafeArrayTypes = SafeArrayTable<SafeArrayRow<LONG, VT_I4>,            //
                                      SafeArrayRow<double, VT_R8>,          //
                                      SafeArrayRow<BSTR, VT_BSTR>,          //
                                      SafeArrayRow<IUnknown*, VT_UNKNOWN>,  //
                                      SafeArrayRow<IDispatch*, VT_DISPATCH>,
                                      SafeArrayRow<VARIANT, VT_VARIANT>>;

// C++ element type -> VARTYPE; a type outside the table does not compile.
template <class T>
  requires(SafeArrayTypes::VarTypeOf<T>() != VT_EMPTY)
inline constexpr VARTYPE kVarTypeOf = SafeArrayTypes::VarTypeOf<T>();

// VARTYPE -> C++ element type; a VARTYPE outside the table does not compile.
template <VARTYPE V>
using SafeArrayElement = SafeArrayTypes::ElementOf<V>;

// ---- Ownership. --------------------------------------------------------------------------

// Sole owner of one SAFEARRAY; destroying it frees its strings and releases its references.
class unique_safearray {
 public:
  unique_safearray() noexcept = default;
  unique_safearray(const unique_safearray&) = delete;
  unique_safearray& operator=(const unique_safearray&) = delete;
  unique_safearray(unique_safearray&& other) noexcept : a_(other.release()) {}
  unique_safearray& operator=(unique_safearray&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_safearray() { reset(); }

  SAFEARRAY* get() const noexcept { return a_; }
  explicit operator bool() const noexcept { return a_ != nullptr; }
  SAFEARRAY** put() noexcept {
    reset();
    return &a_;
  }
  [[nodiscard]] SAFEARRAY* release() noexcept { return std::exchange(a_, nullptr); }
  void reset(SAFEARRAY* a = nullptr) noexcept {
    if (a_ != a) {
      if (SAFEARRAY* old = std::exchange(a_, a)) ::SafeArrayDestroy(old);
    }
  }

 private:
  SAFEARRAY* a_ = nullptr;
};

// ---- Shape. ------------------------------------------------------------------------------

// Number of elements over all dimensions; 0 for a null array.
inline std::size_t ElementCount(const SAFEARRAY* psa) {
  if (psa == nullptr) return 0;
  std::size_t count = 1;
  for (USHORT d = 0; d < psa->cDims; ++d)
    count = CheckedMultiply(count, psa->rgsabound[d].cElements);
  return count;
}

// Elements in dimension `dim` (1-based, in index-vector order). The descriptor keeps its
// bounds in reverse order, the last dimension first.
inline ULONG DimensionSize(const SAFEARRAY* psa, UINT dim) noexcept {
  return psa->rgsabound[psa->cDims - dim].cElements;
}

// The element type an array declares, or nothing when it carries none.
inline std::optional<VARTYPE> ElementVarType(SAFEARRAY* psa) noexcept {
  VARTYPE vt = VT_EMPTY;
  if (psa == nullptr || FAILED(::SafeArrayGetVartype(psa, &vt))) return std::nullopt;
  return vt;
}

// Whether the flags that tell the runtime how to free the elements (strings, references,
// variants) agree with the element type `vt`. SafeArrayGetVartype reads the type from other
// flags first, so a descriptor that says "references" there and "strings" here would
// otherwise have its strings called as objects.
inline bool ElementFlagsFit(const SAFEARRAY* psa, VARTYPE vt) noexcept {
  constexpr USHORT kElementFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
  USHORT expected = 0;
  switch (vt) {
    case VT_BSTR: expected = FADF_BSTR; break;
    case VT_UNKNOWN: expected = FADF_UNKNOWN; break;
    case VT_DISPATCH: expected = FADF_DISPATCH; break;
    case VT_VARIANT: expected = FADF_VARIANT; break;
    default: break;
  }
  return (psa->fFeatures & kElementFlags) == expected;
}

// A new array of `vt` with the given element counts (dimension 1 first), lower bound 0 in
// every dimension; throws std::bad_alloc.
inline unique_safearray MakeSafeArray(VARTYPE vt, std::initializer_list<std::size_t> counts) {
  SAFEARRAYBOUND bounds[4] = {};
  if (counts.size() == 0 || counts.size() > std::size(bounds)) throw ComError(E_INVALIDARG);
  UINT dims = 0;
  for (std::size_t n : counts) bounds[dims++] = SAFEARRAYBOUND{ToUlong(n), 0};
  unique_safearray a;
  a.reset(::SafeArrayCreate(vt, dims, bounds));
  if (!a) throw std::bad_alloc();
  return a;
}

template <class T>
unique_safearray MakeSafeArray(std::initializer_list<std::size_t> counts) {
  return MakeSafeArray(kVarTypeOf<T>, counts);
}

// ---- Access. -----------------------------------------------------------------------------

// Lock scope over an array's storage. Before locking it checks that the array's element type
// is T's (by the trait table), that its element size and element flags fit that type, and
// that it has `dims` dimensions; otherwise it throws
// ComError(DISP_E_TYPEMISMATCH) and touches nothing. A null array is an empty one.
// Elements are all elements of all dimensions, in storage order.
template <class T>
class SafeArrayAccess {
 public:
  SafeArrayAccess(SAFEARRAY* psa, UINT dims) : psa_(psa) {
    if (psa == nullptr) return;
    const std::optional<VARTYPE> vt = ElementVarType(psa);
    if (::SafeArrayGetDim(psa) != dims || !vt || *vt != kVarTypeOf<T> ||
        ::SafeArrayGetElemsize(psa) != sizeof(T) || !ElementFlagsFit(psa, *vt))
      throw ComError(DISP_E_TYPEMISMATCH);
    const std::size_t count = ElementCount(psa);
    void* data = nullptr;
    ThrowIfFailed(::SafeArrayAccessData(psa, &data));
    elements_ = std::span<T>(static_cast<T*>(data), count);
  }
  SafeArrayAccess(const SafeArrayAccess&) = delete;
  SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
  ~SafeArrayAccess() {
    if (psa_ != nullptr) ::SafeArrayUnaccessData(psa_);
  }

  std::span<T> elements() const noexcept { return elements_; }

 private:
  SAFEARRAY* psa_;
  std::span<T> elements_;
};

}  // namespace quorvale::com
