// The VexFunctions coclass: IVexFunctions::CRC, the string checksum over the process's
// active ANSI code page. Stateless beyond what DualObject keeps.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "build_config.h"
#include "dual_object.h"
#include "quorvale_idl.h"

namespace quorvale::dispatch {
class TypeDescription;
}

namespace quorvale::server {

class VexFunctions final : public DualObject<VexFunctions, IVexFunctions> {
 public:
  static const IID& InterfaceId() noexcept { return kIidIVexFunctions; }
  static dispatch::TypeDescription& Description() noexcept;

  // The checksum of iString up to its first U+0000 (null: 0). When the conversion to the
  // code page fails, the failure comes back (HRESULT_FROM_WIN32 of the system's error) and
  // `retval` is not written; a null `retval` gives E_POINTER.
  HRESULT STDMETHODCALLTYPE CRC(BSTR iString, LONG* retval) override;

 private:
  friend class DualObject<VexFunctions, IVexFunctions>;
  explicit VexFunctions(IUnknown* outer) noexcept : DualObject(outer) {}
  ~VexFunctions() = default;
};

}  // namespace quorvale::server
