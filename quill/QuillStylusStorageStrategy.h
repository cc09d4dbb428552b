#pragma once
// How a pen answers storage requests (friendly name, owner link, URL strings, preference
// data, factory state, reset). Each request has two forms: with a completion block it is
// asynchronous (it returns at once: a read gives the cached value or nothing, a write gives
// false, and the block gets the outcome on another thread); without one it is synchronous,
// returns the outcome and fills `error` when given. A synchronous call must not be made on
// the queue that delivers the pen's callbacks. An asynchronous call reports its error to its
// block only: the caller's error slot may be gone by the time the pen answers.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace quill {

class QuillStylusStorageStrategy {
public:
    using OptionalError = std::optional<pf::Error>;
    using SuccessBlock = std::function<void(bool success, const OptionalError& error)>;
    using StringBlock = std::function<void(const std::optional<std::string>& value, const OptionalError& error)>;
    using DataBlock = std::function<void(const std::optional<pf::Data>& value, const OptionalError& error)>;
    using URLEnumerationBlock =
        std::function<void(const std::optional<std::string>& url, std::size_t index, const OptionalError& error, bool& stop)>;

    // The index of the current URL among the URL strings.
    static constexpr std::size_t kCurrentURLIndex = std::numeric_limits<std::int32_t>::max();

    virtual ~QuillStylusStorageStrategy() = default;

    virtual bool isFactoryClean(OptionalError* error, SuccessBlock block) = 0;
    virtual std::optional<std::string> readFriendlyName(OptionalError* error, StringBlock block) = 0;
    virtual bool writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) = 0;
    virtual std::optional<std::string> readCurrentURLString(OptionalError* error, StringBlock block) = 0;
    virtual bool writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) = 0;
    virtual std::size_t urlStringsCount() = 0;
    virtual std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error, StringBlock block) = 0;
    // Synchronous: newest first, until the block sets `stop`.
    virtual void enumerateURLStringsWithBlock(const URLEnumerationBlock& block) = 0;
    virtual std::optional<std::string> readOwnerLink(OptionalError* error, StringBlock block) = 0;
    virtual bool writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) = 0;
    virtual std::optional<pf::Data> readPreferenceData(OptionalError* error, DataBlock block) = 0;
    virtual bool writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) = 0;
    virtual bool resetToFactoryDefaults(OptionalError* error, bool asynchronous, SuccessBlock block) = 0;
    virtual void markStylusAsDirty() = 0;
    virtual void clearCachedValues() = 0;
};

}  // namespace quill
