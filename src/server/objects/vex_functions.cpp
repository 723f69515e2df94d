// VexFunctions::CRC over the checksum core.
#include "vex_functions.h"

#include "checksum.h"
#include "com/bstr.h"
#include "com/guard.h"
#include "dispatch/type_description.h"
#include "win32_code_page.h"

namespace quorvale::server {
namespace {

// Constant-initialized, so it is ready before any dynamic initializer runs, and Description()
// hands out this one instance for every VexFunctions.
constinit dispatch::TypeDescription g_description(kLibId, kTypeLibMajor, kTypeLibMinor,
                                                  kIidIVexFunctions);

}  // namespace

dispatch::TypeDescription& VexFunctions::Description() noexcept { return g_description; }

HRESULT VexFunctions::CRC(BSTR iString, LONG* retval) {
  if (retval == nullptr) return E_POINTER;
  // The result is assigned only after OfText returns, so a failed code page conversion leaves
  // *retval untouched and Guard returns that failure.
  return com::Guard([&] {
    const Win32AnsiCodePage codePage;
    *retval = checksum::OfText(com::BstrView(iString), codePage);
  });
}

}  // namespace quorvale::server
