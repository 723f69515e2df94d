// The Windows registry behind RegistryAccess, and unique_hkey, the owner of an open key.
#pragma once

#include <windows.h>

#include <string_view>
#include <utility>

#include "registry_apply.h"

namespace quorvale::registry {

class unique_hkey {
 public:
  unique_hkey() noexcept = default;
  unique_hkey(const unique_hkey&) = delete;
  unique_hkey& operator=(const unique_hkey&) = delete;
  unique_hkey(unique_hkey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  unique_hkey& operator=(unique_hkey&& other) noexcept {
    unique_hkey(std::move(other)).swap(*this);
    return *this;
  }
  ~unique_hkey() { reset(); }

  HKEY get() const noexcept { return key_; }
  HKEY* put() noexcept {
    reset();
    return &key_;
  }
  void reset() noexcept {
    if (HKEY key = std::exchange(key_, nullptr)) RegCloseKey(key);
  }
  void swap(unique_hkey& other) noexcept { std::swap(key_, other.key_); }

 private:
  HKEY key_ = nullptr;
};

class Win32Registry final : public RegistryAccess {
 public:
  long CreateKey(const KeyPath& key) override;
  bool KeyExists(const KeyPath& key) override;
  bool HasSubkeys(const KeyPath& key) override;
  long SetValue(const KeyPath& key, const RegistryValue& value) override;
  long DeleteValue(const KeyPath& key, const std::u16string& name) override;
  long DeleteKey(const KeyPath& key) override;
  long DeleteTree(const KeyPath& key) override;
};

// The registry view of the other bitness: KEY_WOW64_32KEY in a 64-bit process, KEY_WOW64_64KEY
// in a 32-bit process on 64-bit Windows, 0 on 32-bit Windows (one view only).
REGSAM OtherView() noexcept;

// True when HKCR\CLSID\<clsid> exists in the given view.
bool ClassKeyExists(std::u16string_view clsid, REGSAM view) noexcept;

}  // namespace quorvale::registry
