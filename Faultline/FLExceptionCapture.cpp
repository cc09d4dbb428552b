/*
 * Hooks std::terminate so that an uncaught exception reaches the context before the process ends.
 * install fills two file-level pointers, which terminateHandler uses later on whichever thread
 * terminates.
 */
#include "Faultline/FLExceptionCapture.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace faultline {
namespace {

FLContext* capturedContext = nullptr;
std::terminate_handler previousHandler = nullptr;

// The demangled buffer comes from malloc, hence std::free; "St13runtime_error" becomes
// "std::runtime_error", and a name that fails stays raw.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

void recordCurrentException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    // Terminate can run without an exception, and the bare throw below would then call it again.
    if (type == nullptr) return;
    std::string reason;
    try {
        // Rethrown to reach what(); `throw 42` records type "int" with an empty reason.
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    void* addresses[FLRecordedException::kMaxFrames];
    const int count = ::backtrace(addresses, static_cast<int>(FLRecordedException::kMaxFrames));
    std::vector<FLFrameInput> frames;
    for (int i = 0; i < count; ++i) frames.push_back({reinterpret_cast<std::uint64_t>(addresses[i]), {}, {}, 0});
    capturedContext->recordException(demangled(type->name()), reason, frames);
}

[[noreturn]] void terminateHandler() {
    recordCurrentException();
    if (previousHandler != nullptr) previousHandler();
    std::abort();
}

} // namespace

void FLExceptionCapture::install(FLContext& context) {
    capturedContext = &context;
    // A second install would store terminateHandler as its own predecessor and recurse.
    previousHandler = std::set_terminate(terminateHandler);
}

bool FLExceptionCapture::isKitHandler(std::terminate_handler handler) { return handler == terminateHandler; }

} // namespace faultline
