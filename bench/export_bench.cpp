// The AP file export against the floor set by the disk: 1,000,000 entries exported to real
// files, compared with writing the identical bytes through one buffered stream.
// BM_ExportVsRawStream times both in every iteration and reports raw_time / export_time as
// "speed_vs_raw" (1.0 = as fast as raw writing; the goal is 0.8 or more).
// The export's own work per line, without the disk: BM_ExportNullSink (the whole export into a
// sink that drops the bytes), BM_LineKeys (lines of several key shapes with a one-digit
// quantity: the narrowing) and BM_QuantityText (the number text of several kinds of values).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ap_file_export.h"
#include "line_format.h"
#include "number_format.h"
#include "posix_file_sink.h"
#include "requirement_tables.h"

namespace quorvale {
namespace {

constexpr int kEntries = 1'000'000;
constexpr int kPerGroup = 40;
constexpr std::int32_t kFiles = 10;

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Setup {
  CompanyEntry company;
  std::string folder;
  std::vector<std::string> files;     // paths of the exported files, in order
  std::vector<std::string> contents;  // their bytes, for the raw baseline

  Setup() {
    for (int i = 0; i < kEntries; ++i) {
      const int group = i / kPerGroup;
      std::u16string key = Widen("PART" + std::to_string(100000 + group));
      key += kKeySeparator;
      key += Widen("LOC" + std::to_string(10 + i % kPerGroup));
      key += kKeySeparator;
      const double q = (i % 7 == 0) ? 0.0 : (i % 1000) * 0.37 + 1.0;
      company.apTable.Add(key, APQuantities{q, -q});
    }
    char tmpl[] = "/tmp/quorvale-export-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    const ExportResult r = Export();
    for (const auto& name : r.fileNames) {
      files.push_back(folder + "/" + std::string(name.begin(), name.end()));
      std::ifstream in(files.back(), std::ios::binary);
      contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  ExportResult Export() {
    PosixFileSink sink;
    ExportResult r = WriteAPFiles(&company, ExportQuantity::Demand, kFiles, Widen(folder),
                                  u"dem.txt", codePage, sink);
    if (r.error != 0) std::abort();
    return r;
  }

  void WriteRaw() {
    std::vector<char> buffer(64 * 1024);
    for (std::size_t k = 0; k < files.size(); ++k) {
      std::ofstream out;
      out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      out.open(files[k], std::ios::binary | std::ios::trunc);
      out.write(contents[k].data(), static_cast<std::streamsize>(contents[k].size()));
      if (!out) std::abort();
    }
  }

  std::size_t Bytes() const {
    std::size_t n = 0;
    for (const auto& c : contents) n += c.size();
    return n;
  }

  Cp1252CodePage codePage;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_Export(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) benchmark::DoNotOptimize(s.Export());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Bytes()));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

void BM_RawStream(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) s.WriteRaw();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Bytes()));
}
BENCHMARK(BM_RawStream)->Unit(benchmark::kMillisecond);

void BM_ExportVsRawStream(benchmark::State& state) {
  Setup& s = TheSetup();
  using Clock = std::chrono::steady_clock;
  Clock::duration exportTime{}, rawTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(s.Export());
    const auto t1 = Clock::now();
    s.WriteRaw();
    const auto t2 = Clock::now();
    exportTime += t1 - t0;
    rawTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["speed_vs_raw"] =
      std::chrono::duration<double>(rawTime) / std::chrono::duration<double>(exportTime);
  state.counters["raw_ms"] =
      std::chrono::duration<double, std::milli>(rawTime).count() / state.iterations();
}
BENCHMARK(BM_ExportVsRawStream)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Takes every byte and keeps none.
class NullSink final : public FileSink {
 public:
  OsError Open(std::u16string_view) override { return 0; }
  OsError Write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return 0;
  }
  OsError Close() override { return 0; }
};

void BM_ExportNullSink(benchmark::State& state) {
  Setup& s = TheSetup();
  NullSink sink;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WriteAPFiles(&s.company, ExportQuantity::Demand, kFiles,
                                          u"folder", u"dem.txt", s.codePage, sink));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntries),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportNullSink)->Unit(benchmark::kMillisecond);

