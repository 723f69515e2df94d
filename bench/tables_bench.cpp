// Recording and reading out AP requirements: RequirementTables against a plain
// std::map<std::u16string, quantities> doing the same work. Workload: 1,000,000 records of
// 3 sub-strings over 200,000 distinct keys (each key 5 times, in a fixed pseudo-random
// order), then one full read-out in key order split into sub-string cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "key.h"
#include "requirement_tables.h"

namespace quorvale {
namespace {

// Each key is used exactly kRecords / kDistinctKeys = 5 times, so kRecords should stay a multiple
// of kDistinctKeys or some keys get one record fewer.
constexpr std::size_t kDistinctKeys = 200'000;
constexpr std::size_t kRecords = 1'000'000;
constexpr std::int32_t kCompany = 1;

// Advances the caller's state by a fixed step and mixes it with shifts and multiplies, so one seed
// gives the same sequence on every run.
std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps only the lowest `width` decimal digits, zero-padded: Digits(123, 2) writes 3 into the last
// place and 2 into the first, giving "23". Adding value % 10 to u'0' works because the digit
// characters are contiguous.
std::u16string Digits(std::uint64_t value, int width) {
  std::u16string s(static_cast<std::size_t>(width), u'0');
  for (int i = width - 1; i >= 0; --i, value /= 10) s[static_cast<std::size_t>(i)] += value % 10;
  return s;
}

struct Workload {
  std::vector<std::array<std::u16string, 3>> keys;  // the distinct keys' sub-strings
  std::vector<std::uint32_t> order;                 // which key each record uses
  std::vector<double> demand;
  std::vector<double> forecast;

  Workload() {
    std::uint64_t rng = 2024;
    keys.reserve(kDistinctKeys);
    for (std::size_t i = 0; i < kDistinctKeys; ++i) {
      const std::uint64_t h = SplitMix(rng);
      // With h = 125 the first sub-string is "W05" and the third "2024-02": h / 40 % 3 = 0 and 1 +
      // h / 120 % 12 = 2. The middle sub-string must differ for every i, since the read-out
      // benchmarks expect exactly kDistinctKeys items.
      keys.push_back({u"W" + Digits(h % 40, 2), u"ART-" + Digits(i * 7919 % 1'000'003, 7),
                      Digits(2024 + h / 40 % 3, 4) + u"-" + Digits(1 + h / 120 % 12, 2)});
    }
    order.reserve(kRecords);
    // Before the shuffle, each key index appears once in every run of kDistinctKeys records.
    for (std::size_t r = 0; r < kRecords; ++r) order.push_back(r % kDistinctKeys);
    // The shuffle continues the generator used for the keys, so any change to key generation also
    // changes the record order.
    for (std::size_t r = kRecords - 1; r > 0; --r) {  // Fisher-Yates, fixed seed
      std::swap(order[r], order[SplitMix(rng) % (r + 1)]);
    }
    // The quantities depend on the record position, not on the key. Multiples of 0.25 this small
    // are exact in a double, so each key's totals do not depend on the order of addition.
    for (std::size_t r = 0; r < kRecords; ++r) {
      demand.push_back(static_cast<double>(r % 97) * 0.25);
      forecast.push_back(static_cast<double>(r % 13) - 6.0);
    }
  }

