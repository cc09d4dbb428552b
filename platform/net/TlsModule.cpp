/*
 * Opens the TLS shared object on first demand and keeps the outcome, good or bad, for the life of
 * the process. module() runs load() once; load() finds the library through openModule(), looks up
 * its entry function and calls it for the Module pointer. TlsEngine::create() goes through the
 * same pointer, so after a failed first attempt it returns null each time without another try.
 */
#include "platform/net/TlsModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "platform/values/Log.h"

namespace pf::tls {
namespace {

struct Loaded {
    const Module* module = nullptr;
    std::string failure;
};

// readlink() writes no terminator, so the returned length marks the end of the text:
// "/opt/app/trevlin" gives "/opt/app".
std::string programDirectory() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// Beside the program, as shipped; else where the build put it (the test and benchmark
// programs of a build tree live in folders of their own).
void* openModule(std::string& failure) {
    std::string tried;
    for (const std::string& directory : {programDirectory(), std::string(TREVLIN_TLS_MODULE_DIR)}) {
        const std::string path = directory + "/" + kModuleFileName;
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        // dlerror() describes only the latest failure, so each one is read before the next
        // dlopen() replaces it.
        tried += (tried.empty() ? "" : "; ") + std::string(::dlerror());
    }
    failure = "TLS unavailable: " + tried;
    return nullptr;
}

Loaded load() {
    Loaded loaded;
    void* handle = openModule(loaded.failure);
    if (handle) {
        using Entry = const Module* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kModuleEntry));
        if (!entry) loaded.failure = std::string("TLS unavailable: ") + ::dlerror();
        else if (!(loaded.module = entry())) loaded.failure = "TLS unavailable: OpenSSL failed to start";
    }
    if (!loaded.module) logf(LogLevel::Error, "%s", loaded.failure.c_str());
    return loaded;
}

} // namespace

// Threads that arrive during the first load wait in call_once, and `loaded` never changes
// afterwards, so reading it needs no lock. On success `*failure` is overwritten with an empty
// string.
const Module* module(std::string* failure) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (failure) *failure = loaded.failure;
    return loaded.module;
}

} // namespace pf::tls

namespace pf {

std::unique_ptr<TlsEngine> TlsEngine::create(bool server, ReadFunction read, WriteFunction write) {
    const tls::Module* module = tls::module();
    return module ? module->createEngine(server, std::move(read), std::move(write)) : nullptr;
}

} // namespace pf
