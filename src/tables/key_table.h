// KeyTable<Q>: an ordered table with unique FullKeys and quantities Q.
//
// Public surface (other modules rely on exactly this):
//   struct Entry { KeyView key; Q quantities; };   // a read-only copy; `key` views the table
//   std::size_t size() const noexcept;  bool empty() const noexcept;
//   Q Add(KeyView key, const Q& delta);    // adds to the entry, inserting the key when new;
//                                          // returns the entry's quantities as they now stand
//   void clear() noexcept;
//   Ordered() const -> a random-access view of the entries in ascending key order:
//                      size(), operator[](position) -> Entry, begin()/end().
//                      Valid until the table next changes.
//   std::optional<Q> Find(KeyView key) const noexcept;  void reserve(std::size_t count);
//
// Adding quantities is Q's business: `q += delta` must be noexcept (see requirement_tables.h:
// EM sums wrap in 32 bits, AP sums are plain double additions). Q is trivially copyable.
//
// Layout, for little memory per key. Each entry is one record in an arena of 256 KiB chunks:
// its quantities, its length (one code unit, or three for keys of 65,535 units and more) and
// its code units, packed at code-unit alignment (quantities are read and written by memcpy).
// A record is named by a 32-bit handle: chunk index and offset. An open-addressing hash index
// (linear probing, at most seven eighths full) holds one handle per slot, beside one byte per
// slot with eight bits of the key's hash (0: free), so a probe reads a record only when those
// match. For a key of 21 code units with two doubles that is 60 bytes of record and 5.7 to
// 11.4 bytes of index.
//
// Order. The ascending order is a vector of handles built lazily by Ordered(): keys inserted
// since the last call are sorted and merged into the order already known, and the arena is then
// rewritten in that order, so every later walk in key order reads memory front to back. The sort
// compares twelve code units at a time held beside each handle and reads a key's text again
// only for keys whose first units tie. A key that arrives in ascending order (greater
// than the last ordered key while the order is complete) is appended to the order at once, so
// copying an ordered table into an empty one never sorts.
//
// Ordered() is const but fills that cache and rewrites the arena; like everything else on one
// object it must not run on two threads at once (the objects live in single-threaded
// apartments).
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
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

namespace detail {

// The capacity a vector of `size` elements grows to before its next append: room made ahead
// so that appends one at a time stay amortised constant.
constexpr std::size_t Grown(std::size_t size) noexcept { return size < 8 ? 16 : size * 2; }

// Records of variable length in chunks that never move; see KeyTable's layout note.
// Storage for n code units, left uninitialised (as std::make_unique_for_overwrite, which not
// every standard library of ours has yet).
inline std::unique_ptr<char16_t[]> NewUnits(std::size_t n) {
  return std::unique_ptr<char16_t[]>(new char16_t[n]);
}

class KeyArena {
 public:
  static constexpr unsigned kOffsetBits = 17;  // 2^17 code units: 256 KiB chunks
  static constexpr std::size_t kChunkUnits = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr char16_t kLongKey = 0xFFFF;  // length field escape: 32-bit length follows

  // Code units of a record with `quantityUnits` units of quantities and a key of `size`.
  static std::size_t RecordUnits(std::size_t quantityUnits, std::size_t size) noexcept {
    return quantityUnits + (size < kLongKey ? 1 : 3) + size;
  }

  KeyArena() = default;
  KeyArena(KeyArena&&) noexcept = default;
  KeyArena& operator=(KeyArena&&) noexcept = default;
  // A copy takes the same handles.
  KeyArena(const KeyArena& other) {
    chunks_.reserve(other.chunks_.size());
    for (std::size_t c = 0; c < other.chunks_.size(); ++c) {
      const std::size_t used = other.used_[c];
      chunks_.push_back(NewUnits(std::max(used, kChunkUnits)));
      std::copy_n(other.chunks_[c].get(), used, chunks_.back().get());
    }
    used_ = other.used_;
  }
  KeyArena& operator=(const KeyArena& other) {
    if (this != &other) {
      KeyArena copy(other);
      swap(copy);
    }
    return *this;
  }

