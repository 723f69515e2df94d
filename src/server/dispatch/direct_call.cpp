// Direct calls through vtable slots (see direct_call.h).
#include "direct_call.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvale::dispatch {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
#define QUORVALE_DIRECT_X64 1
#elif defined(__i386__) || defined(_M_IX86)
#define QUORVALE_DIRECT_X86 1
#endif

#if QUORVALE_DIRECT_X86 || QUORVALE_DIRECT_X64
std::optional<ArgKind> KindOf(VARTYPE vt) noexcept {
  // A by-reference or array argument is always passed as a pointer, whatever its base type.
  if (vt & (VT_BYREF | VT_ARRAY)) return ArgKind::Pointer;
  switch (vt) {
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return ArgKind::Pointer;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return ArgKind::Int32;
    case VT_I2: case VT_BOOL: return ArgKind::Int16;
    case VT_UI2: return ArgKind::UInt16;
    case VT_I1: return ArgKind::Int8;
    case VT_UI1: return ArgKind::UInt8;
    case VT_I8: case VT_UI8: case VT_CY: return ArgKind::Wide;
    case VT_R4: return ArgKind::Float;
    case VT_R8: case VT_DATE: return ArgKind::Double;
    case VT_VARIANT: return ArgKind::Variant;
    default: return std::nullopt;
  }
}

#endif

#if QUORVALE_DIRECT_X86

// Stack words an argument of `kind` takes.
std::size_t WordsOf(ArgKind kind) noexcept {
  switch (kind) {
    case ArgKind::Wide: case ArgKind::Double: return 2;
    // A VARIANT passed by value fills 16 bytes, which is four stack words.
    case ArgKind::Variant: return sizeof(VARIANT) / sizeof(std::uint32_t);
    default: return 1;
  }
}

// Maps every pack index to the same word type, so expanding the pack gives a parameter list of N
// words.
template <std::size_t>
using Word = std::uintptr_t;

template <std::size_t... I>
HRESULT CallWords(void* function, void* self, const std::uintptr_t* words,
                  std::index_sequence<I...>) {
  using Function = HRESULT(STDMETHODCALLTYPE*)(void*, Word<I>...);
  // With stdcall the callee pops its own arguments, so the declared word count must match exactly;
  // this is why there is one instantiation per count.
  return reinterpret_cast<Function>(function)(self, words[I]...);
}

template <std::size_t N>
HRESULT InvokeWords(void* function, void* self, const std::uintptr_t* words) {
  return CallWords(function, self, words, std::make_index_sequence<N>{});
}

template <std::size_t... N>
constexpr std::array<DirectInvoker, sizeof...(N)> Invokers(std::index_sequence<N...>) {
  return {&InvokeWords<N>...};
}
constexpr auto kInvokers = Invokers(std::make_index_sequence<kMaxDirectWords + 1>{});

// On x86 every argument goes on the stack as words, so only the count matters.
DirectInvoker InvokerFor(const std::vector<ArgKind>& /*kinds*/, std::size_t words) {
  return kInvokers[words];
}

#elif QUORVALE_DIRECT_X64

// The type an argument has in the call: double for a floating-point one among the first three
// after `this` (bit `I` of Mask), which then travels in an XMM register; a 64-bit word anywhere
// else (a float or double beyond those three is just its bits in a stack slot).
template <unsigned Mask, std::size_t I>
using Arg = std::conditional_t<(I < 3 && ((Mask >> I) & 1) != 0), double, std::uint64_t>;

template <unsigned Mask, std::size_t I>
Arg<Mask, I> ArgOf(std::uintptr_t word) noexcept {
  if constexpr (std::is_same_v<Arg<Mask, I>, double>) {
    // A Float's word holds its 32 bits in the low half, so the low half of the XMM register is the
    // float the callee reads.
    return std::bit_cast<double>(static_cast<std::uint64_t>(word));
  } else {
    return word;
  }
}

template <unsigned Mask, std::size_t... I>
HRESULT CallArgs(void* function, void* self, const std::uintptr_t* words,
                 std::index_sequence<I...>) {
  using Function = HRESULT(STDMETHODCALLTYPE*)(void*, Arg<Mask, I>...);
  return reinterpret_cast<Function>(function)(self, ArgOf<Mask, I>(words[I])...);
}

template <unsigned Mask, std::size_t N>
HRESULT InvokeArgs(void* function, void* self, const std::uintptr_t* words) {
  return CallArgs<Mask>(function, self, words, std::make_index_sequence<N>{});
}

using Row = std::array<DirectInvoker, kMaxDirectWords + 1>;

