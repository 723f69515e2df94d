// Calling a member of a dual interface through its vtable slot without the platform's call
// helper (DispCallFunc, which allocates per call): the member table gives, per member, how each
// parameter travels in this processor's calling convention, and an invoker, a function that
// calls a slot with exactly that many arguments of those kinds. Both are derived from the
// parameter types the type library declares, so the IDL stays the one source of signatures.
//
// x86 (stdcall): every argument is a run of 32-bit stack words (a double or 64-bit integer
// two, a VARIANT by value four) and the callee pops them, so the invoker takes the exact word
// count. x64: one 64-bit slot per argument; the first three after `this` go in XMM registers
// when they are floating point, so the invoker is chosen by count and by which of those three
// are; a VARIANT by value is passed as a pointer to it. Other processors, other calling
// conventions and members with more arguments than the invokers take have no plan and go
// through DispCallFunc.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvale::dispatch {

// How one parameter's value, as a VARIANT holding the passed type, becomes argument words.
enum class ArgKind : std::uint8_t {
  Pointer,     // a pointer-sized value: references, strings, interfaces, arrays
  Int32,       // 32-bit integers, HRESULTs
  Int16,       // sign-extended
  UInt16,
  Int8,
  UInt8,
  Wide,        // 64-bit integers, currency
  Float,
  Double,      // doubles, dates
  Variant,     // a whole VARIANT by value
};

using DirectInvoker = HRESULT (*)(void* function, void* self, const std::uintptr_t* words);

struct DirectCall {
  DirectInvoker invoker = nullptr;  // nullptr: no plan, DispCallFunc serves the member
  std::vector<ArgKind> kinds;       // per parameter
  std::size_t words = 0;            // argument words after `this`
};

// The plan for a member taking parameters of these passing types (ParamInfo::passVt()).
DirectCall PlanDirectCall(CALLCONV callconv, const std::vector<VARTYPE>& passTypes);

// Most argument words a plan has (a call keeps them on the stack).
inline constexpr std::size_t kMaxDirectWords = 16;

// Calls the member at byte offset `vtableOffset` of `instance`'s vtable with the values
// `values[p]` (VARIANTs holding each parameter's passing type). The plan must have an invoker.
HRESULT CallDirect(const DirectCall& plan, void* instance, ULONG_PTR vtableOffset,
                   VARIANT* const* values) noexcept;

}  // namespace quorvale::dispatch
