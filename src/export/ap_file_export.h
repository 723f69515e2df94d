// Writing one company's AP demand or forecast quantities into a set of text files.
//
// The table is cut into consecutive ranges of entries in key order, cuts falling only where
// the first key sub-string changes (cut_points.h). File k is named base name + k + "." +
// extension (file_names.h) and lies at path + '\' + name. Each entry whose quantity q has
// |q| >= 0.00001 (NaN never) gets one line:
//   first sub-string, 0x01, second sub-string, 0x01, quantity (number_format.h), CR LF
// with the sub-strings converted to the ANSI code page. The files are written in text mode:
// every 0x0A byte reaching a file, including one inside a sub-string, becomes 0x0D 0x0A.
//
// Departures from the historical behaviour, chosen on purpose:
//  * A file that cannot be opened, or whose writing or closing fails, no longer goes by
//    silently. The export still writes every other file and fills the result as before, and
//    `error` carries the first OS error met; the COM edge turns it into a failure status.
//  * Paths are opened by their UTF-16 form, so a folder whose name the ANSI code page cannot
//    represent works. The bytes inside the files stay ANSI.
//  * An entry whose key has fewer than two sub-strings is written with the missing ones as
//    empty fields (the line keeps both 0x01 separators); an entry without any sub-string
//    reports the empty string as its key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ansi_code_page.h"
#include "file_sink.h"
#include "requirement_tables.h"

namespace quorvale {

enum class ExportQuantity { Demand, Forecast };

struct ExportResult {
  // One element per file, in file order: the name without the path, and the first sub-string
  // of the first and of the last line written so far (carried over across files that got no
  // line; empty before any line). Keys are the UTF-16 originals, not the converted bytes.
  std::vector<std::u16string> fileNames;
  std::vector<std::u16string> firstKeys;
  std::vector<std::u16string> lastKeys;
  // Sum of the quantity over all entries in key order; 0 when it is NaN or |sum| < 0.00001.
  double done = 0.0;
  // The first OS error of any open, write or close; 0 when every file was written.
  OsError error = 0;
};

// Writes the files for `company`'s AP table. `company` == nullptr means the company has no
// record: then exactly one empty file, path + '\' + fileName (the name used whole), is created
// and the result has one element (fileName, empty, empty) and done 0. `howManyFiles` <= 0
// counts as 1. A name that is or becomes a device name (file_names.h) throws ReservedFileName
// before any file is opened. Otherwise throws only std::bad_alloc or the code page's
// conversion error; files already written stay written then.
ExportResult WriteAPFiles(const CompanyEntry* company, ExportQuantity quantity,
                          std::int32_t howManyFiles, std::u16string_view path,
                          std::u16string_view fileName, const AnsiCodePage& codePage,
                          FileSink& sink);

namespace detail {
// Tables of this many entries or more have their lines made on two threads.
inline constexpr std::size_t kTwoThreadsFrom = 131'072;

// WriteAPFiles formatting into chunks of `chunkSize` bytes (WriteAPFiles: 256 KiB), with lines
// made on two threads from `twoThreadsFrom` entries on, for tests that take the writer
// thread's and the second formatting thread's routes with small tables.
ExportResult WriteAPFilesChunked(const CompanyEntry* company, ExportQuantity quantity,
                                 std::int32_t howManyFiles, std::u16string_view path,
                                 std::u16string_view fileName, const AnsiCodePage& codePage,
                                 FileSink& sink, std::size_t chunkSize,
                                 std::size_t twoThreadsFrom = kTwoThreadsFrom);
}  // namespace detail

}  // namespace quorvale