  // Where a walk starts: a chunk and a code unit in it.
  struct Position {
    std::size_t chunk = 0;
    std::size_t offset = 0;
  };

  // Room for a record of `units` code units at the end; returns its handle. A record longer
  // than a chunk gets a chunk of its own. Strong guarantee.
  std::uint32_t Reserve(std::size_t units) {
    const std::size_t room =
        chunks_.empty() || used_.back() >= kChunkUnits ? 0 : kChunkUnits - used_.back();
    if (room < units) {
      if (chunks_.size() >= kMaxChunks) throw std::length_error("KeyTable too large");
      const std::size_t capacity = std::max(units, kChunkUnits);
      if (chunks_.size() == chunks_.capacity()) {
        used_.reserve(Grown(chunks_.size()));
        chunks_.reserve(Grown(chunks_.size()));
      }
      chunks_.push_back(NewUnits(capacity));
      used_.push_back(0);
    }
    return Handle(chunks_.size() - 1, used_.back());
  }
  // Takes the `units` reserved last into use.
  void Commit(std::size_t units) noexcept { used_.back() += static_cast<std::uint32_t>(units); }

  char16_t* At(std::uint32_t handle) const noexcept {
    return chunks_[handle >> kOffsetBits].get() + (handle & (kChunkUnits - 1));
  }

  // The arena's end: where records appended from now on begin.
  Position End() const noexcept {
    return chunks_.empty() ? Position{} : Position{chunks_.size() - 1, used_.back()};
  }
  // Calls visit(handle) for every record from `from` (a former End()) on, in arena order.
  // `units(const char16_t*)` gives a record's length.
  template <class Units, class Visit>
  void Walk(Position from, Units&& units, Visit&& visit) const {
    for (std::size_t c = from.chunk; c < chunks_.size(); ++c) {
      std::size_t offset = c == from.chunk ? from.offset : 0;
      while (offset < used_[c]) {
        const std::uint32_t handle = Handle(c, offset);
        visit(handle);
        offset += units(chunks_[c].get() + offset);
      }
    }
  }

  void swap(KeyArena& other) noexcept {
    chunks_.swap(other.chunks_);
    used_.swap(other.used_);
  }

 private:
  static std::uint32_t Handle(std::size_t chunk, std::size_t offset) noexcept {
    return static_cast<std::uint32_t>(chunk << kOffsetBits | offset);
  }

  std::vector<std::unique_ptr<char16_t[]>> chunks_;
  std::vector<std::uint32_t> used_;  // code units in use, per chunk
};

}  // namespace detail

template <class Q>
class KeyTable {
  static_assert(std::is_trivially_copyable_v<Q> && sizeof(Q) % sizeof(char16_t) == 0);

 public:
  struct Entry {
    KeyView key;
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
      using reference = Entry;

      iterator() = default;
      iterator(const KeyTable* table, const std::uint32_t* pos) noexcept
          : table_(table), pos_(pos) {}

      Entry operator*() const noexcept { return table_->EntryAt(*pos_); }
      Entry operator[](difference_type n) const noexcept { return table_->EntryAt(pos_[n]); }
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
      const KeyTable* table_ = nullptr;
      const std::uint32_t* pos_ = nullptr;
    };
    using const_iterator = iterator;
    using value_type = Entry;
    using size_type = std::size_t;

    OrderedView(const KeyTable* table, const std::uint32_t* order, std::size_t size) noexcept
        : table_(table), order_(order), size_(size) {}

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Entry operator[](std::size_t position) const noexcept {
      return table_->EntryAt(order_[position]);
    }
    Entry front() const noexcept { return (*this)[0]; }
    Entry back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() const noexcept { return iterator(table_, order_); }
    iterator end() const noexcept { return iterator(table_, order_ + size_); }

