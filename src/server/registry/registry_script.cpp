// Tokenizer and recursive-descent parser of registry scripts, and the %MODULE% substitution.
#include "registry_script.h"

#include <optional>
#include <utility>

namespace quorvale::registry {
namespace {

// Only these four ASCII characters separate tokens. Any other code unit, a non-breaking space
// included, is part of a bare word.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Folds only A to Z, by adding 32, so keyword matches ignore ASCII case while letters outside
// ASCII must match exactly.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One word of the script. `offset` is the code-unit index of its first character (the opening
// apostrophe when quoted), and every syntax error reports it.
struct Token {
  std::u16string text;
  bool quoted = false;
  std::size_t offset = 0;

  // Punctuation and keywords are bare words only; a quoted '{' or 'val' is a name.
  bool Is(std::u16string_view word) const { return !quoted && EqualsNoCase(text, word); }
};

class Parser {
 public:
  explicit Parser(std::u16string_view text) : text_(text) {}

  // Reads root blocks until the text runs out, each a root name, '{' and its entries through the
  // matching '}'. A text that is empty or all white space gives a script with no roots.
  RegistryScript Script() {
    RegistryScript script;
    while (auto token = Next()) {
      RegistryRoot root{RootFromName(*token), {}};
      Expect(u"{");
      root.subkeys = Entries();
      script.roots.push_back(std::move(root));
    }
    return script;
  }

 private:
  [[noreturn]] void Fail(const std::string& what, std::size_t offset) const {
    throw RegistryScriptError(what, offset);
  }

  // A token put back by Peek is returned first, so no token is read twice. Inside quotes a doubled
  // apostrophe yields one and a single one ends the text: 'a''b' gives a'b.
  std::optional<Token> Next() {
    if (peeked_) return std::exchange(peeked_, std::nullopt);
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    Token token;
    token.offset = pos_;
    if (text_[pos_] == u'\'') {
      token.quoted = true;
      ++pos_;
      for (;;) {
        if (pos_ == text_.size()) Fail("unterminated quoted text", token.offset);
        char16_t c = text_[pos_++];
        if (c == u'\'') {
          if (pos_ < text_.size() && text_[pos_] == u'\'') {
            ++pos_;
          } else {
            break;
          }
        }
        token.text.push_back(c);
      }
    } else {
      while (pos_ < text_.size() && !IsSpace(text_[pos_])) token.text.push_back(text_[pos_++]);
    }
    return token;
  }

  // Unlike PeekIs, running out of text here is an error, because every caller needs one more
  // token.
  const Token& Peek() {
    if (!peeked_) {
      peeked_ = Next();
      if (!peeked_) Fail("unexpected end of script", text_.size());
    }
    return *peeked_;
  }

  Token Take() {
    Peek();
    return *std::exchange(peeked_, std::nullopt);
  }

  void Expect(std::u16string_view word) {
    Token token = Take();
    if (!token.Is(word)) Fail("expected '" + std::string(word.begin(), word.end()) + "'", token.offset);
  }

