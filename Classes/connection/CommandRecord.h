#pragma once
// One outbound command record under construction: the command word, then each further field
// after a 0x1E, without the end byte (the link adds it). Every record the protocol handler
// sends is built here, so the text form of a field is decided in one place:
//   text          the text as given, less any 0x1E or 0x04 in it;
//   twoDecimals   a float as "%0.2f" would print it (-3.5 gives "-3.50");
//   sixDecimals   a float as "%f" would print it (0.25 gives "0.250000");
//   integer, flag "%d" (a boolean gives "0" or "1");
// always in the C locale's form (a '.' decimal point, no grouping), whatever locale the
// process or thread has set. Numbers are written into a stack buffer, and the record's
// storage is leased from a pool of the thread's that keeps its capacity between records, so
// a steady stream of pointer moves (built here on every touch) allocates nothing. A record
// lives on the stack of the call that sends it; it can be neither copied nor moved.
//
// A nil text ends the record: that field and every field after it are left out, which is how
// a record whose trailing argument is missing goes to the server.
//
// Nothing in a record is escaped, so a text holding a field separator or a record end (typed,
// pasted, or named by a peer) would end its field or its record there, and the server would
// read what follows as fields or a record of its own: those two bytes are left out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/ScratchPool.h"

namespace trevlin {

class CommandRecord final {
public:
    // `expectedFieldBytes`: about how long the fields after the word will be, so that the
    // storage is reserved once; a longer record still comes out whole.
    explicit CommandRecord(std::string_view word, std::size_t expectedFieldBytes = 48);
    ~CommandRecord();
    CommandRecord(const CommandRecord&) = delete;
    CommandRecord& operator=(const CommandRecord&) = delete;

    CommandRecord& text(std::optional<std::string_view> field);
    CommandRecord& twoDecimals(float value) { return fixed(value, 2); }
    CommandRecord& sixDecimals(float value) { return fixed(value, 6); }
    CommandRecord& integer(int value);
    CommandRecord& flag(bool value) { return integer(value ? 1 : 0); }

    // The record so far: fields joined by 0x1E, no end byte.
    const std::string& bytes() const { return *storage_; }

private:
    CommandRecord& fixed(float value, int decimals);
    // The separator, then `field`; only while no nil text has ended the record.
    void appendField(std::string_view field);

    using Pool = pf::ScratchPool<char, std::string>;
    static Pool& pool();

    Pool::Lease storage_;
    bool ended_ = false;
};

} // namespace trevlin
