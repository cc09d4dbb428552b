#pragma once
// A shared library a start does not need, opened at its first use: its handle, then each of
// its functions by name. What failed is logged once, under the caller's subject.

#include <dlfcn.h>

#include "platform/values/Log.h"

namespace pf::library {

// The library's handle, or null with the loader's reason logged ("HTTP unavailable: ...").
inline void* open(const char* soname, const char* subject) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) logf(LogLevel::Error, "%s: %s", subject, ::dlerror());
    return handle;
}

template <class F>
bool bind(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

// Logs that the library lacks a function `bind` asked for.
inline void reportIncomplete(const char* soname, const char* subject) {
    logf(LogLevel::Error, "%s: %s lacks a function (%s)", subject, soname, ::dlerror());
}

} // namespace pf::library
