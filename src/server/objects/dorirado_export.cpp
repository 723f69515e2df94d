// DORIrado::WriteAPDemand and WriteAPForecast: the export core with the process's ANSI code
// page and real files; the results go out only when every file reached the disk.
#include "automation_values.h"
#include "ap_file_export.h"
#include "com/guard.h"
#include "dorirado.h"
#include "file_names.h"
#include "win32_code_page.h"
#include "win32_file_sink.h"

namespace quorvale::server {

HRESULT DORIrado::WriteAPDemand(LONG iCompany, LONG iHowManyFiles, BSTR iPath, BSTR iFileName,
                                SAFEARRAY** oFileNames, SAFEARRAY** oFirstKeys,
                                SAFEARRAY** oLastKeys, double* done) {
  return WriteAPFiles(true, iCompany, iHowManyFiles, iPath, iFileName, oFileNames, oFirstKeys,
                      oLastKeys, done);
}

HRESULT DORIrado::WriteAPForecast(LONG iCompany, LONG iHowManyFiles, BSTR iPath, BSTR iFileName,
                                  SAFEARRAY** oFileNames, SAFEARRAY** oFirstKeys,
                                  SAFEARRAY** oLastKeys, double* done) {
  return WriteAPFiles(false, iCompany, iHowManyFiles, iPath, iFileName, oFileNames, oFirstKeys,
                      oLastKeys, done);
}

// All four locations are checked before Enter, so none is written when E_POINTER or the busy
// refusal comes back. The code page and the file sink are made fresh for each call.
HRESULT DORIrado::WriteAPFiles(bool demand, LONG iCompany, LONG iHowManyFiles, BSTR iPath,
                               BSTR iFileName, SAFEARRAY** oFileNames, SAFEARRAY** oFirstKeys,
                               SAFEARRAY** oLastKeys, double* done) noexcept {
  if (!oFileNames || !oFirstKeys || !oLastKeys || !done) return E_POINTER;
  return Enter([&]() -> HRESULT {
    const Win32AnsiCodePage codePage;
    Win32FileSink sink;
    ExportResult result;
    // Only the core call is wrapped here. Any other exception it throws goes on to the guard in
    // Enter.
    try {
      result = quorvale::WriteAPFiles(tables_.FindCompany(iCompany),
                                      demand ? ExportQuantity::Demand : ExportQuantity::Forecast,
                                      iHowManyFiles, com::BstrView(iPath),
                                      com::BstrView(iFileName), codePage, sink);
    } catch (const ReservedFileName&) {
      return E_INVALIDARG;  // a device name: nothing was written
    }
    // result.error is the first OS error code, and HRESULT_FROM_WIN32 wraps it; for example, 5
    // becomes 0x80070005. No array is built in that case.
    if (result.error != 0) return HRESULT_FROM_WIN32(result.error);

    // File names keep allocated empty strings, while the key arrays ask for null elements. All
    // three arrays are complete before the first is stored.
    com::unique_safearray names = MakeStringArray(result.fileNames);
    // An empty first or last key goes out as the null string.
    com::unique_safearray firstKeys = MakeStringArray(result.firstKeys, EmptyString::Null);
    com::unique_safearray lastKeys = MakeStringArray(result.lastKeys, EmptyString::Null);
    *oFileNames = names.release();
    *oFirstKeys = firstKeys.release();
    *oLastKeys = lastKeys.release();
    *done = result.done;
    // done is written last, after every array is in place.
    return S_OK;
  });
}

}  // namespace quorvale::server
