// The benchmark host: drives the registered Quorvale15 build through COM as a host would and
// prints, for each measurement, the median time over the repetitions and one ratio against a
// floor measured in the same run (see README, "Performance"). Run under Wine by
// scripts/bench-com.sh; `com_host.exe [scale] [repetitions]`, scale 1 being the full sizes.
//
// Floors: an early-bound call, the platform's standard dispatch (CreateStdDispatch) on an
// empty object with the same interface, a host building the same arrays itself, WriteFile of
// the same bytes in 256 KiB blocks, the raw key text, and a host-side hash map.
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvale15_idl.h"

namespace {

// ---- Timing and reporting. ---------------------------------------------------------------

double Now() {
  // The counter frequency is read once, on the first call, and kept for every later call; Now
  // returns seconds as a double, so only differences between two calls mean anything.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / frequency;
}

int g_repetitions = 5;

// Median seconds of `body` over the repetitions; `setup` runs untimed before each.
double Median(const std::function<void()>& body, const std::function<void()>& setup = {}) {
  // One time is kept for each repetition, so g_repetitions must be at least 1 before the median
  // can be read; main makes sure of that.
  std::vector<double> times;
  for (int r = 0; r < g_repetitions; ++r) {
    // The setup runs outside the timed part, so each repetition can start from a fresh state
    // without paying for it.
    if (setup) setup();
    const double start = Now();
    body();
    times.push_back(Now() - start);
  }
  // After sorting, index size/2 is the middle time: with 5 repetitions it is the third smallest
  // (index 2); with an even count it is the upper of the two middle times.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Time(const char* name, double seconds, double per, const char* unit) {
  // The time is divided by `per` and shown in microseconds when the unit starts with 'u', else in
  // milliseconds; for example 0.2 s over 200,000 calls prints 1.000 us/call, and 0.05 s with per 1
  // prints 50.000 ms.
  std::printf("time   %-34s %10.3f %s\n", name, seconds / per * (unit[0] == 'u' ? 1e6 : 1e3), unit);
}
void Ratio(const char* name, double value, const char* goal) {
  std::printf("ratio  %-34s %8.2f   (goal %s)\n", name, value, goal);
}

[[noreturn]] void Fail(const char* what, HRESULT hr) {
  // The HRESULT is printed as eight hex digits and stdout is flushed, so the failure line shows
  // before the process exits with status 1.
  std::printf("FAILED %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  std::fflush(stdout);
  std::exit(1);
}
void Check(HRESULT hr, const char* what) {
  // Every COM call whose failure would spoil a measurement goes through here, so any failed call
  // ends the whole run instead of yielding a wrong time.
  if (FAILED(hr)) Fail(what, hr);
}

// ---- Workload. ---------------------------------------------------------------------------

std::uint64_t SplitMix(std::uint64_t& state) {
  // Each call advances the caller's state, so the same seed always gives the same sequence; Keys
  // and Scaling depend on this to get the same keys in every run.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::wstring Digits(std::uint64_t value, int width) {
  // The string starts as all '0' characters, and each digit is added onto one of them from the
  // right. For example, Digits(7, 2) gives "07". Digits beyond the width are dropped, so
  // Digits(123, 2) gives "23".
  std::wstring s(static_cast<std::size_t>(width), L'0');
  for (int i = width - 1; i >= 0; --i, value /= 10) s[static_cast<std::size_t>(i)] += value % 10;
  return s;
}

// Distinct keys of three sub-strings ("W07", "A0123457", "2025-03"), each as a prebuilt
// one-dimensional BSTR array, in a shuffled order.
struct Keys {
  // Each entry holds the three text parts of one key, in the same shuffled order as `arrays`, so
  // parts[i] and arrays[i] always describe the same key.
  std::vector<std::vector<std::wstring>> parts;
  // The object owns these arrays and destroys them in its destructor, which is why copying is
  // deleted.
  std::vector<SAFEARRAY*> arrays;

  explicit Keys(std::size_t count, std::uint64_t seed = 2024) {
    std::uint64_t rng = seed;
    std::vector<std::size_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = i;
    // A Fisher-Yates shuffle of 0..count-1. Each id is used exactly once, so every key is distinct
    // through its article number; the week and month parts may repeat.
    for (std::size_t i = count; i > 1; --i) std::swap(ids[i - 1], ids[SplitMix(rng) % i]);
    for (std::size_t id : ids) {
      const std::uint64_t h = SplitMix(rng);
      // From one random value h, the week is h%40 (W00..W39), the year is 2024 + h/40%3, and the
      // month is 1 + h/120%12. For example, h = 125 gives W05, 2024 and 02, so the key is
      // "2024-02".
      parts.push_back({L"W" + Digits(h % 40, 2), L"A" + Digits(id, 7),
                       Digits(2024 + h / 40 % 3, 4) + L"-" + Digits(1 + h / 120 % 12, 2)});
      // The array is zero-based, with three BSTR elements.
      SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 3);
      if (a == nullptr) Fail("SafeArrayCreateVector", E_OUTOFMEMORY);
      for (LONG j = 0; j < 3; ++j) {
        BSTR s = SysAllocString(parts.back()[static_cast<std::size_t>(j)].c_str());
        // SafeArrayPutElement stores a copy of a BSTR, so the temporary string is freed right
        // after and the array keeps its own copy.
        Check(SafeArrayPutElement(a, &j, s), "SafeArrayPutElement");
        SysFreeString(s);
      }
      arrays.push_back(a);
    }
  }
  ~Keys() {
    for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // UTF-16 bytes of the key text with its separators, plus 16 bytes of quantities, per key.
  double RawBytesPerKey() const {
    // Each part counts two bytes per UTF-16 unit plus one unit for its separator or terminator.
    // For example, "W07", "A0123457" and "2025-03" give (3+8+7+3)*2 = 42 bytes, plus 16 bytes, so
    // 58.
    double total = 0;
    for (const auto& p : parts) {
      for (const std::wstring& s : p) total += 2.0 * (s.size() + 1);
      total += 16;
    }
    // The result is an average over all keys, because the part lengths are fixed only by this
    // format.
    return total / static_cast<double>(parts.size());
  }
};

IDORIrado15* NewObject() {
  IDORIrado15* o = nullptr;
  // An in-process server is asked for; the check stops the run when the class cannot be created,
  // with the failing HRESULT printed.
  Check(CoCreateInstance(CLSID_DORIrado15, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado15,
                         reinterpret_cast<void**>(&o)),
        "CoCreateInstance (is Quorvale15 registered?)");
  return o;
}

// One WriteAPDemand of company 1 into 10 files; `fileNames` keeps the last call's file names
// (freed here before they are replaced).
void WriteDemand(IDORIrado15* o, BSTR path, BSTR name, SAFEARRAY*& fileNames) {
  SAFEARRAY *first = nullptr, *last = nullptr;
  double done = 0;
  // The names from the previous call are destroyed before the out-parameter is reused, so a
  // repeated export leaks nothing; the last call's names stay for ReadFiles.
  if (fileNames) SafeArrayDestroy(fileNames);
  fileNames = nullptr;
  // The second argument is 10 (see the comment above). The first and last arrays and `done` are
  // not used by the bench, so the arrays are destroyed at once.
  Check(o->WriteAPDemand(1, 10, path, name, &fileNames, &first, &last, &done), "WriteAPDemand");
  SafeArrayDestroy(first);
  SafeArrayDestroy(last);
}

void Record(IDORIrado15* o, Keys& keys, std::size_t calls) {
  for (std::size_t i = 0; i < calls; ++i) {
    // The calls cycle through the key arrays, so `calls` larger than the key count sums into keys
    // already recorded; for example, 5 × distinct calls hit each key five times.
    SAFEARRAY* a = keys.arrays[i % keys.arrays.size()];
    // The demand runs 0, 0.25, ... up to 24 (i % 97 steps of 0.25), and the forecast is always
    // 1.0, so all sums stay exact in double.
    Check(o->AddAPRequirement(1, &a, static_cast<double>(i % 97) * 0.25, 1.0), "AddAPRequirement");
  }
}

// ---- The floor of late binding: an empty object served by the standard dispatch. --------

class EmptyObject final : public IDORIrado15 {
 public:
  explicit EmptyObject(ITypeInfo* vtableInfo) {
    // The standard dispatch is built over this object's own vtable and given the vtable type info,
    // so an Invoke on it ends in the AddAPRequirement override below.
    Check(CreateStdDispatch(nullptr, static_cast<IDORIrado15*>(this), vtableInfo, &dispatch_),
          "CreateStdDispatch");
  }
  // Only the standard dispatch is reference-counted for real; the object itself lives exactly as
  // long as its scope in LateBinding.
  ~EmptyObject() { dispatch_->Release(); }
  IUnknown* dispatch() const { return dispatch_; }

  // Every IID is answered with this same pointer. This is enough for the dispatch to reach the
  // vtable, and keeps the floor free of real work.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  // The fixed counts mean reference counting never frees the object; its lifetime belongs to the
  // caller's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddEMRequirement(LONG, SAFEARRAY**, LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InitEMCountTable(LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ReadEMRequirements(LONG, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SplitEMTable(LONG, SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MergeEMTables(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNrOfEMItems(LONG, LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddAPRequirement(LONG, SAFEARRAY** keys, double, double) override {
    // This is the one method that checks its arguments, so the floor still proves that the
    // dispatch delivered the key array by reference.
    return keys != nullptr && *keys != nullptr ? S_OK : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE InitAPCountTable(LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ReadAPRequirements(LONG, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNrOfAPDemandItems(LONG, LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNrOfAPForecastItems(LONG, LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCompanies(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MergeAPTables(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE WriteAPDemand(LONG, LONG, BSTR, BSTR, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**,
                                          double*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteAPForecast(LONG, LONG, BSTR, BSTR, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**,
                                            double*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllEms(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveAllAps(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRoughEMData(LONG, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddRoughEMData(LONG, BSTR, LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRoughAPData(LONG, SAFEARRAY**, SAFEARRAY**, SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddRoughAPData(LONG, BSTR, double, double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_nrOfAPSubStrings(LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_nrOfEMSubStrings(LONG*) override { return S_OK; }

 private:
  // Set by CreateStdDispatch in the constructor and released in the destructor.
  IUnknown* dispatch_ = nullptr;
};

// The vtable view of IDORIrado from the registered library.
ITypeInfo* VtableTypeInfo() {
  ITypeLib* lib = nullptr;
  // Version 1.0 of the registered library is loaded; a missing registration stops the run here.
  Check(LoadRegTypeLib(LIBID_Quorvale15, 1, 0, 0, &lib), "LoadRegTypeLib");
  ITypeInfo* info = nullptr;
  Check(lib->GetTypeInfoOfGuid(IID_IDORIrado15, &info), "GetTypeInfoOfGuid");
  lib->Release();
  HREFTYPE href = 0;
  ITypeInfo* vtable = nullptr;
  // Index -1 asks a dual interface's dispatch type info for its vtable half, which
  // CreateStdDispatch needs in order to map each DISPID to a vtable slot.
  Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), "GetRefTypeOfImplType");
  Check(info->GetRefTypeInfo(href, &vtable), "GetRefTypeInfo");
  // The library and the dispatch type info are released once the vtable info is obtained; the
  // caller owns the returned reference.
  info->Release();
  return vtable;
}

// AddAPRequirement through IDispatch::Invoke, arguments as a host passes them. The key array
// goes by reference, as declared, so the standard dispatch passes it on without a copy.
void InvokeAdd(IDispatch* d, DISPID id, SAFEARRAY* key, double demand) {
  // IDispatch takes the arguments in reverse order: args[3] is the company (1), args[2] is the key
  // array, args[1] is the demand, and args[0] is the forecast (1.0).
  VARIANT args[4];
  V_VT(&args[0]) = VT_R8;
  V_R8(&args[0]) = 1.0;
  V_VT(&args[1]) = VT_R8;
  V_R8(&args[1]) = demand;
  V_VT(&args[2]) = VT_BYREF | VT_ARRAY | VT_BSTR;
  // The VARIANT points at the caller's local `key`, so it must stay in scope until Invoke returns,
  // which it does.
  V_ARRAYREF(&args[2]) = &key;
  V_VT(&args[3]) = VT_I4;
  V_I4(&args[3]) = 1;
  // No named arguments are passed, so only positional order decides which parameter each VARIANT
  // fills.
  DISPPARAMS params{args, nullptr, 4, 0};
  Check(d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                  nullptr),
        "Invoke AddAPRequirement");
}

DISPID IdOf(IDispatch* d, const wchar_t* name) {
  // GetIDsOfNames takes a non-const name array, although the name is only read.
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = 0;
  Check(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames");
  return id;
}

// ---- Measurements. -----------------------------------------------------------------------

std::size_t Scaled(double scale, std::size_t full, std::size_t least) {
  // The size is the full size times the scale, but never below `least`. For example, with 200,000
  // and least 2,000, scale 0.001 gives 200, which is raised to 2,000.
  return std::max(least, static_cast<std::size_t>(static_cast<double>(full) * scale));
}

void LateBinding(double scale) {
  // At least 2,000 calls are made, so even a tiny scale measures the same thousand hot keys more
  // than once.
  const std::size_t calls = Scaled(scale, 200'000, 2'000);
  Keys hot(1'000);
  IDORIrado15* o = NewObject();
  Record(o, hot, hot.arrays.size());  // the hot set is known: every call sums into it
  IDispatch* d = nullptr;
  Check(o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), "QueryInterface");
  // The DISPID is looked up once here, for the "DISPID once" measurement.
  const DISPID id = IdOf(d, L"AddAPRequirement");

  ITypeInfo* vtable = VtableTypeInfo();
  // The empty object lives on the stack until LateBinding returns; `std` must be released before
  // it, as it is below.
  EmptyObject empty(vtable);
  IDispatch* std = nullptr;
  Check(empty.dispatch()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&std)), "std dispatch");
  const DISPID stdId = IdOf(std, L"AddAPRequirement");

  // Every measurement walks the same thousand arrays, so all five times cover identical arguments.
  const auto key = [&](std::size_t i) { return hot.arrays[i % hot.arrays.size()]; };
  const double early = Median([&] { Record(o, hot, calls); });
  const double late = Median([&] {
    for (std::size_t i = 0; i < calls; ++i) InvokeAdd(d, id, key(i), 0.5);
  });
  const double lateByName = Median([&] {
    // The name is looked up again on every call, which adds the cost a host pays when it does not
    // cache the DISPID.
    for (std::size_t i = 0; i < calls; ++i) InvokeAdd(d, IdOf(d, L"AddAPRequirement"), key(i), 0.5);
  });
  const double emptyEarly = Median([&] {
    for (std::size_t i = 0; i < calls; ++i) {
      SAFEARRAY* a = key(i);
      // The empty object is called straight through its vtable; this is the floor of an
      // early-bound call.
      Check(empty.AddAPRequirement(1, &a, 0.5, 1.0), "empty early");
    }
  });
  const double emptyLate = Median([&] {
    for (std::size_t i = 0; i < calls; ++i) InvokeAdd(std, stdId, key(i), 0.5);
  });
  const double n = static_cast<double>(calls);
  Time("record early-bound", early, n, "us/call");
  Time("record late-bound, DISPID once", late, n, "us/call");
  Time("record late-bound, names each call", lateByName, n, "us/call");
  Time("empty object, early-bound", emptyEarly, n, "us/call");
  Time("empty object, standard dispatch", emptyLate, n, "us/call");
  // The numerator is what late binding adds on the real object, and the denominator is what the
  // platform's standard dispatch adds on an empty one. For example, 0.30 vs 0.10 µs on the real
  // object and 0.50 vs 0.05 µs on the empty one give 0.20 / 0.45 = 0.44.
  Ratio("invoke_extra_vs_standard_dispatch", (late - early) / (emptyLate - emptyEarly), "<= 0.5, stretch 0.33");
  Ratio("names_each_call_vs_dispid_once", lateByName / late, "-");

  // Released in reverse order of acquisition. The empty object's destructor then frees its own
  // dispatch.
  std->Release();
  vtable->Release();
  d->Release();
  o->Release();
}

void Recording(double scale) {
  const std::size_t distinct = Scaled(scale, 200'000, 1'000);
  // Five calls per key: the first call creates each key and the other four sum into it.
  const std::size_t calls = distinct * 5;
  Keys keys(distinct, 7);
  IDORIrado15* o = nullptr;
  // The setup releases the previous object and makes a new one before each repetition, so every
  // timed run starts from an empty table.
  const double ours = Median([&] { Record(o, keys, calls); },
                             [&] {
                               if (o) o->Release();
                               o = NewObject();
                             });
  // This releases the object from the last repetition.
  o->Release();

  // The host doing the same join and sum in its own hash map, from the same arrays.
  struct Sums {
    double demand = 0, forecast = 0;
  };
  const double host = Median([&] {
    std::unordered_map<std::wstring, Sums> table;
    std::wstring joined;
    // The host pays for reading the same SAFEARRAYs as the object does, so the two times differ
    // only in the join and the table.
    for (std::size_t i = 0; i < calls; ++i) {
      SAFEARRAY* a = keys.arrays[i % keys.arrays.size()];
      BSTR* parts = nullptr;
      Check(SafeArrayAccessData(a, reinterpret_cast<void**>(&parts)), "SafeArrayAccessData");
      joined.clear();
      // Each part is followed by L'\x01', so parts ("ab", "c") and ("a", "bc") make different map
      // keys.
      for (ULONG j = 0; j < a->rgsabound[0].cElements; ++j) {
        joined.append(parts[j], SysStringLen(parts[j]));
        joined.push_back(L'\x01');
      }
      SafeArrayUnaccessData(a);
      // The lookup's operator[] inserts zeroed sums the first time a key is seen, so both the
      // insert and the sum are paid on the same path.
      Sums& s = table[joined];
      s.demand += static_cast<double>(i % 97) * 0.25;
      s.forecast += 1.0;
    }
  });
  Time("record early-bound, shuffled keys", ours, static_cast<double>(calls), "us/call");
  Time("host unordered_map, same work", host, static_cast<double>(calls), "us/call");
  // Below 1 means the object records faster than the host's own map.
  Ratio("record_early_vs_host_unordered_map", ours / host, "<= 0.8");
}

struct MemoryCounters {
  std::uint64_t faults = 0;  // page faults so far (first touches of fresh pages among them)
  // PagefileUsage is the process's commit charge, so differences between two readings count memory
  // committed in between.
  double commit = 0;         // commit charge, bytes
};
MemoryCounters Counters() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  // The return value is not checked; the counters stay zero if the call fails.
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c);
  MemoryCounters counters{c.PageFaultCount, static_cast<double>(c.PagefileUsage)};
  // (Wine 8 leaves PageFaultCount at 0; the commit charge still shows the memory taken.)
  return counters;
}

// Commit charge of the process, in bytes.
double Commit() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c);
  return static_cast<double>(c.PagefileUsage);
}

void Memory(double scale) {
  const std::size_t distinct = Scaled(scale, 200'000, 1'000);
  Keys keys(distinct, 11);
  IDORIrado15* o = NewObject();
  const double before = Commit();
  Record(o, keys, distinct);
  // Only the growth of the whole process's commit charge during recording is counted, divided by
  // the keys. Anything else the process commits in that span counts too, which is why main runs
  // this section first.
  const double perKey = (Commit() - before) / static_cast<double>(distinct);
  o->Release();
  std::printf("bytes  %-34s %10.1f B/key (raw key text + 16 B: %.1f)\n", "per distinct key", perKey,
              keys.RawBytesPerKey());
  // Compared with RawBytesPerKey, so 1.3 allows 30 % over the key text with its quantities.
  Ratio("memory_per_key_vs_raw_text", perKey / keys.RawBytesPerKey(), "<= 1.3");
}

// Typed arrays of a read-out, or VARIANT arrays holding the same values.
void DestroyAll(SAFEARRAY* a, SAFEARRAY* b, SAFEARRAY* c) {
  // SafeArrayDestroy also frees the BSTRs or VARIANTs held in an array, so one call per array
  // frees a whole read-out.
  SafeArrayDestroy(a);
  SafeArrayDestroy(b);
  SafeArrayDestroy(c);
}

// What a host spends building the three arrays of a read-out itself, typed or as VARIANTs.
void HostArrays(const Keys& keys, bool variants) {
  const ULONG n = static_cast<ULONG>(keys.parts.size());
  // SAFEARRAYBOUND is {count, lower bound}, so the keys are a 3 × n array; the first dimension
  // varies fastest, which puts element (j, i) at i*3 + j in the data.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {n, 0}};
  SAFEARRAY* k = SafeArrayCreate(variants ? VT_VARIANT : VT_BSTR, 2, bounds);
  SAFEARRAY* dm = SafeArrayCreateVector(variants ? VT_VARIANT : VT_R8, 0, n);
  SAFEARRAY* fc = SafeArrayCreateVector(variants ? VT_VARIANT : VT_R8, 0, n);
  void *kd, *dd, *fd;
  // The data stays locked while it is filled and is unlocked before destroying, because a locked
  // array cannot be destroyed.
  SafeArrayAccessData(k, &kd);
  SafeArrayAccessData(dm, &dd);
  SafeArrayAccessData(fc, &fd);
  for (ULONG i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const std::wstring& s = keys.parts[i][j];
      // A new BSTR per part, owned by the array from here on and freed by DestroyAll.
      BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
      if (variants) {
        VARIANT& v = static_cast<VARIANT*>(kd)[i * 3 + j];
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = b;
      } else {
        static_cast<BSTR*>(kd)[i * 3 + j] = b;
      }
    }
    if (variants) {
      VARIANT& d = static_cast<VARIANT*>(dd)[i];
      VARIANT& f = static_cast<VARIANT*>(fd)[i];
      V_VT(&d) = VT_R8;
      // The values need only be the right type; i*0.5 and 1.0 just fill the arrays as a read-out
      // would.
      V_R8(&d) = i * 0.5;
      V_VT(&f) = VT_R8;
      V_R8(&f) = 1.0;
    } else {
      static_cast<double*>(dd)[i] = i * 0.5;
      static_cast<double*>(fd)[i] = 1.0;
    }
  }
  SafeArrayUnaccessData(k);
  SafeArrayUnaccessData(dm);
  SafeArrayUnaccessData(fc);
  DestroyAll(k, dm, fc);
}

void ReadOuts(double scale) {
  // At least 1,000 distinct keys, each recorded once.
  const std::size_t distinct = Scaled(scale, 200'000, 1'000);
  Keys keys(distinct, 13);
  IDORIrado15* o = NewObject();
  Record(o, keys, distinct);
  IDispatch* d = nullptr;
  Check(o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), "QueryInterface");
  const DISPID id = IdOf(d, L"ReadAPRequirements");
  SAFEARRAY *k = nullptr, *dm = nullptr, *fc = nullptr;
  // Building the ordering happens in this untimed first read-out, so the medians below measure
  // only repeated read-outs.
  Check(o->ReadAPRequirements(1, &k, &dm, &fc), "first read-out");  // the ordering is built
  DestroyAll(k, dm, fc);

  const double early = Median([&] {
    SAFEARRAY *k = nullptr, *dm = nullptr, *fc = nullptr;
    Check(o->ReadAPRequirements(1, &k, &dm, &fc), "ReadAPRequirements");
    DestroyAll(k, dm, fc);
  });
  const auto late = [&](bool variants) {
    VARIANT out[3];
    SAFEARRAY* typed[3] = {};
    VARIANT args[4];
    // The out arrays are placed in reverse: the keys (i=0) go to args[2], demand to args[1] and
    // forecast to args[0], while args[3] holds the company.
    for (int i = 0; i < 3; ++i) {
      VariantInit(&out[i]);
      // On the VARIANT path, each argument points at a VARIANT to be filled, and `typed` stays
      // null.
      if (variants) {
        V_VT(&args[2 - i]) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&args[2 - i]) = &out[i];
      } else {
        // On the typed path, each argument is a typed array by reference: BSTR for the keys and R8
        // for the two quantities, while `out` stays VT_EMPTY.
        V_VT(&args[2 - i]) = VT_BYREF | VT_ARRAY | (i == 0 ? VT_BSTR : VT_R8);
        V_ARRAYREF(&args[2 - i]) = &typed[i];
      }
    }
    V_VT(&args[3]) = VT_I4;
    V_I4(&args[3]) = 1;
    DISPPARAMS params{args, nullptr, 4, 0};
    Check(d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
          "Invoke ReadAPRequirements");
    // Both kinds of slot are cleared whichever path ran; the unused ones hold nothing.
    for (int i = 0; i < 3; ++i) {
      VariantClear(&out[i]);
      SafeArrayDestroy(typed[i]);
    }
  };
  const double lateTyped = Median([&] { late(false); });
  const double lateVariants = Median([&] { late(true); });
  const double hostTyped = Median([&] { HostArrays(keys, false); });
  const double hostVariants = Median([&] { HostArrays(keys, true); });
  const double n = static_cast<double>(distinct);
  // Dividing by n/1000 reports milliseconds per thousand keys; for example, 40 ms for 200,000 keys
  // prints 0.200.
  Time("read-out early-bound", early, n / 1000, "ms/1000 keys");
  Time("read-out late-bound, typed", lateTyped, n / 1000, "ms/1000 keys");
  Time("read-out late-bound, VARIANTs", lateVariants, n / 1000, "ms/1000 keys");
  Time("host builds typed arrays", hostTyped, n / 1000, "ms/1000 keys");
  Time("host builds VARIANT arrays", hostVariants, n / 1000, "ms/1000 keys");
  Ratio("readout_early_vs_host_typed", early / hostTyped, "-");
  Ratio("readout_late_typed_vs_host_typed", lateTyped / hostTyped, "-");
  // The read-out through VARIANTs is compared with a host that builds the same VARIANT arrays
  // itself.
  Ratio("readout_late_variants_vs_host_variants", lateVariants / hostVariants, "<= 1.3");
  d->Release();
  o->Release();
}

// The bytes of every file `WriteAPDemand` wrote, to write them again raw.
std::vector<std::string> ReadFiles(const std::wstring& folder, SAFEARRAY* names) {
  std::vector<std::string> contents;
  BSTR* n = nullptr;
  // The names are BSTRs relative to `folder`, one per file that the export wrote.
  SafeArrayAccessData(names, reinterpret_cast<void**>(&n));
  for (ULONG i = 0; i < names->rgsabound[0].cElements; ++i) {
    const std::wstring path = folder + L"\\" + n[i];
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("open export file", HRESULT_FROM_WIN32(GetLastError()));
    // The buffer is sized from the low 32 bits of the file size; the read fills it whole.
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    contents.push_back(std::move(bytes));
  }
  SafeArrayUnaccessData(names);
  return contents;
}

void WriteRaw(const std::wstring& folder, const std::vector<std::string>& contents) {
  // Blocks of 256 KiB: a 600 KiB file is written as 256, 256 and 88 KiB.
  constexpr std::size_t kBlock = 256 * 1024;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The files are named raw0.txt, raw1.txt and so on, beside the export's files; CREATE_ALWAYS
    // replaces them on each repetition.
    const std::wstring path = folder + L"\\raw" + std::to_wstring(i) + L".txt";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("create raw file", HRESULT_FROM_WIN32(GetLastError()));
    for (std::size_t at = 0; at < contents[i].size(); at += kBlock) {
      DWORD written = 0;
      const DWORD size = static_cast<DWORD>(std::min(kBlock, contents[i].size() - at));
      if (!WriteFile(h, contents[i].data() + at, size, &written, nullptr)) Fail("WriteFile", E_FAIL);
    }
    CloseHandle(h);
  }
}

void Export(double scale) {
  // The export uses up to a million keys, the largest size outside Scaling.
  const std::size_t distinct = Scaled(scale, 1'000'000, 2'000);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"quorvale-bench";
  // The folder may already exist from an earlier run; the result is not checked, and the files in
  // it are overwritten.
  CreateDirectoryW(folder.c_str(), nullptr);
  Keys keys(distinct, 17);
  BSTR path = SysAllocString(folder.c_str());
  BSTR name = SysAllocString(L"dem.txt");

  IDORIrado15* o = nullptr;
  SAFEARRAY* fileNames = nullptr;
  const auto write = [&] { WriteDemand(o, path, name, fileNames); };
  // The first export after recording shuffled keys, then the same export again.
  const double first = Median(write, [&] {
    if (o) o->Release();
    o = NewObject();
    Record(o, keys, distinct);
  });
  // There is no setup here, so this reuses the last object from above and every repetition is a
  // repeat export.
  const double again = Median(write);
  // One more first export, counting the page faults it takes and the memory it commits.
  o->Release();
  // Another fresh object, so the page faults and commit counted next belong to a first export.
  o = NewObject();
  Record(o, keys, distinct);
  const MemoryCounters before = Counters();
  write();
  const MemoryCounters after = Counters();
  // These files come from the untimed export just above, and the raw write copies exactly these
  // bytes.
  const std::vector<std::string> contents = ReadFiles(folder, fileNames);
  const double raw = Median([&] { WriteRaw(folder, contents); });
  double bytes = 0;
  for (const std::string& c : contents) bytes += static_cast<double>(c.size());

  std::printf("bytes  %-34s %10.1f MB in %zu files\n", "export", bytes / 1e6, contents.size());
  Time("export, first after recording", first, 1, "ms");
  Time("export, repeated", again, 1, "ms");
  Time("WriteFile of the same bytes", raw, 1, "ms");
  std::printf("faults %-34s %10.0f (%.1f B/key touched fresh, %.1f B/key committed)\n",
              "export, first after recording", static_cast<double>(after.faults - before.faults),
              static_cast<double>(after.faults - before.faults) * 4096 / static_cast<double>(distinct),
              (after.commit - before.commit) / static_cast<double>(distinct));
  // Both exports are measured against the same raw write, and the first one is allowed twice the
  // slack of the repeated one.
  Ratio("export_repeated_vs_raw_writefile", again / raw, "<= 2");
  Ratio("export_first_vs_raw_writefile", first / raw, "<= 4");
  SafeArrayDestroy(fileNames);
  SysFreeString(path);
  SysFreeString(name);
  o->Release();
}

// Recording and exporting at sizes from 1e4 to 1e7 keys (times the scale): every recording
// call timed on its own for the longest one and the longest run of 1,024 consecutive calls,
// then the first and a repeated export against WriteFile of the same bytes, the memory per
// key, and the first export's page faults. The
// key text is written into one array before each call, outside the timed part, so no host
// memory grows with the size.
void Scaling(double scale) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"quorvale-bench-scaling";
  CreateDirectoryW(folder.c_str(), nullptr);
  BSTR path = SysAllocString(folder.c_str());
  BSTR name = SysAllocString(L"dem.txt");
  // One array is reused for every call. Its three BSTRs are edited in place, keeping their lengths
  // (3, 8 and 7 characters), so the length prefixes stay valid.
  SAFEARRAY* key = SafeArrayCreateVector(VT_BSTR, 0, 3);
  if (key == nullptr) Fail("SafeArrayCreateVector", E_OUTOFMEMORY);
  BSTR* parts = nullptr;
  // The array stays locked through every size so that `parts` stays valid; it is unlocked only at
  // the end, before it is destroyed.
  Check(SafeArrayAccessData(key, reinterpret_cast<void**>(&parts)), "SafeArrayAccessData");
  parts[0] = SysAllocString(L"W00");
  parts[1] = SysAllocString(L"A0000000");
  parts[2] = SysAllocString(L"2024-01");
  std::printf("scale  %9s %12s %12s %12s %10s %12s %12s %10s %12s %8s %8s\n", "keys", "record us", "longest ms",
              "block ms", "block at", "first ms", "again ms", "raw ms", "B/key", "first/raw", "again/raw");
  // Four sizes, each scaled with at least 1,000 keys; at small scales several sizes can collapse
  // to 1,000.
  for (const std::size_t full : {10'000ul, 100'000ul, 1'000'000ul, 10'000'000ul}) {
    const std::size_t n = Scaled(scale, full, 1'000);
    IDORIrado15* o = NewObject();
    const double commitBefore = Commit();
    // longestBlock: the slowest run of 1,024 consecutive recording calls, their own times summed.
    double total = 0, longest = 0, block = 0, longestBlock = 0;
    std::size_t longestBlockEnd = 0;  // the call that ended the slowest block
    // A ring of the last 1,024 call times. It starts at zero, so the first 1,023 block sums cover
    // fewer calls.
    std::vector<double> window(1024, 0.0);
    // i * step mod n runs through 0..n-1 once (step is a prime above n), shuffled.
    const std::uint64_t step = 2'654'435'761ull;
    // Seeding with n makes each size's weeks and months repeat the same way from run to run.
    std::uint64_t rng = n;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t id = i * step % n;
      const std::uint64_t h = SplitMix(rng);
      wchar_t* week = parts[0];
      // The two week digits are h%40/10 and h%10. Since 10 divides 40, h%10 equals h%40%10, so
      // this gives the same W00..W39 as Keys.
      week[1] = static_cast<wchar_t>(L'0' + h % 40 / 10);
      week[2] = static_cast<wchar_t>(L'0' + h % 10);
      wchar_t* article = parts[1];
      // The seven article digits are written from the right, using id, the shuffled index.
      for (int d = 7; d >= 1; --d, id /= 10) article[d] = static_cast<wchar_t>(L'0' + id % 10);
      wchar_t* month = parts[2];
      // Only the last year digit changes, giving 2024..2026; the month is written as two digits,
      // 01..12.
      month[3] = static_cast<wchar_t>(L'4' + h / 40 % 3);
      const unsigned m = 1 + h / 120 % 12;
      month[5] = static_cast<wchar_t>(L'0' + m / 10);
      month[6] = static_cast<wchar_t>(L'0' + m % 10);
      const double start = Now();
      // Only the call itself is timed; editing the key text stays outside the timing.
      Check(o->AddAPRequirement(1, &key, 1.0, 1.0), "AddAPRequirement");
      const double took = Now() - start;
      total += took;
      longest = std::max(longest, took);
      // The time leaving the ring is replaced by the new one, so `block` is always the sum of the
      // last 1,024 calls. For example, at i = 1,024 the time of call 0 leaves the sum.
      block += took - window[i % window.size()];
      window[i % window.size()] = took;
      if (block > longestBlock) {
        longestBlock = block;
        // Stored as a count of calls done, so 1,024 means the block of calls 0..1,023.
        longestBlockEnd = i + 1;
      }
    }
    // The commit growth per key covers only recording, read before any export.
    const double perKey = (Commit() - commitBefore) / static_cast<double>(n);
    SAFEARRAY* fileNames = nullptr;
    const auto write = [&] { WriteDemand(o, path, name, fileNames); };
    const double firstStart = Now();
    write();
    const double first = Now() - firstStart;
    const double againStart = Now();
    write();
    const double again = Now() - againStart;
    double raw = 0;
    {
      // The file contents are freed at the end of this block, before the next size, so the bench's
      // own memory does not pile up across sizes.
      const std::vector<std::string> contents = ReadFiles(folder, fileNames);
      const double rawStart = Now();
      WriteRaw(folder, contents);
      raw = Now() - rawStart;
    }
    SafeArrayDestroy(fileNames);
    o->Release();
    std::printf("scale  %9zu %12.3f %12.3f %12.3f %10zu %12.1f %12.1f %10.1f %12.1f %8.2f %8.2f\n", n,
                total / static_cast<double>(n) * 1e6, longest * 1e3, longestBlock * 1e3, longestBlockEnd,
                first * 1e3, again * 1e3,
                raw * 1e3, perKey, first / raw, again / raw);
    std::fflush(stdout);
  }
  SafeArrayUnaccessData(key);
  SafeArrayDestroy(key);
  SysFreeString(path);
  SysFreeString(name);
}

// One key merged into targets of several sizes: a merge should cost what it adds, not the
// size of the table it lands in. Each merge moves a fresh one-key object into the target
// through MergeAPTables; only that call is timed (median of the merges at each size).
void MergeCost(double scale) {
  // An odd count of merges, 51 with 5 repetitions, so the median is a single sample; at least 11.
  const std::size_t merges = std::max<std::size_t>(11, static_cast<std::size_t>(g_repetitions) * 10 + 1);
  double at1e3 = 0, at3e5 = 0, at1e6 = 0;
  for (const std::size_t full : {1'000ul, 100'000ul, 300'000ul, 1'000'000ul}) {
    const std::size_t n = Scaled(scale, full, 1'000);
    Keys keys(n, 19);
    IDORIrado15* target = NewObject();
    // The target is filled once per size; the merges then add one key each to it.
    Record(target, keys, n);
    std::vector<double> times;
    for (std::size_t m = 0; m < merges; ++m) {
      IDORIrado15* source = NewObject();
      SAFEARRAY* key = SafeArrayCreateVector(VT_BSTR, 0, 3);
      if (key == nullptr) Fail("SafeArrayCreateVector", E_OUTOFMEMORY);
      // These keys start with "M" while the target's start with "W", so every merge adds a new
      // key, and Digits(m, 6) keeps the merged keys apart.
      const std::wstring parts[3] = {L"M", L"merged", Digits(m, 6)};
      for (LONG j = 0; j < 3; ++j) {
        BSTR s = SysAllocString(parts[j].c_str());
        Check(SafeArrayPutElement(key, &j, s), "SafeArrayPutElement");
        SysFreeString(s);
      }
      Check(source->AddAPRequirement(1, &key, 1.0, 2.0), "AddAPRequirement");
      // The array is destroyed once the source has recorded the key.
      SafeArrayDestroy(key);
      SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
      if (objects == nullptr) Fail("SafeArrayCreateVector", E_OUTOFMEMORY);
      LONG zero = 0;
      // The VT_UNKNOWN array takes its own reference, so destroying the array and then releasing
      // `source` drops both references.
      Check(SafeArrayPutElement(objects, &zero, source), "SafeArrayPutElement");  // AddRefs
      const double start = Now();
      // Only the merge is timed; building the source and its array stays outside.
      Check(target->MergeAPTables(&objects), "MergeAPTables");
      times.push_back(Now() - start);
      SafeArrayDestroy(objects);
      source->Release();
    }
    LONG items = 0;
    Check(target->GetNrOfAPDemandItems(1, &items), "GetNrOfAPDemandItems");
    target->Release();
    std::sort(times.begin(), times.end());
    // As in Median, the middle of the sorted merge times.
    const double median = times[times.size() / 2];
    char name[64];
    std::snprintf(name, sizeof name, "one-key merge into %zu keys", n);
    Time(name, median, 1, "ms");
    // Scaled sizes never fall below 1,000, so at1e3 is always measured and is never zero from a
    // skipped size.
    if (full == 1'000) at1e3 = median;
    if (full == 300'000) at3e5 = median;
    if (full == 1'000'000) at1e6 = median;
  }
  // Below 3 means merging into 300 times more keys costs at most three times as much.
  Ratio("merge_into_3e5_vs_into_1e3", at3e5 / at1e3, "<= 3");
  Ratio("merge_into_1e6_vs_into_1e3", at1e6 / at1e3, "-");
}

// Many small objects: 20,000 objects with two companies each, every company with one EM and
// one AP key (four one-key tables per object). Reports the commit charge they take and how
// many of them could be filled (a 32-bit process runs out of address space first when a small
// table costs much).
void SmallObjects(double scale) {
  const std::size_t count = Scaled(scale, 20'000, 200);
  // A two-part key array shared by every object and every call, for both EM and AP.
  SAFEARRAY* key = SafeArrayCreateVector(VT_BSTR, 0, 2);
  if (key == nullptr) Fail("SafeArrayCreateVector", E_OUTOFMEMORY);
  LONG index[1] = {0};
  BSTR s = SysAllocString(L"W01");
  Check(SafeArrayPutElement(key, index, s), "SafeArrayPutElement");
  SysFreeString(s);
  index[0] = 1;
  s = SysAllocString(L"A0001234");
  Check(SafeArrayPutElement(key, index, s), "SafeArrayPutElement");
  SysFreeString(s);

  std::vector<IDORIrado15*> objects;
  objects.reserve(count);
  const double before = Commit();
  const double start = Now();
  std::size_t working = 0;
  HRESULT firstFailure = S_OK;
  for (std::size_t i = 0; i < count; ++i) {
    IDORIrado15* o = nullptr;
    // This calls CoCreateInstance directly instead of NewObject, so a failure is counted instead
    // of ending the run.
    HRESULT hr = CoCreateInstance(CLSID_DORIrado15, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado15,
                                  reinterpret_cast<void**>(&o));
    // Each object gets companies 1 and 2, each with one EM and one AP key. The first failure stops
    // filling that object.
    for (LONG company = 1; SUCCEEDED(hr) && company <= 2; ++company) {
      hr = o->AddEMRequirement(company, &key, 1, 1);
      if (SUCCEEDED(hr)) hr = o->AddAPRequirement(company, &key, 1.0, 1.0);
    }
    if (SUCCEEDED(hr)) {
      ++working;
    } else if (firstFailure == S_OK) {
      firstFailure = hr;
    }
    // Objects that were created are kept until the end even if filling them failed, so their
    // memory still counts in the commit.
    if (o != nullptr) objects.push_back(o);
  }
  const double took = Now() - start;
  const double commit = Commit() - before;
  // All objects are released only after the commit is read, so the reading shows them all alive at
  // once.
  for (IDORIrado15* o : objects) o->Release();
  SafeArrayDestroy(key);
  std::printf("bytes  %-34s %10.1f MiB for %zu objects (%.0f B/object; goal <= 200 MiB at 20000 on x64)\n",
              "small objects, 4 one-key tables", commit / 1048576.0, count,
              commit / static_cast<double>(count));
  std::printf("count  %-34s %10zu of %zu (first failure 0x%08lX)\n", "small objects working", working,
              count, static_cast<unsigned long>(firstFailure));
  Time("create and fill a small object", took, static_cast<double>(count), "us/object");
  // The commit is scaled up to 20,000 objects. For example, 2 MiB for 200 objects is reported as
  // 200 MiB.
  Ratio("small_objects_commit_mib_at_20000", commit / 1048576.0 * 20'000.0 / static_cast<double>(count),
        "<= 200");
}

void Creation(double scale) {
  const std::size_t count = Scaled(scale, 20'000, 200);
  IClassFactory* factory = nullptr;
  // One class object is kept for the whole measurement, so the factory path skips the class lookup
  // on each creation.
  Check(CoGetClassObject(CLSID_DORIrado15, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(&factory)),
        "CoGetClassObject");
  const double viaCoCreate = Median([&] {
    // Each iteration creates and releases one object, so the lookup inside CoCreateInstance is
    // paid each time.
    for (std::size_t i = 0; i < count; ++i) NewObject()->Release();
  });
  const double viaFactory = Median([&] {
    for (std::size_t i = 0; i < count; ++i) {
      IUnknown* u = nullptr;
      Check(factory->CreateInstance(nullptr, IID_IDORIrado15, reinterpret_cast<void**>(&u)), "CreateInstance");
      u->Release();
    }
  });
  factory->Release();
  Time("create+release, CoCreateInstance", viaCoCreate, static_cast<double>(count), "us/object");
  Time("create+release, class object", viaFactory, static_cast<double>(count), "us/object");
  // Above 1 is the share that CoCreateInstance adds over creating through the class object.
  Ratio("cocreate_vs_class_object", viaCoCreate / viaFactory, "-");
}

}  // namespace

int main(int argc, char** argv) {
  // A scale that is not a number reads as 0, and that ends in the usage line below.
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  // At least one repetition, so Median always has a time to return.
  if (argc > 2) g_repetitions = std::max(1, std::atoi(argv[2]));
  // Optional third argument: the sections to run, comma-separated (default: all).
  const std::string only = argc > 3 ? std::string(",") + argv[3] + "," : std::string();
  if (!(scale > 0)) {
    std::printf("usage: com_host [scale > 0] [repetitions] [sections: memory,small,late,"
                "recording,readout,export,creation,merge,scaling]\n");
    return 2;
  }
  const auto run = [&](const char* section, void (*body)(double)) {
    // An empty filter runs every section, in the order written below.
    if (only.empty() || only.find(std::string(",") + section + ",") != std::string::npos) body(scale);
  };
  // A single-threaded apartment on this thread, for every section that follows.
  Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  std::printf("Quorvale15 through COM, scale %g, median of %d\n", scale, g_repetitions);
  run("memory", Memory);  // first, before freed memory of other runs can be reused
  run("small", SmallObjects);
  run("late", LateBinding);
  run("recording", Recording);
  run("readout", ReadOuts);
  run("export", Export);
  run("creation", Creation);
  run("merge", MergeCost);
  run("scaling", Scaling);
  // Every section releases its objects before this, so COM is closed with none outstanding.
  CoUninitialize();
  std::printf("ok\n");
  return 0;
}