   private:
    const KeyTable* table_;
    const std::uint32_t* order_;
    std::size_t size_;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  // Strong guarantee: when it throws (std::bad_alloc, std::length_error) the table is as before.
  Q Add(KeyView key, const Q& delta) {
    const std::uint64_t hash = HashKey(key);
    if (const std::optional<std::uint32_t> found = Lookup(key, hash)) {
      Q sum = QuantitiesAt(*found);
      sum += delta;
      std::memcpy(arena_.At(*found), static_cast<const void*>(&sum), sizeof(Q));
      return sum;
    }
    Insert(key, hash, delta);
    return delta;
  }

  // The entry's quantities, or nothing when the key is absent.
  std::optional<Q> Find(KeyView key) const noexcept {
    const std::optional<std::uint32_t> found = Lookup(key, HashKey(key));
    if (!found) return std::nullopt;
    return QuantitiesAt(*found);
  }

  // Room for `count` entries without growing the index (a hint; the strong guarantee holds
  // as for Add).
  void reserve(std::size_t count) {
    if (count > kMaxEntries) throw std::length_error("KeyTable too large");
    const std::size_t slotCount = SlotCountFor(count);
    if (slotCount > slots_.size()) Reindex(slotCount);
  }

  // Empties the table and gives its memory back.
  void clear() noexcept {
    detail::KeyArena().swap(arena_);
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<std::uint8_t>().swap(tags_);
    std::vector<std::uint32_t>().swap(order_);
    count_ = 0;
    orderedEnd_ = {};
  }

  // May throw std::bad_alloc while it sorts keys added since the last call; the table's
  // contents are never changed.
  OrderedView Ordered() const {
    if (order_.size() < count_) CompleteOrder();
    return OrderedView(this, order_.data(), order_.size());
  }

 private:
  static constexpr std::size_t kQuantityUnits = sizeof(Q) / sizeof(char16_t);
  static constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint32_t>::max() / 4;

  // ---- Records. ----

  static KeyView KeyOfRecord(const char16_t* record) noexcept {
    const char16_t* p = record + kQuantityUnits;
    if (*p != detail::KeyArena::kLongKey) return KeyView(p + 1, *p);
    std::uint32_t size;
    std::memcpy(&size, p + 1, sizeof size);
    return KeyView(p + 3, size);
  }
  static KeyView KeyAtIn(const detail::KeyArena& arena, std::uint32_t handle) noexcept {
    return KeyOfRecord(arena.At(handle));
  }
  KeyView KeyAt(std::uint32_t handle) const noexcept { return KeyAtIn(arena_, handle); }
  Q QuantitiesAt(std::uint32_t handle) const noexcept {
    Q q;
    std::memcpy(static_cast<void*>(&q), arena_.At(handle), sizeof(Q));
    return q;
  }
  Entry EntryAt(std::uint32_t handle) const noexcept {
    return Entry{KeyAt(handle), QuantitiesAt(handle)};
  }
  static std::size_t RecordUnitsAt(const char16_t* record) noexcept {
    return detail::KeyArena::RecordUnits(kQuantityUnits, KeyOfRecord(record).size());
  }
  // Appends a record to `arena`; returns its handle. Strong guarantee.
  static std::uint32_t Append(detail::KeyArena& arena, KeyView key, const Q& quantities) {
    const std::size_t units = detail::KeyArena::RecordUnits(kQuantityUnits, key.size());
    const std::uint32_t handle = arena.Reserve(units);
    char16_t* p = arena.At(handle);
    std::memcpy(p, static_cast<const void*>(&quantities), sizeof(Q));
    p += kQuantityUnits;
    if (key.size() < detail::KeyArena::kLongKey) {
      *p++ = static_cast<char16_t>(key.size());
    } else {
      *p++ = detail::KeyArena::kLongKey;
      const auto size = static_cast<std::uint32_t>(key.size());
      std::memcpy(p, &size, sizeof size);
      p += 2;
    }
    if (!key.empty()) std::memcpy(p, key.data(), key.size() * sizeof(char16_t));
    arena.Commit(units);
    return handle;
  }

