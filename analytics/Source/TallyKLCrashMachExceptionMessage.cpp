/*
 * Reads and builds Mach exception messages as bytes at fixed offsets. parse() takes a received
 * request apart, and reply() answers it from the header fields parse() kept; failureReply() does
 * so from whatever header there is. TallyKLCrashMachExceptionRaise::message() builds the outgoing
 * request in one of six layouts, chosen by the behavior and its 64-bit flag. The builders append
 * to a Writer and fill in the size last.
 */
#include "analytics/Source/TallyKLCrashMachExceptionMessage.h"

#include <algorithm>
#include <cstring>

namespace tally {

namespace {

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kReplySize = 36;
constexpr std::int32_t kReplyIdOffset = 100;
constexpr std::int32_t kRaiseId = 2401;
constexpr std::int32_t kMachRaiseId = 2405;  // the same requests with 64-bit codes
constexpr std::uint32_t kComplex = 0x80000000;
constexpr std::uint32_t kCopySend = 19;
constexpr std::uint32_t kMakeSendOnce = 21;
constexpr std::uint32_t kPortDescriptor = 0;
// Network data representation: integers little-endian, characters ASCII, floats IEEE.
constexpr std::uint8_t kNdrRecord[8] = {0, 0, 0, 0, 1, 0, 0, 0};

// Copies rather than casts, so the offset need not be aligned. Nothing is checked here: the caller
// must know that four bytes lie at the offset.
std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class Writer {
public:
    void word(std::uint32_t value) { append(&value, sizeof value); }
    void wide(std::uint64_t value) { append(&value, sizeof value); }
    void bytes(const std::uint8_t* data, std::size_t size) { append(data, size); }
    void portDescriptor(std::uint32_t name) {
        word(name);
        word(0);
        const std::uint32_t dispositionAndType = (kCopySend << 16) | (kPortDescriptor << 24);
        word(dispositionAndType);
    }
    // Overwrites four bytes already appended; it does not grow the buffer.
    void setWord(std::size_t offset, std::uint32_t value) { std::memcpy(out_.data() + offset, &value, sizeof value); }
    pf::Data take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

private:
    void append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    pf::Data out_;
};

void header(Writer& out, std::uint32_t bits, std::uint32_t remote, std::uint32_t local, std::int32_t id) {
    out.word(bits);
    out.word(0);  // the size, set once the message is whole
    out.word(remote);
    out.word(local);
    out.word(0);
    out.word(static_cast<std::uint32_t>(id));
}

} // namespace

std::optional<TallyKLCrashMachExceptionRequest> TallyKLCrashMachExceptionRequest::parse(
    std::span<const std::uint8_t> message) {
    // Covers every fixed offset below: the codes start at 68, and 76 bytes leave room for two.
    if (message.size() < kMinimumSize) return std::nullopt;
    TallyKLCrashMachExceptionRequest request;
    request.bits = wordAt(message, 0);
    request.replyPort = wordAt(message, 8);
    request.id = static_cast<std::int32_t>(wordAt(message, 20));
    request.thread = wordAt(message, 28);
    request.task = wordAt(message, 40);
    request.exceptionType = static_cast<std::int32_t>(wordAt(message, 60));
    const std::uint32_t claimed = wordAt(message, 64);
    const std::size_t held = (message.size() - 68) / 4;
    // The claimed count is not taken at its word: a 76-byte message that claims 5 codes holds (76
    // - 68) / 4 = 2, so 2 are read.
    request.codeCount = static_cast<std::uint32_t>(std::min<std::size_t>({claimed, held, kKLCrashExceptionCodeMax}));
    for (std::uint32_t i = 0; i < request.codeCount; ++i)
        request.codes[i] = wordAt(message, 68 + 4 * i);  // addresses of 32-bit tasks stay unsigned
    return request;
}

pf::Data TallyKLCrashMachExceptionRequest::reply(std::int32_t returnCode) const {
    Writer out;
    // The low byte of the bits is the remote port's disposition, reused to address the reply; the
    // complex bit is dropped because no descriptors follow. Request 2401 is answered with id 2501.
    header(out, bits & 0xFF, replyPort, 0, id + kReplyIdOffset);
    out.bytes(kNdrRecord, sizeof kNdrRecord);
    out.word(static_cast<std::uint32_t>(returnCode));
    out.setWord(4, kReplySize);
    return out.take();
}

pf::Data TallyKLCrashMachExceptionRequest::failureReply(std::span<const std::uint8_t> message) {
    TallyKLCrashMachExceptionRequest request;
    // Between 24 and 75 bytes the header can still be read and answered; below that the reply is
    // built from zeros.
    if (message.size() >= kHeaderSize) {
        request.bits = wordAt(message, 0);
        request.replyPort = wordAt(message, 8);
        request.id = static_cast<std::int32_t>(wordAt(message, 20));
    }
    return request.reply(kKLCrashKernFailure);
}

std::optional<pf::Data> TallyKLCrashMachExceptionRaise::message() const {
    const bool wideCodes = (behavior & kKLCrashMachExceptionCodes) != 0;
    const std::int32_t kind = behavior & ~kKLCrashMachExceptionCodes;
    if (kind < kKLCrashExceptionDefault || kind > kKLCrashExceptionStateIdentity) return std::nullopt;
    const bool carriesPorts = kind != kKLCrashExceptionState;
    const bool carriesState = kind != kKLCrashExceptionDefault;

    Writer out;
    // The kinds follow one another in the ids: state with identity and 64-bit codes gives 2405 +
    // (3 - 1) = 2407. The complex bit must be set just when the two port descriptors follow.
    header(out, kCopySend | (kMakeSendOnce << 8) | (carriesPorts ? kComplex : 0), port, replyPort,
           (wideCodes ? kMachRaiseId : kRaiseId) + (kind - kKLCrashExceptionDefault));
    if (carriesPorts) {
        out.word(2);
        out.portDescriptor(thread);
        out.portDescriptor(task);
    }
    out.bytes(kNdrRecord, sizeof kNdrRecord);
    out.word(static_cast<std::uint32_t>(exceptionType));
    out.word(static_cast<std::uint32_t>(codes.size()));
    // Without the flag only the low 32 bits of a code are sent: 0x100000001 goes out as 1.
    for (const std::uint64_t code : codes) {
        if (wideCodes)
            out.wide(code);
        else
            out.word(static_cast<std::uint32_t>(code));
    }
    if (carriesState) {
        out.word(static_cast<std::uint32_t>(flavor));
        out.word(static_cast<std::uint32_t>(state.size()));
        for (const std::uint32_t word : state) out.word(word);
    }
    // Default behavior with two 32-bit codes comes to 24 + 4 + 24 + 8 + 4 + 4 + 8 = 76 bytes, the
    // size parse() requires.
    out.setWord(4, static_cast<std::uint32_t>(out.size()));
    return out.take();
}

} // namespace tally
