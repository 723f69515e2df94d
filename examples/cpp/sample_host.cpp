// sample_host.cpp: a C++ host driving the Quorvale15 build by early binding, through the
// interfaces of the build's generated header (Quorvale15.h) and the identifiers of its
// Quorvale15_i.c.
//
//   sample_host.exe <requirements.tsv> <output folder>
//
// Reads the sample requirements (tab-separated: kind, company, key sub-strings joined by '|',
// demand, forecast), records them in a DORIrado object, prints item counts and totals, splits
// the EM tables over three objects and merges them back, writes demand and forecast files for
// every company into the output folder and prints checksums of a few strings.
//
// Ownership rules a host follows: every array and string the component hands out is the
// caller's to free, and an [out] location is overwritten without freeing what it held, so
// free (or never fill) it before passing it again. The small owners below do both.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Quorvale15.h"

namespace {

constexpr long kFilesWanted = 4;
constexpr long kSplitParts = 3;

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed: 0x%08lX", what, static_cast<unsigned long>(hr));
    throw std::runtime_error(text);
  }
}

// One apartment for the whole program; the component's objects are apartment-threaded.
struct Apartment {
  Apartment() { Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx"); }
  ~Apartment() { CoUninitialize(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

// Owns one interface reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { reset(); return &p_; }
  void reset() { if (p_) p_->Release(); p_ = nullptr; }
 private:
  T* p_ = nullptr;
};

// Owns one BSTR; built from a copy of a wide string.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text)
      : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!b_) throw std::bad_alloc();
  }
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
 private:
  BSTR b_;
};

// Owns one SAFEARRAY. put() frees the array held before handing out its address, since the
// component overwrites an [out] array without freeing it.
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(SAFEARRAY* adopted) : sa_(adopted) {}
  SafeArray(SafeArray&& other) noexcept : sa_(std::exchange(other.sa_, nullptr)) {}
  ~SafeArray() { reset(); }
  SafeArray& operator=(SafeArray&&) = delete;
  SAFEARRAY* get() const { return sa_; }
  SAFEARRAY** put() { reset(); return &sa_; }
  // An [in] array parameter is declared SAFEARRAY(T)*: the address of the caller's pointer.
  SAFEARRAY** in() { return &sa_; }
  void reset() { if (sa_) SafeArrayDestroy(sa_); sa_ = nullptr; }

  // Number of elements of one dimension (1-based, as the platform counts them).
  long Count(UINT dim = 1) const {
    LONG lo = 0, hi = -1;
    if (!sa_ || FAILED(SafeArrayGetLBound(sa_, dim, &lo)) || FAILED(SafeArrayGetUBound(sa_, dim, &hi)))
      return 0;
    return hi - lo + 1;
  }

  // A one-dimensional array of strings, one element per sub-string.
  static SafeArray OfStrings(const std::vector<std::wstring>& items) {
    SafeArray a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size())));
    if (!a.get()) throw std::bad_alloc();
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
      Bstr b(items[i]);
      Check(SafeArrayPutElement(a.get(), &i, b.get()), "SafeArrayPutElement");  // copies
    }
    return a;
  }

 private:
  SAFEARRAY* sa_ = nullptr;
};

// Direct access to an array's elements for one scope, after checking the element type.
template <class T>
class ArrayData {
 public:
  ArrayData(const SafeArray& a, VARTYPE expected) : sa_(a.get()) {
    VARTYPE vt = VT_EMPTY;
    if (!sa_) throw std::runtime_error("no array");
    Check(SafeArrayGetVartype(sa_, &vt), "SafeArrayGetVartype");
    if (vt != expected) throw std::runtime_error("unexpected element type");
    Check(SafeArrayAccessData(sa_, reinterpret_cast<void**>(&data_)), "SafeArrayAccessData");
  }
  ~ArrayData() { SafeArrayUnaccessData(sa_); }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  const T& operator[](long i) const { return data_[i]; }
 private:
  SAFEARRAY* sa_;
  T* data_ = nullptr;
};

std::string Narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t delimiter) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(delimiter, start)) != std::wstring::npos; start = pos + 1)
    parts.push_back(text.substr(start, pos - start));
  parts.push_back(text.substr(start));
  return parts;
}

