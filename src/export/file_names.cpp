// Export file names from the caller's pattern.
#include "file_names.h"

#include <charconv>

namespace quorvale {
namespace {

// The next maximal run of non-'.' characters at or after `pos`; empty when there is none.
std::u16string_view NextRun(std::u16string_view text, std::size_t& pos) noexcept {
  while (pos < text.size() && text[pos] == u'.') ++pos;
  const std::size_t begin = pos;
  while (pos < text.size() && text[pos] != u'.') ++pos;
  return text.substr(begin, pos - begin);
}

}  // namespace

FileNamePattern SplitFileName(std::u16string_view fileName) noexcept {
  std::size_t pos = 0;
  FileNamePattern pattern;
  pattern.base = NextRun(fileName, pos);
  pattern.extension = NextRun(fileName, pos);
  return pattern;
}

std::u16string NumberedFileName(const FileNamePattern& pattern, std::size_t k) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, k).ptr;
  std::u16string name;
  name.reserve(pattern.base.size() + static_cast<std::size_t>(end - digits) + 1 +
               pattern.extension.size());
  name += pattern.base;
  for (const char* d = digits; d != end; ++d) name += static_cast<char16_t>(*d);
  name += u'.';
  name += pattern.extension;
  return name;
}

}  // namespace quorvale
