#pragma once
// Uncaught C++ exceptions: a terminate handler records the exception's type, message and the
// return addresses where it was thrown into the context, then hands over to the handler that
// was there before (any non-null one) or aborts. It writes no record itself: the SIGABRT that
// follows does, with the exception in its "exception" line.
// Installed once, from the thread that sets the context up.

#include <exception>

#include "Faultline/FLContext.h"

namespace faultline {

class FLExceptionCapture final {
public:
    // The context lives for the process.
    static void install(FLContext& context);
    // Whether `handler` is the kit's own.
    static bool isKitHandler(std::terminate_handler handler);
};

} // namespace faultline