template <unsigned Mask, std::size_t... N>
constexpr Row InvokerRow(std::index_sequence<N...>) {
  return {&InvokeArgs<Mask, N>...};
}
template <std::size_t... M>
constexpr std::array<Row, sizeof...(M)> InvokerRows(std::index_sequence<M...>) {
  return {InvokerRow<M>(std::make_index_sequence<kMaxDirectWords + 1>{})...};
}
// One row per three-bit mask of floating-point positions, each row indexed by word count.
constexpr auto kInvokers = InvokerRows(std::make_index_sequence<8>{});

// Example: kinds {Double, Int32, Float, Double} give mask 1 | 4 = 5. The fourth argument lies
// beyond the register positions and travels as a plain word, and with 4 words the invoker is
// kInvokers[5][4].
DirectInvoker InvokerFor(const std::vector<ArgKind>& kinds, std::size_t words) {
  unsigned mask = 0;
  for (std::size_t p = 0; p < kinds.size() && p < 3; ++p)
    if (kinds[p] == ArgKind::Float || kinds[p] == ArgKind::Double) mask |= 1u << p;
  return kInvokers[mask][words];
}

#endif

}  // namespace

DirectCall PlanDirectCall(CALLCONV callconv, const std::vector<VARTYPE>& passTypes) {
  DirectCall plan;
#if QUORVALE_DIRECT_X86 || QUORVALE_DIRECT_X64
  // Other conventions get the empty plan.
  if (callconv != CC_STDCALL) return plan;
  std::size_t words = 0;
  for (const VARTYPE vt : passTypes) {
    const std::optional<ArgKind> kind = KindOf(vt);
    // One unsupported type abandons the whole plan; a fresh empty plan is returned, so no partial
    // kinds remain.
    if (!kind) return DirectCall{};
    plan.kinds.push_back(*kind);
#if QUORVALE_DIRECT_X86
    words += WordsOf(*kind);
#else
    // On x64 each argument takes one 64-bit slot; a Variant goes as a pointer to it.
    words += 1;
#endif
  }
  // Example on x86: {Double, Variant, I4} take 2 + 4 + 1 = 7 words. A total above kMaxDirectWords
  // has no invoker in the tables.
  if (words > kMaxDirectWords) return DirectCall{};
  plan.words = words;
  plan.invoker = InvokerFor(plan.kinds, words);
#else
  (void)callconv;
  (void)passTypes;
#endif
  return plan;
}

// values holds one VARIANT per planned kind, in the same order. Each case reads the union member
// its kind names, so every value must already hold the planned type.
HRESULT CallDirect(const DirectCall& plan, void* instance, ULONG_PTR vtableOffset,
                   VARIANT* const* values) noexcept {
  std::uintptr_t words[kMaxDirectWords + 1];  // + 1: never empty
  std::size_t w = 0;
  for (std::size_t p = 0; p < plan.kinds.size(); ++p) {
    VARIANT* v = values[p];
    switch (plan.kinds[p]) {
      // BSTR, interface and array pointers share the union's pointer storage, so V_BYREF reads
      // each of them.
      case ArgKind::Pointer: words[w++] = reinterpret_cast<std::uintptr_t>(V_BYREF(v)); break;
      case ArgKind::Int32: words[w++] = static_cast<std::uint32_t>(V_I4(v)); break;
      // Signed short types are sign-extended to the full word, while unsigned ones are
      // zero-extended.
      case ArgKind::Int16: words[w++] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(V_I2(v))); break;
      case ArgKind::UInt16: words[w++] = V_UI2(v); break;
      case ArgKind::Int8: words[w++] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(V_I1(v))); break;
      case ArgKind::UInt8: words[w++] = V_UI1(v); break;
      case ArgKind::Float: {
        std::uint32_t bits;
        std::memcpy(&bits, &V_R4(v), sizeof bits);
        words[w++] = bits;
        break;
      }
      case ArgKind::Wide:
      case ArgKind::Double:
#if QUORVALE_DIRECT_X86
        // On x86 the 8 bytes fill two words, low half first, which is their order on the stack.
        std::memcpy(&words[w], &V_I8(v), 8);
        w += 2;
#else
        std::memcpy(&words[w++], &V_I8(v), 8);
#endif
        break;
      case ArgKind::Variant:
#if QUORVALE_DIRECT_X86
        // On x86 the VARIANT is copied into four words and passed by value.
        std::memcpy(&words[w], v, sizeof(VARIANT));
        w += sizeof(VARIANT) / sizeof(std::uintptr_t);
#else
        words[w++] = reinterpret_cast<std::uintptr_t>(v);
#endif
        break;
    }
  }
  void* const* vtable = *static_cast<void* const* const*>(instance);
  // A COM object's first field points to its vtable. vtableOffset is in bytes, so for example 56
  // on x64 selects slot 7.
  void* function = vtable[vtableOffset / sizeof(void*)];
  return plan.invoker(function, instance, words);
}

}  // namespace quorvale::dispatch
