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
//   void ReserveAdditions(std::span<const KeyView> keys);  // room for these keys, see below
//   Q AddReserved(KeyView key, const Q& delta) noexcept;    // Add() of one of them
//
// Adding quantities is Q's business: `q += delta` must be noexcept (see requirement_tables.h:
// EM sums wrap in 32 bits, AP sums are plain double additions). Q is trivially copyable.
//
// Layout, for little memory per key. Each entry is one record in an arena of chunks (chunks
// double from 64 bytes to 256 KiB as they are made, so a table's memory follows what it holds:
// a one-key table takes a few hundred bytes, a large one 256 KiB chunks): its quantities, its
// length (one code unit, or three for keys of 65,535 units and more) and its code units,
// packed at code-unit alignment (quantities are read and written by memcpy). A record is named
// by a 32-bit handle: chunk index and offset. An open-addressing hash index (linear probing,
// at most seven eighths full) holds one handle per slot, beside one byte per slot with eight
// bits of the key's hash (0: free), so a probe reads a record only when those match. For a key
// of 21 code units with two doubles that is 60 bytes of record and 5.7 to 11.4 bytes of index.
// The index starts at four slots.
//
// Order kept while recording. New records are appended to the tail (chunks in arrival order).
// From 65,536 keys on (kOrderFrom; smaller tables are sorted when first walked), once the tail
// holds kRunRecords (4,096) records, the first 4,096 are sorted (they lie side by side, so the
// sort reads memory that is cached) and written in key order into fresh chunks: a run of
// level 0; at most one such write-out per 512 insertions. Four runs of one level are merged into one run of the next, the work
// spread over the insertions that follow (two records per insertion per merge, moved in
// batches of 64): the merge is a set of cursors, its output goes into fresh chunks, and each
// input chunk is given back once its cursor has passed it, so the table holds its records
// about once, plus a few chunks per merge (chunks from 64 KiB on come straight from the
// system's pages; given back, up to one per 64 in use is kept for reuse, and all of them from
// 256 in use on, so the chunks a merge writes are mostly ones whose pages are in memory, and
// the rest go back to the system one per insertion; one chunk in memory is kept for the next
// write-out of the tail, which fills it in one call; a run's last chunk is made to fit what is
// left of it). A record
// that moves keeps a single copy; the slot naming it is found by the key's hash and made to
// name the new place (moves are entered in batches of 32, each slot asked for when queued, so
// the cache misses overlap). Runs whose keys do not interleave (keys recorded in ascending
// order) are joined without moving anything. Every record is moved about 1 + log4(n / 4,096)
// times; no insertion does more than a tail write-out and one batch per merge.
//
// Walks. Ordered() builds the order, handles in key order (4 bytes per key, kept until the
// table next gains a key, in blocks of 16 KiB whose memory is brought in while the table is
// recorded, a page per 1,024 insertions from kOrderMemoryFrom keys on): the tail is sorted (radix
// passes on the code unit at the common depth for large ranges, 2 bytes per key of scratch;
// ranges of up to 16,384 keys in one buffer that holds the next twelve code units beside
// each handle), then merged with the runs and the merges under way by a tournament tree
// shaped by their sizes, whose comparisons are of offset-value codes: each key coded by
// where it first differs from the key before it in its run, so that most comparisons are
// one of integers (from 65,536 keys on, the records from a key past the middle on are merged
// into the order's end on a second thread at the same time). Runs are read front to back, and
// a walk in key order reads each run's memory in order: a handful of sequential streams
// instead of a cache miss per record.
//
// Room made ahead. ReserveAdditions makes room in the tail and the index for a given list of
// keys, without changing the contents; AddReserved then adds them and cannot fail (it does no
// order work; a tail made long that way is written out a run at a time by later insertions,
// while fewer than four level-0 runs wait). A merge uses it to stay all-or-nothing at the cost
// of what it adds, not of the table.
//
// No call stalls. The index grows incrementally: a larger one is allocated (its memory is
// first touched by the calls that use it), new keys go there, and every insertion enters the
// records of four more slots of the older index into it (records a little ahead are asked for
// first), well before the new one could fill up. Lookups read both while that goes on, and a
// record moved meanwhile is renamed in both. Nothing is rebuilt or copied in proportion to the
// table in one call. The larger index is allocated ahead of its growth and its pages are
// brought into memory over the last eighth of the current one's fill (NextIndex), so
// the insertions after a growth do not each meet a fresh page. In a 64-bit process a replaced
// index of 2^21 slots or more is not given back while recording goes on but by the next walk
// in key order (RetiredIndex): giving memory back can cost milliseconds in a large process.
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
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "key.h"
#include "side_thread.h"
#include "zeroed_memory.h"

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

// a < b in the table's order (code units compared as unsigned numbers, a prefix first), four
// units at a time.
inline bool KeyLess(KeyView a, KeyView b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, sizeof x);
      std::memcpy(&y, b.data() + i, sizeof y);
      if (x != y) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 16;
        return a[at] < b[at];
      }
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return a.size() < b.size();
}

// The capacity a vector of `size` elements grows to before its next append: room made ahead
// so that appends one at a time stay amortised constant.
constexpr std::size_t Grown(std::size_t size) noexcept { return size < 4 ? 4 : size * 2; }

