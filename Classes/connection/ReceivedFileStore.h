#pragma once
// Where files the server sent as file blocks are kept until something takes them: the
// Client plays this role for the protocol handler, tests put a folder of their own in its
// place. Main thread only.

#include <optional>
#include <string>

namespace trevlin {

class ReceivedFileStore {
public:
    virtual ~ReceivedFileStore() = default;

    // The local path of the received file `name`; nothing for a name that is not one safe
    // path component.
    virtual std::optional<std::string> getPathForLocalfile(const std::string& name) const = 0;
};

} // namespace trevlin
