// Automation arrays at the boundary: the owner unique_safearray, the one trait table mapping
// element VARTYPE <-> C++ type, MakeSafeArray (the only place that asks the runtime for an
// array), and SafeArrayAccess<T>, the only way to reach an array's storage: it checks element
// type, dimension count and the descriptor's bounds and storage first.
//
// Storage order: dimension 1 (the first bound given at creation, the first index of an index
// vector) varies fastest, so in an s x n array element (j, i) lies at j + i * s.
//
// Sizes: the runtime keeps an array's byte size in 32 bits, and some implementations compute it
// without an overflow check, handing back a descriptor that claims every element over a few
// bytes of storage. So every size is checked here before it reaches the runtime, and every
// descriptor that comes from a caller is checked before an element is read.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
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
  // The element size of `vt`, 0 for a VARTYPE outside the table.
  static constexpr std::size_t SizeOf(VARTYPE vt) noexcept {
    std::size_t result = 0;
    ((vt == Rows::vt ? (result = sizeof(typename Rows::type), 0) : 0), ...);
    return result;
  }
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

// The most bytes an array may span: the runtime's own limit (its sizes are 32-bit).
inline constexpr std::uint64_t kMaxArrayBytes = 0xFFFFFFFFu;

// What the runtime allocates besides the elements: the descriptor with one bound per
// dimension, and the hidden header in front of it (room for an interface identifier).
inline constexpr std::uint64_t DescriptorBytes(UINT dims) noexcept {
  return sizeof(SAFEARRAY) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND) + 16;
}

// The number of cells the bounds span, or nothing when they cannot belong to an array: an
// upper bound beyond a LONG, or more cells than an array can span bytes.
inline std::optional<std::uint64_t> CellCount(std::span<const SAFEARRAYBOUND> bounds) noexcept {
  std::uint64_t cells = 1;
  for (const SAFEARRAYBOUND& b : bounds) {
    if (b.cElements > 0 &&
        static_cast<std::int64_t>(b.lLbound) + (b.cElements - 1) > static_cast<std::int64_t>(LONG_MAX))
      return std::nullopt;
    cells *= b.cElements;  // each factor < 2^32, and the product is checked each time
    if (cells > kMaxArrayBytes) return std::nullopt;
  }
  return cells;
}

