/*
 * Names the function a frame's pc lies in by letting the symbol table, then the class metadata,
 * offer candidates to one fixed-size Result on the stack. The store callbacks copy an accepted
 * name, since the source's string lives only for the call. The candidate with the highest address
 * is reported after both sources have run.
 */
#include "analytics/Source/TallyKLCrashSymbolication.h"

#include <cstring>

#include "analytics/Source/TallyKLCrashError.h"
#include "analytics/Source/TallyKLCrashTextCut.h"

namespace tally {

namespace {

constexpr std::size_t kMaxName = TallyKLCrashSymbolication::kMaxNameLength;

struct Result {
    char name[kMaxName + 1] = {};
    bool found = false;
    std::uint64_t address = 0;
    std::size_t length = 0;
    bool cut = false;  // the name was full: nothing more goes in

    // A candidate at or above the stored one replaces it.
    bool accepts(std::uint64_t candidate) const { return !found || candidate >= address; }

    void clear() {
        length = 0;
        cut = false;
    }

    void append(const char* text) {
        if (cut) return;
        while (*text && length < kMaxName) name[length++] = *text++;
        if (*text) {
            cut = true;
            // Index length stands for the first byte that did not fit, so characterCut can look at
            // both sides of the cut.
            length = characterCut(length, [&](std::size_t i) { return i < length ? name[i] : *text; });
        }
        name[length] = '\0';
    }
};

void storeSymbol(std::uint64_t address, const char* name, void* context) {
    auto& result = *static_cast<Result*>(context);
    if (!result.accepts(address)) return;
    result.clear();
    result.append(name);
    result.found = true;
    result.address = address;
}

void storeMethod(bool isMeta, const char* className, const char* methodName, std::uint64_t implementation,
                 void* context) {
    auto& result = *static_cast<Result*>(context);
    // The metadata is asked second, so a method at the same address as a stored symbol replaces
    // it, written as -[Foo bar] or +[Foo bar].
    if (!result.accepts(implementation)) return;
    result.clear();
    result.append(isMeta ? "+[" : "-[");
    result.append(className);
    result.append(" ");
    result.append(methodName);
    // The bracket is only written when it fits; a cut inside the names leaves it out.
    result.append("]");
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

    // One successful source is enough. A source the strategy leaves out keeps its starting code,
    // success for the symbol table and not found for the metadata; so metadata asked alone without
    // a match passes here and ends as kKLCrashEInternal below.
    if (metadataError != kKLCrashESuccess && symbolTableError != kKLCrashESuccess) return symbolTableError;
    if (!result.found) return kKLCrashEInternal;
    callback(result.address, result.name, context);
    return kKLCrashESuccess;
}

} // namespace tally
