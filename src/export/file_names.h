// Names of the export files: "<base><k>.<extension>", base and extension being the first two
// non-empty runs of characters other than '.' in the caller's file name ("a.b.c" gives a and
// b, ".txt" gives txt and nothing, "dem" gives dem and nothing).
//
// Device names: the system opens CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (the digits 1-3 also
// as superscripts), CONIN$ and CONOUT$ as devices, in any letter case and with any extension
// ("nul.txt" is NUL), ignoring spaces around the stem. An export into such a name reports a
// file that was never written (the device took the data: a real port would receive it). So a
// name that is one, or becomes one once the number is added ("COM.txt" gives "COM0.txt",
// "COM1.txt", ...), is refused before anything is written. The stem is what precedes the first
// '.' or ':' of a path component, and every component of the name is checked, not only the
// last: refusing a little more than the system would is cheaper than a lost export.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvale {

struct FileNamePattern {
  std::u16string_view base;
  std::u16string_view extension;
};

FileNamePattern SplitFileName(std::u16string_view fileName) noexcept;

// base, k in decimal, '.', extension.
std::u16string NumberedFileName(const FileNamePattern& pattern, std::size_t k);

// Thrown for a file name that is, or would become, a device name.
class ReservedFileName : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Whether some path component of `name` names a device (see above).
bool NamesDevice(std::u16string_view name) noexcept;

// Throws ReservedFileName when `fileName` used whole names a device.
void RequireFileName(std::u16string_view fileName);
// Throws ReservedFileName when a numbered name of `pattern` names a device. Only a number of
// one digit can complete a device name, so files 0 to 9 are the ones checked.
void RequireNumberedFileNames(const FileNamePattern& pattern);

}  // namespace quorvale
