// Building FullKeys from sub-strings and picking single tokens out of them.
#include "key.h"

namespace quorvale {

void AssignFullKey(Key& out, std::span<const KeyView> subStrings) {
  std::size_t total = subStrings.size();
  for (KeyView s : subStrings) total += s.size();
  out.clear();
  out.reserve(total);  // the only step that can throw; `out` is then still empty
  for (KeyView s : subStrings) {
    out.append(s);
    out.push_back(kKeySeparator);
  }
}

Key BuildFullKey(std::span<const KeyView> subStrings) {
  Key key;
  AssignFullKey(key, subStrings);
  return key;
}

KeyView KeyToken(KeyView key, std::size_t index) noexcept {
  std::size_t pos = 0;
  const std::size_t size = key.size();
  for (;;) {
    while (pos < size && key[pos] == kKeySeparator) ++pos;
    if (pos == size) return {};
    const std::size_t begin = pos;
    while (pos < size && key[pos] != kKeySeparator) ++pos;
    if (index == 0) return key.substr(begin, pos - begin);
    --index;
  }
}

}  // namespace quorvale