// The benchmark host's shape: 1,000,000 keys "Wnn", "Annnnnnn", "yyyy-mm" recorded in shuffled
// order, 40 groups of about 25,000 entries, so every group spans many chunks and its file is
// decided only at its end.
void BM_ExportNullSinkWideGroups(benchmark::State& state) {
  static const CompanyEntry company = [] {
    CompanyEntry c;
    std::mt19937_64 rng(17);
    for (std::uint64_t i = 0; i < kEntries; ++i) {
      const std::uint64_t id = i * 2'654'435'761ull % kEntries;
      const std::uint64_t h = rng();
      std::string text = "W" + std::to_string(10 + h % 40);
      text += '\x01';
      text += "A" + std::to_string(10'000'000 + id);
      text += '\x01';
      text += std::to_string(2024 + h / 40 % 3) + "-" + std::to_string(10 + h / 120 % 12);
      text += '\x01';
      c.apTable.Add(Widen(text), APQuantities{1.0, 1.0});  // 0x01 is the separator
    }
    return c;
  }();
  NullSink sink;
  Cp1252CodePage codePage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WriteAPFiles(&company, ExportQuantity::Demand, kFiles, u"folder",
                                          u"dem.txt", codePage, sink));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntries),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportNullSinkWideGroups)->Unit(benchmark::kMillisecond);

// Lines go one after another into a buffer that starts over when nearly full.
class LineBuffer {
 public:
  char* Room(std::size_t bytes) {
    if (bytes > sizeof data_ - used_) used_ = 0;
    return data_ + used_;
  }
  void Commit(const char* end) noexcept { used_ = static_cast<std::size_t>(end - data_); }

 private:
  char data_[64 * 1024];
  std::size_t used_ = 0;
};

constexpr std::size_t kLineKeys = 1 << 14;

// Key shapes: 0 the usual short ASCII keys, 1 ASCII keys of four sub-strings and about 80 code
// units, 2 keys with Latin-1 letters (one byte each in the code page), 3 keys with characters
// the code page has no byte for.
std::vector<std::u16string> LineKeys(int shape) {
  std::mt19937 rng(7);
  std::vector<std::u16string> keys;
  for (std::size_t i = 0; i < kLineKeys; ++i) {
    std::u16string key = Widen("PART" + std::to_string(100000 + rng() % 900000));
    if (shape == 2) key += u"-\u00C4\u00DF";
    if (shape == 3) key += u"-\u0416";
    key += kKeySeparator;
    key += Widen("LOC" + std::to_string(10 + rng() % 90));
    key += kKeySeparator;
    if (shape == 1) {
      key += Widen("ORDER-REFERENCE-" + std::to_string(rng()) + "-" + std::to_string(rng()));
      key += kKeySeparator;
      key += Widen("BATCH-" + std::to_string(rng()) + "-" + std::to_string(rng()));
      key += kKeySeparator;
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

void BM_LineKeys(benchmark::State& state) {
  const std::vector<std::u16string> keys = LineKeys(static_cast<int>(state.range(0)));
  Cp1252CodePage codePage;
  detail::LineFormatter formatter(codePage);
  LineBuffer out;
  for (auto _ : state) {
    for (const std::u16string& key : keys) formatter.Write(key, 1.0, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations() * keys.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LineKeys)->DenseRange(0, 3)->ArgName("shape");

// Value kinds: 0 the export benchmark's quantities, 1 whole numbers below 10^6, 2 amounts with
// two decimals below 10^5, 3 any magnitude from 10^-5 to 10^12 with up to 17 digits.
std::vector<double> QuantityValues(int kind) {
  std::mt19937_64 rng(11);
  std::vector<double> values;
  for (int i = 0; i < 1 << 14; ++i) {
    double v = 0;
    switch (kind) {
      case 0: v = static_cast<double>(rng() % 1000) * 0.37 + 1.0; break;
      case 1: v = static_cast<double>(rng() % 1000000); break;
      case 2: v = static_cast<double>(rng() % 10000000) / 100; break;
      default:
        v = static_cast<double>(rng() >> 11) / 9007199254740992.0 *
            std::pow(10.0, static_cast<int>(rng() % 17) - 4);
    }
    values.push_back(i % 2 ? -v : v);
  }
  return values;
}

void BM_QuantityText(benchmark::State& state) {
  const std::vector<double> values = QuantityValues(static_cast<int>(state.range(0)));
  char text[kMaxQuantityText * 2];
  for (auto _ : state) {
    for (const double v : values) {
      benchmark::DoNotOptimize(WriteQuantityText(v, text));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations() * values.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuantityText)->DenseRange(0, 3)->ArgName("kind");

}  // namespace
}  // namespace quorvale
