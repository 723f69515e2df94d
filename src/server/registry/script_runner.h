// Running a class's registry script from the module's own resources, and the module's file
// name that the script and the type library registration are given.
#pragma once

#include <windows.h>

#include <string>

#include "registry_apply.h"

namespace quorvale::server {

// The module's full file name as the loader reports it, in its long form (no 8.3 components),
// at most MAX_PATH - 1 characters. HRESULT of the Win32 facility on failure.
HRESULT GetModulePath(std::wstring& path) noexcept;

// Reads resource "REGISTRY" <resource_id> of the module (opened as a data file) as ANSI
// text, substitutes %MODULE% and applies the script in the given mode.
HRESULT RunRegistryScript(int resource_id, registry::ScriptMode mode, const registry::RemoveOptions& options = {}) noexcept;

}  // namespace quorvale::server
