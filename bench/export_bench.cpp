// The AP file export against the floor set by the disk: 1,000,000 entries exported to real
// files, compared with writing the identical bytes through one buffered stream.
// BM_ExportVsRawStream times both in every iteration and reports raw_time / export_time as
// "speed_vs_raw" (1.0 = as fast as raw writing; the goal is 0.8 or more).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ap_file_export.h"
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

}  // namespace
}  // namespace quorvale