  // ---- The hash index. ----

  // Eight bits of the hash not used for the slot position, never 0 (a free slot).
  static std::uint8_t Tag(std::uint64_t hash) noexcept {
    return static_cast<std::uint8_t>(1 + (hash >> 56) % 255);
  }

  // The smallest power of two that keeps `count` entries at most seven eighths of the slots.
  // Probes read the tag bytes, which lie side by side (a probe of a missing key reads about 32
  // of them at the fullest), and a record only where a tag matches, so long runs cost little.
  static std::size_t SlotCountFor(std::size_t count) noexcept {
    return std::bit_ceil(std::max<std::size_t>(count + count / 7 + 1, 16));
  }

  std::optional<std::uint32_t> Lookup(KeyView key, std::uint64_t hash) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const std::uint8_t tag = Tag(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint8_t t = tags_[i];
      if (t == 0) return std::nullopt;
      if (t == tag && KeyAt(slots_[i]) == key) return slots_[i];
    }
  }

  static void Place(std::vector<std::uint32_t>& slots, std::vector<std::uint8_t>& tags,
                    std::uint32_t handle, std::uint64_t hash) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (tags[i] != 0) i = (i + 1) & mask;
    slots[i] = handle;
    tags[i] = Tag(hash);
  }

  // Builds an index of `slotCount` slots over the records of `arena`, then takes it.
  void Reindex(std::size_t slotCount) const {
    std::vector<std::uint32_t> slots(slotCount);
    std::vector<std::uint8_t> tags(slotCount, 0);
    arena_.Walk({}, RecordUnitsAt, [&](std::uint32_t handle) {
      Place(slots, tags, handle, HashKey(KeyAt(handle)));
    });
    slots_.swap(slots);
    tags_.swap(tags);
  }

  void Insert(KeyView key, std::uint64_t hash, const Q& delta) {
    if (count_ >= kMaxEntries) throw std::length_error("KeyTable too large");
    // Every step that can throw comes before the first change that could not be undone; a
    // larger index or an unused chunk alone is no visible change.
    if (SlotCountFor(count_ + 1) > slots_.size()) Reindex(SlotCountFor(count_ + 1));
    const bool extendsOrder =
        order_.size() == count_ && (count_ == 0 || KeyAt(order_.back()) < key);
    arena_.Reserve(detail::KeyArena::RecordUnits(kQuantityUnits, key.size()));
    if (extendsOrder && order_.size() == order_.capacity()) order_.reserve(detail::Grown(order_.size()));
    const std::uint32_t handle = Append(arena_, key, delta);  // cannot throw now: room is there
    if (extendsOrder) {
      order_.push_back(handle);
      orderedEnd_ = arena_.End();
    }
    Place(slots_, tags_, handle, hash);
    ++count_;
  }

  // ---- Ordering. ----

  // Sorts the records appended since the order was last complete, merges them into the
  // order, and rewrites the arena in key order (see the layout note).
  void CompleteOrder() const {
    std::vector<std::uint32_t> fresh;
    fresh.reserve(count_ - order_.size());
    arena_.Walk(orderedEnd_, RecordUnitsAt, [&](std::uint32_t h) { fresh.push_back(h); });
    SortByKey(fresh);

    std::vector<std::uint32_t> merged(count_);
    std::merge(order_.begin(), order_.end(), fresh.begin(), fresh.end(), merged.begin(),
               [this](std::uint32_t a, std::uint32_t b) { return KeyAt(a) < KeyAt(b); });

    detail::KeyArena rewritten;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      if (i + kPrefetchAhead < merged.size()) Prefetch(merged[i + kPrefetchAhead]);
      merged[i] = Append(rewritten, KeyAt(merged[i]), QuantitiesAt(merged[i]));
    }
    std::vector<std::uint32_t> slots(slots_.size());
    std::vector<std::uint8_t> tags(slots_.size(), 0);
    for (std::uint32_t handle : merged)
      Place(slots, tags, handle, HashKey(KeyAtIn(rewritten, handle)));

    // Nothing below throws.
    arena_.swap(rewritten);
    slots_.swap(slots);
    tags_.swap(tags);
    order_.swap(merged);
    orderedEnd_ = arena_.End();
  }

  // Asks for the record of `handle` ahead of its use: the passes in key order read records
  // scattered over the arena, and waiting for each in turn dominates them.
  void Prefetch(std::uint32_t handle) const noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(arena_.At(handle));
