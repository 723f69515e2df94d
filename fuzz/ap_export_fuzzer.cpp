// The AP file export against a literal reading of its rules: a table built from the input,
// exported through the in-memory file sink and the Windows-1252 stand-in, must give exactly
// the files (names and bytes), keys and total that the rules give step by step: file count
// and step, group starts, the cut-point walk, file names from the pattern, one line per entry
// of magnitude at least 0.00001 with line feeds in text mode, and the total.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ansi_code_page.h"
#include "ap_file_export.h"
#include "exact_decimal.h"
#include "memory_file_sink.h"
#include "requirement_tables.h"

namespace {

using quorvale::KeyView;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Seeds index these two tables (fuzz/corpus/make_seeds.py): change them together.
const char16_t kAlphabet[] = {u'K', u'1', u'2', u'3', u'X', u'Y', u'Z', u'\n',
                              u'\u00E9', u'\u20AC', u'\u0100', u'\x01'};
const double kQuantities[] = {0.0, 1e-5, -1e-5, 9.9e-6, 1e-6, 10.0, 2.5, 1250000.0, -4.0,
                              0.75, 123456.7, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 3.0, 1.0, -1e-6};

std::u16string Text(FuzzedDataProvider& in, std::size_t most) {
  std::u16string s(in.ConsumeIntegralInRange<std::size_t>(0, most), u'K');
  for (char16_t& c : s) c = in.PickValueInArray(kAlphabet);
  return s;
}

// Windows-1252 for the characters above: ASCII and U+00E9 as they are, the euro sign 0x80,
// anything else the default character.
std::string Ansi(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += c < 0x80 || c == u'\u00E9' ? static_cast<char>(c) : c == u'\u20AC' ? '\x80' : '?';
  }
  return out;
}

// The n-th sub-string of a key (runs of U+0001 separate them), or nothing.
std::u16string SubString(const std::u16string& key, int n) {
  std::size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < key.size() && key[pos] == u'\x01') ++pos;
    if (pos == key.size()) return u"";
    const std::size_t end = std::min(key.find(u'\x01', pos), key.size());
    if (i == n) return key.substr(pos, end - pos);
    pos = end;
  }
}

bool HasSubString(const std::u16string& key) { return key.find_first_not_of(u'\x01') != key.npos; }