  // The views point into `keys`, so they stay valid only while the Workload lives.
  std::array<KeyView, 3> Parts(std::size_t record) const {
    const auto& k = keys[order[record]];
    return {k[0], k[1], k[2]};
  }
};

// Built on the first call, before the timing loop of whichever benchmark runs first, and shared by
// all later ones.
const Workload& Data() {
  static const Workload workload;
  return workload;
}

// The baseline: an ordered map, keys built into a reused buffer, looked up without a copy and
// inserted only when new; the read-out fills the same arrays as ReadAPRequirements.
using MapTable = std::map<std::u16string, APQuantities, std::less<>>;

// lower_bound finds either the key itself, whose quantities are added to, or the insertion point,
// which emplace_hint reuses so that a new key costs no second search.
void MapRecord(MapTable& map, const Workload& w) {
  Key key;
  for (std::size_t r = 0; r < kRecords; ++r) {
    const auto parts = w.Parts(r);
    AssignFullKey(key, parts);
    const APQuantities delta{w.demand[r], w.forecast[r]};
    auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) {
      it->second += delta;
    } else {
      map.emplace_hint(it, key, delta);
    }
  }
}

// Cells are flat, item-major: sub-string j of item i sits at i * subStrings + j, filled by one
// advancing pointer.
ReadOut<double> MapRead(const MapTable& map, std::size_t subStrings) {
  ReadOut<double> out;
  out.subStrings = static_cast<std::int32_t>(subStrings);
  out.items = map.size();
  out.cells.resize(subStrings * map.size());
  out.demand.reserve(map.size());
  out.forecast.reserve(map.size());
  KeyView* cell = out.cells.data();
  for (const auto& [key, q] : map) {
    // A std::map iterates in key order, so the items come out sorted with no separate sort.
    SplitKey(key, subStrings, [&cell](KeyView token) { *cell++ = token; });
    out.demand.push_back(q.demand);
    out.forecast.push_back(q.forecast);
  }
  return out;
}

void TablesRecord(RequirementTables& tables, const Workload& w) {
  for (std::size_t r = 0; r < kRecords; ++r) {
    const auto parts = w.Parts(r);
    tables.AddAPRequirement(kCompany, parts, w.demand[r], w.forecast[r]);
  }
}

// A fresh map per iteration, so inserting every key and destroying the map are both timed.
void BM_Map_RecordAndRead(benchmark::State& state) {
  const Workload& w = Data();
  for (auto _ : state) {
    MapTable map;
    MapRecord(map, w);
    auto out = MapRead(map, 3);
    benchmark::DoNotOptimize(out.cells.data());
    // This count is right only if every generated key is distinct.
    if (out.items != kDistinctKeys) state.SkipWithError("wrong item count");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Tables_RecordAndRead(benchmark::State& state) {
  const Workload& w = Data();
  for (auto _ : state) {
    RequirementTables tables;
    TablesRecord(tables, w);
    auto out = tables.ReadAPRequirements(kCompany);
    benchmark::DoNotOptimize(out->cells.data());
    if (out->items != kDistinctKeys) state.SkipWithError("wrong item count");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The two phases apart, to see where the time goes.
void BM_Map_RecordOnly(benchmark::State& state) {
  const Workload& w = Data();
  for (auto _ : state) {
    MapTable map;
    MapRecord(map, w);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Tables_RecordOnly(benchmark::State& state) {
  const Workload& w = Data();
  for (auto _ : state) {
    RequirementTables tables;
    TablesRecord(tables, w);
    // The item count keeps the recorded table observable.
    benchmark::DoNotOptimize(tables.GetNrOfAPItems(kCompany));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Sorting 200,000 keys from scratch (a table copy with its order cache dropped each time).
void BM_Tables_FirstOrderedWalk(benchmark::State& state) {
  const Workload& w = Data();
  RequirementTables filled;
  TablesRecord(filled, w);
  // The filled table only supplies the size to reserve.
  const APTable& source = filled.FindCompany(kCompany)->apTable;
  for (auto _ : state) {
    state.PauseTiming();
    APTable table;
    table.reserve(source.size());
    for (std::size_t r = 0; r < kDistinctKeys; ++r) {
      const auto parts = w.Parts(r);
      table.Add(BuildFullKey(parts), {1.0, 1.0});
    }
    // Building is paused; only the first Ordered() call on the new table is timed.
    state.ResumeTiming();
    benchmark::DoNotOptimize(table.Ordered().size());
  }
}

// At scale: `keys` distinct keys of 21 code units recorded once each in shuffled order, then
// walked in key order. Record: time per new key. FirstWalk: the first walk after the
// recording (ordering included). RepeatedWalk: a walk of a table already ordered.
struct ScaleKeys {
  std::vector<std::u16string> keys;  // shuffled
  // Digits(i, 8) keeps the keys distinct for up to 100,000,000 keys; beyond that, higher digits
  // are dropped and keys can repeat.
  explicit ScaleKeys(std::size_t n) {
    std::uint64_t rng = 77;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      keys.push_back(u"W" + Digits(SplitMix(rng) % 40, 2) + u"ART-" + Digits(i, 8) + u"2025-07");
    // Shuffled so that Add sees the keys out of order.
    for (std::size_t r = n - 1; r > 0; --r) std::swap(keys[r], keys[SplitMix(rng) % (r + 1)]);
  }
};

const ScaleKeys& ScaleData(std::size_t n) {
  // One entry per size, shared by all Scale benchmarks; std::map nodes do not move, so a returned
  // reference stays valid after later sizes are added.
  static std::map<std::size_t, ScaleKeys> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, ScaleKeys(n)).first;
  return it->second;
}

std::uint64_t WalkSum(const APTable& table) {
  std::uint64_t sum = 0;
  // Touches every key's length and last code unit so that the walk cannot be skipped; it needs
  // non-empty keys.
  for (const auto& entry : table.Ordered()) sum += entry.key.size() + entry.key[entry.key.size() - 1];
  return sum;
}

void BM_Scale_Record(benchmark::State& state) {
  const ScaleKeys& data = ScaleData(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    APTable table;
    for (const auto& key : data.keys) table.Add(key, {1.0, 2.0});
    benchmark::DoNotOptimize(table.size());
    // Clearing the entries is kept out of the time per new key.
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times `first(table)` on a table just recorded, the recording left out.
template <class First>
void TimeAfterRecording(benchmark::State& state, First first) {
  const ScaleKeys& data = ScaleData(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Recording and clearing are paused, so only `first(table)` is timed.
    state.PauseTiming();
    APTable table;
    for (const auto& key : data.keys) table.Add(key, {1.0, 2.0});
    state.ResumeTiming();
    benchmark::DoNotOptimize(first(table));
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Scale_FirstWalk(benchmark::State& state) { TimeAfterRecording(state, WalkSum); }

// The ordering alone: what the first walk adds to a repeated one.
void BM_Scale_FirstOrder(benchmark::State& state) {
  // The size alone, to subtract the cost of the walk from BM_Scale_FirstWalk.
  TimeAfterRecording(state, [](const APTable& table) { return table.Ordered().size(); });
}

void BM_Scale_RepeatedWalk(benchmark::State& state) {
  const ScaleKeys& data = ScaleData(static_cast<std::size_t>(state.range(0)));
  APTable table;
  for (const auto& key : data.keys) table.Add(key, {1.0, 2.0});
  // This untimed first walk does the ordering, so every timed walk finds the table already
  // ordered.
  benchmark::DoNotOptimize(WalkSum(table));
  for (auto _ : state) benchmark::DoNotOptimize(WalkSum(table));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The longest single recording call and the longest run of 1,024 consecutive calls, in wall
// time and in the thread's CPU time (which leaves out time the thread was preempted).
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // tv_sec = 2 and tv_nsec = 500,000,000 give 2,500 ms.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void BM_Scale_LongestCalls(benchmark::State& state) {
  const ScaleKeys& data = ScaleData(static_cast<std::size_t>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  // Maxima over all iterations and calls; the registration runs one iteration.
  double longestCall = 0, longestBlock = 0, longestCpuCall = 0, longestCpuBlock = 0;
  double longestBlockAt = 0, longestCallAt = 0;
  for (auto _ : state) {
    APTable table;
    Clock::time_point blockStart = Clock::now();
    double cpuBlockStart = ThreadCpuMs();
    for (std::size_t i = 0; i < data.keys.size(); ++i) {
      // The CPU interval lies inside the wall interval, and both include the clock reads
      // themselves.
      const Clock::time_point start = Clock::now();
      const double cpuStart = ThreadCpuMs();
      table.Add(data.keys[i], {1.0, 2.0});
      const double cpuEnd = ThreadCpuMs();
      const Clock::time_point end = Clock::now();
      longestCall = std::max(longestCall, std::chrono::duration<double, std::milli>(end - start).count());
      // Compared before the maximum is updated, so the index marks the call that set the new CPU
      // record; both `_at` values follow the CPU maxima, not the wall ones.
      if (cpuEnd - cpuStart > longestCpuCall) longestCallAt = static_cast<double>(i);
      longestCpuCall = std::max(longestCpuCall, cpuEnd - cpuStart);
      // Blocks end at i = 1023, 2047 and so on; with 1,000,000 keys, 976 blocks cover 999,424
      // calls and the last 576 calls fall in no block.
      if (i % 1024 == 1023) {
        longestBlock = std::max(longestBlock, std::chrono::duration<double, std::milli>(end - blockStart).count());
        if (cpuEnd - cpuBlockStart > longestCpuBlock) longestBlockAt = static_cast<double>(i);
        longestCpuBlock = std::max(longestCpuBlock, cpuEnd - cpuBlockStart);
        // The next block starts at the end of the last call, so blocks also count the loop and
        // clock-read time between calls.
        blockStart = end;
        cpuBlockStart = cpuEnd;
      }
    }
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
  state.counters["longest_call_ms"] = longestCall;
  state.counters["longest_block_ms"] = longestBlock;
  state.counters["longest_cpu_call_ms"] = longestCpuCall;
  state.counters["longest_cpu_block_ms"] = longestCpuBlock;
  state.counters["longest_block_at"] = longestBlockAt;
  state.counters["longest_call_at"] = longestCallAt;
}

// Fixed small iteration counts, since one iteration records up to 10,000,000 keys.
BENCHMARK(BM_Scale_Record)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Scale_LongestCalls)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Scale_FirstWalk)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Scale_FirstOrder)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Scale_RepeatedWalk)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The compared pair gets the longer minimum time so that both are measured over several
// iterations.
BENCHMARK(BM_Map_RecordAndRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Tables_RecordAndRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Map_RecordOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tables_RecordOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tables_FirstOrderedWalk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvale
