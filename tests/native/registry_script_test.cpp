// The registry-script parser and the %MODULE% substitution, on the server's own templates
// and on the corners of the script grammar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "registry_script.h"

namespace quorvale::registry {
namespace {

// Widens by copying each char into one code unit, which suits the ASCII text these tests use.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds a String-typed value; the last field, which Dword values use for their number (as below),
// is left at zero.
RegistryValue Str(std::u16string name, std::u16string text) {
  return RegistryValue{std::move(name), RegistryValue::Type::String, std::move(text), 0};
}

// The class scripts are templates with @...@ placeholders filled in by the build; the build
// names their folder (QUORVALE_REGISTRY_TEMPLATES).
std::string ReadTemplate(const char* name) {
  // If the file cannot be opened, nothing is copied and the empty result makes the test below skip
  // instead of fail.
  auto path = std::filesystem::path(QUORVALE_REGISTRY_TEMPLATES) / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // rescanned; e.g. "@A@@A@" with "@A@" replaced by "x" gives "xx".
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(RegistryScript, ClassTemplatesDescribeTheClassKeys) {
  // Each class name picks both its template file and its own @QV_CLSID_<name>@ placeholder.
  for (const char* cls : {"DORIrado", "VexFunctions"}) {
    SCOPED_TRACE(cls);
    std::string text = ReadTemplate((std::string(cls) + ".rgs.in").c_str());
    if (text.empty()) GTEST_SKIP() << "templates not reachable from this test";
    // The templates are checked as stored: LF line ends only, and indentation by tabs.
    EXPECT_EQ(text.find('\r'), std::string::npos) << "CR LF is added by the build";
    EXPECT_NE(text.find("\n\t"), std::string::npos) << "tab indentation";
    const std::string c = cls;
    text = Replace(text, "@QV_NAME@", "Quorvale15");
    text = Replace(text, "@QV_CLSID_" + c + "@", "C0000000-0000-0000-0000-000000000001");
    text = Replace(text, "@QV_LIBID@", "L0000000-0000-0000-0000-000000000002");
    // A leftover '@' means a placeholder none of the replacements covered, and the expected tree
    // below could not match.
    ASSERT_EQ(text.find('@'), std::string::npos);

    // The braces come from the template around the placeholder, not from the substituted text.
    const std::u16string clsid = u"{C0000000-0000-0000-0000-000000000001}";
    const std::u16string progid = u"Quorvale15." + Widen(c) + u".1";
    const std::u16string vi_progid = u"Quorvale15." + Widen(c);
    const std::u16string desc = Widen(c) + u" Class";
    // The module path is expected with its single apostrophe, so the doubling by SubstituteModule
    // must be undone when the parser reads the quoted string.
    RegistryKey class_key{clsid, KeyFlag::ForceRemove, {Str(u"", desc)}, {
        {u"ProgID", KeyFlag::Plain, {Str(u"", progid)}, {}},
        {u"VersionIndependentProgID", KeyFlag::Plain, {Str(u"", vi_progid)}, {}},
        {u"Programmable", KeyFlag::ForceRemove, {}, {}},
        {u"InprocServer32", KeyFlag::Plain, {Str(u"", u"C:\\it's\\Q.dll"), Str(u"ThreadingModel", u"Apartment")}, {}},
        {u"TypeLib", KeyFlag::Plain, {Str(u"", u"{L0000000-0000-0000-0000-000000000002}")}, {}},
    }};
    RegistryScript expected{{{RootKey::ClassesRoot, {
        {progid, KeyFlag::Plain, {Str(u"", desc)}, {{u"CLSID", KeyFlag::Plain, {Str(u"", clsid)}, {}}}},
        {vi_progid, KeyFlag::Plain, {Str(u"", desc)}, {
            {u"CLSID", KeyFlag::Plain, {Str(u"", clsid)}, {}},
            {u"CurVer", KeyFlag::Plain, {Str(u"", progid)}, {}}}},
        {u"CLSID", KeyFlag::NoRemove, {}, {class_key}},
    }}}};
    // The module path is substituted into the widened text before parsing, as the server would do.
    EXPECT_EQ(ParseRegistryScript(SubstituteModule(Widen(text), u"C:\\it's\\Q.dll")), expected);
  }
}

TEST(RegistryScript, KeywordsAreBareAndCaseInsensitive) {
  // Bare keywords match in any case, while the quoted 'NoRemove' and 'val' are plain names.
  // Because B has no braces, `VAL x = S 'y'` belongs to A, giving A the value x = y and an empty
  // subkey B.
  RegistryScript script = ParseRegistryScript(
      u"hkey_classes_root { noremove A { FORCEREMOVE B VAL x = S 'y' } 'NoRemove' { 'val' = s '' } }\r\n"
      u"HKLM { 'a b' = d 0x1F { val n = d 42 } }");
  RegistryScript expected{{
      {RootKey::ClassesRoot, {
          {u"A", KeyFlag::NoRemove, {Str(u"x", u"y")}, {{u"B", KeyFlag::ForceRemove, {}, {}}}},
          {u"NoRemove", KeyFlag::Plain, {}, {{u"val", KeyFlag::Plain, {Str(u"", u"")}, {}}}},
      }},
      {RootKey::LocalMachine, {
          {u"a b", KeyFlag::Plain,
           {{u"", RegistryValue::Type::Dword, u"", 0x1F}, {u"n", RegistryValue::Type::Dword, u"", 42}}, {}},
      }},
  }};
  EXPECT_EQ(script, expected);
}

TEST(RegistryScript, EmptyScriptHasNoRoots) {
  // Whitespace, CR LF included, is skipped, giving zero roots rather than an error.
  EXPECT_TRUE(ParseRegistryScript(u"").roots.empty());
  EXPECT_TRUE(ParseRegistryScript(u" \r\n\t").roots.empty());
}

TEST(RegistryScript, SyntaxErrorsAreReported) {
  // Each string breaks one rule; e.g. 4294967296 is 2^32, one past the largest DWORD, and "HKCR A"
  // lacks the root's opening brace.
  const char16_t* bad[] = {
      u"HKCR { A = s 'unterminated }",
      u"HKCR { A { B }",           // missing closing brace
      u"HKXX { }",                 // unknown root
      u"HKCR { A = x 'y' }",       // unknown value type
      u"HKCR { val A = s 'y' }",   // named value outside a key
      u"HKCR { A = d 12z }",
      u"HKCR { A = d 4294967296 }",
      u"HKCR { = s 'y' }",
      u"HKCR A",
      u"HKCR { A = s",
  };
  for (const char16_t* text : bad) {
    // The message narrows each code unit to a char, which is enough for these ASCII inputs.
    EXPECT_THROW(ParseRegistryScript(text), RegistryScriptError) << std::string(text, text + std::char_traits<char16_t>::length(text));
  }
}

// HKCR with `depth` keys nested one in the other.
std::u16string NestedKeys(std::size_t depth) {
  // E.g. NestedKeys(2) gives "HKCR { K { K { } } }".
  std::u16string text = u"HKCR {";
  for (std::size_t i = 0; i < depth; ++i) text += u" K {";
  for (std::size_t i = 0; i < depth; ++i) text += u" }";
  return text + u" }";
}

TEST(RegistryScript, NestingIsLimitedAndDeeperScriptsAreSyntaxErrors) {
  // Exactly kMaxKeyDepth levels parse: starting at the first K and stepping down kMaxKeyDepth-1
  // more times reaches the innermost key, which has no subkeys.
  const RegistryScript script = ParseRegistryScript(NestedKeys(kMaxKeyDepth));
  const RegistryKey* key = &script.roots.at(0).subkeys.at(0);
  for (std::size_t level = 1; level < kMaxKeyDepth; ++level) key = &key->subkeys.at(0);
  EXPECT_TRUE(key->subkeys.empty());
  EXPECT_THROW(ParseRegistryScript(NestedKeys(kMaxKeyDepth + 1)), RegistryScriptError);
  // Deep enough to overflow the stack of a parser that recurses once per level.
  EXPECT_THROW(ParseRegistryScript(NestedKeys(200000)), RegistryScriptError);
}

TEST(RegistryScript, ModuleSubstitutionDoublesApostrophesAndKeepsOtherPercentSigns) {
  // Every %MODULE% is replaced and each apostrophe in the path is doubled (a'b becomes a''b),
  // while %OTHER% stays as written.
  EXPECT_EQ(SubstituteModule(u"'%MODULE%' %OTHER% %MODULE%", u"C:\\a'b\\x.dll"),
            u"'C:\\a''b\\x.dll' %OTHER% C:\\a''b\\x.dll");
  EXPECT_EQ(SubstituteModule(u"no placeholder", u"x"), u"no placeholder");
  // The placeholder match is case-sensitive.
  EXPECT_EQ(SubstituteModule(u"%module%", u"x"), u"%module%");
  // The quoted path reads back unchanged.
  RegistryScript script = ParseRegistryScript(SubstituteModule(u"HKCR { K = s '%MODULE%' }", u"Z:\\it''s'\\Q.dll"));
  EXPECT_EQ(script.roots.at(0).subkeys.at(0).values.at(0).text, u"Z:\\it''s'\\Q.dll");
}

}  // namespace
}  // namespace quorvale::registry
