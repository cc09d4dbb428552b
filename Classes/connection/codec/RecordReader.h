#pragma once
// Cuts the inbound byte stream of a link (TCP, or the USB channel's text frames) into command
// records, ended by 0x04, and file blocks ("$$FILEINFO$$" name 0x1E size "$$FILESTART$$"
// bytes "$$FILEEND$$"), in the order they arrive. Owns the receive buffer; knows nothing of
// what a record means or where a file goes: both are handed to the caller's Sink.
//
// A block's header size is trusted when its end marker stands exactly there (the file bytes
// may hold the marker themselves); otherwise the block ends at its first end marker. While the
// declared end has not arrived yet but a first end marker has, the reader waits for the size,
// keeping every byte from the first marker on, until the link has been quiet for kQuietPeriod:
// then the block ends at its first marker and what follows is read as records. Time is
// pf::Clock's uptime; the owner calls endQuietFileBlocks() at quietDeadline().
//
// Each search resumes where the previous one stopped, so a large file block arriving in
// small chunks costs time linear in its size. One thread (the owner's).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/Clock.h"

namespace trevlin {

class RecordReader final {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One record's bytes without its 0x04 (not checked for UTF-8).
        virtual void onRecord(std::string_view bytes) = 0;
        // A complete file block whose name is one safe path component
        // (pf::FileUtil::isSafeFileName); blocks with other names are skipped.
        virtual void onFileBlock(std::string_view name, std::span<const std::uint8_t> bytes) = 0;
    };

    enum class Status { Ok, Overflow };

    static constexpr std::size_t kDefaultLimit = 64u << 20;
    // How long a block stated longer than its bytes up to the first end marker may wait for
    // another byte.
    static constexpr pf::TimeInterval kQuietPeriod = 1.0;

    explicit RecordReader(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // Appends the chunk and hands every complete record and block to the sink, in order.
    // Overflow: a record or block grew past the limit; the buffer is dropped and the caller
    // is expected to drop the link. A reset() from inside the sink ends the pass.
    Status consume(std::span<const std::uint8_t> chunk, Sink& sink);

    // When the reader waits past a block's first end marker for its declared size: the uptime
    // at which, without another byte, the block ends at that marker. Nothing otherwise.
    std::optional<pf::TimeInterval> quietDeadline() const;
    // Once quietDeadline() has passed, ends every block waiting past its first end marker
    // there and hands it and the records after it to the sink; before, does nothing. Only
    // removes bytes, so it never overflows.
    void endQuietFileBlocks(Sink& sink);

    // Forgets every buffered byte: a new link must not start with half a record of the old one.
    void reset();

    std::size_t buffered() const { return buffer_.size() - readPos_; }

private:
    // First occurrence of a pattern at or after a start position, remembered across chunks.
    class Finder final {
    public:
        explicit Finder(std::string_view pattern) : pattern_(pattern) {}
        std::optional<std::size_t> find(const std::vector<std::uint8_t>& buffer, std::size_t start);
        void shift(std::size_t by);
        void clear();

    private:
        std::string_view pattern_;
        std::size_t scannedFrom_ = 0;  // searches began here...
        std::size_t scannedTo_ = 0;    // ...and no occurrence starts before this, unless found_
        std::optional<std::size_t> found_;
    };

    enum class Step { Continue, Wait, Overflow };
    Status readAll(Sink& sink);
    Step readRecordOrBlock(Sink& sink);
    Step readFileBlock(std::size_t infoAt, Sink& sink);
    void compact();

    const std::size_t limit_;
    std::vector<std::uint8_t> buffer_;
    std::size_t readPos_ = 0;
    std::uint64_t generation_ = 0;
    pf::TimeInterval lastByteAt_ = 0;
    bool waitingPastEndMarker_ = false;
    bool endAtFirstMarker_ = false;  // during endQuietFileBlocks()
    Finder endByte_{std::string_view(&RecordFormat::kRecordEnd, 1)};
    Finder fileInfo_{RecordFormat::kFileInfo};
    Finder fileStart_{RecordFormat::kFileStart};
    Finder fileEnd_{RecordFormat::kFileEnd};
};

} // namespace trevlin