#else
    (void)handle;
#endif
  }
  static constexpr std::size_t kPrefetchAhead = 16;

  // Sorts handles by key, most significant code units first: each item carries the next twelve
  // code units of its key from the current depth, big-endian and zero-padded, and a run of
  // items whose units tie is refilled from twelve units deeper and sorted again. The first
  // fill reads the records in arena order; most keys differ within their first twelve units,
  // so few are read again. Keys that end inside a tied run are prefixes of the others there,
  // and of each other by length.
  void SortByKey(std::vector<std::uint32_t>& handles) const {
    constexpr std::size_t kWords = 3;
    constexpr std::size_t kUnits = 4 * kWords;
    struct Item {
      std::uint64_t head[kWords];
      std::uint32_t size;
      std::uint32_t handle;
    };
    const auto fill = [this](Item& item, std::size_t depth) noexcept {
      const KeyView key = KeyAt(item.handle);
      item.size = static_cast<std::uint32_t>(key.size());
      for (std::size_t w = 0; w < kWords; ++w) {
        std::uint64_t head = 0;
        for (std::size_t u = depth + 4 * w; u < depth + 4 * w + 4; ++u)
          head = head << 16 | (u < key.size() ? key[u] : 0u);
        item.head[w] = head;
      }
    };
    const auto byHead = [](const Item& a, const Item& b) noexcept {
      return std::lexicographical_compare(a.head, a.head + kWords, b.head, b.head + kWords);
    };
    const auto sameHead = [](const Item& a, const Item& b) noexcept {
      return std::equal(a.head, a.head + kWords, b.head);
    };
    std::vector<Item> items(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
      items[i].handle = handles[i];
      fill(items[i], 0);
    }
    struct Run {
      std::size_t begin, end, depth;
    };
    std::vector<Run> runs{{0, items.size(), 0}};
    while (!runs.empty()) {
      const Run run = runs.back();
      runs.pop_back();
      const auto at = [&items](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
      std::sort(at(run.begin), at(run.end), byHead);
      for (std::size_t b = run.begin; b < run.end;) {
        std::size_t e = b + 1;
        while (e < run.end && sameHead(items[e], items[b])) ++e;
        if (e - b > 1) {
          // Ended keys first, shorter before longer; the rest go twelve units deeper.
          const std::size_t deeper = run.depth + kUnits;
          const auto tail = std::partition(at(b), at(e), [deeper](const Item& item) { return item.size <= deeper; });
          std::sort(at(b), tail, [](const Item& x, const Item& y) noexcept { return x.size < y.size; });
          const auto t = static_cast<std::size_t>(tail - items.begin());
          if (e - t > 1) {
            for (std::size_t i = t; i < e; ++i) {
              if (i + kPrefetchAhead < e) Prefetch(items[i + kPrefetchAhead].handle);
              fill(items[i], deeper);
            }
            runs.push_back({t, e, deeper});
          }
        }
        b = e;
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) handles[i] = items[i].handle;
  }

  // All mutable: Ordered() rewrites the layout without changing the contents.
  mutable detail::KeyArena arena_;
  mutable std::vector<std::uint32_t> slots_;  // record handles, valid where tags_ is not 0
  mutable std::vector<std::uint8_t> tags_;
  mutable std::vector<std::uint32_t> order_;  // handles, ascending by key
  mutable detail::KeyArena::Position orderedEnd_;  // arena end when order_ was last complete
  std::size_t count_ = 0;
};

}  // namespace quorvale
