#pragma once
// The names a device has heard its peripherals give, by identifier, kept in a file so that a
// peripheral retrieved by identifier in a later run is named before it connects (as the
// platform's own cache of known peripherals does). Without a file the names last for the
// object's life. Thread-safe: every central of the device shares one.
//
// Any device in range can advertise, under as many identifiers and names as it likes, so what
// is held and how often the file is written are both bounded.

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace pf {

class AirPeripheralNames final {
public:
    // The identifiers held; past it the one heard longest ago is forgotten. A file holding
    // more is not trusted.
    static constexpr std::size_t kMaxNames = 4096;
    // The least time between two writes of the file; a change within it is written once the
    // interval is over.
    static constexpr TimeInterval kWriteInterval = 1.0;
    // The longest device name the platform reports, in bytes; a longer one heard is cut.
    static constexpr std::size_t kMaxNameBytes = 248;

    // `name` cut to kMaxNameBytes, at the start of a UTF-8 character.
    static std::string deviceName(std::string name);

    // Reads `path` when it exists; an unreadable file counts as empty.
    explicit AirPeripheralNames(std::string path);
    // Writes a change still waiting for its interval.
    ~AirPeripheralNames();
    AirPeripheralNames(const AirPeripheralNames&) = delete;
    AirPeripheralNames& operator=(const AirPeripheralNames&) = delete;

    // A new name is written to the file, at most once per interval; a failed write is logged
    // and the name still held for this run. Only identifiers that can be retrieved (UUIDs)
    // are held. A name's ill-formed UTF-8 is held as U+FFFD, and its NULs are dropped.
    void remember(const std::string& identifier, const std::string& name);
    // Empty when none was heard.
    std::string name(const std::string& identifier) const;

private:
    // Shared with a write waiting for its interval, which may outlive this object.
    struct Store;
    std::shared_ptr<Store> store_;
};

} // namespace pf
