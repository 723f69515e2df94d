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
//   const Q* Find(KeyView key) const noexcept;  void reserve(std::size_t count);
//
// Adding quantities is Q's business: `q += delta` must be noexcept (see requirement_tables.h:
// EM sums wrap in 32 bits, AP sums are plain double additions).
//
// Layout. Entries live in insertion order in one vector; an open-addressing hash index (linear
// probing, at most half full) maps a key to its entry, so recording costs one hash and usually
// one key comparison. The ascending order is a vector of entry indices built lazily by
// Ordered(): keys inserted since the last call are sorted and merged into the order already
// known. A key that arrives in ascending order (greater than the last ordered key while the
// order is complete) is appended to the order at once, so copying an ordered table into an
// empty one never sorts.
//
// Ordered() is const but fills that cache; like everything else on one object it must not run
// on two threads at once (the objects live in single-threaded apartments).
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "key.h"

namespace quorvale {

// 64-bit hash over the code units of a key, eight bytes at a time.
inline std::uint64_t HashKey(KeyView key) noexcept {
  const char* p = reinterpret_cast<const char*>(key.data());
  std::size_t bytes = key.size() * sizeof(char16_t);
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes;
  while (bytes >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    p += 8;
    bytes -= 8;
  }
  if (bytes != 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, bytes);
    h = (h ^ w) * 0x94D049BB133111EBull;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

template <class Q>
class KeyTable {
 public:
  struct Entry {
    Key key;
    Q quantities;
  };

  // Entries in ascending key order. Holds pointers into the table: valid until it changes.
  class OrderedView {
   public:
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using iterator_concept = std::random_access_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = const Entry*;
      using reference = const Entry&;

      iterator() = default;
      iterator(const Entry* base, const std::uint32_t* pos) noexcept : base_(base), pos_(pos) {}

      reference operator*() const noexcept { return base_[*pos_]; }
      pointer operator->() const noexcept { return base_ + *pos_; }
      reference operator[](difference_type n) const noexcept { return base_[pos_[n]]; }
      iterator& operator++() noexcept { ++pos_; return *this; }
      iterator operator++(int) noexcept { iterator t = *this; ++pos_; return t; }
      iterator& operator--() noexcept { --pos_; return *this; }
      iterator operator--(int) noexcept { iterator t = *this; --pos_; return t; }
      iterator& operator+=(difference_type n) noexcept { pos_ += n; return *this; }
      iterator& operator-=(difference_type n) noexcept { pos_ -= n; return *this; }
      friend iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
      friend iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
      friend iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
      friend difference_type operator-(const iterator& a, const iterator& b) noexcept {
        return a.pos_ - b.pos_;
      }
      friend bool operator==(const iterator& a, const iterator& b) noexcept {
        return a.pos_ == b.pos_;
      }
      friend std::strong_ordering operator<=>(const iterator& a, const iterator& b) noexcept {
        return a.pos_ <=> b.pos_;
      }

     private:
      const Entry* base_ = nullptr;
      const std::uint32_t* pos_ = nullptr;
    };
    using const_iterator = iterator;
    using value_type = Entry;
    using size_type = std::size_t;

    OrderedView(const Entry* base, const std::uint32_t* order, std::size_t size) noexcept
        : base_(base), order_(order), size_(size) {}

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Entry& operator[](std::size_t position) const noexcept {
      return base_[order_[position]];
    }
    const Entry& front() const noexcept { return (*this)[0]; }
    const Entry& back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() const noexcept { return iterator(base_, order_); }
    iterator end() const noexcept { return iterator(base_, order_ + size_); }

   private:
    const Entry* base_;
    const std::uint32_t* order_;
    std::size_t size_;
  };

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  // Strong guarantee: when it throws (std::bad_alloc, std::length_error) the table is as before.
  Q& Add(KeyView key, const Q& delta) {
    const std::uint32_t hash = Fold(HashKey(key));
    if (Entry* found = Lookup(key, hash)) {
      found->quantities += delta;
      return found->quantities;
    }
    return Insert(key, hash, delta);
  }

  // The entry's quantities, or nullptr when the key is absent.
  const Q* Find(KeyView key) const noexcept {
    const Entry* found = const_cast<KeyTable*>(this)->Lookup(key, Fold(HashKey(key)));
    return found ? &found->quantities : nullptr;
  }

  // Room for `count` entries without growing (a hint; the strong guarantee holds as for Add).
  void reserve(std::size_t count) {
    if (count > kMaxEntries) throw std::length_error("KeyTable too large");
    const std::size_t slotCount = SlotCountFor(count);
    if (slotCount > slots_.size()) Rehash(slotCount);
    entries_.reserve(count);
  }

  // Empties the table and gives its memory back.
  void clear() noexcept {
    std::vector<Entry>().swap(entries_);
    std::vector<Slot>().swap(slots_);
    std::vector<std::uint32_t>().swap(order_);
  }

  // May throw std::bad_alloc while it sorts keys added since the last call; the table's
  // contents are never changed.
  OrderedView Ordered() const {
    if (order_.size() < entries_.size()) CompleteOrder();
    return OrderedView(entries_.data(), order_.data(), order_.size());
  }

 private:
  struct Slot {
    std::uint32_t entryPlusOne;  // 0: free
    std::uint32_t hash;
  };

  static constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint32_t>::max() / 4;

  static std::uint32_t Fold(std::uint64_t h) noexcept {
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // The smallest power of two that keeps `count` entries at most half of the slots.
  static std::size_t SlotCountFor(std::size_t count) noexcept {
    return std::bit_ceil(std::max<std::size_t>(count * 2, 16));
  }

  Entry* Lookup(KeyView key, std::uint32_t hash) noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entryPlusOne == 0) return nullptr;
      if (slot.hash == hash) {
        Entry& entry = entries_[slot.entryPlusOne - 1];
        if (KeyView(entry.key) == key) return &entry;
      }
    }
  }

  // Slots hold the hash, so growing the index never touches the keys.
  void Rehash(std::size_t slotCount) {
    std::vector<Slot> grown(slotCount, Slot{0, 0});
    const std::size_t mask = slotCount - 1;
    for (const Slot& slot : slots_) {
      if (slot.entryPlusOne == 0) continue;
      std::size_t i = slot.hash & mask;
      while (grown[i].entryPlusOne != 0) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_.swap(grown);
  }

  Q& Insert(KeyView key, std::uint32_t hash, const Q& delta) {
    const std::size_t index = entries_.size();
    if (index >= kMaxEntries) throw std::length_error("KeyTable too large");
    // Every step that can throw comes before the first change that could not be undone; a
    // larger hash index alone is no visible change.
    if (SlotCountFor(index + 1) > slots_.size()) Rehash(SlotCountFor(index + 1));
    Entry entry{Key(key), delta};
    const bool extendsOrder =
        order_.size() == index && (index == 0 || entries_[order_.back()].key < entry.key);
    if (extendsOrder) order_.push_back(static_cast<std::uint32_t>(index));
    try {
      entries_.push_back(std::move(entry));
    } catch (...) {
      if (extendsOrder) order_.pop_back();
      throw;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entryPlusOne != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(index + 1), hash};
    return entries_.back().quantities;
  }

  // Sorts the entries not yet in the order and merges them in. The sort works on a side array
  // that carries each key's first four code units and its characters' address, so most
  // comparisons touch neither the entries nor the key text.
  void CompleteOrder() const {
    struct SortItem {
      std::uint64_t head;  // first four code units, big-endian, zero-padded
      const char16_t* text;
      std::uint32_t size;
      std::uint32_t index;
    };
    const std::size_t known = order_.size();
    const std::size_t count = entries_.size() - known;
    order_.reserve(entries_.size());
    std::vector<SortItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Key& key = entries_[known + i].key;
      std::uint64_t head = 0;
      for (std::size_t u = 0; u < 4; ++u) {
        head = (head << 16) | (u < key.size() ? key[u] : 0u);
      }
      items[i] = SortItem{head, key.data(), static_cast<std::uint32_t>(key.size()),
                          static_cast<std::uint32_t>(known + i)};
    }
    std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) noexcept {
      if (a.head != b.head) return a.head < b.head;
      return KeyView(a.text, a.size) < KeyView(b.text, b.size);
    });
    for (const SortItem& item : items) order_.push_back(item.index);
    const Entry* base = entries_.data();
    std::inplace_merge(order_.begin(), order_.begin() + known, order_.end(),
                       [base](std::uint32_t a, std::uint32_t b) noexcept {
                         return base[a].key < base[b].key;
                       });
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  mutable std::vector<std::uint32_t> order_;  // entry indices, ascending by key
};

}  // namespace quorvale