  // Accepts the short or long name in any ASCII case. A quoted root name never matches, since
  // Token::Is requires a bare word.
  RootKey RootFromName(const Token& token) const {
    struct Name { std::u16string_view short_name, long_name; RootKey root; };
    static constexpr Name kRoots[] = {
        {u"HKCR", u"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
        {u"HKCU", u"HKEY_CURRENT_USER", RootKey::CurrentUser},
        {u"HKLM", u"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
        {u"HKU", u"HKEY_USERS", RootKey::Users},
    };
    for (const auto& name : kRoots) {
      if (token.Is(name.short_name) || token.Is(name.long_name)) return name.root;
    }
    Fail("unknown root key", token.offset);
  }

  // Entries up to and including the closing brace.
  std::vector<RegistryKey> Entries() {
    std::vector<RegistryKey> keys;
    for (;;) {
      if (Peek().Is(u"}")) {
        Take();
        return keys;
      }
      // At root level a named value has no key to belong to. Inside a key's braces Key handles
      // 'val' itself.
      if (Peek().Is(u"val")) {
        Fail("named value outside a key", Peek().offset);
      }
      keys.push_back(Key(1));
    }
  }

  // One key and everything below it; `depth` is 1 for a key right below its root.
  RegistryKey Key(std::size_t depth) {
    // Checked before anything is read. Keys below a root get depth 1 and each brace level adds
    // one, so a key at depth 65 is refused before its parse can recurse further.
    if (depth > kMaxKeyDepth) Fail("keys nested too deeply", Peek().offset);
    RegistryKey key;
    if (Peek().Is(u"NoRemove")) {
      Take();
      key.flag = KeyFlag::NoRemove;
    } else if (Peek().Is(u"ForceRemove")) {
      Take();
      key.flag = KeyFlag::ForceRemove;
    }
    key.name = Name();
    // PeekIs leaves the end of the text unreported here; the enclosing Entries loop's Peek reports
    // it.
    if (PeekIs(u"=")) {
      Take();
      // The default value has an empty name and is pushed before any named value, keeping it first
      // in `values`.
      key.values.push_back(Value(u""));
    }
    if (PeekIs(u"{")) {
      Take();
      for (;;) {
        if (Peek().Is(u"}")) {
          Take();
          break;
        }
        if (Peek().Is(u"val")) {
          Take();
          std::u16string name = Name();
          Expect(u"=");
          key.values.push_back(Value(std::move(name)));
        } else {
          // Anything in the braces that is not 'val' or '}' starts a subkey one level deeper.
          key.subkeys.push_back(Key(depth + 1));
        }
      }
    }
    return key;
  }

  // Like Peek().Is(word), but the end of the text is no error here.
  bool PeekIs(std::u16string_view word) {
    if (!peeked_) peeked_ = Next();
    return peeked_ && peeked_->Is(word);
  }

  std::u16string Name() {
    Token token = Take();
    // Only a bare '{', '}' or '=' is refused, so a quoted one works as a name. An empty name can
    // come only from quoted text '', as bare words are never empty.
    if (token.Is(u"{") || token.Is(u"}") || token.Is(u"=")) Fail("expected a key or value name", token.offset);
    if (token.text.empty()) Fail("empty name", token.offset);
    return std::move(token.text);
  }

  RegistryValue Value(std::u16string name) {
    RegistryValue value;
    value.name = std::move(name);
    Token type = Take();
    Token data = Take();
    if (type.Is(u"s")) {
      value.type = RegistryValue::Type::String;
      value.text = std::move(data.text);
    } else if (type.Is(u"d")) {
      value.type = RegistryValue::Type::Dword;
      value.number = Number(data);
    } else {
      Fail("unknown value type", type.offset);
    }
    return value;
  }

  // Decimal, or hexadecimal after 0x or 0X. A lone "0x" is not taken as hex (size 2), so its 'x'
  // fails as a non-digit. Signs are refused.
  std::uint32_t Number(const Token& token) const {
    std::u16string_view digits = token.text;
    unsigned base = 10;
    if (digits.size() > 2 && digits[0] == u'0' && AsciiLower(digits[1]) == u'x') {
      base = 16;
      digits.remove_prefix(2);
    }
    if (digits.empty()) Fail("expected a number", token.offset);
    std::uint64_t n = 0;
    for (char16_t c : digits) {
      unsigned d;
      char16_t l = AsciiLower(c);
      if (l >= u'0' && l <= u'9') {
        d = l - u'0';
      } else if (base == 16 && l >= u'a' && l <= u'f') {
        d = l - u'a' + 10;
      } else {
        Fail("expected a number", token.offset);
      }
      n = n * base + d;
      // Checked after every digit in 64 bits, where n * 16 + 15 cannot overflow: 4294967295
      // passes, 4294967296 fails on its last digit.
      if (n > 0xFFFFFFFFu) Fail("number out of range", token.offset);
    }
    return static_cast<std::uint32_t>(n);
  }

  std::u16string_view text_;
  std::size_t pos_ = 0;
  std::optional<Token> peeked_;
};

}  // namespace

// The parser only views `text` during the call; the returned tree holds its own strings.
RegistryScript ParseRegistryScript(std::u16string_view text) { return Parser(text).Script(); }

// Apostrophes in the path are doubled so that it parses back unchanged inside quoted text: O'Neil
// becomes O''Neil.
std::u16string SubstituteModule(std::u16string_view text, std::u16string_view module_path) {
  static constexpr std::u16string_view kPlaceholder = u"%MODULE%";
  std::u16string quoted;
  for (char16_t c : module_path) {
    quoted.push_back(c);
    if (c == u'\'') quoted.push_back(c);
  }
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(kPlaceholder, pos);
    // On the last pass `hit` is npos, so `hit - pos` is huge and substr stops at the end: the
    // remainder is appended before returning.
    out.append(text.substr(pos, hit - pos));
    if (hit == std::u16string_view::npos) return out;
    out.append(quoted);
    pos = hit + kPlaceholder.size();
  }
}

}  // namespace quorvale::registry
