// KeyTable<Q>: an ordered table with unique FullKeys and quantities Q.
//
// Public surface (other modules rely on exactly this):
//   struct Entry { Key key; Q quantities; };
//   std::size_t size() const noexcept;  bool empty() const noexcept;
//   Q& Add(KeyView key, const Q& delta);   // adds to the entry, inserting the key when new;
//                                          // returns the entry's quantities as they now stand
//   void clear() noexcept;
//   Ordered() const -> a random-access view of the entries in ascending key order:
//                      size(), operator[](position) -> const Entry&, begin()/end().
//                      Valid until the table next changes.
//
// Adding quantities is Q's business (see requirement_tables.h: EM sums wrap in 32 bits,
// AP sums are plain double additions).
#pragma once
// (implementation follows)

#include <cstddef>
#include <map>
#include <vector>

#include "key.h"

namespace quorvale {

// Placeholder: a plain ordered map until the fast table lands.
template <class Q>
class KeyTable {
 public:
  struct Entry {
    Key key;
    Q quantities;
  };
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  Q& Add(KeyView key, const Q& delta) {
    auto [it, inserted] = map_.try_emplace(Key(key), delta);
    if (!inserted) it->second += delta;
    return it->second;
  }
  void clear() noexcept { map_.clear(); }
  std::vector<Entry> Ordered() const {
    std::vector<Entry> out;
    for (auto& [k, q] : map_) out.push_back({k, q});
    return out;
  }

 private:
  std::map<Key, Q, std::less<>> map_;
};

}  // namespace quorvale