// Storage for n elements, left uninitialised (as std::make_unique_for_overwrite, which not
// every standard library of ours has yet).
template <class T>
std::unique_ptr<T[]> NewUninitialized(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

// Chunks of code units holding records, named by index; see KeyTable's layout note. Which
// chunk holds what is the table's business (a sequence of chunks, Seq); the arena makes them,
// takes them back and keeps a few large ones for reuse, so that records rewritten into fresh
// chunks land on memory that is in use already.
// A chunk's memory. Large chunks come straight from the system's pages (AllocateZeroed), so
// a chunk given back is gone at once: chunks of runs are made and given back all the time
// while runs merge, and a heap would keep the space they leave (a Wine heap kept about
// 13 bytes per key at 2*10^5 keys committed that way).
struct ChunkMemory {
  std::size_t bytes = 0;
  void operator()(char16_t* units) const noexcept { FreeZeroed(units, bytes); }
};
using ChunkUnitsPtr = std::unique_ptr<char16_t[], ChunkMemory>;
inline ChunkUnitsPtr NewChunkUnits(std::size_t count) {
  const std::size_t bytes = count * sizeof(char16_t);
  char16_t* units = static_cast<char16_t*>(AllocateZeroed(bytes));
  if (units == nullptr) throw std::bad_alloc();
  return ChunkUnitsPtr(units, ChunkMemory{bytes});
}


class KeyArena {
 public:
  // A handle is a chunk index and an offset of up to 17 bits, so records start below 2^17
  // code units into their chunk. Chunks double from 64 bytes to 256 KiB as they are made: a
  // small table holds about twice what its records need at most, a large one 256 KiB chunks.
  // A record longer than its chunk would be gets a chunk of its own.
  static constexpr unsigned kOffsetBits = 17;
  static constexpr std::size_t kChunkUnits = std::size_t{1} << kOffsetBits;  // 256 KiB
  static constexpr std::size_t kFirstChunkUnits = 32;                          // 64 bytes
  static constexpr std::size_t kDoublings = 12;
  static_assert(kFirstChunkUnits << kDoublings == kChunkUnits);
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr char16_t kLongKey = 0xFFFF;  // length field escape: 32-bit length follows
  // Chunks from this size on (64 KiB) come from the system's pages (kPagesFrom of
  // zeroed_memory.cpp): given back, they are kept for reuse (pool_) while the pool is small,
  // else they wait to go back to the system one per Step() (drop_).
  static constexpr std::size_t kPagedUnits = 32 * 1024;
  // The pool holds up to one chunk per kPoolPer chunks in use, between kMinPooled and
  // kMaxPooled: a chunk taken from it has its pages in memory already, where a fresh one
  // meets a first touch per page (tens of microseconds on some machines) and giving one back
  // costs a system call that can take a millisecond.
  static constexpr std::size_t kPoolPer = 64;
  static constexpr std::size_t kMinPooled = 1;
  static constexpr std::size_t kMaxPooled = 64;
  // From kKeepAllFrom chunks in use (64 MiB) on, a chunk given back is kept (up to one per
  // kKeepAllPer in use): in a process that large giving one back costs milliseconds on some
  // virtual machines (see RetiredIndex), and the chunks freed by merges are taken again by
  // the merges and write-outs that follow (measured: at most 26 pooled at 10^7 keys, 1,450
  // in use).
  static constexpr std::size_t kKeepAllFrom = 256;
  static constexpr std::size_t kKeepAllPer = 8;
  // The pages of the chunk made ahead are brought into memory evenly over the Step() calls
  // before it is needed: a run is written out every 4,096 insertions (every 512 while a long
  // tail drains), so 1,024 insertions meet 16 first touches on its behalf (128 while draining).
  // The pace is kept in 1/kPaceOne pages.
  static constexpr std::size_t kPaceOne = std::size_t{1} << 16;
  // From kKeepAllFrom chunks in use on, the merges write into chunks from the pool; when it
  // runs dry they make fresh ones and meet their first touches at the merges' pace, up to a
  // hundred in 1,024 insertions with several levels merging. So while the pool holds fewer
  // than kSpares chunks, a fresh one is brought into memory a page per kSparePace Step()
  // calls (32 in 1,024 insertions) and then added to it: the table's growth reaches the
  // merges through pages brought in evenly.
  static constexpr std::size_t kSpares = 8;
  static constexpr std::size_t kSparePace = 32;
  static constexpr std::size_t kPageUnits = 4096 / sizeof(char16_t);

  struct Chunk {
    ChunkUnitsPtr units;
    std::size_t used = 0;      // code units in use, from the start
    std::size_t capacity = 0;  // code units allocated
    std::size_t touched = 0;   // code units from the start known to be in memory (pooled chunks)
  };

  // Code units of a record with `quantityUnits` units of quantities and a key of `size`.
  static std::size_t RecordUnits(std::size_t quantityUnits, std::size_t size) noexcept {
    return quantityUnits + (size < kLongKey ? 1 : 3) + size;
  }
  // The capacity of the `made`-th ordinary chunk.
  static constexpr std::size_t ChunkUnits(std::size_t made) noexcept {
    return kFirstChunkUnits << std::min<std::size_t>(made, kDoublings);
  }
  static std::uint32_t Handle(std::size_t chunk, std::size_t offset) noexcept {
    return static_cast<std::uint32_t>(chunk << kOffsetBits | offset);
  }
  // A record of `units` can start in `chunk` (below the offset limit) and ends inside it.
  static bool Fits(const Chunk& chunk, std::size_t units) noexcept {
    return chunk.used < kChunkUnits && chunk.capacity - chunk.used >= units;
  }

  KeyArena() = default;
  KeyArena(KeyArena&& other) noexcept { swap(other); }
  KeyArena& operator=(KeyArena&& other) noexcept {
    KeyArena(std::move(other)).swap(*this);
    return *this;
  }
  // A copy keeps the indices (so the handles); its chunks hold just what is used.
  KeyArena(const KeyArena& other) : made_(other.made_) {
    chunks_.reserve(other.chunks_.size());
    for (const Chunk& from : other.chunks_) {
      Chunk chunk;
      if (from.used != 0) {
        chunk.units = NewChunkUnits(from.used);
        std::copy_n(from.units.get(), from.used, chunk.units.get());
        chunk.used = chunk.capacity = from.used;
      }
      chunks_.push_back(std::move(chunk));
    }
    free_.reserve(chunks_.capacity());
    free_ = other.free_;
    free_.insert(free_.end(), other.pool_.begin(), other.pool_.end());
    free_.insert(free_.end(), other.drop_.begin(), other.drop_.end());
    if (other.bulk_ != kNone) free_.push_back(other.bulk_);
    if (other.spare_ != kNone) free_.push_back(other.spare_);
    pool_.reserve(chunks_.capacity());
    drop_.reserve(chunks_.capacity());
  }
  KeyArena& operator=(const KeyArena& other) {
    if (this != &other) {
      KeyArena copy(other);
      swap(copy);
    }
    return *this;
  }

  char16_t* At(std::uint32_t handle) const noexcept {
    return chunks_[handle >> kOffsetBits].units.get() + (handle & (kChunkUnits - 1));
  }
  Chunk& operator[](std::size_t index) noexcept { return chunks_[index]; }
  const Chunk& operator[](std::size_t index) const noexcept { return chunks_[index]; }

  // An empty chunk of at least `units` (at least the next ordinary size when it is made
  // now, exactly `units` when `exact`: the last chunk of a run, whose size is known); returns
  // its index. Strong guarantee. A chunk to be filled at once (`bulk`: a run written out in
  // one call) is the one kept for that (Ready) when it fits.
  std::uint32_t NewChunk(std::size_t units, bool exact = false, bool bulk = false) {
    const auto fits = [&](std::uint32_t index) {
      return chunks_[index].capacity >= units && (!exact || units > chunks_[index].capacity / 2);
    };
    if (bulk && bulk_ != kNone && fits(bulk_)) return std::exchange(bulk_, kNone);
    for (std::vector<std::uint32_t>* kept : {&pool_, &drop_}) {
      for (std::size_t i = 0; i < kept->size(); ++i) {
        const std::uint32_t index = (*kept)[i];
        if (!fits(index)) continue;
        (*kept)[i] = kept->back();
        kept->pop_back();
        return index;
      }
    }
    const std::size_t capacity = exact ? units : std::max(units, ChunkUnits(made_));
    return Make(capacity);
  }
  // Takes back a chunk whose records are no longer needed: a chunk of the system's pages is
  // kept for reuse while the pool is small, else it waits to go back (Step); a small one goes
  // at once (the program's heap takes it back cheaply).
  void FreeChunk(std::uint32_t index) noexcept {
    Chunk& chunk = chunks_[index];
    const std::size_t used = chunk.used;
    chunk.used = 0;
    if (chunk.capacity >= kPagedUnits) {
      chunk.touched = std::max(chunk.touched, used);
      const std::size_t inUse = InUse();
      const std::size_t limit =
          inUse < kKeepAllFrom ? std::clamp(inUse / kPoolPer, kMinPooled, kMaxPooled) : inUse / kKeepAllPer;
      if (pool_.size() >= limit) {
        drop_.push_back(index);  // room reserved by Make
        return;
      }
      pool_.push_back(index);  // room reserved by Make
      return;
    }
    chunk.units.reset();
    chunk.capacity = 0;
    free_.push_back(index);  // room reserved by Make
  }
  // Work spread over insertions: gives back one chunk waiting to go, brings a spare for the
  // pool along, and brings pages of the chunk made ahead by Ready into memory, so that all are
  // in by the time it is needed, which is after `stepsBeforeBulk` more calls at the soonest.
  // Never fails.
  void Step(std::size_t stepsBeforeBulk) noexcept {
    if (!drop_.empty()) {
      Chunk& chunk = chunks_[drop_.back()];
      chunk.units.reset();
      chunk.capacity = chunk.touched = 0;
      free_.push_back(drop_.back());  // room reserved by Make
      drop_.pop_back();
    }
    StepSpare();
    if (bulk_ == kNone) return;
    Chunk& chunk = chunks_[bulk_];
    if (chunk.touched >= chunk.capacity) return;
    const std::size_t untouched = (chunk.capacity - chunk.touched + kPageUnits - 1) / kPageUnits;
    pace_ += untouched * kPaceOne / (stepsBeforeBulk + 1);  // this call's share of what is left
    for (; pace_ >= kPaceOne && chunk.touched < chunk.capacity; pace_ -= kPaceOne) {
      static_cast<volatile char16_t*>(chunk.units.get())[chunk.touched] = 0;  // the chunk is empty
      chunk.touched = std::min(chunk.capacity, chunk.touched + kPageUnits);
    }
    if (chunk.touched >= chunk.capacity) pace_ = 0;
  }
  // Chunks holding records or about to (all but the empty ones kept or waiting to go).
  std::size_t InUse() const noexcept {
    return chunks_.size() - free_.size() - pool_.size() - drop_.size() - (bulk_ != kNone) - (spare_ != kNone);
  }
  // Keeps a chunk of kChunkUnits for records written in bulk (a run written out at once), its
  // pages in memory: one kept for reuse, else one made now whose pages the Step() calls that
  // follow bring into memory. Makes none when memory is short. In a large table the kept
  // chunks are the merges' (see kSpares) unless there are more than twice kSpares: the
  // table's growth then enters as this chunk, brought in evenly.
  void Ready() noexcept {
    if (bulk_ != kNone) return;
    const bool reuse = InUse() < kKeepAllFrom || pool_.size() + drop_.size() > 2 * kSpares;
    for (std::vector<std::uint32_t>* kept : {&pool_, &drop_}) {
      if (!reuse) break;
      for (std::size_t i = 0; i < kept->size(); ++i) {
        const std::uint32_t index = (*kept)[i];
        if (chunks_[index].capacity < kChunkUnits || chunks_[index].touched < kChunkUnits) continue;
        (*kept)[i] = kept->back();
        kept->pop_back();
        bulk_ = index;
        return;
      }
    }
    try {
      bulk_ = Make(kChunkUnits);
    } catch (const std::exception&) {
    }
  }
  // Chunk indices so far, those of chunks given back to the system included.
  std::size_t size() const noexcept { return chunks_.size(); }
  // Chunks ordinary sizes would give next, `ahead` chunks from now.
  std::size_t NextChunkUnits(std::size_t ahead) const noexcept { return ChunkUnits(made_ + ahead); }

  void swap(KeyArena& other) noexcept {
    chunks_.swap(other.chunks_);
    free_.swap(other.free_);
    pool_.swap(other.pool_);
    drop_.swap(other.drop_);
    std::swap(made_, other.made_);
    std::swap(bulk_, other.bulk_);
    std::swap(spare_, other.spare_);
    std::swap(spareSteps_, other.spareSteps_);
    std::swap(pace_, other.pace_);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // The spare's share of Step(): made when the pool runs low in a large table, a page brought
  // in every kSparePace calls, then added to the pool.
  void StepSpare() noexcept {
    if (spare_ == kNone) {
      if (pool_.size() >= kSpares || InUse() < kKeepAllFrom) return;
      try {
        spare_ = Make(kChunkUnits);
      } catch (const std::exception&) {
        return;
      }
      spareSteps_ = 0;
    }
    if (++spareSteps_ % kSparePace != 0) return;
    Chunk& chunk = chunks_[spare_];
    static_cast<volatile char16_t*>(chunk.units.get())[chunk.touched] = 0;  // the chunk is empty
    chunk.touched = std::min(chunk.capacity, chunk.touched + kPageUnits);
    if (chunk.touched >= chunk.capacity) pool_.push_back(std::exchange(spare_, kNone));  // room reserved by Make
  }

  // A chunk of `capacity` units from the system; returns its index. Every list of chunk
  // indices has room for all chunks afterwards. Strong guarantee.
  std::uint32_t Make(std::size_t capacity) {
    if (free_.empty()) {
      if (chunks_.size() >= kMaxChunks) throw std::length_error("KeyTable too large");
      if (chunks_.size() == chunks_.capacity()) chunks_.reserve(Grown(chunks_.size()));
      free_.reserve(chunks_.capacity());
      pool_.reserve(chunks_.capacity());
      drop_.reserve(chunks_.capacity());
    }
    Chunk chunk{NewChunkUnits(capacity), 0, capacity};
    ++made_;
    if (!free_.empty()) {
      const std::uint32_t index = free_.back();
      free_.pop_back();
      chunks_[index] = std::move(chunk);
      return index;
    }
    chunks_.push_back(std::move(chunk));
    return static_cast<std::uint32_t>(chunks_.size() - 1);
  }
  std::vector<Chunk> chunks_;
  std::vector<std::uint32_t> free_;  // indices of chunks without memory, for reuse
  std::vector<std::uint32_t> pool_;  // indices of empty chunks of the system's pages kept for reuse
  std::vector<std::uint32_t> drop_;  // the same, waiting to go back to the system (Step)
  std::size_t made_ = 0;             // chunks allocated so far: ordinary sizes double with it
  std::uint32_t bulk_ = kNone;       // an empty chunk in memory kept for a run written out at once
  std::uint32_t spare_ = kNone;      // an empty chunk being brought into memory for the pool
  std::size_t spareSteps_ = 0;       // Step() calls since the spare was made
  std::size_t pace_ = 0;             // pages of the chunk made ahead due, in 1/kPaceOne
};

// Records in a sequence of chunks, read from the front: the records recorded last and not
// yet sorted (the tail), or a run of records in ascending key order. Chunks hold records
// back to back up to their `used`; the front may be consumed already (head, offset).
struct Seq {
  std::vector<std::uint32_t> chunks;
  std::size_t head = 0;    // chunks[head] holds the first record left
  std::size_t offset = 0;  // where it starts there
  std::size_t count = 0;   // records left
  std::size_t units = 0;   // their code units (runs only; the tail does not count them)
  std::uint32_t last = 0;  // handle of the last record (when count != 0)
};

// A growable buffer that a copy of its owner starts without.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) noexcept {}
  Scratch& operator=(const Scratch&) noexcept { return *this; }
  Scratch(Scratch&&) noexcept = default;
  Scratch& operator=(Scratch&&) noexcept = default;
  // Room for `n` (contents not kept when it grows).
  T* Get(std::size_t n) {
    if (n > size_) {
      data_.reset();
      size_ = 0;
      data_ = NewUninitialized<T>(n);
      size_ = n;
    }
    return data_.get();
  }
  void Clear() noexcept {
    data_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Asks for the cache line of `p` ahead of its use.
inline void PrefetchLine(const void* p) noexcept {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  // GCC takes a function that only prefetches for one without effects and drops its calls
  // (seen with GCC 12 at -O1 and up), so the instruction is written out.
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The slots of a hash index: handles, and one tag byte per slot (0: free), in one block of
// zeroed memory from the system, so a large index costs no time when it is allocated: its
// pages are touched (and zeroed) as keys land on them. A retired index is given back a slice
// at a time (ReleaseSome), as giving back many used pages at once takes a while.
class IndexSlots {
 public:
  IndexSlots() = default;
  explicit IndexSlots(std::size_t count)
      : block_(static_cast<unsigned char*>(AllocateZeroed(count * kSlotBytes))), count_(count) {
    if (block_ == nullptr) throw std::bad_alloc();
  }
  IndexSlots(const IndexSlots& other) : IndexSlots(other.count_) {
    for (std::size_t i = 0; i < count_; ++i)
      if (other.tag(i) != 0) set(i, other.handle(i), other.tag(i));
  }
  IndexSlots(IndexSlots&& other) noexcept { swap(other); }
  IndexSlots& operator=(IndexSlots other) noexcept {
    swap(other);
    return *this;
  }
  ~IndexSlots() { FreeZeroed(block_, count_ * kSlotBytes); }

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::uint8_t tag(std::size_t i) const noexcept { return block_[count_ * sizeof(std::uint32_t) + i]; }
  const void* HandleAddress(std::size_t i) const noexcept { return block_ + i * sizeof(std::uint32_t); }
  const void* TagAddress(std::size_t i) const noexcept { return block_ + count_ * sizeof(std::uint32_t) + i; }
  std::uint32_t handle(std::size_t i) const noexcept {
    std::uint32_t h;
    std::memcpy(&h, block_ + i * sizeof h, sizeof h);
    return h;
  }
  void set(std::size_t i, std::uint32_t handle, std::uint8_t tag) noexcept {
    std::memcpy(block_ + i * sizeof handle, &handle, sizeof handle);
    block_[count_ * sizeof(std::uint32_t) + i] = tag;
  }
  void swap(IndexSlots& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(count_, other.count_);
    std::swap(released_, other.released_);
  }

  // Brings the pages of bytes [from, from + bytes) of the block into memory by writing to each
  // (the block is zero; a zero is written), before the index is used.
  void Touch(std::size_t from, std::size_t bytes) noexcept {
    const std::size_t end = std::min(count_ * kSlotBytes, from + bytes);
    for (std::size_t at = from; at < end; at += kPageBytes) static_cast<volatile unsigned char*>(block_)[at] = 0;
  }
  std::size_t bytes() const noexcept { return count_ * kSlotBytes; }
  static constexpr std::size_t kPageBytes = 4096;
  static constexpr std::size_t kSlotBytes = sizeof(std::uint32_t) + 1;

  // For an index no longer read: gives up to `bytes` more of its memory back to the system.
  // Returns true when all of it is back (the index is empty then).
  bool ReleaseSome(std::size_t bytes) noexcept {
    const std::size_t total = count_ * kSlotBytes;
    const std::size_t part = std::min(bytes, total - released_);
    ReleaseZeroedPart(block_, total, released_, part);
    released_ += part;
    if (released_ < total) return false;
    IndexSlots().swap(*this);
    return true;
  }

 private:
  unsigned char* block_ = nullptr;  // count_ handles, then count_ tags; from AllocateZeroed
  std::size_t count_ = 0;
  std::size_t released_ = 0;  // bytes given back from the start of the block
};

// Indexes no longer read. A small one is given back a slice at a time. A large one is held
// whole until GiveBackHeld (the next walk in key order, or clear()): giving back memory makes
// the system flush its address translations, which on some virtual machines costs time in
// proportion to the memory the process touched since the last flush (measured: 1 MiB given
// back after recording 10^7 keys took 10-12 ms), so a recording that gives nothing back keeps
// every call short, and the walk that follows pays once. A copy of the table has nothing to
// give back, so copying gives an empty one (part of the memory may be gone already).
class RetiredIndex {
 public:
  RetiredIndex() = default;
  RetiredIndex(const RetiredIndex&) noexcept {}
  RetiredIndex& operator=(const RetiredIndex&) noexcept { return *this; }
  RetiredIndex(RetiredIndex&& other) noexcept { swap(other); }
  RetiredIndex& operator=(RetiredIndex&& other) noexcept {
    swap(other);
    return *this;
  }

  // Whether a small index is being given back a slice at a time.
  bool releasing() const noexcept { return !slots_.empty(); }
  // The large indexes held.
  std::size_t held() const noexcept { return held_ == nullptr ? 0 : held_->count; }
  // Takes `index` (left empty). A small index still being given back goes at once, and so
  // does a large one when there is no memory to note it in (or no room: not reached, as
  // indexes double and handles are 32 bits).
  void Take(IndexSlots& index) noexcept {
    if (index.size() >= kHoldFrom) {
      if (held_ == nullptr) held_.reset(new (std::nothrow) Held);
      if (held_ != nullptr && held_->count < Held::kMax) held_->slots[held_->count++].swap(index);
      IndexSlots().swap(index);
      return;
    }
    IndexSlots().swap(slots_);
    owed_ = 0;
    slots_.swap(index);
  }
  // Gives back `bytes` more of the small index, in batches of kBatchBytes: one system call per
  // batch.
  void ReleaseSome(std::size_t bytes) noexcept {
    owed_ += bytes;
    if (owed_ < kBatchBytes) return;
    slots_.ReleaseSome(owed_);  // empty once all is back
    owed_ = 0;
  }
  // Gives back the large indexes held.
  void GiveBackHeld() noexcept { held_.reset(); }
  void Clear() noexcept {
    IndexSlots().swap(slots_);
    owed_ = 0;
    held_.reset();
  }
  void swap(RetiredIndex& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(owed_, other.owed_);
    held_.swap(other.held_);
  }
  static constexpr std::size_t kBatchBytes = 1024 * 1024;
  // Indexes of 2^21 slots (10 MiB) and more are held: by then the process has touched a few
  // hundred MiB, and a release costs milliseconds. Not in a 32-bit process, where address
  // space runs out first: there every index goes back a slice at a time.
  static constexpr std::size_t kHoldFrom =
      sizeof(void*) >= 8 ? std::size_t{1} << 21 : std::numeric_limits<std::size_t>::max();

 private:
  struct Held {
    static constexpr std::size_t kMax = 12;
    IndexSlots slots[kMax];
    std::size_t count = 0;
  };
  IndexSlots slots_;
  std::size_t owed_ = 0;  // bytes due to be given back, not yet handed to the system
  std::unique_ptr<Held> held_;
};

// The index the next growth takes, allocated ahead of it and brought into memory a page at a
// time while the current index fills: the first touch of a page can cost tens of microseconds,
// and an index whose pages are all fresh would make the thousands of insertions after a growth
// pay one each. A copy of the table starts without one.
class NextIndex {
 public:
  NextIndex() = default;
  NextIndex(const NextIndex&) noexcept {}
  NextIndex& operator=(const NextIndex&) noexcept { return *this; }
  NextIndex(NextIndex&& other) noexcept { swap(other); }
  NextIndex& operator=(NextIndex&& other) noexcept {
    swap(other);
    return *this;
  }

  std::size_t size() const noexcept { return slots_.size(); }
  std::size_t pages() const noexcept {
    return (slots_.bytes() + IndexSlots::kPageBytes - 1) / IndexSlots::kPageBytes;
  }
  std::size_t untouchedPages() const noexcept { return pages() - touched_; }

  // Allocates an index of `count` slots to prepare (none when memory is short: the growth then
  // allocates it, and fails there if it must).
  void Prepare(std::size_t count) noexcept {
    Clear();
    try {
      IndexSlots(count).swap(slots_);
    } catch (const std::bad_alloc&) {
    }
  }
  // Brings `count` more of its pages into memory.
  void TouchPages(std::size_t count) noexcept {
    count = std::min(count, untouchedPages());
    slots_.Touch(touched_ * IndexSlots::kPageBytes, count * IndexSlots::kPageBytes);
    touched_ += count;
  }
  // Hands the index over (this one is left empty).
  void TakeInto(IndexSlots& to) noexcept {
    to.swap(slots_);
    Clear();
  }
  void Clear() noexcept {
    IndexSlots().swap(slots_);
    touched_ = 0;
  }

 private:
  void swap(NextIndex& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(touched_, other.touched_);
  }

  IndexSlots slots_;
  std::size_t touched_ = 0;  // pages brought in, from the start
};

// A table's handles in key order, kept in blocks of kBlockHandles (a block holding the last
// handles may be shorter), so that the memory of the order can be brought in while the table
// is recorded, a page now and then, instead of at its first walk: the first touch of a fresh
// page costs tens of microseconds on some systems, and an order of 10^7 handles spans 10,000
// pages. A block is only ever made larger by replacing it; the order's contents are the
// walk's business (it writes them in full).
struct OrderBlock {
  std::unique_ptr<std::uint32_t[]> handles;
  std::size_t capacity = 0;
};
class OrderStore {
 public:
  static constexpr unsigned kShift = 12;
  static constexpr std::size_t kBlockHandles = std::size_t{1} << kShift;  // 16 KiB
  static constexpr std::size_t kMask = kBlockHandles - 1;
  static constexpr std::size_t kPageHandles = 4096 / sizeof(std::uint32_t);

  OrderStore() = default;
  OrderStore(OrderStore&&) noexcept = default;
  OrderStore& operator=(OrderStore&&) noexcept = default;
  // A copy holds the same handles, in blocks just large enough.
  OrderStore(const OrderStore& other) {
    Reserve(other.size_);
    for (std::size_t b = 0; b * kBlockHandles < other.size_; ++b)
      std::copy_n(other.blocks_[b].handles.get(), std::min(kBlockHandles, other.size_ - b * kBlockHandles),
                  blocks_[b].handles.get());
    size_ = other.size_;
  }
  OrderStore& operator=(const OrderStore& other) {
    if (this != &other) {
      OrderStore copy(other);
      swap(copy);
    }
    return *this;
  }

  // Room for `count` handles; the order held is dropped (size 0), also when it throws.
  void Reserve(std::size_t count) {
    size_ = 0;
    const std::size_t blocks = (count + kMask) >> kShift;
    if (blocks > blocks_.size()) blocks_.reserve(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t needed = std::min(kBlockHandles, count - b * kBlockHandles);
      if (b < blocks_.size() && blocks_[b].capacity >= needed) continue;
      OrderBlock block{NewUninitialized<std::uint32_t>(needed), needed};
      if (b == blocks_.size()) {
        blocks_.push_back(std::move(block));  // room reserved above
      } else {
        blocks_[b] = std::move(block);
        touched_ = std::min(touched_, b << kShift);
      }
    }
  }
  // The order now holds the first `count` handles of the room made (written by the caller).
  void SetSize(std::size_t count) noexcept {
    size_ = count;
    touched_ = std::max(touched_, count & ~(kPageHandles - 1));
  }
  std::size_t size() const noexcept { return size_; }
  std::uint32_t* Block(std::size_t b) noexcept { return blocks_[b].handles.get(); }
  const OrderBlock* blocks() const noexcept { return blocks_.data(); }

  // Brings the pages of the room for the first `count` handles into memory, at most `pages`
  // of them now, making full blocks as it goes. What the blocks hold is kept: each page is
  // read and written back. Never fails (without memory it stops; Reserve then tries again).
  void BringIn(std::size_t count, std::size_t pages) noexcept {
    for (; touched_ < count && pages != 0; --pages) {
      const std::size_t b = touched_ >> kShift;
      if (b == blocks_.size() || blocks_[b].capacity < kBlockHandles) {
        try {
          OrderBlock block{NewUninitialized<std::uint32_t>(kBlockHandles), kBlockHandles};
          if (b == blocks_.size()) {
            blocks_.push_back(std::move(block));
          } else {
            // A short last block of the order held: what it holds moves along.
            if (size_ > (b << kShift))
              std::copy_n(blocks_[b].handles.get(), std::min(blocks_[b].capacity, size_ - (b << kShift)),
                          block.handles.get());
            blocks_[b] = std::move(block);
          }
        } catch (const std::bad_alloc&) {
          return;
        }
      }
      volatile std::uint32_t* at = blocks_[b].handles.get() + (touched_ & kMask);
      *at = *at;
      touched_ += kPageHandles;
    }
  }
  std::size_t touched() const noexcept { return touched_; }

  void clear() noexcept { OrderStore().swap(*this); }
  void swap(OrderStore& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(size_, other.size_);
    std::swap(touched_, other.touched_);
  }

 private:
  std::vector<OrderBlock> blocks_;
  std::size_t size_ = 0;     // handles of the order held
  std::size_t touched_ = 0;  // handles from the start whose pages are in memory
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
    using Blocks = const detail::OrderBlock*;
    static std::uint32_t HandleAt(Blocks blocks, std::size_t position) noexcept {
      return blocks[position >> detail::OrderStore::kShift].handles[position & detail::OrderStore::kMask];
    }

   public:
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using iterator_concept = std::random_access_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using reference = Entry;

      iterator() = default;
      iterator(const KeyTable* table, Blocks blocks, std::size_t pos, std::size_t end) noexcept
          : table_(table), blocks_(blocks), pos_(pos), end_(end) {
        Seek();
      }

      Entry operator*() const noexcept {
        if (pos_ + kWalkAhead < end_)
          table_->Prefetch((pos_ & detail::OrderStore::kMask) + kWalkAhead < detail::OrderStore::kBlockHandles
                               ? at_[kWalkAhead]
                               : HandleAt(blocks_, pos_ + kWalkAhead));
        return table_->EntryAt(*at_);
      }
      Entry operator[](difference_type n) const noexcept {
        return table_->EntryAt(HandleAt(blocks_, pos_ + static_cast<std::size_t>(n)));
      }
      // Stepping forward stays in the current block but for one step in kBlockHandles.
      iterator& operator++() noexcept {
        if ((++pos_ & detail::OrderStore::kMask) == 0) {
          Seek();
        } else {
          ++at_;
        }
        return *this;
      }
      iterator operator++(int) noexcept { iterator t = *this; ++*this; return t; }
      iterator& operator--() noexcept { return *this -= 1; }
      iterator operator--(int) noexcept { iterator t = *this; --*this; return t; }
      iterator& operator+=(difference_type n) noexcept {
        pos_ += static_cast<std::size_t>(n);
        Seek();
        return *this;
      }
      iterator& operator-=(difference_type n) noexcept { return *this += -n; }
      friend iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
      friend iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
      friend iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
      friend difference_type operator-(const iterator& a, const iterator& b) noexcept {
        return static_cast<difference_type>(a.pos_ - b.pos_);
      }
      friend bool operator==(const iterator& a, const iterator& b) noexcept {
        return a.pos_ == b.pos_;
      }
      friend std::strong_ordering operator<=>(const iterator& a, const iterator& b) noexcept {
        return a.pos_ <=> b.pos_;
      }

     private:
      // Points at_ at the handle of pos_ (none past the end, where no block may be).
      void Seek() noexcept {
        at_ = pos_ < end_ ? blocks_[pos_ >> detail::OrderStore::kShift].handles.get() + (pos_ & detail::OrderStore::kMask)
                          : nullptr;
      }

      const KeyTable* table_ = nullptr;
      Blocks blocks_ = nullptr;
      const std::uint32_t* at_ = nullptr;  // the handle of pos_
      std::size_t pos_ = 0;
      std::size_t end_ = 0;
    };
    using const_iterator = iterator;
    using value_type = Entry;
    using size_type = std::size_t;

    OrderedView(const KeyTable* table, Blocks blocks, std::size_t size, bool scattered) noexcept
        : table_(table), blocks_(blocks), size_(size), scattered_(scattered) {}

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Reading positions in ascending order is the fast way: records ahead are asked for.
    Entry operator[](std::size_t position) const noexcept {
      if (position + kWalkAhead < size_) table_->Prefetch(HandleAt(blocks_, position + kWalkAhead));
      return table_->EntryAt(HandleAt(blocks_, position));
    }
    // Reads the records of positions [from, from + count) (clamped to the end) so that a walk
    // doing much work per entry finds them in the cache: here their misses overlap, one after
    // another in a tight loop, where in the walk each would stall the work behind it. Walks
    // call it for a few hundred positions at a time (kWarmBatch), ahead of reading them.
    void Warm(std::size_t from, std::size_t count) const noexcept {
      const std::size_t until = from + std::min(count, size_ - std::min(from, size_));
      std::uint32_t sum = 0;
      for (std::size_t i = from; i < until; ++i) {
        if (i + kWalkAhead < size_) table_->Prefetch(HandleAt(blocks_, i + kWalkAhead));
        sum += table_->Touch(HandleAt(blocks_, i));
      }
#if defined(__GNUC__)
      asm volatile("" : : "r"(sum));  // the loads are the point: keep them
#else
      static volatile std::uint32_t kept;
      kept = sum;
#endif
    }
    static constexpr std::size_t kWarmBatch = 256;
    // Whether the records lie scattered (see kScatteredFrom). Records in runs are read in
    // memory order, a few streams at once: a walk whose work per entry is light beside the
    // reading (the export's) skips Warm() for them.
    bool Scattered() const noexcept { return scattered_; }
    // The entry at `position` without asking for records ahead: for walks that Warm(), and for
    // lookups at positions out of order.
    Entry At(std::size_t position) const noexcept { return table_->EntryAt(HandleAt(blocks_, position)); }

    Entry front() const noexcept { return (*this)[0]; }
    Entry back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() const noexcept { return iterator(table_, blocks_, 0, size_); }
    iterator end() const noexcept { return iterator(table_, blocks_, size_, size_); }

   private:
    const KeyTable* table_;
    Blocks blocks_;
    std::size_t size_;
    bool scattered_;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  // Strong guarantee: when it throws (std::bad_alloc, std::length_error) the table is as before.
  Q Add(KeyView key, const Q& delta) {
    const std::uint64_t hash = HashKey(key);
    if (const std::optional<std::uint32_t> found = Lookup(key, hash)) return AddTo(*found, delta);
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
  // as for Add). Builds the index at once, so it is for tables that are about to be filled.
  void reserve(std::size_t count) {
    if (count > kMaxEntries) throw std::length_error("KeyTable too large");
    const std::size_t slotCount = SlotCountFor(count);
    if (slotCount > index_.size()) Reindex(slotCount);
  }

  // Makes room for adding `keys` in this order, so that AddReserved of the same keys (or of
  // some of them, in the same order) allocates nothing and cannot fail: arena space for the
  // keys not in the table yet, and an index large enough for them. Costs what the keys need,
  // whatever the table's size. Strong guarantee; the room made is no visible change.
  void ReserveAdditions(std::span<const KeyView> keys) {
    std::vector<std::size_t> units;
    for (const KeyView key : keys)
      if (!Lookup(key, HashKey(key))) units.push_back(detail::KeyArena::RecordUnits(kQuantityUnits, key.size()));
    if (units.size() > kMaxEntries - count_) throw std::length_error("KeyTable too large");
    ReserveTailRoom(units);
    GrowIndexFor(count_ + units.size());
  }

  // Add() for a key given to the last ReserveAdditions: the same sums, never fails.
  Q AddReserved(KeyView key, const Q& delta) noexcept {
    const std::uint64_t hash = HashKey(key);
    if (const std::optional<std::uint32_t> found = Lookup(key, hash)) return AddTo(*found, delta);
    StepIndexWork();
    InsertWithRoom(key, hash, delta);
    return delta;
  }

  // Empties the table and gives its memory back.
  void clear() noexcept {
    detail::KeyArena().swap(arena_);
    detail::IndexSlots().swap(index_);
    detail::IndexSlots().swap(oldIndex_);
    retired_.Clear();
    next_.Clear();
    migrateSlot_ = 0;
    tail_ = {};
    std::vector<std::uint32_t>().swap(tailSpare_);
    std::vector<Run>().swap(runs_);
    std::vector<Merge>().swap(merges_);
    flushHandles_.Clear();
    flushItems_.Clear();
    order_.clear();
    orderValid_ = true;
    flushWait_ = 0;
    count_ = 0;
  }

  // May throw std::bad_alloc while it sorts keys added since the last call; the table's
  // contents are never changed.
  OrderedView Ordered() const {
    if (!orderValid_) BuildOrder();
    return OrderedView(this, order_.blocks(), order_.size(), tail_.count >= kScatteredFrom);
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
  KeyView KeyAt(std::uint32_t handle) const noexcept { return KeyOfRecord(arena_.At(handle)); }
  // Adds `delta` to the quantities of the record at `handle`; returns the new sums.
  Q AddTo(std::uint32_t handle, const Q& delta) noexcept {
    Q sum = QuantitiesAt(handle);
    sum += delta;
    std::memcpy(arena_.At(handle), static_cast<const void*>(&sum), sizeof(Q));
    return sum;
  }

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
  // Writes a record for `key` and `quantities` at `p` (room for it is there).
  static void WriteRecord(char16_t* p, KeyView key, const Q& quantities) noexcept {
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
  }
  static std::uint32_t ChunkOf(std::uint32_t handle) noexcept {
    return handle >> detail::KeyArena::kOffsetBits;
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
    return std::bit_ceil(std::max<std::size_t>(count + count / 7 + 1, 4));
  }

  // Slots of the old index entered into the new one per insertion while it grows. The new
  // index has twice the slots; it is full again only after seven eighths of the old one's
  // slots in insertions, so four per insertion always finish in time. The records of slots a
  // little ahead are asked for first, so their misses overlap.
  static constexpr std::size_t kMigrateStep = 4;
  static constexpr std::size_t kMigrateAhead = 8;
  // Bytes of a retired index given back per insertion: one page, handed to the system 1 MiB at
  // a time (RetiredIndex). Under Wine giving back used pages costs far more per page in small
  // pieces than in large ones (measured: 28 us for one page, 280 us for sixteen, 200-280 us for
  // 1 MiB), so a run of 1,024 insertions makes four calls of 1 MiB, about 1 ms (at 32 KiB per
  // insertion it was 30 ms). An index of 2^24 slots (80 MiB) is back after 20,480 insertions,
  // long before the next growth.
  static constexpr std::size_t kReleaseStep = 4 * 1024;

  std::optional<std::uint32_t> Probe(const detail::IndexSlots& index, KeyView key,
                                     std::uint64_t hash) const noexcept {
    const std::size_t mask = index.size() - 1;
    const std::uint8_t tag = Tag(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint8_t t = index.tag(i);
      if (t == 0) return std::nullopt;
      if (t == tag && KeyAt(index.handle(i)) == key) return index.handle(i);
    }
  }

  // The old index stays as it was while its slots are entered into the new one (entered
  // ones are found in the new one first), so its probe sequences stay intact.
  std::optional<std::uint32_t> Lookup(KeyView key, std::uint64_t hash) const noexcept {
    if (index_.empty()) return std::nullopt;
    if (const std::optional<std::uint32_t> found = Probe(index_, key, hash)) return found;
    if (!oldIndex_.empty()) return Probe(oldIndex_, key, hash);
    return std::nullopt;
  }

  static void Place(detail::IndexSlots& index, std::uint32_t handle, std::uint64_t hash) noexcept {
    const std::size_t mask = index.size() - 1;
    std::size_t i = hash & mask;
    while (index.tag(i) != 0) i = (i + 1) & mask;
    index.set(i, handle, Tag(hash));
  }

  // A record moved from `from` to `to`: the slot naming it (found by its hash) names `to`.
  struct Move {
    std::uint64_t hash;
    std::uint32_t from, to;
  };
  static void Rehome(detail::IndexSlots& index, const Move& move) noexcept {
    const std::size_t mask = index.size() - 1;
    const std::uint8_t tag = Tag(move.hash);
    for (std::size_t i = move.hash & mask;; i = (i + 1) & mask) {
      const std::uint8_t t = index.tag(i);
      if (t == 0) return;
      if (t == tag && index.handle(i) == move.from) {
        index.set(i, move.to, tag);
        return;
      }
    }
  }
  // Moves are entered into the index in batches: each one's slot is asked for when it is
  // queued, so the misses of a batch overlap. While the index grows a record may be named
  // in both indexes.
  static constexpr std::size_t kMoveBatch = 32;
  struct Moves {
    Move moves[kMoveBatch];
    std::size_t size = 0;
  };
  void Queue(Moves& batch, const Move& move) noexcept {
    const std::size_t slot = move.hash & (index_.size() - 1);
    detail::PrefetchLine(index_.HandleAddress(slot));
    detail::PrefetchLine(index_.TagAddress(slot));
    if (!oldIndex_.empty()) {
      const std::size_t oldSlot = move.hash & (oldIndex_.size() - 1);
      detail::PrefetchLine(oldIndex_.HandleAddress(oldSlot));
      detail::PrefetchLine(oldIndex_.TagAddress(oldSlot));
    }
    batch.moves[batch.size++] = move;
    if (batch.size == kMoveBatch) Apply(batch);
  }
  void Apply(Moves& batch) noexcept {
    for (std::size_t i = 0; i < batch.size; ++i) {
      Rehome(index_, batch.moves[i]);
      if (!oldIndex_.empty()) Rehome(oldIndex_, batch.moves[i]);
    }
    batch.size = 0;
  }

  // Enters up to `slots` more slots of the old index into the new one; drops the old index
  // when all are in.
  void Migrate(std::size_t slots) noexcept {
    const std::size_t size = oldIndex_.size();
    const std::size_t end = migrateSlot_ + std::min(slots, size - migrateSlot_);
    for (std::size_t i = migrateSlot_; i < end; ++i) {
      const std::size_t ahead = i + kMigrateAhead;
      if (ahead < size && oldIndex_.tag(ahead) != 0) Prefetch(oldIndex_.handle(ahead));
      if (oldIndex_.tag(i) == 0) continue;
      const std::uint32_t handle = oldIndex_.handle(i);
      Place(index_, handle, HashKey(KeyAt(handle)));
    }
    migrateSlot_ = end;
    if (end == size) {
      retired_.Take(oldIndex_);
      migrateSlot_ = 0;
    }
  }

  // Builds an index of `slotCount` slots over all records at once, then takes it.
  void Reindex(std::size_t slotCount) {
    detail::IndexSlots index(slotCount);
    if (!oldIndex_.empty()) Migrate(oldIndex_.size());
    for (std::size_t i = 0; i < index_.size(); ++i) {
      if (index_.tag(i) == 0) continue;
      const std::uint32_t handle = index_.handle(i);
      Place(index, handle, HashKey(KeyAt(handle)));
    }
    index_.swap(index);
    retired_.Clear();
    next_.Clear();
  }

  void Insert(KeyView key, std::uint64_t hash, const Q& delta) {
    if (count_ >= kMaxEntries) throw std::length_error("KeyTable too large");
    // Every step that can throw comes before the first change that could not be undone; a
    // larger index, an unused chunk or records moved alone are no visible change.
    StepIndexWork();
    PrepareNextIndex();
    BringInOrder();
    if (count_ + kRunRecords >= kOrderFrom) arena_.Ready();
    StepOrderWork();
    GrowIndexFor(count_ + 1);
    TailReserve(detail::KeyArena::RecordUnits(kQuantityUnits, key.size()));
    InsertWithRoom(key, hash, delta);
  }

  // The index work spread over insertions: entering records into a growing index and giving
  // back the one replaced last. Never fails.
  // Also the arena's: a chunk given back to the system, pages of a chunk made ahead touched.
  void StepIndexWork() noexcept {
    if (!oldIndex_.empty()) Migrate(kMigrateStep);
    if (retired_.releasing()) retired_.ReleaseSome(kReleaseStep);
    arena_.Step(InsertionsBeforeWriteOut());
  }

  // Makes the index large enough for `count` entries: a larger one is allocated and takes the
  // new keys at once, and the records the current one holds are entered into it a few per
  // insertion. Strong guarantee.
  void GrowIndexFor(std::size_t count) {
    const std::size_t slotCount = SlotCountFor(count);
    if (slotCount <= index_.size()) return;
    detail::IndexSlots grown;
    if (next_.size() == slotCount) {
      next_.TakeInto(grown);
    } else {
      detail::IndexSlots(slotCount).swap(grown);
      next_.Clear();
    }
    if (!oldIndex_.empty()) Migrate(oldIndex_.size());  // not reached by Add: see kMigrateStep
    if (count_ != 0) {
      oldIndex_.swap(index_);
      migrateSlot_ = 0;
    }
    index_.swap(grown);
  }

  // The most entries an index of `slots` slots takes (the inverse of SlotCountFor).
  static std::size_t EntriesFor(std::size_t slots) noexcept {
    if (slots < 2) return 0;
    std::size_t count = (slots - 1) - (slots - 1) / 8;
    while (count + count / 7 + 1 > slots) --count;
    while ((count + 1) + (count + 1) / 7 + 1 <= slots) ++count;
    return count;
  }

  // Prepares the index the next growth takes once the current one holds all but the last
  // kPrepareShare-th of what it can, and brings its pages into memory evenly over those last
  // insertions (at most kCatchUpPages per insertion when it started late). Never fails.
  void PrepareNextIndex() noexcept {
    const std::size_t capacity = EntriesFor(index_.size());
    if (count_ >= capacity) return;  // this insertion grows the index
    const std::size_t slots = SlotCountFor(capacity + 1);
    if (slots < kPrepareFrom) return;
    const std::size_t left = capacity - count_;
    const std::size_t window = capacity / kPrepareShare;
    if (left > window) return;
    if (next_.size() != slots) next_.Prepare(slots);
    const std::uint64_t pages = slots * detail::IndexSlots::kSlotBytes / detail::IndexSlots::kPageBytes;
    const auto due = static_cast<std::size_t>(pages * left / window);  // pages yet to come
    const std::size_t untouched = next_.untouchedPages();
    if (untouched > due) next_.TouchPages(std::min(untouched - due, kCatchUpPages));
  }
  // Indexes from this size (5 bytes per slot: 320 KiB) are prepared ahead; smaller ones come
  // from the heap, whose memory is mostly in use already.
  static constexpr std::size_t kPrepareFrom = std::size_t{1} << 16;
  // The next index is brought in over the last eighth of the current one's fill: a page per 45
  // insertions at every size (the next index has twice the slots, 10 bytes per slot of the
  // current one, against 7/64 of its slots in insertions), so a block of 1,024 insertions meets
  // 23 fresh pages on its behalf. For an index of 2^24 slots, 80 MiB, that is the last 917,504
  // insertions before the growth, long after the entries of the index before the current one
  // have all moved into it. Starting sooner holds the larger index longer in a table that may
  // grow no more: a page per 64 insertions, a window 1.4 times as long, added 3.7 bytes per key
  // to a table of 2*10^5 keys (29,376 insertions before its growth).
  static constexpr std::size_t kPrepareShare = 8;
  static constexpr std::size_t kCatchUpPages = 16;

  // Inserts a new key at the tail's end once the tail and the index have room.
  void InsertWithRoom(KeyView key, std::uint64_t hash, const Q& delta) noexcept {
    const std::size_t units = detail::KeyArena::RecordUnits(kQuantityUnits, key.size());
    const std::uint32_t handle = TailReserve(units);  // room is there: allocates nothing
    WriteRecord(arena_.At(handle), key, delta);
    arena_[ChunkOf(handle)].used += units;
    ++tail_.count;
    tail_.last = handle;
    Place(index_, handle, hash);
    ++count_;
    orderValid_ = false;
  }

  // ---- The tail: the records recorded last, in arrival order. ----

  // Room at the tail's end for a record of `units`; returns its handle. Takes the chunks made
  // ahead by ReserveTailRoom first (giving back any too small), allocates only without them.
  // Strong guarantee.
  std::uint32_t TailReserve(std::size_t units) {
    if (!tail_.chunks.empty()) {
      const std::uint32_t back = tail_.chunks.back();
      if (detail::KeyArena::Fits(arena_[back], units)) return detail::KeyArena::Handle(back, arena_[back].used);
    }
    while (!tailSpare_.empty()) {
      const std::uint32_t spare = tailSpare_.back();
      tailSpare_.pop_back();
      if (arena_[spare].capacity >= units) {
        tail_.chunks.push_back(spare);  // room made with the spare
        return detail::KeyArena::Handle(spare, 0);
      }
      arena_.FreeChunk(spare);
    }
    if (tail_.chunks.size() == tail_.chunks.capacity()) tail_.chunks.reserve(detail::Grown(tail_.chunks.size()));
    const std::uint32_t chunk = arena_.NewChunk(units);
    tail_.chunks.push_back(chunk);
    return detail::KeyArena::Handle(chunk, 0);
  }

  // Makes room at the tail's end for records of the sizes `units`, appended in that order or
  // any part of them in the same order, so that TailReserve allocates nothing for them: the
  // chunks they need are made now and wait, empty, in tailSpare_. Strong guarantee.
  void ReserveTailRoom(const std::vector<std::size_t>& units) {
    // Where each record would go, as TailReserve places them.
    std::size_t capacity = 0, used = 0;
    bool inChunk = !tail_.chunks.empty();
    if (inChunk) {
      capacity = arena_[tail_.chunks.back()].capacity;
      used = arena_[tail_.chunks.back()].used;
    }
    std::size_t spares = tailSpare_.size();  // those not passed yet, taken from the back
    std::size_t entering = 0;                // chunks entering the tail
    std::vector<std::size_t> planned;        // capacities of the chunks to make
    for (const std::size_t u : units) {
      if (inChunk && used < detail::KeyArena::kChunkUnits && capacity - used >= u) {
        used += u;
        continue;
      }
      while (spares != 0 && arena_[tailSpare_[spares - 1]].capacity < u) --spares;
      if (spares != 0) {
        capacity = arena_[tailSpare_[--spares]].capacity;
      } else {
        capacity = std::max(u, arena_.NextChunkUnits(planned.size()));
        planned.push_back(capacity);
      }
      inChunk = true;
      used = u;
      ++entering;
    }
    tail_.chunks.reserve(tail_.chunks.size() + entering);
    if (planned.empty()) return;
    tailSpare_.reserve(tailSpare_.size() + planned.size());
    std::vector<std::uint32_t> made;
    made.reserve(planned.size());
    try {
      for (const std::size_t c : planned) made.push_back(arena_.NewChunk(c));
    } catch (...) {
      for (const std::uint32_t c : made) arena_.FreeChunk(c);
      throw;
    }
    // Taken after the spares already there: below them.
    tailSpare_.insert(tailSpare_.begin(), made.rbegin(), made.rend());
  }

  // ---- Order kept while recording. ----

  // The tail is written out in key order as a run once it holds kRunRecords records; runs of
  // one level are merged into one of the next, kMergeRate records per insertion.
  struct Run {
    detail::Seq seq;
    unsigned level;
  };
  struct Merge {
    std::vector<detail::Seq> in;
    detail::Seq out;
    unsigned level;
    std::size_t credit;  // records it may move now
    bool done() const noexcept {
      return std::all_of(in.begin(), in.end(), [](const detail::Seq& s) { return s.count == 0; });
    }
  };
  static constexpr std::size_t kFanout = 4;
  static constexpr std::size_t kRunRecords = std::size_t{1} << 12;
  // Tables below this size keep their records in arrival order: Ordered() sorts them at once
  // (a few milliseconds at most, in memory that fits the caches), and a small table pays
  // nothing for order while it is recorded.
  static constexpr std::size_t kOrderFrom = std::size_t{1} << 16;
  // Insertions between two tail write-outs at least, so a long tail (a table reaching
  // kOrderFrom, or a burst of AddReserved) is written out a run at a time, never several runs
  // in one run of 1,024 insertions.
  static constexpr std::size_t kFlushSpacing = 512;
  static constexpr std::size_t kMergeRate = 2;
  static constexpr std::size_t kMergeBatch = 64;
  // The credit a merge of runs of `level` starts with. Merges start on the insertion that
  // writes out the tail, which comes every kRunRecords insertions (a multiple of
  // kMergeBatch / kMergeRate), so starting at zero every merge would move its batch on the
  // same insertions as every other and as the write-out: each level moves on its own.
  static constexpr std::size_t FirstCredit(unsigned level) noexcept {
    return (kMergeBatch / 2 + 3 * kMergeRate * level) % kMergeBatch;
  }
  static_assert(kRunRecords % (kMergeBatch / kMergeRate) == 0);

  std::size_t RunsOfLevel(unsigned level) const noexcept {
    return static_cast<std::size_t>(std::count_if(runs_.begin(), runs_.end(), [level](const Run& r) { return r.level == level; }));
  }
  bool MergingLevel(unsigned level) const noexcept {
    return std::any_of(merges_.begin(), merges_.end(), [level](const Merge& m) { return m.level == level; });
  }

  // The work on the order spread over insertions: merge steps, and the tail written out as a
  // run when it is due (a level-0 run is written only while fewer than four wait and not
  // sooner than kFlushSpacing insertions after the last, so a long tail drains as the merges
  // allow). May throw std::bad_alloc with part of it done: records moved are no visible change.
  void StepOrderWork() {
    if (!merges_.empty()) StepMerges();
    if (flushWait_ != 0) {
      --flushWait_;
      return;
    }
    if (tail_.count >= kRunRecords && count_ >= kOrderFrom && RunsOfLevel(0) < kFanout) {
      FlushTail();
      flushWait_ = kFlushSpacing;
    }
  }

  // Insertions before the tail is next written out, at the soonest (this one's order work
  // comes after its index work: 0 is this insertion).
  std::size_t InsertionsBeforeWriteOut() const noexcept {
    return std::max(flushWait_, tail_.count >= kRunRecords ? 0 : kRunRecords - tail_.count);
  }

  std::uint32_t Front(const detail::Seq& seq) const noexcept {
    return detail::KeyArena::Handle(seq.chunks[seq.head], seq.offset);
  }
  static constexpr std::uint32_t kNoChunk = std::numeric_limits<std::uint32_t>::max();
  // Drops the front record of a run; returns the chunk it leaves behind, or kNoChunk.
  std::uint32_t Pop(detail::Seq& seq) const noexcept {
    const std::uint32_t chunk = seq.chunks[seq.head];
    const std::size_t units = RecordUnitsAt(arena_[chunk].units.get() + seq.offset);
    seq.offset += units;
    seq.units -= units;
    --seq.count;
    if (seq.offset < arena_[chunk].used) return kNoChunk;
    ++seq.head;
    seq.offset = 0;
    return chunk;
  }
  // Room at the end of a run being written for a record of `units`, with `remaining` units
  // still to come, this record's included: a chunk made for the last of them holds just
  // those, so a finished run leaves no chunk part empty. Strong guarantee.
  std::uint32_t RunReserve(detail::Seq& seq, std::size_t units, std::size_t remaining) {
    if (!seq.chunks.empty()) {
      const std::uint32_t back = seq.chunks.back();
      if (detail::KeyArena::Fits(arena_[back], units)) return detail::KeyArena::Handle(back, arena_[back].used);
    }
    if (seq.chunks.size() == seq.chunks.capacity()) seq.chunks.reserve(detail::Grown(seq.chunks.size()));
    const std::uint32_t chunk =
        remaining < detail::KeyArena::kChunkUnits ? arena_.NewChunk(std::max(units, remaining), true)
                                                  : arena_.NewChunk(std::max(units, detail::KeyArena::kChunkUnits));
    seq.chunks.push_back(chunk);
    return detail::KeyArena::Handle(chunk, 0);
  }
  // Copies the record at `from` to the end of `seq` (room made); returns the move.
  Move CopyRecord(detail::Seq& seq, std::uint32_t from, std::uint32_t to, std::size_t units) noexcept {
    char16_t* p = arena_.At(to);
    std::memcpy(p, arena_.At(from), units * sizeof(char16_t));
    arena_[ChunkOf(to)].used += units;
    ++seq.count;
    seq.units += units;
    seq.last = to;
    return Move{HashKey(KeyOfRecord(p)), from, to};
  }

  // Writes the tail's first kRunRecords records in key order into fresh chunks as a run of
  // level 0 and gives back the tail chunks they leave. The chunks are made first: it throws
  // before any change, or completes.
  void FlushTail() {
    static_assert(kRunRecords <= kBlock);
    constexpr std::size_t n = kRunRecords;
    std::uint32_t* handles = flushHandles_.Get(n);
    SortItem* items = flushItems_.Get(2 * n);
    std::size_t pos = tail_.head, offset = tail_.offset;
    for (std::size_t i = 0; i < n; ++i) {
      while (offset >= arena_[tail_.chunks[pos]].used) {
        ++pos;
        offset = 0;
      }
      handles[i] = detail::KeyArena::Handle(tail_.chunks[pos], offset);
      offset += RecordUnitsAt(arena_[tail_.chunks[pos]].units.get() + offset);
    }
    SortBlock(handles, n, 0, items, items + n);
    // The chunks the run takes, made as the copy below will fill them.
    if (runs_.size() == runs_.capacity()) runs_.reserve(detail::Grown(runs_.size()));
    Run run{{}, 0};
    std::uint32_t* const chunks = reinterpret_cast<std::uint32_t*>(items);  // free again
    std::size_t made = 0;
    try {
      std::size_t remaining = 0;
      for (std::size_t i = 0; i < n; ++i) remaining += RecordUnitsAt(arena_.At(handles[i]));
      std::size_t capacity = 0, used = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t u = RecordUnitsAt(arena_.At(handles[i]));
        const std::size_t after = remaining;  // units from this record on
        remaining -= u;
        if (made != 0 && used < detail::KeyArena::kChunkUnits && capacity - used >= u) {
          used += u;
          continue;
        }
        // The last chunk holds just what is left.
        const bool last = after < detail::KeyArena::kChunkUnits;
        capacity = std::max(u, last ? after : detail::KeyArena::kChunkUnits);
        chunks[made] = arena_.NewChunk(capacity, last, true);
        ++made;
        used = u;
      }
      run.seq.chunks.reserve(made);
    } catch (...) {
      while (made != 0) arena_.FreeChunk(chunks[--made]);
      throw;
    }
    // No failures from here on.
    std::size_t next = 0;
    Moves batch;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t u = RecordUnitsAt(arena_.At(handles[i]));
      if (run.seq.chunks.empty() || !detail::KeyArena::Fits(arena_[run.seq.chunks.back()], u))
        run.seq.chunks.push_back(chunks[next++]);
      const std::uint32_t back = run.seq.chunks.back();
      Queue(batch, CopyRecord(run.seq, handles[i], detail::KeyArena::Handle(back, arena_[back].used), u));
    }
    Apply(batch);
    // The tail chunks left behind, all but the one appended to.
    while (pos + 1 < tail_.chunks.size() && offset >= arena_[tail_.chunks[pos]].used) {
      ++pos;
      offset = 0;
    }
    for (std::size_t c = tail_.head; c < pos; ++c) arena_.FreeChunk(tail_.chunks[c]);
    tail_.chunks.erase(tail_.chunks.begin(), tail_.chunks.begin() + static_cast<std::ptrdiff_t>(pos));
    tail_.head = 0;
    tail_.offset = offset;
    tail_.count -= n;
    runs_.push_back(std::move(run));
    orderValid_ = false;
    StartMerges();
  }

  // Starts a merge on every level with kFanout runs and none merging. Runs whose keys do not
  // interleave (keys recorded in ascending order) are joined without moving a record.
  void StartMerges() {
    for (bool started = true; started;) {
      started = false;
      for (std::size_t i = 0; i < runs_.size() && !started; ++i) {
        const unsigned level = runs_[i].level;
        if (MergingLevel(level)) continue;
        std::size_t picked[kFanout];
        std::size_t n = 0;
        for (std::size_t j = i; j < runs_.size() && n < kFanout; ++j)
          if (runs_[j].level == level) picked[n++] = j;
        if (n < kFanout) continue;
        std::size_t byFirst[kFanout];
        std::copy_n(picked, kFanout, byFirst);
        std::sort(byFirst, byFirst + kFanout, [this](std::size_t x, std::size_t y) {
          return detail::KeyLess(KeyAt(Front(runs_[x].seq)), KeyAt(Front(runs_[y].seq)));
        });
        bool apart = true;
        for (std::size_t r = 0; r + 1 < kFanout && apart; ++r)
          apart = detail::KeyLess(KeyAt(runs_[byFirst[r]].seq.last), KeyAt(Front(runs_[byFirst[r + 1]].seq)));
        if (apart) {
          Run joined{{}, level + 1};
          std::size_t chunks = 0;
          for (const std::size_t r : byFirst) chunks += runs_[r].seq.chunks.size();
          joined.seq.chunks.reserve(chunks);
          for (const std::size_t r : byFirst) {
            const detail::Seq& part = runs_[r].seq;
            joined.seq.chunks.insert(joined.seq.chunks.end(), part.chunks.begin(), part.chunks.end());
            joined.seq.count += part.count;
            joined.seq.units += part.units;
          }
          joined.seq.last = runs_[byFirst[kFanout - 1]].seq.last;
          runs_[picked[0]] = std::move(joined);
        } else {
          Merge merge{{}, {}, level, FirstCredit(level)};
          merge.in.reserve(kFanout);
          if (merges_.size() == merges_.capacity()) merges_.reserve(detail::Grown(merges_.size()));
          for (const std::size_t r : picked) merge.in.push_back(std::move(runs_[r].seq));
          merges_.push_back(std::move(merge));
        }
        for (std::size_t r = kFanout; r-- > (apart ? 1 : 0);)
          runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(picked[r]));
        started = true;
      }
    }
  }

  void StepMerges() {
    bool finished = false;
    for (std::size_t m = 0; m < merges_.size(); ++m) {
      Merge& merge = merges_[m];
      merge.credit += kMergeRate;
      if (merge.credit < kMergeBatch) continue;
      merge.credit -= kMergeBatch;
      MergeSome(merge, kMergeBatch);
      if (!merge.done()) continue;
      if (runs_.size() == runs_.capacity()) runs_.reserve(detail::Grown(runs_.size()));
      runs_.push_back(Run{std::move(merge.out), merge.level + 1});
      merges_.erase(merges_.begin() + static_cast<std::ptrdiff_t>(m));
      --m;
      finished = true;
    }
    if (finished) StartMerges();
  }

  // Moves up to `records` records of the merge's inputs, the smaller front first, to its
  // output; input chunks left behind are given back once the index names the new places.
  void MergeSome(Merge& merge, std::size_t records) {
    Moves batch;
    std::uint32_t left[kMergeBatch];
    std::size_t leftCount = 0;
    const auto finish = [&] {
      Apply(batch);
      for (std::size_t i = 0; i < leftCount; ++i) arena_.FreeChunk(left[i]);
    };
    try {
      for (std::size_t r = 0; r < records; ++r) {
        detail::Seq* smallest = nullptr;
        KeyView key;
        for (detail::Seq& seq : merge.in) {
          if (seq.count == 0) continue;
          const KeyView k = KeyAt(Front(seq));
          if (smallest == nullptr || detail::KeyLess(k, key)) {
            smallest = &seq;
            key = k;
          }
        }
        if (smallest == nullptr) break;
        detail::Seq& in = *smallest;
        const std::uint32_t from = Front(in);
        const std::size_t units = RecordUnitsAt(arena_.At(from));
        std::size_t remaining = 0;
        for (const detail::Seq& seq : merge.in) remaining += seq.units;
        const std::uint32_t to = RunReserve(merge.out, units, remaining);
        Queue(batch, CopyRecord(merge.out, from, to, units));
        const std::uint32_t passed = Pop(in);
        if (passed != kNoChunk) left[leftCount++] = passed;
      }
    } catch (...) {
      finish();
      orderValid_ = false;
      throw;
    }
    finish();
    orderValid_ = false;
  }

  // ---- Reading in order. ----

  // The memory of the order a walk builds is brought in while the table is recorded, from
  // kOrderMemoryFrom keys on, a block ahead of the keys: one page (1,024 handles) per 1,024
  // insertions, and one per kOrderCatchUp insertions while it is behind (after a burst of
  // reserved additions, or when the table reaches kOrderMemoryFrom), so that a run of 1,024
  // insertions meets few fresh pages. A first walk then writes its order into memory that is
  // in use already. Never fails.
  void BringInOrder() noexcept {
    if (count_ < kOrderMemoryFrom || count_ % kOrderCatchUp != 0) return;
    order_.BringIn(count_ + detail::OrderStore::kBlockHandles, 1);
  }
  static constexpr std::size_t kOrderCatchUp = 64;
  // Smaller tables take their order's memory when first walked (at most 1 MiB, a few
  // milliseconds of first touches), and hold no more than their records and index until then.
  static constexpr std::size_t kOrderMemoryFrom = std::size_t{1} << 18;

  // One sorted sequence of a walk in key order: a run (read through its chunks, record after
  // record) or sorted handles (the tail).
  // The current record and the one after it, whose code against the current one is known
  // ahead: when the source wins, the code its next record climbs the tree with is at hand,
  // and reading the record after that overlaps with the climb.
  struct Source {
    const detail::Seq* seq;       // the run, or nullptr for sorted handles
    std::size_t pos;              // the run's chunk holding the next record
    const char16_t* units;        // that chunk's code units
    std::uint32_t chunkHandle;    // its handle bits
    std::size_t offset, used;     // where the next record starts there, and the chunk's end
    const std::uint32_t* sorted;  // the sorted handles, at the next one
    std::size_t left;             // records left, the current one included
    std::uint32_t handle;         // the current record
    KeyView key;                  // its key
    std::uint32_t nextHandle;     // the next record (when left > 1)
    KeyView nextKey;
    std::uint64_t nextCode;       // its code against the current key; kExhausted when none
  };

  // Reads the record at the source's reading position into `next`, and moves past it.
  void ReadNext(Source& s) const noexcept {
    if (s.seq == nullptr) {
      s.nextHandle = *s.sorted++;
      s.nextKey = KeyAt(s.nextHandle);
      return;
    }
    if (s.offset >= s.used) {
      const std::uint32_t chunk = s.seq->chunks[++s.pos];
      s.units = arena_[chunk].units.get();
      s.used = arena_[chunk].used;
      s.chunkHandle = detail::KeyArena::Handle(chunk, 0);
      s.offset = 0;
    }
    const char16_t* record = s.units + s.offset;
    detail::PrefetchLine(record + 64);  // two records on: the stream stays ahead of the merge
    s.nextHandle = s.chunkHandle | static_cast<std::uint32_t>(s.offset);
    s.nextKey = KeyOfRecord(record);
    s.offset += detail::KeyArena::RecordUnits(kQuantityUnits, s.nextKey.size());
  }
  // Makes the next record the current one; returns its code against the one it follows.
  std::uint64_t Advance(Source& s) const noexcept {
    const std::uint64_t code = s.nextCode;
    s.handle = s.nextHandle;
    s.key = s.nextKey;
    if (--s.left > 1) {
      ReadNext(s);
      s.nextCode = Code(s.nextKey, FirstDifference(s.nextKey, s.key, 0));
    } else {
      s.nextCode = kExhausted;
    }
    return code;
  }
  void Start(Source& s) const noexcept {
    ReadNext(s);
    s.handle = s.nextHandle;
    s.key = s.nextKey;
    s.nextCode = kExhausted;
    if (s.left > 1) {
      ReadNext(s);
      s.nextCode = Code(s.nextKey, FirstDifference(s.nextKey, s.key, 0));
    }
  }

  // Offset-value codes. A key's code against a smaller base key names where the two first
  // differ and the key's code unit there, so that of two keys coded against one base the one
  // with the smaller code is the smaller (a key that agrees with the base longer is smaller;
  // at the same place, the smaller unit is). Equal codes: the keys agree one unit further,
  // and the comparison goes on from there. A key that loses against another by its code has
  // the same code against the winner, so the codes stay valid as the base moves on. The merge
  // below codes every key against the one output before it, so most of its comparisons are
  // of two integers.
  static constexpr std::uint64_t kExhausted = std::numeric_limits<std::uint64_t>::max();
  static std::uint64_t Code(KeyView key, std::size_t at) noexcept {
    const std::uint64_t value = at < key.size() ? std::uint64_t{key[at]} + 1 : 0;
    return (std::uint64_t{0xFFFFFFFFu - static_cast<std::uint32_t>(at)} << 32) | value;
  }
  static std::size_t CodeOffset(std::uint64_t code) noexcept {
    return 0xFFFFFFFFu - static_cast<std::uint32_t>(code >> 32);
  }
  // Decides a match of two keys whose codes against one base are equal (and not kExhausted):
  // the loser's code becomes its code against the winner. True when `a` wins.
  static bool TieWins(KeyView a, KeyView b, std::uint64_t& bCode, std::uint64_t& aCode) noexcept {
    const std::size_t at = FirstDifference(a, b, CodeOffset(bCode));
    if (at == a.size() || (at < b.size() && a[at] < b[at])) {
      bCode = Code(b, at);
      return true;
    }
    aCode = Code(a, at);
    return false;
  }
  // Where `a` and `b` first differ, from `from` on (they agree before it); the shorter one's
  // size when one is a prefix of the other.
  static std::size_t FirstDifference(KeyView a, KeyView b, std::size_t from) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 4 <= n; i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 16;
      }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }

  // Fills order_ with every handle in key order: the tail sorted, merged with the runs by a
  // tournament (loser) tree with offset-value codes. The runs are read front to back, so
  // memory is read in order.
  void BuildOrder() const {
    retired_.GiveBackHeld();
    order_.Reserve(count_);
    std::vector<std::uint32_t> tail;
    tail.reserve(tail_.count);
    std::size_t pos = tail_.head, offset = tail_.offset;
    for (std::size_t i = 0; i < tail_.count; ++i) {
      while (offset >= arena_[tail_.chunks[pos]].used) {
        ++pos;
        offset = 0;
      }
      tail.push_back(detail::KeyArena::Handle(tail_.chunks[pos], offset));
      offset += RecordUnitsAt(arena_[tail_.chunks[pos]].units.get() + offset);
    }
    SortHandles(tail.data(), tail.size());
    if (runs_.empty() && merges_.empty()) {
      for (std::size_t b = 0; b * detail::OrderStore::kBlockHandles < count_; ++b) {
        const std::size_t from = b * detail::OrderStore::kBlockHandles;
        std::copy_n(tail.data() + from, std::min(detail::OrderStore::kBlockHandles, count_ - from), order_.Block(b));
      }
      order_.SetSize(count_);
      orderValid_ = true;
      return;
    }
    Tournament low;
    ForEachSeq([&](const detail::Seq& seq) {
      if (seq.count != 0) low.sources.push_back(SeqSource(seq, seq.head, seq.offset, seq.count));
    });
    if (!tail.empty()) low.sources.push_back(SortedSource(tail.data(), tail.size()));
    for (Source& s : low.sources) Start(s);
    SetUp(low);
    std::size_t done = 0;
    if (count_ >= kMergeInTwoFrom) done = MergeUpperHalfApart(low, tail);
    Play<false>(low, done, count_, KeyView());
    order_.SetSize(count_);
    orderValid_ = true;
  }

  // The merge of a walk's first pass: a tournament over the sources of records in key order.
  struct Tournament {
    std::vector<Source> sources;
    // Node j (1 to k - 1, children made before their parent) holds the source that lost there
    // and its code against the key that beat it; the candidate climbing the tree carries its
    // code against the same key. up[j] is the node above (0: none), leafUp[i] the node above
    // source i.
    std::vector<std::uint32_t> up, leafUp, loser;
    std::vector<std::uint64_t> code;
    std::uint32_t w = 0;            // the source whose current record comes next
    std::uint64_t c = kExhausted;   // its code against the record output before it
  };

  // Shapes the tree by the sources' sizes (as a Huffman code), so that the records of the
  // large runs, most of the table, climb fewer levels than those of small ones, and plays
  // each node's first match. Needs at least one source.
  void SetUp(Tournament& t) const {
    const std::vector<Source>& sources = t.sources;
    const std::size_t k = sources.size();
    t.up.assign(k, 0);
    t.leafUp.assign(k, 0);
    t.loser.assign(k, 0);
    t.code.assign(k, kExhausted);
    t.w = 0;
    t.c = Code(sources[0].key, 0);
    // Children of each node: a source (i) or a node (k + j). Then each node's winner,
    // against the empty key, from the leaves up.
    struct Part {
      std::size_t weight;
      std::uint32_t ref;
    };
    const auto heavier = [](const Part& x, const Part& y) noexcept { return x.weight > y.weight; };
    std::vector<Part> heap;
    heap.reserve(k);
    for (std::size_t i = 0; i < k; ++i) heap.push_back({sources[i].left, static_cast<std::uint32_t>(i)});
    std::make_heap(heap.begin(), heap.end(), heavier);
    std::vector<std::uint32_t> left(k), right(k), winner(k);
    std::vector<std::uint64_t> winnerCode(k);
    for (std::uint32_t j = 1; j < k; ++j) {
      std::pop_heap(heap.begin(), heap.end(), heavier);
      const Part x = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), heavier);
      const Part y = heap.back();
      heap.pop_back();
      left[j] = x.ref;
      right[j] = y.ref;
      for (const std::uint32_t ref : {x.ref, y.ref}) (ref < k ? t.leafUp[ref] : t.up[ref - k]) = j;
      heap.push_back({x.weight + y.weight, static_cast<std::uint32_t>(k + j)});
      std::push_heap(heap.begin(), heap.end(), heavier);
    }
    const auto play = [&](std::uint32_t ref, std::uint32_t& who, std::uint64_t& whose) noexcept {
      if (ref < k) {
        who = ref;
        whose = Code(sources[ref].key, 0);
      } else {
        who = winner[ref - k];
        whose = winnerCode[ref - k];
      }
    };
    for (std::uint32_t j = 1; j < k; ++j) {
      std::uint32_t a, b;
      std::uint64_t ca, cb;
      play(left[j], a, ca);
      play(right[j], b, cb);
      bool aWins = ca < cb;
      if (ca == cb && ca != kExhausted) aWins = TieWins(sources[a].key, sources[b].key, cb, ca);
      winner[j] = aWins ? a : b;
      winnerCode[j] = aWins ? ca : cb;
      t.loser[j] = aWins ? b : a;
      t.code[j] = aWins ? cb : ca;
    }
    if (k > 1) {
      t.w = winner[k - 1];
      t.c = winnerCode[k - 1];
    }
  }

  // Writes the handles of the next records in key order into the order, from position `done`
  // until `end` (with kStop: or until the next key is not below `stop`, left for a later
  // call); returns the position reached.
  template <bool kStop>
  std::size_t Play(Tournament& t, std::size_t done, std::size_t end, KeyView stop) const noexcept {
    std::uint32_t* block = done < end ? order_.Block(done >> detail::OrderStore::kShift) : nullptr;
    std::uint32_t w = t.w;
    std::uint64_t c = t.c;
    for (; done < end; ++done) {
      Source& s = t.sources[w];
      if constexpr (kStop) {
        if (!detail::KeyLess(s.key, stop)) break;
      }
      if ((done & detail::OrderStore::kMask) == 0) block = order_.Block(done >> detail::OrderStore::kShift);
      block[done & detail::OrderStore::kMask] = s.handle;
      c = Advance(s);
      for (std::uint32_t n = t.leafUp[w]; n != 0; n = t.up[n]) {
        std::uint64_t held = t.code[n];
        const std::uint32_t heldBy = t.loser[n];
        bool swap = held < c;
        if (held == c && c != kExhausted) [[unlikely]]
          swap = !TieWins(t.sources[w].key, t.sources[heldBy].key, held, c);
        // Whether the two swap is as good as random, so it is applied by masks: written as
        // plain selections it became a branch, which cannot be predicted, and the merge took
        // 13 to 17 percent longer.
        const std::uint64_t codes = (held ^ c) & (std::uint64_t{0} - swap);
        const std::uint32_t who = (heldBy ^ w) & (std::uint32_t{0} - swap);
        t.code[n] = held ^ codes;
        t.loser[n] = heldBy ^ who;
        c ^= codes;
        w ^= who;
      }
    }
    t.w = w;
    t.c = c;
    return done;
  }

  // From kMergeInTwoFrom keys on, the first pass's merge runs in two halves at once: a second
  // thread merges the records from a key past the middle on, from where each source holds
  // that key, into the end of the order, while this one merges the records below it. Both
  // read the table only. (Measured at 10^6 keys: 25-27 ns per key on one thread, the merge
  // being bound by its own work, not by memory nor by the latency of its comparisons: two
  // merges interleaved on one thread took as long as one after the other.)
  static constexpr std::size_t kMergeInTwoFrom = std::size_t{1} << 16;

  // Merges the records below a key past the middle into the start of the order, on this
  // thread, and the rest into its end on another; returns the position reached (count_ when
  // the other thread did its part, else where this one stopped, for the caller to go on).
  // Never fails: without a second thread this thread merges on alone.
  std::size_t MergeUpperHalfApart(Tournament& low, const std::vector<std::uint32_t>& tail) const noexcept {
    // The key: the first of the chunk three fifths into the largest run. The other thread
    // first reads through the records below it to count them (about 7 ns per record against
    // 25-27 per record merged, measured), so it takes fewer than half.
    const detail::Seq* largest = nullptr;
    for (const Source& s : low.sources)
      if (s.seq != nullptr && (largest == nullptr || s.seq->count > largest->count)) largest = s.seq;
    if (largest == nullptr || largest->chunks.size() - largest->head < 2) return 0;
    const std::size_t middle = largest->head + (largest->chunks.size() - largest->head) * 3 / 5;
    const KeyView split = KeyOfRecord(arena_[largest->chunks[middle]].units.get());

    bool upperDone = false;
    std::size_t upperCount = 0;
    std::size_t done = 0;
    try {
      SideThread upper([&]() noexcept {
        try {
          Tournament high;
          ForEachSeq([&](const detail::Seq& seq) {
            Source s{};
            if (SourceFrom(seq, split, s)) high.sources.push_back(s);
          });
          const auto from = std::lower_bound(tail.begin(), tail.end(), split, [&](std::uint32_t h, KeyView key) {
            return detail::KeyLess(KeyAt(h), key);
          });
          if (from != tail.end()) high.sources.push_back(SortedSource(&*from, static_cast<std::size_t>(tail.end() - from)));
          for (Source& s : high.sources) {
            Start(s);
            upperCount += s.left;
          }
          if (high.sources.empty()) {
            upperDone = true;
            return;
          }
          SetUp(high);
          Play<false>(high, count_ - upperCount, count_, KeyView());
          upperDone = true;
        } catch (...) {
          // (std::bad_alloc) this thread merges the rest
        }
      });
      done = Play<true>(low, 0, count_, split);
      upper.join();
    } catch (...) {
      // (std::system_error: no thread) this thread merges the rest
    }
    return upperDone && done == count_ - upperCount ? count_ : done;
  }

  // A source positioned at the first record of `seq` whose key is not below `split` (false
  // when there is none): the chunk is found by the first key of each, the record within it by
  // reading on, and the records before it are counted.
  bool SourceFrom(const detail::Seq& seq, KeyView split, Source& s) const noexcept {
    if (seq.count == 0) return false;
    const auto startOf = [&](std::size_t i) { return i == seq.head ? seq.offset : 0; };
    std::size_t end = seq.chunks.size();
    while (end > seq.head && arena_[seq.chunks[end - 1]].used <= startOf(end - 1)) --end;
    // The last chunk whose first key is below the split (or the first chunk).
    std::size_t lo = seq.head, hi = end;
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (detail::KeyLess(KeyOfRecord(arena_[seq.chunks[mid]].units.get() + startOf(mid)), split)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    std::size_t before = 0;
    for (std::size_t i = seq.head; i < lo; ++i) {
      const detail::KeyArena::Chunk& chunk = arena_[seq.chunks[i]];
      for (std::size_t at = startOf(i); at < chunk.used; at += RecordUnitsAt(chunk.units.get() + at)) ++before;
    }
    const detail::KeyArena::Chunk& chunk = arena_[seq.chunks[lo]];
    std::size_t at = startOf(lo);
    for (; at < chunk.used && detail::KeyLess(KeyOfRecord(chunk.units.get() + at), split);
         at += RecordUnitsAt(chunk.units.get() + at))
      ++before;
    if (before >= seq.count) return false;
    std::size_t pos = lo;
    if (at >= chunk.used) {  // the next chunk's first record
      if (++pos == end) return false;
      at = 0;
    }
    s = SeqSource(seq, pos, at, seq.count - before);
    return true;
  }

  // Calls `f` with every sequence of records in key order: the runs, and the inputs and the
  // output of every merge under way.
  template <class F>
  void ForEachSeq(F&& f) const {
    for (const Run& run : runs_) f(run.seq);
    for (const Merge& merge : merges_) {
      for (const detail::Seq& seq : merge.in) f(seq);
      f(merge.out);
    }
  }
  // A source (not started) reading `left` records of `seq` from chunk `pos`, offset `offset`.
  Source SeqSource(const detail::Seq& seq, std::size_t pos, std::size_t offset, std::size_t left) const noexcept {
    const std::uint32_t chunk = seq.chunks[pos];
    return Source{&seq, pos, arena_[chunk].units.get(), detail::KeyArena::Handle(chunk, 0), offset,
                  arena_[chunk].used, nullptr, left, 0, {}, 0, {}, kExhausted};
  }
  // A source (not started) reading `left` sorted handles from `sorted`.
  static Source SortedSource(const std::uint32_t* sorted, std::size_t left) noexcept {
    return Source{nullptr, 0, nullptr, 0, 0, 0, sorted, left, 0, {}, 0, {}, kExhausted};
  }

  // Asks for the record of `handle` ahead of its use: the passes in key order read records
  // scattered over the arena, and waiting for each in turn dominates them.
  // Both cache lines of a record of up to 62 bytes are asked for.
  void Prefetch(std::uint32_t handle) const noexcept {
    const char* record = reinterpret_cast<const char*>(arena_.At(handle));
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
    // GCC takes a function that only prefetches for one without effects and drops its calls
    // (seen with GCC 12 at -O1 and up), so the instruction is written out.
    asm volatile("prefetcht0 %0" : : "m"(record[0]));
    asm volatile("prefetcht0 %0" : : "m"(record[62]));
#elif defined(__GNUC__)
    __builtin_prefetch(record);
    __builtin_prefetch(record + 62);
#else
    (void)record;
#endif
  }
  // See OrderedView::Warm: one load from each cache line a record's key ends in.
  std::uint32_t Touch(std::uint32_t handle) const noexcept {
    const char16_t* record = arena_.At(handle);
    const KeyView key = KeyOfRecord(record);
    return record[0] + (key.empty() ? 0u : key.back());
  }
  static constexpr std::size_t kPrefetchAhead = 16;
  // Walks in key order read the records of runs in memory order. The tail's records lie in
  // arrival order: from this many on (about half a MiB, more than the fastest caches hold)
  // a view counts as scattered (measured natively, an export on one thread, a table all tail:
  // 4,096 keys 21.0 ns a line with Warm() against 20.1 without; 16,384 keys 25.2 against 31.0;
  // at 10^6 and 10^7 keys in runs, Warm() cost 5 to 7 percent).
  static constexpr std::size_t kScatteredFrom = 8192;
  // Walks do little per entry, so they ask further ahead.
  static constexpr std::size_t kWalkAhead = 64;

  // Ranges up to this size are sorted in the item buffer (32 bytes each, and as many again
  // for the radix sort: 1 MiB).
  static constexpr std::size_t kBlock = std::size_t{1} << 14;

  struct SortRange {
    std::size_t begin, size, depth;
  };
  struct Bucket {
    std::uint32_t unit;
    std::uint32_t end;  // one past the bucket's last position
  };

  // Sorts `n` handles by key. Ranges of keys sharing their first `depth` code units are split
  // by the unit at `depth` (a radix pass in place, American-flag style) until they fit the item
  // buffer; a range whose keys all share that unit goes one unit deeper without moving.
  void SortHandles(std::uint32_t* handles, std::size_t n) const {
    if (n < 2) return;
    // Items and as many again for the radix sort of a block's first words.
    std::unique_ptr<SortItem[]> items(new SortItem[2 * std::min(n, kBlock)]);
    std::unique_ptr<std::uint16_t[]> units;
    std::unique_ptr<std::uint32_t[]> counts;
    if (n > kBlock) {
      units = detail::NewUninitialized<std::uint16_t>(n);
      counts = std::make_unique<std::uint32_t[]>(std::size_t{1} << 16);
    }
    std::vector<SortRange> ranges{{0, n, 0}};
    std::vector<Bucket> buckets;  // the non-empty ones of one radix pass
    while (!ranges.empty()) {
      SortRange r = ranges.back();
      ranges.pop_back();
      if (r.size <= kBlock) {
        SortBlock(handles + r.begin, r.size, r.depth, items.get(), items.get() + std::min(n, kBlock));
        continue;
      }
      RadixPass(handles, units.get(), counts.get(), r, buckets, ranges);
    }
  }

  // One radix pass over the range `r` (larger than a block): pushes its sub-ranges.
  void RadixPass(std::uint32_t* handles, std::uint16_t* units, std::uint32_t* counts,
                 SortRange r, std::vector<Bucket>& buckets,
                 std::vector<SortRange>& ranges) const {
    for (;;) {
      const std::size_t end = r.begin + r.size;
      // All keys here share their first r.depth units, so at most one ends at r.depth: it is
      // the smallest and goes first.
      std::size_t ended = end;
      for (std::size_t i = r.begin; i < end; ++i) {
        if (i + kPrefetchAhead < end) Prefetch(handles[i + kPrefetchAhead]);
        const KeyView key = KeyAt(handles[i]);
        if (key.size() <= r.depth) {
          ended = i;
          units[i] = 0;
          continue;
        }
        units[i] = key[r.depth];
        ++counts[key[r.depth]];
      }
      if (ended != end) {
        std::swap(handles[ended], handles[r.begin]);
        std::swap(units[ended], units[r.begin]);
        ++r.begin;
        --r.size;
      }
      if (r.size == 0) return;
      ++r.depth;
      if (counts[units[r.begin]] == r.size) {  // one unit for all: no move, one unit deeper
        counts[units[r.begin]] = 0;
        if (r.size <= kBlock) {
          ranges.push_back(r);
          return;
        }
        continue;
      }
      // Bucket bounds; counts[] then holds each bucket's next free position.
      buckets.clear();
      std::size_t at = r.begin;
      for (std::uint32_t u = 0; u < (std::uint32_t{1} << 16); ++u) {
        if (counts[u] == 0) continue;
        const std::size_t size = counts[u];
        counts[u] = static_cast<std::uint32_t>(at);
        at += size;
        buckets.push_back({u, static_cast<std::uint32_t>(at)});
      }
      for (const Bucket& bucket : buckets) {
        while (counts[bucket.unit] < bucket.end) {
          const std::size_t i = counts[bucket.unit];
          const std::uint16_t v = units[i];
          if (v == bucket.unit) {
            ++counts[v];
            continue;
          }
          const std::size_t j = counts[v]++;
          std::swap(handles[i], handles[j]);
          std::swap(units[i], units[j]);
        }
      }
      std::size_t start = r.begin;
      for (const Bucket& bucket : buckets) {
        counts[bucket.unit] = 0;
        if (bucket.end - start > 1) ranges.push_back({start, bucket.end - start, r.depth});
        start = bucket.end;
      }
      return;
    }
  }

  static constexpr std::size_t kWords = 3;
  // Runs of items from this size on are sorted by radix first (SortByFirstWord).
  static constexpr std::size_t kRadixItems = 256;
  static constexpr std::size_t kUnits = 4 * kWords;
  struct SortItem {
    std::uint64_t head[kWords];
    std::uint32_t size;
    std::uint32_t handle;
  };

  // Sorts `n` handles whose keys share their first `depth` code units, in `items` (room for
  // n), most significant code units first: each item carries the next twelve code units of its
  // key from the current depth, big-endian and zero-padded, and a run of items whose units tie
  // is refilled from twelve units deeper and sorted again. Keys that end inside a tied run are
  // prefixes of the others there, and of each other by length.
  // Sorts `n` items by their first word, a byte at a time from the least significant (LSD
  // radix), through `scratch` (room for n). Bytes that all items share are skipped, so keys
  // of one script cost a pass per byte that varies. No comparisons: no branches to mispredict.
  static void SortByFirstWord(SortItem* items, SortItem* scratch, std::size_t n) noexcept {
    std::uint32_t counts[8][256] = {};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t w = items[i].head[0];
      for (int b = 0; b < 8; ++b) ++counts[b][(w >> (8 * b)) & 0xFF];
    }
    SortItem* from = items;
    SortItem* to = scratch;
    for (int b = 0; b < 8; ++b) {
      std::uint32_t* count = counts[b];
      if (count[(from[0].head[0] >> (8 * b)) & 0xFF] == n) continue;  // one value for all
      std::uint32_t at = 0;
      for (int v = 0; v < 256; ++v) {
        const std::uint32_t c = count[v];
        count[v] = at;
        at += c;
      }
      for (std::size_t i = 0; i < n; ++i) to[count[(from[i].head[0] >> (8 * b)) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != items) std::copy_n(from, n, items);
  }

  void SortBlock(std::uint32_t* handles, std::size_t n, std::size_t depth, SortItem* items,
                 SortItem* scratch) const {
    const auto fill = [this](SortItem& item, std::size_t from) noexcept {
      const KeyView key = KeyAt(item.handle);
      item.size = static_cast<std::uint32_t>(key.size());
      for (std::size_t w = 0; w < kWords; ++w) {
        std::uint64_t head = 0;
        for (std::size_t u = from + 4 * w; u < from + 4 * w + 4; ++u)
          head = head << 16 | (u < key.size() ? key[u] : 0u);
        item.head[w] = head;
      }
    };
    const auto byHead = [](const SortItem& a, const SortItem& b) noexcept {
      if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
      if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
      return a.head[2] < b.head[2];
    };
    const auto sameHead = [](const SortItem& a, const SortItem& b) noexcept {
      return std::equal(a.head, a.head + kWords, b.head);
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n) Prefetch(handles[i + kPrefetchAhead]);
      items[i].handle = handles[i];
      fill(items[i], depth);
    }
    std::vector<SortRange> runs{{0, n, depth}};
    while (!runs.empty()) {
      const SortRange run = runs.back();
      runs.pop_back();
      const std::size_t runEnd = run.begin + run.size;
      if (run.size < kRadixItems) {
        std::sort(items + run.begin, items + runEnd, byHead);
      } else {
        // By the first word without comparisons, then by the rest where first words tie.
        SortByFirstWord(items + run.begin, scratch, run.size);
        for (std::size_t b = run.begin; b < runEnd;) {
          std::size_t e = b + 1;
          while (e < runEnd && items[e].head[0] == items[b].head[0]) ++e;
          if (e - b > 1) std::sort(items + b, items + e, byHead);
          b = e;
        }
      }
      for (std::size_t b = run.begin; b < runEnd;) {
        std::size_t e = b + 1;
        while (e < runEnd && sameHead(items[e], items[b])) ++e;
        if (e - b > 1) {
          // Ended keys first, shorter before longer; the rest go twelve units deeper.
          const std::size_t deeper = run.depth + kUnits;
          SortItem* const tail = std::partition(items + b, items + e, [deeper](const SortItem& item) {
            return item.size <= deeper;
          });
          std::sort(items + b, tail, [](const SortItem& x, const SortItem& y) noexcept { return x.size < y.size; });
          const auto t = static_cast<std::size_t>(tail - items);
          if (e - t > 1) {
            for (std::size_t i = t; i < e; ++i) {
              if (i + kPrefetchAhead < e) Prefetch(items[i + kPrefetchAhead].handle);
              fill(items[i], deeper);
            }
            runs.push_back({t, e - t, deeper});
          }
        }
        b = e;
      }
    }
    for (std::size_t i = 0; i < n; ++i) handles[i] = items[i].handle;
  }

  // Ordered() fills the order cache without changing the contents.
  detail::KeyArena arena_;
  detail::IndexSlots index_;
  detail::IndexSlots oldIndex_;  // while the index grows: the one being replaced
  mutable detail::RetiredIndex retired_;  // indexes replaced, given back (see RetiredIndex)
  detail::NextIndex next_;        // the one the next growth takes, prepared ahead
  std::size_t migrateSlot_ = 0;   // the next slot of oldIndex_ to enter into index_
  detail::Seq tail_;              // records not in a run yet, in arrival order
  std::vector<std::uint32_t> tailSpare_;  // empty chunks made ahead for the tail, last first
  std::vector<Run> runs_;         // runs in key order not being merged, oldest first
  std::vector<Merge> merges_;     // merges under way, at most one per level
  detail::Scratch<std::uint32_t> flushHandles_;  // kept for writing out the tail
  detail::Scratch<SortItem> flushItems_;
  mutable detail::OrderStore order_;  // handles, ascending by key (when orderValid_)
  mutable bool orderValid_ = true;
  std::size_t flushWait_ = 0;  // insertions before the tail may be written out again
  std::size_t count_ = 0;
};

}  // namespace quorvale