// Base name and extension: the first two runs of characters other than '.'.
std::pair<std::u16string, std::u16string> Pattern(const std::u16string& name) {
  std::vector<std::u16string> runs;
  std::u16string run;
  for (char16_t c : name + u".") {
    if (c != u'.') {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  runs.resize(2);
  return {runs[0], runs[1]};
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Whether a name opens a device: some part between '\\' and '/' whose text before its first
// '.' or ':', without the spaces around it and in upper case, is one of the device names.
bool OpensDevice(const std::u16string& name) {
  static const std::set<std::u16string> kDevices = [] {
    std::set<std::u16string> d = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t digit : std::u16string(u"0123456789\u00B9\u00B2\u00B3")) {
      d.insert(std::u16string(u"COM") + digit);
      d.insert(std::u16string(u"LPT") + digit);
    }
    return d;
  }();
  std::u16string part;
  for (char16_t c : name + u"/") {
    if (c != u'\\' && c != u'/') {
      part += c;
      continue;
    }
    std::u16string stem = part.substr(0, part.find_first_of(u".:"));
    stem.erase(0, stem.find_first_not_of(u' '));
    stem.erase(stem.find_last_not_of(u' ') + 1);
    for (char16_t& ch : stem) {
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    }
    if (kDevices.contains(stem)) return true;
    part.clear();
  }
  return false;
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool demand = in.ConsumeBool();
  const bool hasRecord = in.ConsumeIntegralInRange(0, 15) != 0;
  const auto howMany = in.ConsumeIntegralInRange<std::int32_t>(-1, 12);
  const std::u16string fileName = Widen(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 8)));
  const std::u16string path = u"C:\\out";

  quorvale::RequirementTables tables;
  std::map<std::u16string, std::pair<double, double>> model;
  if (hasRecord) tables.InitAPCountTable(7, 2);
  while (hasRecord && in.remaining_bytes() > 0) {
    std::u16string key;
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      key = Text(in, 3);  // stored whole: any number of sub-strings and separators
    } else {                // built from two or three sub-strings without separators
      for (int i = in.ConsumeIntegralInRange(2, 3); i > 0; --i) {
        std::u16string s = Text(in, 2);
        std::erase(s, u'\x01');
        key += s + u'\x01';
      }
    }
    const double d = in.PickValueInArray(kQuantities), f = in.PickValueInArray(kQuantities);
    tables.AddRoughAPData(7, key, d, f);
    auto [it, added] = model.try_emplace(key, d, f);
    if (!added) it->second = {d + it->second.first, f + it->second.second};
  }

  const quorvale::Cp1252CodePage codePage;
  quorvale::MemoryFileSink sink;

  // A name that opens a device (whole, or with any one-digit file number) is refused before
  // anything is written.
  bool device = !hasRecord && OpensDevice(fileName);
  if (hasRecord) {
    const auto [base, extension] = Pattern(fileName);
    for (char16_t k = u'0'; k <= u'9'; ++k) device = device || OpensDevice(base + k + u"." + extension);
  }
  if (device) {
    bool refused = false;
    try {
      quorvale::WriteAPFiles(tables.FindCompany(hasRecord ? 7 : 8),
                             quorvale::ExportQuantity::Demand, howMany, path, fileName,
                             codePage, sink);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    Check(refused && sink.Files().empty() && sink.OpenCount() == 0);
    return 0;
  }

  const quorvale::ExportResult got = quorvale::WriteAPFiles(
      tables.FindCompany(hasRecord ? 7 : 8),
      demand ? quorvale::ExportQuantity::Demand : quorvale::ExportQuantity::Forecast, howMany,
      path, fileName, codePage, sink);
  Check(got.error == 0);

  // The rules, step by step.
  std::map<std::u16string, std::string, std::less<>> files;
  std::vector<std::u16string> names, firsts, lasts;
  double total = 0.0;
  if (!hasRecord) {
    files[path + u"\\" + fileName] = "";
    names = {fileName};
    firsts = lasts = {u""};
  } else {
    std::vector<std::pair<std::u16string, double>> entries;
    for (const auto& [key, q] : model) entries.emplace_back(key, demand ? q.first : q.second);
    const std::uint64_t n = entries.size();
    std::uint64_t h = howMany <= 0 ? 1 : static_cast<std::uint64_t>(howMany);
    if (3 * h > 2 * n) h = 2 * n / 3;
    std::vector<std::uint64_t> cuts;
    if (h > 0) {
      const std::uint64_t step = (2 * n + h) / (2 * h);
      std::vector<std::uint64_t> starts;
      for (std::uint64_t p = 1; p < n; ++p) {
        const auto& a = entries[p - 1].first;
        const auto& b = entries[p].first;
        if (HasSubString(a) != HasSubString(b) || SubString(a, 0) != SubString(b, 0)) starts.push_back(p);
      }
      std::uint64_t target = step;
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint64_t g = starts[i];
        if (g == target) {
          cuts.push_back(g);
          target += step;
        } else if (g > target && i == 0) {
          cuts.push_back(g);
        } else if (g > target) {
          const std::uint64_t p = starts[i - 1];
          const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
          cuts.push_back(distance(target, p) < distance(target, g) ? p : g);
          target += step;
        }
      }
    }
    cuts.push_back(n);
    const auto [base, extension] = Pattern(fileName);
    std::u16string first, last;
    std::uint64_t j = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      const std::u16string name = base + Widen(std::to_string(k)) + u"." + extension;
      std::string& bytes = files[path + u"\\" + name];
      bool any = false;
      for (; j < cuts[k]; ++j) {
        const auto& [key, q] = entries[j];
        if (q <= -0.00001 || q >= 0.00001) {
          std::string line = Ansi(SubString(key, 0)) + '\x01' + Ansi(SubString(key, 1)) + '\x01' +
                             quorvale::fuzz::QuantityTextOracle(q) + '\n';
          for (char c : line) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
          if (!any) first = SubString(key, 0);
          any = true;
          last = SubString(key, 0);
        }
        total += q;
      }
      names.push_back(name);
      firsts.push_back(first);
      lasts.push_back(last);
    }
    if (std::isnan(total) || (total > -0.00001 && total < 0.00001)) total = 0.0;
  }

  Check(got.fileNames == names && got.firstKeys == firsts && got.lastKeys == lasts);
  Check(Same(got.done, total));
  Check(sink.Files() == files);
  return 0;
}
