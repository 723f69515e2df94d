// Names of the export files: "<base><k>.<extension>", base and extension being the first two
// non-empty runs of characters other than '.' in the caller's file name ("a.b.c" gives a and
// b, ".txt" gives txt and nothing, "dem" gives dem and nothing).
#pragma once

#include <cstddef>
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

}  // namespace quorvale
