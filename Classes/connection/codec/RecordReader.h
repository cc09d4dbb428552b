#pragma once
// Cuts the inbound byte stream of a link (TCP, or the USB channel's text frames) into command
// records, ended by 0x04, and file blocks ("$$FILEINFO$$" name 0x1E size "$$FILESTART$$"
// bytes "$$FILEEND$$"), in the order they arrive. Owns the receive buffer; knows nothing of
// what a record means or where a file goes: both are handed to the caller's Sink.
//
// A file's bytes are handed on as they arrive, so a large file never sits in the buffer.
// A block's header size is trusted when its end marker stands exactly there (the file bytes
// may hold the marker themselves); otherwise the block ends at its first end marker. While the
// declared end has not arrived yet but a first end marker has, the reader waits for the size,
// keeping every byte from the first marker on, until the link has been quiet for kQuietPeriod:
// then that block ends at its first marker and what follows is read again as usual (a later
// block that must wait waits a quiet period of its own). Time is
// pf::Clock's uptime; the owner calls endQuietFileBlocks() at quietDeadline().
//
// Searches resume where the previous one stopped, so anything arriving in small chunks costs
// time linear in its size. One thread (the owner's).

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
        // A file block whose name is one safe path component (pf::FileUtil::isSafeFileName),
        // in pieces: beginFile once its header is read, appendFile for each run of its bytes,
        // endFile once its end is decided, or abandonFile when the reader drops the block
        // (reset, overflow). Blocks with other names are skipped without a call.
        virtual void beginFile(std::string_view name) = 0;
        virtual void appendFile(std::span<const std::uint8_t> bytes) = 0;
        virtual void endFile() = 0;
        virtual void abandonFile() = 0;
    };

    enum class Status { Ok, Overflow };

    // Bytes the reader may hold: a record, a block's header, or a block's bytes from its
    // first end marker on while its end is undecided. File bytes handed on do not count.
    static constexpr std::size_t kDefaultLimit = 64u << 20;
    // How long a block stated longer than its bytes up to the first end marker may wait for
    // another byte.
    static constexpr pf::TimeInterval kQuietPeriod = 1.0;

    explicit RecordReader(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // Hands every complete record and every file byte now known to the sink, in order. An
    // empty chunk does nothing.
    // Overflow: the reader held more than the limit; everything is dropped and the caller
    // is expected to drop the link. A reset() from inside the sink ends the pass.
    Status consume(std::span<const std::uint8_t> chunk, Sink& sink);

    // When the reader waits past a block's first end marker for its declared size: the uptime
    // at which, without another byte, the block ends at that marker. Nothing otherwise.
    std::optional<pf::TimeInterval> quietDeadline() const;
    // Once quietDeadline() has passed, ends the block waiting past its first end marker there
    // and hands it and what follows to the sink; before, does nothing. Only removes bytes, so
    // it never overflows.
    void endQuietFileBlocks(Sink& sink);

    // Forgets every buffered byte and abandons a file in progress: a new link must not start
    // with half a record of the old one.
    void reset(Sink& sink);

    std::size_t buffered() const { return buffer_.size() - readPos_; }
    std::size_t capacity() const { return buffer_.capacity(); }

private:
    enum class Part { Records, Header, Data };
    enum class Step { Continue, Wait, Overflow };
    // Capacity kept between chunks; more is given back once the bytes that needed it are gone.
    static constexpr std::size_t kKeptCapacity = 64 * 1024;

    Status readAll(Sink& sink);
    Step readRecord(Sink& sink);
    // Finishes a held record tail with the chunk's first bytes; the chunk's rest, when this
    // could be done, otherwise nullopt (the chunk must go behind the held bytes).
    std::optional<std::span<const std::uint8_t>> finishHeldRecord(std::span<const std::uint8_t> chunk, Sink& sink);
    Step readHeader(Sink& sink);
    Step readData(Sink& sink);
    Step holdOrOverflow() const { return view_.size() - readPos_ > limit_ ? Step::Overflow : Step::Wait; }
    // First index in [from, to) where `a` or `b` starts, or where a prefix of one ends the
    // bytes; `to` when there is none.
    std::size_t findMarker(std::size_t from, std::size_t to, std::string_view a, std::string_view b = {}) const;
    bool startsWith(std::size_t at, std::string_view marker, bool whole) const;
    void keepUnread();
    void clear();

    const std::size_t limit_;
    std::vector<std::uint8_t> buffer_;
    // The bytes being read: buffer_, or the chunk itself when nothing was held before it.
    std::span<const std::uint8_t> view_;
    std::size_t readPos_ = 0;  // in view_ during a pass, in buffer_ between passes
    std::size_t scanPos_ = 0;  // nothing the current part looks for starts before this
    Part part_ = Part::Records;
    bool fileBegun_ = false;
    std::optional<std::size_t> declaredSize_;
    std::size_t fileBytesDone_ = 0;    // the block's bytes before readPos_
    std::optional<std::size_t> firstEnd_;  // index of the block's first end marker
    std::optional<std::size_t> nextFileInfo_;  // findMarker() for a start marker, during a pass
    std::uint64_t generation_ = 0;
    // The last byte's time, or a later one at which the current block began to wait.
    pf::TimeInterval quietSince_ = 0;
    bool waitingPastEndMarker_ = false;
    bool blockWaited_ = false;       // the current block has waited past its first marker
    bool endAtFirstMarker_ = false;  // during endQuietFileBlocks(), until the waiting block ends
};

} // namespace trevlin
