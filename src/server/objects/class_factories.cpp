// The creation functions of the two coclasses.
#include "class_factories.h"

#include "dorirado.h"
#include "vex_functions.h"

namespace quorvale::server {

HRESULT CreateDORIrado(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return DORIrado::Create(outer, riid, ppv);
}

HRESULT CreateVexFunctions(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return VexFunctions::Create(outer, riid, ppv);
}

}  // namespace quorvale::server
