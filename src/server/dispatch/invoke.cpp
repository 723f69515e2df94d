// Our own IDispatch::Invoke: arguments mapped to parameters, converted where their type
// differs from the declared one and supplied with [out] locations, the member called through
// its vtable slot (directly, direct_call.h; through DispCallFunc where there is no plan for
// it), results handed out only after the member succeeded and every conversion is done. The per-member plan (parameter types and how each is passed) is
// read once with the member table; a call keeps its own state on the stack.
#include "invoke.h"

#include <climits>
#include <cstring>
#include <span>
#include <memory>
#include <optional>

#include "../com/com_error.h"
#include "../com/variant.h"
#include "script_arrays.h"

namespace quorvale::dispatch {
namespace {

using com::ComError;
using com::unique_safearray;
using com::unique_variant;

constexpr UINT kMissing = UINT_MAX;

struct ArgumentError {
  HRESULT hr;
  UINT arg;  // index into rgvarg, or kMissing
};

// Where a parameter's value comes from and where an [out] value goes after the call.
enum class OutKind {
  None,          // an [in] parameter
  Direct,        // the caller's own typed location is handed to the member
  Variant,       // caller passed VT_BYREF|VT_VARIANT: clear it and store the value there
  VariantArray,  // caller passed VT_BYREF|VT_ARRAY|VT_VARIANT: store a VARIANT array there
  Result,        // [out, retval]: goes to pVarResult
  Discard,       // an omitted optional [out]: the value is dropped
};

struct Slot {
  VARIANT pass{};                // what DispCallFunc reads for this parameter
  unique_variant value;          // a converted [in] value, or our own [out] location
  SAFEARRAY* inArray = nullptr;  // a borrowed [in] array; the member gets its address
  OutKind out = OutKind::None;
  VARIANT* variantTarget = nullptr;
  SAFEARRAY** arrayTarget = nullptr;
};

// Members take a handful of parameters; their per-call state lives on the stack, and only a
// member with more parameters than this would make a call allocate.
constexpr std::size_t kInlineParams = 8;

// n value-initialised T, on the stack when n <= kInlineParams.
template <class T>
class ParamStorage {
 public:
  explicit ParamStorage(std::size_t n) {
    if (n > kInlineParams) {
      heap_ = std::make_unique<T[]>(n);
      data_ = heap_.get();
    }
  }
  ParamStorage(const ParamStorage&) = delete;
  ParamStorage& operator=(const ParamStorage&) = delete;

  T& operator[](std::size_t i) noexcept { return data_[i]; }
  T* data() noexcept { return data_; }

