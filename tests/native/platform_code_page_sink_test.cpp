// Platform services: the Windows-1252 stand-in, the in-memory sink's fault planting, and,
// in the Windows build, the real code page and the real file sink.
#include <gtest/gtest.h>

#include <string>

#include "ansi_code_page.h"
#include "memory_file_sink.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32_code_page.h"
#include "win32_file_sink.h"
#endif

namespace quorvale {
namespace {

TEST(Cp1252CodePage, ExactTableAndDefaultChar) {
  const Cp1252CodePage cp;
  EXPECT_EQ(cp.ToBytes(u"Az\u0001\n"), "Az\x01\n");
  EXPECT_EQ(cp.ToBytes(u"\u00A0\u00E9\u00FF"), "\xA0\xE9\xFF");
  EXPECT_EQ(cp.ToBytes(u"\u20AC\u201A\u0192\u2122\u0178\u017E"), "\x80\x82\x83\x99\x9F\x9E");
  // C1 controls (bytes 0x81, 0x8D, ... are unassigned), other scripts, surrogate halves.
  EXPECT_EQ(cp.ToBytes(u"\u0081\u008D\u0100\u4E00\U0001F600"), "?????" "?");
  // Append adds to the end of what the string already holds and leaves the "x" in front.
  std::string out = "x";
  cp.Append(u"y", out);
  EXPECT_EQ(out, "xy");
}

// Opening a path that was written before starts it empty again. Each planted fault applies only to
// the path or folder it was planted for.
TEST(MemoryFileSink, OpenTruncatesAndFaultsArePerPath) {
  MemoryFileSink sink;
  EXPECT_EQ(sink.Open(u"a"), 0u);
  EXPECT_EQ(sink.Write("12345"), 0u);
  EXPECT_EQ(sink.Close(), 0u);
  EXPECT_EQ(sink.Open(u"a"), 0u);
  EXPECT_EQ(sink.Close(), 0u);
  EXPECT_EQ(sink.Contents(u"a"), "");

  // After a failed Open nothing is open, so Write returns nonzero. The path then has no contents
  // at all: nullopt, not an empty string.
  sink.FailOpen(u"b", 5);
  EXPECT_EQ(sink.Open(u"b"), 5u);
  EXPECT_NE(sink.Write("x"), 0u);  // nothing open
  EXPECT_EQ(sink.Contents(u"b"), std::nullopt);

  // The folder fault applies to "dir\\f" but not to "dirx\\f", so the folder must match up to the
  // backslash, not only as a prefix of the text.
  sink.FailFolder(u"dir", 3);
  EXPECT_EQ(sink.Open(u"dir\\f"), 3u);
  EXPECT_EQ(sink.Open(u"dirx\\f"), 0u);

  // With 3 as the last argument, "ab" is written whole and "cd" fails after its "c". From then on
  // every Write and the Close report the same code, and the file keeps exactly "abc".
  sink.FailWrites(u"c", 112, 3);
  EXPECT_EQ(sink.Open(u"c"), 0u);
  EXPECT_EQ(sink.Write("ab"), 0u);
  EXPECT_EQ(sink.Write("cd"), 112u);
  EXPECT_EQ(sink.Write("ef"), 112u);
  EXPECT_EQ(sink.Close(), 112u);
  EXPECT_EQ(sink.Contents(u"c"), "abc");
}

#ifdef _WIN32
// This copies each wchar_t into a char16_t one for one, which is exact only because wchar_t is a
// UTF-16 unit in the Windows build.
std::u16string ToU16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

// Each test gets its own folder under the temp path, named by process id. SetUp removes anything a
// previous run left there. TearDown ignores errors so that a failed cleanup cannot fail the test.
class Win32FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvale-sink-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The file is read in binary mode so that "\r\n" comes back as written and the byte-for-byte
  // comparison holds.
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path folder_;
};

TEST_F(Win32FileSinkTest, WritesBytesUnchangedAndTruncates) {
  const auto path = folder_ / L"f.txt";
  Win32FileSink sink;
  ASSERT_EQ(sink.Open(ToU16(path.wstring())), 0u);
  // Three buffers plus 17 bytes makes the writes cross buffer boundaries several times and end on
  // a partly filled buffer.
  const std::string big(3 * Win32FileSink::kBufferSize + 17, 'x');
  EXPECT_EQ(sink.Write("a\nb\r\n"), 0u);
  EXPECT_EQ(sink.Write(big), 0u);
  EXPECT_EQ(sink.Close(), 0u);
  EXPECT_EQ(Read(path), "a\nb\r\n" + big);

  // Opening the same path again truncates it, so only "z" remains.
  ASSERT_EQ(sink.Open(ToU16(path.wstring())), 0u);
  EXPECT_EQ(sink.Write("z"), 0u);
  EXPECT_EQ(sink.Close(), 0u);
  EXPECT_EQ(Read(path), "z");
}

// Open into a folder that does not exist returns the system's path-not-found code. Write with
// nothing open returns invalid-handle, and Close with nothing open returns 0.
TEST_F(Win32FileSinkTest, ReportsOsErrors) {
  Win32FileSink sink;
  EXPECT_EQ(sink.Open(ToU16((folder_ / L"none" / L"f.txt").wstring())),
            static_cast<OsError>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(sink.Write("x"), static_cast<OsError>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(sink.Close(), 0u);
}

// The expected bytes come from the system conversion for the current ANSI code page with default
// flags. The text includes a surrogate pair. The exact bytes are checked only when that code page
// is 1252.
TEST(Win32AnsiCodePage, MatchesTheSystemConversion) {
  const Win32AnsiCodePage cp;
  const std::u16string text = u"abc\u00E9\u4E00\u20AC\U0001F600";
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  char expected[64];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), expected,
                                    sizeof expected, nullptr, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(cp.ToBytes(text), std::string(expected, static_cast<std::size_t>(n)));
  EXPECT_EQ(cp.ToBytes(u"plain ascii"), "plain ascii");
  EXPECT_EQ(cp.ToBytes(u""), "");
  if (GetACP() == 1252) {
    EXPECT_EQ(cp.ToBytes(u"\u00E9\u4E00\u20AC"), "\xE9?\x80");
  }
}

// The one-to-one table agrees with the system's conversion for every code unit: an entry's
// byte is what the unit converts to, and a unit without one is LF or converts to something
// that does not lead back to it.
TEST(Win32AnsiCodePage, OneToOneTableMatchesTheSystemConversion) {
  const Win32AnsiCodePage cp;
  const std::uint16_t* table = cp.OneToOneBytes();
  ASSERT_NE(table, nullptr);
  int entries = 0;
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    const std::string bytes = cp.ToBytes(std::u16string_view(&unit, 1));
    // Only the low 8 bits of a nonzero entry are compared with the converted byte.
    if (table[u] != 0) {
      ++entries;
      ASSERT_EQ(bytes, std::string(1, static_cast<char>(table[u] & 0xFF))) << u;
    } else if (u != u'\n' && bytes.size() == 1) {
      wchar_t back = 0;
      const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), 1, &back, 1);
      ASSERT_FALSE(n == 1 && back == static_cast<wchar_t>(u)) << u;
    }
  }
  EXPECT_GE(entries, 127);  // ASCII but LF at least
}
#endif

}  // namespace
}  // namespace quorvale
