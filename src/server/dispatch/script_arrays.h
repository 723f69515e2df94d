// Script arrays: a JScript array reaches a server as an object (VT_DISPATCH) with a `length`
// property and members named "0", "1", ..., and JScript has no way to make an automation array.
// Where an array is an [in] parameter, Invoke first turns such an object into an array of
// VARIANTs, which then goes the way of any VARIANT array a script passes (elements converted
// by the member, wrong shapes refused). Throws ComError and std::bad_alloc; runs under
// Invoke's guard.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "../com/variant.h"

namespace quorvale::dispatch {

// When `arg` (directly or by reference) holds an object that answers to `length`, reads its
// members 0 .. length-1 into a new one-dimensional VARIANT array with lower bound 0, which
// `holder` then owns, and returns the VARIANT in `holder`; a member the object does not have
// stays Empty. Any other argument is returned as it is, so a plain object is refused later as
// a type mismatch. A length that is not a count from 0 to LONG_MAX gives
// ComError(DISP_E_TYPEMISMATCH); a member the object fails to read gives its failure.
const VARIANT& ScriptArrayAsVariantArray(const VARIANT& arg, com::unique_variant& holder);

}  // namespace quorvale::dispatch