// The element count of a descriptor over all dimensions, or nothing when its bounds cannot
// describe real storage: more elements or bytes than an array can span, an upper bound beyond
// a LONG, or no storage under a non-empty array. 0 for a null array.
inline std::optional<std::size_t> DescribedElementCount(const SAFEARRAY* psa) noexcept {
  if (psa == nullptr) return 0;
  const std::optional<std::uint64_t> count =
      CellCount(std::span<const SAFEARRAYBOUND>(psa->rgsabound, psa->cDims));
  if (!count || *count * std::max<std::uint64_t>(psa->cbElements, 1) > kMaxArrayBytes ||
      (*count > 0 && psa->pvData == nullptr))
    return std::nullopt;
  return static_cast<std::size_t>(*count);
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

// ---- Creation: the one place that asks the runtime for an array. -------------------------

// Bytes per element of `vt` (a type of the trait table); 0 for any other type.
inline constexpr std::size_t ElementSizeOf(VARTYPE vt) noexcept {
  return SafeArrayTypes::SizeOf(vt);
}

// A new array of `vt` with the given bounds (dimension 1 first). Sizes are checked before the
// runtime sees them: element counts, their product, the element bytes and the descriptor must
// fit the runtime's 32-bit byte count, or ComError(`tooLarge`) is thrown and nothing is
// allocated (E_OUTOFMEMORY by default: an array that cannot exist; a caller whose size comes
// from outside data may say DISP_E_TYPEMISMATCH instead). A runtime that returns no array, or
// one without storage for its elements, throws std::bad_alloc.
inline unique_safearray MakeSafeArray(VARTYPE vt, std::span<const SAFEARRAYBOUND> bounds,
                                      HRESULT tooLarge = E_OUTOFMEMORY) {
  SAFEARRAYBOUND copy[4] = {};  // the runtime's declaration takes a writable array
  const std::size_t elementSize = ElementSizeOf(vt);
  if (bounds.empty() || bounds.size() > std::size(copy) || elementSize == 0)
    throw ComError(E_INVALIDARG);
  const std::optional<std::uint64_t> counted = CellCount(bounds);
  const UINT dims = static_cast<UINT>(bounds.size());
  if (!counted || *counted * elementSize + DescriptorBytes(dims) > kMaxArrayBytes)
    throw ComError(tooLarge);
  const std::uint64_t cells = *counted;
  std::copy(bounds.begin(), bounds.end(), copy);

  unique_safearray a;
  a.reset(::SafeArrayCreate(vt, dims, copy));
  if (!a || (cells > 0 && a.get()->pvData == nullptr) || a.get()->cbElements != elementSize)
    throw std::bad_alloc();
  return a;
}

// The same with lower bound 0 in every dimension, from the core's sizes.
inline unique_safearray MakeSafeArray(VARTYPE vt, std::initializer_list<std::size_t> counts,
                                      HRESULT tooLarge = E_OUTOFMEMORY) {
  SAFEARRAYBOUND bounds[4] = {};
  if (counts.size() == 0 || counts.size() > std::size(bounds)) throw ComError(E_INVALIDARG);
  std::size_t dims = 0;
  for (std::size_t n : counts) {
    if (n > kMaxArrayBytes) throw ComError(tooLarge);
    bounds[dims++] = SAFEARRAYBOUND{static_cast<ULONG>(n), 0};
  }
  return MakeSafeArray(vt, std::span<const SAFEARRAYBOUND>(bounds, dims), tooLarge);
}

template <class T>
unique_safearray MakeSafeArray(std::initializer_list<std::size_t> counts) {
  return MakeSafeArray(kVarTypeOf<T>, counts);
}

// ---- Access. -----------------------------------------------------------------------------

// Lock scope over an array's storage. Before locking it checks that the array's element type
// is T's (by the trait table), that its element size and element flags fit that type, that it
// has `dims` dimensions, and that its bounds describe storage it really has (see
// DescribedElementCount); otherwise it throws ComError(DISP_E_TYPEMISMATCH) and touches
// nothing. A null array is an empty one.
// Elements are all elements of all dimensions, in storage order.
//
// Untyped arrays: an array that went through the marshaller may arrive with no element type
// recorded and no element flags (fFeatures 0). Where the caller knows the element type from
// elsewhere (the declared parameter, the VARIANT that carried the array) it passes
// `UntypedAs::T`: such an array is then taken as T's when its element size is T's and no
// element flag says otherwise. A recorded type is always checked as above.
enum class UntypedAs { Refused, T };

// Whether an array without a recorded element type may hold `vt` elements: its element flags
// are none, or the ones `vt` would have.
inline bool UntypedFlagsAllow(const SAFEARRAY* psa, VARTYPE vt) noexcept {
  constexpr USHORT kElementFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT |
                                   FADF_RECORD | FADF_HAVEIID;
  return (psa->fFeatures & kElementFlags) == 0 || ElementFlagsFit(psa, vt);
}

template <class T>
class SafeArrayAccess {
 public:
  SafeArrayAccess(SAFEARRAY* psa, UINT dims, UntypedAs untyped = UntypedAs::Refused)
      : psa_(psa) {
    if (psa == nullptr) return;
    const std::optional<VARTYPE> vt = ElementVarType(psa);
    const bool typeFits = vt ? *vt == kVarTypeOf<T> && ElementFlagsFit(psa, *vt)
                             : untyped == UntypedAs::T && UntypedFlagsAllow(psa, kVarTypeOf<T>);
    if (::SafeArrayGetDim(psa) != dims || !typeFits || ::SafeArrayGetElemsize(psa) != sizeof(T))
      throw ComError(DISP_E_TYPEMISMATCH);
    const std::optional<std::size_t> count = DescribedElementCount(psa);
    if (!count) throw ComError(DISP_E_TYPEMISMATCH);
    void* data = nullptr;
    ThrowIfFailed(::SafeArrayAccessData(psa, &data));
    elements_ = std::span<T>(static_cast<T*>(data), *count);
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
