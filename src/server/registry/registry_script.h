// Registry scripts: the text form in which each class describes its registry entries, and
// its parsed form, a tree of keys with their default and named values and removal flags.
// Portable (no Windows calls), so it is tested natively; the Windows side applies the tree
// through registry_apply.h.
//
// Grammar, tokens separated by white space, keywords case-insensitive:
//   script   := { root '{' { entry } '}' }
//   root     := HKCR | HKCU | HKLM | HKU | HKEY_CLASSES_ROOT | HKEY_CURRENT_USER
//             | HKEY_LOCAL_MACHINE | HKEY_USERS
//   entry    := 'val' name '=' value
//             | [ NoRemove | ForceRemove ] name [ '=' value ] [ '{' { entry } '}' ]
//   value    := 's' text | 'd' number
//   name, text: a bare word, or quoted between apostrophes with '' standing for one apostrophe
// Keys nest at most kMaxKeyDepth deep below their root (the class scripts use four levels):
// the parser, the register and remove walks and the tree's destructor all recurse once per
// level, so a deeper script is refused as a syntax error instead of exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale::registry {

inline constexpr std::size_t kMaxKeyDepth = 64;

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

// How a key behaves on removal: Plain keys go when nothing is left below them, NoRemove
// keys stay (only what the script names below them goes), ForceRemove keys are deleted with
// everything below them, and on registration are deleted first and written anew.
enum class KeyFlag { Plain, NoRemove, ForceRemove };

struct RegistryValue {
  enum class Type { String, Dword };
  std::u16string name;  // empty: the key's default value
  Type type = Type::String;
  std::u16string text;
  std::uint32_t number = 0;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistryKey {
  std::u16string name;
  KeyFlag flag = KeyFlag::Plain;
  std::vector<RegistryValue> values;  // default value (if any) first, then named ones
  std::vector<RegistryKey> subkeys;

  friend bool operator==(const RegistryKey&, const RegistryKey&) = default;
};

struct RegistryRoot {
  RootKey root;
  std::vector<RegistryKey> subkeys;

  friend bool operator==(const RegistryRoot&, const RegistryRoot&) = default;
};

struct RegistryScript {
  std::vector<RegistryRoot> roots;

  friend bool operator==(const RegistryScript&, const RegistryScript&) = default;
};

class RegistryScriptError : public std::runtime_error {
 public:
  RegistryScriptError(const std::string& what, std::size_t offset)
      : std::runtime_error(what + " at offset " + std::to_string(offset)), offset_(offset) {}
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

// Parses a whole script. Throws RegistryScriptError on a syntax error, std::bad_alloc.
RegistryScript ParseRegistryScript(std::u16string_view text);

// Replaces every %MODULE% with `module_path`, each apostrophe doubled so the path can stand
// inside a quoted text. No other %...% sequence is touched.
std::u16string SubstituteModule(std::u16string_view text, std::u16string_view module_path);

}  // namespace quorvale::registry
