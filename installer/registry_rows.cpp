// registry_rows: turns the server's registry scripts into Windows Installer registry rows, so
// an installer writes key for key what DllRegisterServer writes. A host tool, run at build time.
//
//   registry_rows --component ID --wxi OUT.wxi --idt OUT.idt [--set NAME=TEXT ...]
//                 [--only REGEX] SCRIPT.rgs ...
//
// Every value of the scripts becomes a WiX <RegistryValue> of component ID in OUT.wxi (an
// <Include> file). A key that holds no value and no subkey cannot be written that way; it
// becomes a row of the MSI's Registry table in OUT.idt (name "*": created on install, removed
// on uninstall), to be appended to the built package with msibuild. Texts are escaped for the
// installer's formatted strings, and then each %NAME% given with --set is replaced by TEXT
// unescaped, so TEXT can be a formatted reference such as [#file] or [DIRECTORY].
// --only keeps the keys whose path (below the root, as the scripts spell it) REGEX finds,
// case-insensitively, with their values; the keys it does not find write nothing of their own.
// The x64 package's x86 part takes only the x86 server's own keys this way (its class keys
// and its type library's win32 entry); the keys both bitnesses share come from the x64 part.
// Scripts are read as ASCII/Latin-1 text.
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "registry_script.h"

namespace {

using quorvale::registry::KeyFlag;
using quorvale::registry::RegistryKey;
using quorvale::registry::RegistryScript;
using quorvale::registry::RegistryValue;
using quorvale::registry::RootKey;

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class RowWriter {
 public:
  RowWriter(std::string component, std::vector<std::pair<std::string, std::string>> sets,
            std::optional<std::regex> only)
      : component_(std::move(component)), sets_(std::move(sets)), only_(std::move(only)) {}

  void Add(const RegistryScript& script) {
    for (const auto& root : script.roots)
      for (const RegistryKey& key : root.subkeys) Walk(root.root, "", key);
  }

  std::string Wxi() const { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n" + wxi_ + "</Include>\n"; }
  std::string Idt() const { return idt_; }

 private:
  // An installer formatted string: brackets escaped, a leading '#' doubled (it would mark a
  // number), then the --set placeholders filled in.
  std::string Formatted(std::u16string_view text) const {
    std::string out;
    for (char c : ToUtf8(text)) {
      if (c == '[') out += "[\\[]";
      else if (c == ']') out += "[\\]]";
      else out += c;
    }
    for (const auto& [name, value] : sets_) {
      const std::string placeholder = "%" + name + "%";
      for (std::size_t at = out.find(placeholder); at != std::string::npos;
           at = out.find(placeholder, at + value.size()))
        out.replace(at, placeholder.size(), value);
    }
    return out;
  }

  static std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  static const char* RootName(RootKey root) {
    switch (root) {
      case RootKey::ClassesRoot: return "HKCR";
      case RootKey::CurrentUser: return "HKCU";
      case RootKey::LocalMachine: return "HKLM";
      case RootKey::Users: return "HKU";
    }
    return "HKCR";
  }

  void Walk(RootKey root, const std::string& parent, const RegistryKey& key) {
    const std::string path = parent.empty() ? Formatted(key.name) : parent + "\\" + Formatted(key.name);
    const bool kept = !only_ || std::regex_search(path, *only_);
    for (const RegistryValue& value : key.values) {
      if (!kept) break;
      wxi_ += "  <RegistryValue Root=\"" + std::string(RootName(root)) + "\" Key=\"" + Xml(path) + "\"";
      if (!value.name.empty()) wxi_ += " Name=\"" + Xml(Formatted(value.name)) + "\"";
      if (value.type == RegistryValue::Type::Dword)
        wxi_ += " Type=\"integer\" Value=\"" + std::to_string(value.number) + "\"";
      else
        wxi_ += " Type=\"string\" Value=\"" + Xml(Formatted(value.text)) + "\"";
      wxi_ += " />\n";
    }
    if (kept && key.values.empty() && key.subkeys.empty() && key.flag != KeyFlag::NoRemove) {
      // Registry table: Registry, Root (0 HKCR, 1 HKCU, 2 HKLM, 3 HKU), Key, Name, Value, Component_.
      idt_ += "reg_" + component_ + "_" + std::to_string(++emptyKeys_) + "\t" +
              std::to_string(static_cast<int>(root)) + "\t" + path + "\t*\t\t" + component_ + "\r\n";
    }
    for (const RegistryKey& sub : key.subkeys) Walk(root, path, sub);
  }

  std::string component_;
  std::vector<std::pair<std::string, std::string>> sets_;
  std::optional<std::regex> only_;
  std::string wxi_;
  std::string idt_;
  int emptyKeys_ = 0;
};

std::u16string ReadScript(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::u16string text;
  for (unsigned char c : bytes.str()) text += static_cast<char16_t>(c);
  return text;
}

void WriteFile(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string component, wxi, idt;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::string> scripts;
    std::optional<std::regex> only;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool hasValue = i + 1 < argc;
      if (arg == "--component" && hasValue) component = argv[++i];
      else if (arg == "--wxi" && hasValue) wxi = argv[++i];
      else if (arg == "--idt" && hasValue) idt = argv[++i];
      else if (arg == "--only" && hasValue)
        only.emplace(argv[++i], std::regex::ECMAScript | std::regex::icase);
      else if (arg == "--set" && hasValue) {
        const std::string set = argv[++i];
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos) throw std::runtime_error("--set needs NAME=TEXT");
        sets.emplace_back(set.substr(0, eq), set.substr(eq + 1));
      } else if (arg.starts_with("--")) {
        throw std::runtime_error("unknown option " + arg);
      } else {
        scripts.push_back(arg);
      }
    }
    if (component.empty() || wxi.empty() || idt.empty() || scripts.empty())
      throw std::runtime_error(
          "usage: registry_rows --component ID --wxi OUT --idt OUT [--set NAME=TEXT] [--only REGEX] "
          "SCRIPT...");

    RowWriter rows(component, sets, std::move(only));
    for (const std::string& script : scripts)
      rows.Add(quorvale::registry::ParseRegistryScript(ReadScript(script)));
    WriteFile(wxi, rows.Wxi());
    WriteFile(idt, rows.Idt());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "registry_rows: " << e.what() << "\n";
    return 1;
  }
}
