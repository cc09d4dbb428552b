#include "analytics/Source/TallyKLCrashSymbolication.h"

#include <cstring>

#include "analytics/Source/TallyKLCrashError.h"

namespace tally {

namespace {

constexpr std::size_t kMaxName = TallyKLCrashSymbolication::kMaxNameLength;

struct Result {
    char name[kMaxName + 1] = {};
    bool found = false;
    std::uint64_t address = 0;

    // A candidate at or above the stored one replaces it.
    bool accepts(std::uint64_t candidate) const { return !found || candidate >= address; }

    void append(std::size_t& length, const char* text) {
        while (*text && length < kMaxName) name[length++] = *text++;
        name[length] = '\0';
    }
};

void storeSymbol(std::uint64_t address, const char* name, void* context) {
    auto& result = *static_cast<Result*>(context);
    if (!result.accepts(address)) return;
    std::size_t length = 0;
    result.append(length, name);
    result.found = true;
    result.address = address;
}

void storeMethod(bool isMeta, const char* className, const char* methodName, std::uint64_t implementation,
                 void* context) {
    auto& result = *static_cast<Result*>(context);
    if (!result.accepts(implementation)) return;
    std::size_t length = 0;
    result.append(length, isMeta ? "+[" : "-[");
    result.append(length, className);
    result.append(length, " ");
    result.append(length, methodName);
    // The bracket is only written when it fits; a cut inside the names leaves it out.
    result.append(length, "]");
    result.found = true;
    result.address = implementation;
}

} // namespace

int TallyKLCrashSymbolication::symbolForFrame(const TallyKLCrashSymbolSource* symbols,
                                              const TallyKLCrashMethodSource* methods, std::uint32_t strategy,
                                              std::uint64_t pc, TallyKLCrashSymbolCallback callback, void* context) {
    Result result;
    int symbolTableError = kKLCrashESuccess;
    if (strategy & kKLCrashSymbolStrategySymbolTable)
        symbolTableError = symbols ? symbols->symbolForAddress(pc, storeSymbol, &result) : kKLCrashENotFound;
    int metadataError = kKLCrashENotFound;
    if (strategy & kKLCrashSymbolStrategyClassMetadata)
        metadataError = methods ? methods->findMethod(pc, storeMethod, &result) : kKLCrashENotFound;

    if (metadataError != kKLCrashESuccess && symbolTableError != kKLCrashESuccess) return symbolTableError;
    if (!result.found) return kKLCrashEInternal;
    callback(result.address, result.name, context);
    return kKLCrashESuccess;
}

} // namespace tally
