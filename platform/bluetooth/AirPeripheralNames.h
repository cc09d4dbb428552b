#pragma once
// The names a device has heard its peripherals give, by identifier, kept in a file so that a
// peripheral retrieved by identifier in a later run is named before it connects (as the
// platform's own cache of known peripherals does). Without a file the names last for the
// object's life. Thread-safe: every central of the device shares one.

#include <map>
#include <mutex>
#include <string>

namespace pf {

class AirPeripheralNames final {
public:
    // Reads `path` when it exists; an unreadable file counts as empty.
    explicit AirPeripheralNames(std::string path);

    // Writes the file again when the name is new; a failed write is logged and the name
    // still held for this run.
    void remember(const std::string& identifier, const std::string& name);
    // Empty when none was heard.
    std::string name(const std::string& identifier) const;

private:
    const std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> names_;
};

} // namespace pf