// One line per entry of a company's EM table: its sub-strings and both quantities.
std::vector<std::wstring> EmTableText(IDORIrado* dor, long company) {
  SafeArray keys, demands, forecasts;
  Check(dor->ReadEMRequirements(company, keys.put(), demands.put(), forecasts.put()),
        "ReadEMRequirements");
  std::vector<std::wstring> lines;
  const long subs = keys.Count(1), items = demands.Count();
  ArrayData<BSTR> k(keys, VT_BSTR);
  ArrayData<LONG> d(demands, VT_I4), f(forecasts, VT_I4);
  for (long i = 0; i < items; ++i) {
    std::wstring line;
    for (long j = 0; j < subs; ++j) {  // element (j, i) is stored at i * subs + j
      const BSTR s = k[i * subs + j];
      line += (s ? s : L"") + std::wstring(L"|");
    }
    lines.push_back(line + std::to_wstring(d[i]) + L"|" + std::to_wstring(f[i]));
  }
  return lines;
}

int Run(const std::wstring& dataFile, const std::wstring& outDirArg) {
  Apartment apartment;
  const std::filesystem::path outDir = std::filesystem::absolute(outDirArg);
  std::filesystem::create_directories(outDir);

  // ---- Record every requirement ---------------------------------------------------------
  ComPtr<IDORIrado> dor;
  Check(CoCreateInstance(CLSID_DORIrado, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado,
                         reinterpret_cast<void**>(dor.put())),
        "creating Quorvale15.DORIrado");

  std::ifstream input{std::filesystem::path(dataFile)};
  if (!input) throw std::runtime_error("cannot open " + Narrow(dataFile.c_str()));
  long nEM = 0, nAP = 0;
  for (std::string raw; std::getline(input, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    const auto fields = SplitText(std::wstring(raw.begin(), raw.end()), L'\t');  // ASCII data
    if (fields.size() != 5) throw std::runtime_error("bad record: " + raw);
    const long company = std::stol(fields[1]);
    SafeArray key = SafeArray::OfStrings(SplitText(fields[2], L'|'));
    if (fields[0] == L"EM") {
      Check(dor->AddEMRequirement(company, key.in(), std::stol(fields[3]), std::stol(fields[4])),
            "AddEMRequirement");
      ++nEM;
    } else {
      Check(dor->AddAPRequirement(company, key.in(), std::stod(fields[3]), std::stod(fields[4])),
            "AddAPRequirement");
      ++nAP;
    }
  }
  std::printf("records %ld (EM %ld, AP %ld)\n", nEM + nAP, nEM, nAP);

  std::vector<long> companies;
  {
    SafeArray comps;
    Check(dor->GetCompanies(comps.put()), "GetCompanies");
    ArrayData<LONG> c(comps, VT_I4);
    for (long i = 0; i < comps.Count(); ++i) companies.push_back(c[i]);
  }
  std::printf("companies %ld:", static_cast<long>(companies.size()));
  for (long c : companies) std::printf(" %ld", c);
  std::printf("\n");

  // ---- Counts and totals ----------------------------------------------------------------
  for (long company : companies) {
    SafeArray keys, demands, forecasts;
    LONG emItems = 0, apDemandItems = 0, apForecastItems = 0;
    Check(dor->GetNrOfEMItems(company, &emItems), "GetNrOfEMItems");
    Check(dor->ReadEMRequirements(company, keys.put(), demands.put(), forecasts.put()),
          "ReadEMRequirements");
    long long demandSum = 0, forecastSum = 0;
    {
      ArrayData<LONG> d(demands, VT_I4), f(forecasts, VT_I4);
      for (long i = 0; i < demands.Count(); ++i) demandSum += d[i], forecastSum += f[i];
    }
    std::printf("company %ld: EM items %ld, demand %lld, forecast %lld\n", company,
                static_cast<long>(emItems), demandSum, forecastSum);

    Check(dor->GetNrOfAPDemandItems(company, &apDemandItems), "GetNrOfAPDemandItems");
    Check(dor->GetNrOfAPForecastItems(company, &apForecastItems), "GetNrOfAPForecastItems");
    std::printf("company %ld: AP demand items %ld, forecast items %ld\n", company,
                static_cast<long>(apDemandItems), static_cast<long>(apForecastItems));

    // keys is two-dimensional: (sub-string, item); put() frees the EM arrays first.
    Check(dor->ReadAPRequirements(company, keys.put(), demands.put(), forecasts.put()),
          "ReadAPRequirements");
    double apDemand = 0, apForecast = 0;
    {
      ArrayData<double> d(demands, VT_R8), f(forecasts, VT_R8);
      for (long i = 0; i < demands.Count(); ++i) apDemand += d[i], apForecast += f[i];
    }
    std::printf("company %ld: AP totals demand %.2f, forecast %.2f\n", company, apDemand, apForecast);
  }

  // ---- Split the EM tables over three objects and merge them back -----------------------
  std::map<long, std::vector<std::wstring>> before;
  for (long company : companies) before[company] = EmTableText(dor.get(), company);

  SafeArray parts;  // elements: IDORIrado references (VT_UNKNOWN); the array owns the objects
  Check(dor->SplitEMTable(kSplitParts, parts.put()), "SplitEMTable");
  {
    ArrayData<IUnknown*> objects(parts, VT_UNKNOWN);
    for (long k = 0; k < parts.Count(); ++k) {
      ComPtr<IDORIrado> part;
      Check(objects[k]->QueryInterface(IID_IDORIrado, reinterpret_cast<void**>(part.put())),
            "QueryInterface");
      std::printf("split part %ld: EM items", k);
      for (long company : companies) {
        LONG n = 0;
        Check(part->GetNrOfEMItems(company, &n), "GetNrOfEMItems");
        std::printf(" %ld", static_cast<long>(n));
      }
      std::printf("\n");
    }
  }
  Check(dor->MergeEMTables(parts.in()), "MergeEMTables");
  parts.reset();  // releases the split objects, now empty

  bool unchanged = true;
  for (long company : companies) unchanged &= EmTableText(dor.get(), company) == before[company];
  std::printf("split into %ld and merged back: EM tables %s\n", kSplitParts,
              unchanged ? "unchanged" : "CHANGED");

  // ---- Demand and forecast files --------------------------------------------------------
  Bstr path(outDir.wstring());
  for (long company : companies) {
    for (const bool demand : {true, false}) {
      const char* kind = demand ? "demand" : "forecast";
      Bstr pattern(L"c" + std::to_wstring(company) + (demand ? L"_demand.txt" : L"_forecast.txt"));
      SafeArray names, firsts, lasts;
      double total = 0;
      Check(demand ? dor->WriteAPDemand(company, kFilesWanted, path.get(), pattern.get(),
                                        names.put(), firsts.put(), lasts.put(), &total)
                   : dor->WriteAPForecast(company, kFilesWanted, path.get(), pattern.get(),
                                          names.put(), firsts.put(), lasts.put(), &total),
            kind);
      ArrayData<BSTR> n(names, VT_BSTR), f(firsts, VT_BSTR), l(lasts, VT_BSTR);
      for (long i = 0; i < names.Count(); ++i) {
        const std::string first = Narrow(f[i]), last = Narrow(l[i]);
        std::printf("  %s  first %s  last %s\n", Narrow(n[i]).c_str(),
                    first.empty() ? "-" : first.c_str(), last.empty() ? "-" : last.c_str());
      }
      std::printf("company %ld: %s files %ld, total %.2f\n", company, kind, names.Count(), total);
    }
  }

  // ---- Checksums ------------------------------------------------------------------------
  ComPtr<IVexFunctions> vex;
  Check(CoCreateInstance(CLSID_VexFunctions, nullptr, CLSCTX_INPROC_SERVER, IID_IVexFunctions,
                         reinterpret_cast<void**>(vex.put())),
        "creating Quorvale15.VexFunctions");
  for (const wchar_t* text : {L"Hello", L"abc", L"12345", L"ART-0042", L"W03"}) {
    LONG crc = 0;
    Check(vex->CRC(Bstr(text).get(), &crc), "CRC");
    std::printf("CRC(\"%s\") = %ld\n", Narrow(text).c_str(), static_cast<long>(crc));
  }

  std::printf("files written to %s\n", Narrow(outDir.wstring().c_str()).c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sample_host <requirements.tsv> <output folder>\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "sample_host: %s\n", e.what());
    return 1;
  }
}
