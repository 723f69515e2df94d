// Export file names from the caller's pattern.
#include "file_names.h"

#include <charconv>

namespace quorvale {
namespace {

// The next maximal run of non-'.' characters at or after `pos`; empty when there is none.
std::u16string_view NextRun(std::u16string_view text, std::size_t& pos) noexcept {
  while (pos < text.size() && text[pos] == u'.') ++pos;
  // Leading dots are skipped first, so ".txt" gives the run "txt"; `pos` is left just past the
  // run, where the next call goes on.
  const std::size_t begin = pos;
  while (pos < text.size() && text[pos] != u'.') ++pos;
  return text.substr(begin, pos - begin);
}

constexpr char16_t ToUpper(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualsUpper(std::u16string_view text, std::u16string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool IsDeviceDigit(char16_t c) noexcept {
  return (c >= u'0' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

// Whether one path component's stem is a device name.
bool ComponentNamesDevice(std::u16string_view component) noexcept {
  // When the component holds no '.' or ':', find_first_of gives npos and the stem is the whole
  // component: "nul.txt" gives "nul", "COM1:" gives "COM1", "AUX" stays "AUX".
  std::u16string_view stem = component.substr(0, component.find_first_of(u".:"));
  while (!stem.empty() && stem.front() == u' ') stem.remove_prefix(1);
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (EqualsUpper(stem, device)) return true;
  }
  // Exactly four units: "COM1" and "lpt²" match, while "COM10" does not.
  return stem.size() == 4 && IsDeviceDigit(stem[3]) &&
         (EqualsUpper(stem.substr(0, 3), u"COM") || EqualsUpper(stem.substr(0, 3), u"LPT"));
}

}  // namespace

bool NamesDevice(std::u16string_view name) noexcept {
  std::size_t begin = 0;
  // The `<=` also checks the empty component after a trailing separator, and checks an empty name
  // once; begin passes size only after the last component.
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of(u"\\/", begin);
    if (end == std::u16string_view::npos) end = name.size();
    if (ComponentNamesDevice(name.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

void RequireFileName(std::u16string_view fileName) {
  if (NamesDevice(fileName)) throw ReservedFileName("file name is a device name");
}

void RequireNumberedFileNames(const FileNamePattern& pattern) {
  // With base "COM" and extension "txt", k = 1 gives "COM1.txt", which throws.
  for (std::size_t k = 0; k < 10; ++k) {
    if (NamesDevice(NumberedFileName(pattern, k)))
      throw ReservedFileName("numbered file name is a device name");
  }
}

FileNamePattern SplitFileName(std::u16string_view fileName) noexcept {
  std::size_t pos = 0;
  FileNamePattern pattern;
  // Both views point into `fileName`, which must outlive the returned pattern.
  pattern.base = NextRun(fileName, pos);
  pattern.extension = NextRun(fileName, pos);
  return pattern;
}

std::u16string NumberedFileName(const FileNamePattern& pattern, std::size_t k) {
  char digits[24];
  // Twenty-four chars hold the twenty digits of a 64-bit value, so to_chars has room.
  const auto end = std::to_chars(digits, digits + sizeof digits, k).ptr;
  std::u16string name;
  name.reserve(pattern.base.size() + static_cast<std::size_t>(end - digits) + 1 +
               pattern.extension.size());
  name += pattern.base;
  // The digits are ASCII, so each widens to the same code unit.
  for (const char* d = digits; d != end; ++d) name += static_cast<char16_t>(*d);
  name += u'.';
  name += pattern.extension;
  return name;
}

}  // namespace quorvale