 private:
  T inline_[kInlineParams]{};
  std::unique_ptr<T[]> heap_;
  T* data_ = inline_;
};

bool IsMissing(const VARIANT& v) noexcept {
  return V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND;
}

bool IsInterfaceType(VARTYPE vt) noexcept { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Can an array with elements of `actual` be passed where `declared` elements are expected?
// The member itself converts VARIANT elements and checks the shape.
bool AcceptsElements(VARTYPE declared, VARTYPE actual) noexcept {
  if (actual == declared || actual == VT_VARIANT) return true;
  return IsInterfaceType(declared) && IsInterfaceType(actual);
}

// Points `slot.pass` at our own, zeroed location in `slot.value`.
void UseOwnLocation(Slot& slot, const ParamInfo& param, OutKind kind) {
  V_I8(slot.value.get()) = 0;
  V_VT(&slot.pass) = static_cast<VARTYPE>(VT_BYREF | param.vt);
  V_BYREF(&slot.pass) = &V_I8(slot.value.get());
  slot.out = kind;
}

// The array an [in] argument holds, dereferencing by-reference forms; nothing for a
// non-array argument.
std::optional<SAFEARRAY*> ArgumentArray(const VARIANT& arg, VARTYPE& elementVt) noexcept {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
    if (V_VARIANTREF(v) == nullptr) return std::nullopt;
    v = V_VARIANTREF(v);
  }
  if ((V_VT(v) & VT_ARRAY) == 0) return std::nullopt;
  SAFEARRAY* psa = nullptr;
  if (V_VT(v) & VT_BYREF) {
    if (V_ARRAYREF(v) == nullptr) return std::nullopt;
    psa = *V_ARRAYREF(v);
  } else {
    psa = V_ARRAY(v);
  }
  elementVt = com::ElementVarType(psa).value_or(static_cast<VARTYPE>(V_VT(v) & VT_TYPEMASK));
  return psa;
}

// Supplies the value of an omitted [optional] [in] parameter: the platform's dispatch passes
// DISP_E_PARAMNOTFOUND as the value of a missing integer, and a VARIANT holding that error
// where a VARIANT is declared.
void SupplyMissing(Slot& slot, const ParamInfo& param) {
  VARIANT* v = slot.value.get();
  V_I8(v) = 0;
  if (param.vt == VT_VARIANT) {
    V_VT(v) = VT_ERROR;
    V_ERROR(v) = DISP_E_PARAMNOTFOUND;
  } else {
    V_VT(v) = param.vt;
    switch (param.vt) {
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
        V_I4(v) = DISP_E_PARAMNOTFOUND;
        break;
      default:
        break;  // a zero of the declared type
    }
  }
}

// Passes an [in] scalar value (an argument, or what its by-reference VARIANT points to) that
// already has the declared type, by value or through a reference, as it is: borrowed for the
// call, no conversion. False when it needs converting. `v` holds no null reference (checked
// before).
bool PassAsIs(Slot& slot, const ParamInfo& param, const VARIANT* v) noexcept {
  if (param.byPointer || param.vt == VT_VARIANT) return false;
  if (V_VT(v) == param.vt) {
    slot.pass = *v;
    return true;
  }
  if (V_VT(v) != (VT_BYREF | param.vt)) return false;
  switch (param.vt) {
    case VT_I4: V_I4(&slot.pass) = *V_I4REF(v); break;
    case VT_R8: V_R8(&slot.pass) = *V_R8REF(v); break;
    case VT_BSTR: V_BSTR(&slot.pass) = *V_BSTRREF(v); break;
    default: return false;
  }
  V_VT(&slot.pass) = param.vt;
  return true;
}

// Prepares an [in] parameter from argument `arg`.
std::optional<ArgumentError> PrepareIn(Slot& slot, const ParamInfo& param, const VARIANT& arg,
                                       UINT argIndex) {
  if (param.isArray()) {
    VARTYPE elementVt = VT_EMPTY;
    const std::optional<SAFEARRAY*> psa =
        ArgumentArray(ScriptArrayAsVariantArray(arg, slot.value), elementVt);
    if (!psa || (*psa != nullptr && !AcceptsElements(param.vt & VT_TYPEMASK, elementVt)))
      return ArgumentError{DISP_E_TYPEMISMATCH, argIndex};
    // An array without a recorded element type (one that crossed an apartment) has the type
    // the VARIANT gives, and the member goes by its element size: the two must agree.
    if (*psa != nullptr && !com::ElementVarType(*psa) &&
        ::SafeArrayGetElemsize(*psa) != com::ElementSizeOf(elementVt))
      return ArgumentError{DISP_E_TYPEMISMATCH, argIndex};
    slot.inArray = *psa;
    if (param.byPointer) {
      V_VT(&slot.pass) = static_cast<VARTYPE>(VT_BYREF | param.vt);
      V_ARRAYREF(&slot.pass) = &slot.inArray;
    } else {
      V_VT(&slot.pass) = param.vt;
      V_ARRAY(&slot.pass) = slot.inArray;
    }
    return std::nullopt;
  }

  if (com::ReferencesNull(arg)) return ArgumentError{DISP_E_TYPEMISMATCH, argIndex};
  // No array converts to a scalar, and the platform's conversion copies an array before it
  // finds that out, trusting a descriptor that may be corrupt.
  const VARIANT& value = V_VT(&arg) == (VT_BYREF | VT_VARIANT) ? *V_VARIANTREF(&arg) : arg;
  if (param.vt != VT_VARIANT && (V_VT(&value) & VT_ARRAY) != 0)
    return ArgumentError{DISP_E_TYPEMISMATCH, argIndex};
  if (PassAsIs(slot, param, &value)) return std::nullopt;
  HRESULT hr;
  if (param.vt == VT_VARIANT)
    hr = ::VariantCopyInd(slot.value.put(), const_cast<VARIANT*>(&arg));
  else
    hr = ::VariantChangeType(slot.value.put(), const_cast<VARIANT*>(&arg), 0, param.vt);
  if (FAILED(hr)) {
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    return ArgumentError{hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, argIndex};
  }
  if (param.byPointer) {
    V_VT(&slot.pass) = static_cast<VARTYPE>(VT_BYREF | param.vt);
    V_BYREF(&slot.pass) = &V_I8(slot.value.get());
  } else {
    slot.pass = *slot.value.get();  // borrowed: `value` keeps owning it
  }
  return std::nullopt;
}

// Prepares an [out] parameter (not the [retval]) from by-reference argument `arg`.
std::optional<ArgumentError> PrepareOut(Slot& slot, const ParamInfo& param, const VARIANT& arg,
                                        UINT argIndex) {
  const VARTYPE vt = V_VT(&arg);
  if (vt == (VT_BYREF | param.vt) && V_BYREF(&arg) != nullptr) {
    V_VT(&slot.pass) = vt;
    V_BYREF(&slot.pass) = V_BYREF(&arg);
    slot.out = OutKind::Direct;
  } else if (vt == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&arg) != nullptr) {
    UseOwnLocation(slot, param, OutKind::Variant);
    slot.variantTarget = V_VARIANTREF(&arg);
  } else if (param.isArray() && vt == (VT_BYREF | VT_ARRAY | VT_VARIANT) &&
             V_ARRAYREF(&arg) != nullptr) {
    UseOwnLocation(slot, param, OutKind::VariantArray);
    slot.arrayTarget = V_ARRAYREF(&arg);
  } else {
    return ArgumentError{DISP_E_TYPEMISMATCH, argIndex};
  }
  return std::nullopt;
}

// After the call: our own [out] locations take on the type of what the member stored, so
// their owners release it. An array location the member left alone stays VT_EMPTY.
void AdoptOutValue(Slot& slot, const ParamInfo& param) noexcept {
  VARIANT* v = slot.value.get();
  if (param.isArray()) {
    SAFEARRAY* psa = V_ARRAY(v);
    const VARTYPE element =
        com::ElementVarType(psa).value_or(static_cast<VARTYPE>(param.vt & VT_TYPEMASK));
    V_VT(v) = psa == nullptr ? VARTYPE{VT_EMPTY} : static_cast<VARTYPE>(VT_ARRAY | element);
  } else {
    V_VT(v) = param.vt;
  }
}

template <class T>
void MoveElements(SAFEARRAY* from, SAFEARRAY* to, UINT dims) {
  const com::SafeArrayAccess<T> source(from, dims);
  const com::SafeArrayAccess<VARIANT> target(to, dims);
  auto out = target.elements().begin();
  for (T& element : source.elements()) {
    VARIANT& v = *out++;
    V_VT(&v) = com::kVarTypeOf<T>;
    if constexpr (std::is_pointer_v<T>) {
      std::memcpy(&V_BYREF(&v), &element, sizeof(T));
      element = nullptr;  // moved: the typed array no longer owns it
    } else {
      std::memcpy(&V_I8(&v), &element, sizeof(T));
    }
  }
}

}  // namespace

unique_safearray MoveToVariantArray(SAFEARRAY* typed) {
  const UINT dims = ::SafeArrayGetDim(typed);
  if (dims == 0 || dims > 4) throw ComError(DISP_E_TYPEMISMATCH);
  SAFEARRAYBOUND bounds[4] = {};
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0;
    com::ThrowIfFailed(::SafeArrayGetLBound(typed, d, &lower));
    bounds[d - 1] = SAFEARRAYBOUND{com::DimensionSize(typed, d), lower};
  }
  unique_safearray result = com::MakeSafeArray(VT_VARIANT, std::span<const SAFEARRAYBOUND>(bounds, dims));

  switch (com::ElementVarType(typed).value_or(VT_EMPTY)) {
    case VT_BSTR: MoveElements<BSTR>(typed, result.get(), dims); break;
    case VT_I4: MoveElements<LONG>(typed, result.get(), dims); break;
    case VT_R8: MoveElements<double>(typed, result.get(), dims); break;
    case VT_UNKNOWN: MoveElements<IUnknown*>(typed, result.get(), dims); break;
    case VT_DISPATCH: MoveElements<IDispatch*>(typed, result.get(), dims); break;
    default: throw ComError(DISP_E_BADVARTYPE);
  }
  return result;
}

HRESULT InvokeMember(const MemberInfo& member, void* instance, const DISPPARAMS& params,
                     VARIANT* result, UINT* argErr) {
  auto fail = [argErr](const ArgumentError& e) {
    if (argErr != nullptr && e.arg != kMissing) *argErr = e.arg;
    return e.hr;
  };

  // Map arguments to parameters: positional ones come last in rgvarg, in reverse order;
  // named ones first, each with its parameter's index as dispatch id.
  const std::size_t wanted = member.argumentCount();
  if (params.cNamedArgs > params.cArgs || (params.cArgs > 0 && params.rgvarg == nullptr) ||
      (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr))
    return E_INVALIDARG;
  const UINT positional = params.cArgs - params.cNamedArgs;
  if (positional > wanted) return DISP_E_BADPARAMCOUNT;
  const std::size_t count = member.params.size();
  ParamStorage<UINT> argOf(count);
  for (std::size_t p = 0; p < count; ++p) argOf[p] = kMissing;
  for (UINT i = 0; i < positional; ++i) argOf[i] = params.cArgs - 1 - i;
  for (UINT k = 0; k < params.cNamedArgs; ++k) {
    const DISPID named = params.rgdispidNamedArgs[k];
    if (named == DISPID_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;  // no property has a put
    if (named < 0 || static_cast<std::size_t>(named) >= wanted || argOf[named] != kMissing)
      return fail({DISP_E_PARAMNOTFOUND, k});
    argOf[named] = k;
  }

  ParamStorage<Slot> slots(count);
  ParamStorage<VARIANT*> values(count);
  for (std::size_t p = 0; p < count; ++p) {
    const ParamInfo& param = member.params[p];
    Slot& slot = slots[p];
    std::optional<ArgumentError> error;
    if (param.isRetval()) {
      UseOwnLocation(slot, param, OutKind::Result);
    } else if (argOf[p] == kMissing || IsMissing(params.rgvarg[argOf[p]])) {
      // Like the platform's dispatch: a required parameter without any argument is a wrong
      // argument count; one passed explicitly as the missing marker is not optional.
      if (!param.isOptional())
        return fail({argOf[p] == kMissing ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL, argOf[p]});
      if (param.isOut()) {
        UseOwnLocation(slot, param, OutKind::Discard);
      } else {
        SupplyMissing(slot, param);
        if (param.byPointer) {
          V_VT(&slot.pass) = static_cast<VARTYPE>(VT_BYREF | param.vt);
          V_BYREF(&slot.pass) = &V_I8(slot.value.get());
        } else {
          slot.pass = *slot.value.get();
        }
      }
    } else if (param.isOut()) {
      error = PrepareOut(slot, param, params.rgvarg[argOf[p]], argOf[p]);
    } else {
      error = PrepareIn(slot, param, params.rgvarg[argOf[p]], argOf[p]);
    }
    if (error) return fail(*error);
    values[p] = &slot.pass;
  }

  HRESULT memberHr;
  if (member.direct.invoker != nullptr) {
    memberHr = CallDirect(member.direct, instance, member.vtableOffset, values.data());
  } else {
    VARIANT returned;
    V_VT(&returned) = VT_EMPTY;
    const HRESULT callHr = ::DispCallFunc(
        instance, member.vtableOffset, member.callconv, VT_ERROR, static_cast<UINT>(count),
        const_cast<VARTYPE*>(member.passTypes.data()), values.data(), &returned);
    if (FAILED(callHr)) return callHr;
    memberHr = V_ERROR(&returned);
  }

  for (std::size_t p = 0; p < count; ++p)
    if (slots[p].out != OutKind::None && slots[p].out != OutKind::Direct)
      AdoptOutValue(slots[p], member.params[p]);
  if (FAILED(memberHr)) return memberHr;

  // Everything that can fail happens before the first result is stored.
  for (std::size_t p = 0; p < count; ++p) {
    Slot& slot = slots[p];
    const bool array = member.params[p].isArray();
    if ((slot.out == OutKind::Variant || slot.out == OutKind::VariantArray) && array &&
        slot.value.vt() != VT_EMPTY) {
      unique_safearray converted = MoveToVariantArray(V_ARRAY(slot.value.get()));
      VARIANT v;
      V_VT(&v) = VT_ARRAY | VT_VARIANT;
      V_ARRAY(&v) = converted.release();
      slot.value.reset(v);
    }
  }
  for (std::size_t p = 0; p < count; ++p) {
    Slot& slot = slots[p];
    const bool produced = slot.value.vt() != VT_EMPTY;
    switch (slot.out) {
      case OutKind::Variant:
        if (produced) {
          ::VariantClear(slot.variantTarget);
          *slot.variantTarget = slot.value.release();
        }
        break;
      case OutKind::VariantArray:
        if (produced) {
          VARIANT v = slot.value.release();
          *slot.arrayTarget = V_ARRAY(&v);  // the old array is not released (see header)
        }
        break;
      case OutKind::Result:
        if (result != nullptr) *result = slot.value.release();
        break;
      default:
        break;
    }
  }
  return memberHr;
}

}  // namespace quorvale::dispatch
