/*
 * Turns a captured process into a crash log: eight header bytes, then one hand-encoded message.
 * initialize() and setException() fill member fields ahead of time; writeReport() captures the
 * threads and calls write(), which settles a Budget and runs writeBody(). When the file has a
 * limit, writeBody() first runs against a counting encoder, again after each cut, and last against
 * the file, so its output must not change between runs. The exception passes between threads
 * through two atomics: one claims the fields, the other publishes them.
 */
#include "analytics/Source/TallyKLCrashLogWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "analytics/Source/TallyKLCrashFieldEncoder.h"
#include "analytics/Source/TallyKLCrashTextCut.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/SafeFormat.h"
#include "platform/crashtime/SafeMemory.h"
#include "platform/crashtime/SignalNames.h"

namespace tally {

namespace {

// Spelled as single characters so that no terminating zero is counted: sizeof gives 7, and the
// version byte makes the header 8.
constexpr char kMagic[] = {'k', 'l', 'c', 'r', 'a', 's', 'h'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint64_t kHeaderSize = sizeof kMagic + 1;

// klcrash.CrashReport.SystemInfo.OperatingSystem has no value for Linux.
constexpr std::uint32_t kOsUnknown = 3;
constexpr std::uint32_t kArchitectureX8664 = 1;
constexpr std::uint32_t kTypeEncodingMach = 1;

// The terminating zero takes one byte of the capacity: with 1024, at most 1023 bytes of text stay.
// writeBody() relies on it, as it measures these fields with strlen.
void copyText(const std::string& from, char* to, std::size_t capacity) {
    std::size_t n = from.size();
    if (n > capacity - 1) n = characterCut(capacity - 1, [&](std::size_t i) { return from[i]; });
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

std::string cutText(const std::string& text, std::size_t room) {
    if (text.size() <= room) return text;
    return text.substr(0, characterCut(room, [&](std::size_t i) { return text[i]; }));
}

constexpr std::size_t kMaxSymbolName = 256;

// The bytes of a frame's symbol name the log keeps. Both passes must agree: a name that needs
// no cut is not read here, and a longer one decides its cut from the few bytes around it (an
// unreadable one is cut at the room).
std::size_t keptNameLength(const pf::CapturedFrame& frame) {
    if (frame.symbolNameLength <= kMaxSymbolName) return frame.symbolNameLength;
    std::uint8_t around[3];
    // With room for 256 bytes, the three read are 254, 255 and 256; the last exists because the
    // name is longer than the room. The callback gets positions in the name, so i - first turns
    // 254 into 0.
    const std::size_t first = kMaxSymbolName - 2;
    if (!pf::safeRead(frame.symbolName + first, around, sizeof around)) return kMaxSymbolName;
    return characterCut(kMaxSymbolName, [&](std::size_t i) { return around[i - first]; });
}

// Each level of message() doubles the runs of the body inside it: a symbol in a frame in a thread
// runs eight times while that thread is written, and one of those runs has the file. The name's
// length must come out the same in all eight.
void writeFrame(TallyKLCrashFieldEncoder& out, std::uint32_t field, const pf::CapturedFrame& frame) {
    out.message(field, [&](TallyKLCrashFieldEncoder& f) {
        f.uint64(3, frame.pc);
        if (frame.symbolName == 0) return;
        f.message(6, [&](TallyKLCrashFieldEncoder& s) {
            char name[kMaxSymbolName];
            const std::size_t length = keptNameLength(frame);
            // The size pass counted this many bytes: an unreadable name still takes them. Only
            // the pass that writes reads it.
            if (!s.counting() && !pf::safeRead(frame.symbolName, name, length)) std::memset(name, '?', length);
            s.bytes(1, name, length);
            s.uint64(2, frame.symbolStart);
        });
    });
}

} // namespace

// How much of the capture goes into the log. crashedFrames bounds crashed threads and the
// exception alike, frames the other threads.
struct TallyKLCrashLogWriter::Budget {
    int otherThreads;
    std::uint32_t frames;
    std::uint32_t crashedFrames;
    int images;

    // One step smaller; false when nothing is left to cut.
    bool shrink() {
        // The first branch that applies is taken. From frames 32, images 40 and 5 other threads,
        // the calls give frames 16, 8, then images 20, 10, then threads 2, 1, 0, and after that
        // crashedFrames halves. Each true answer has lowered a number, so the loop in write()
        // ends.
        if (frames > 8) frames /= 2;
        else if (images > 16) images /= 2;
        else if (otherThreads > 0) otherThreads /= 2;
        else if (crashedFrames > 16) crashedFrames /= 2;
        else if (images > 0) images /= 2;
        else if (frames > 0 || crashedFrames > 0) frames = crashedFrames = 0;
        else return false;
        return true;
    }
};

// What stays the same over all runs of writeBody(). It holds references and a pointer, so it is
// valid only while write() keeps their targets alive; images may be null.
struct TallyKLCrashLogWriter::Content {
    const pf::ProcessCapture& capture;
    const pf::LoadedImages::Snapshot* images;
    const TallyKLCrashSignalInfo& signal;
    std::int64_t timestamp;
    bool hasException;
};

bool TallyKLCrashLogWriter::holdsCrashFrame(const pf::LoadedImage& image, const Content& content, const Budget& budget) const {
    auto anyIn = [&](const pf::CapturedFrame* frames, std::uint32_t count) {
        for (std::uint32_t f = 0; f < std::min(count, budget.crashedFrames); ++f)
            if (image.contains(frames[f].pc)) return true;
        return false;
    };
    for (int i = 0; i < content.capture.threadCount(); ++i) {
        const pf::CapturedThread& thread = content.capture.thread(i);
        if (thread.crashed && anyIn(thread.frames, thread.frameCount)) return true;
    }
    // The flag is tested before the arrays are touched: until setException() has published,
    // another thread may still be filling them.
    return content.hasException && anyIn(exceptionFrames_, exceptionFrameCount_);
}

// Has to run before setException() and write(), which use the strategy set here.
int TallyKLCrashLogWriter::initialize(const std::string& identifier, const std::string& version, std::uint32_t strategy,
                                      bool userRequested) {
    strategy_ = strategy;
    userRequested_ = userRequested;
    std::random_device random;
    for (std::size_t i = 0; i < sizeof uuid_; i += 4) {
        const auto word = random();
        std::memcpy(uuid_ + i, &word, 4);
    }
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10, so 0xAB turns into 0x4B and 0xE7 into 0xA7.
    uuid_[6] = static_cast<std::uint8_t>((uuid_[6] & 0x0F) | 0x40);
    uuid_[8] = static_cast<std::uint8_t>((uuid_[8] & 0x3F) | 0x80);
    identifier_ = cutText(identifier, kMaxApplicationText);
    version_ = cutText(version, kMaxApplicationText);
    if (!pf::ProcessFacts::read(facts_)) return kKLCrashEInvalidArgument;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return kKLCrashESuccess;
}

void TallyKLCrashLogWriter::setException(const std::string& name, const std::string& reason,
                                         const std::uint64_t* returnAddresses, std::uint32_t count) {
    // exchange() answers false to one caller, which goes on to fill the fields. The claim is not
    // given back, so a later exception leaves the stored one alone.
    if (exceptionClaimed_.exchange(true, std::memory_order_acq_rel)) {
        // Another thread's exception is going in. This thread's abort must not write the log
        // before it is there; bounded, should that thread never get on.
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        // A monotonic deadline, which setting the wall clock does not move. A wait begun at 10.4 s
        // ends at 11.4 s: seconds are compared first, and nanoseconds decide when they are equal.
        // A clock that cannot be read ends the wait too.
        until.tv_sec += 1;
        const timespec step{0, 1'000'000};
        timespec now{};
        while (!hasException_.load(std::memory_order_acquire) && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
               (now.tv_sec < until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec < until.tv_nsec)))
            ::nanosleep(&step, nullptr);
        return;
    }
    copyText(name, exceptionName_, sizeof exceptionName_);
    copyText(reason, exceptionReason_, sizeof exceptionReason_);
    exceptionFrameCount_ = std::min(count, kMaxExceptionFrames);
    pf::LoadedImages::Reader images(pf::LoadedImages::shared());
    for (std::uint32_t i = 0; i < exceptionFrameCount_; ++i) {
        pf::CapturedFrame& frame = exceptionFrames_[i];
        frame = pf::CapturedFrame{returnAddresses[i]};
        // Without a snapshot or the symbol-table bit, image stays null and the frame keeps its
        // address alone.
        const pf::LoadedImage* image = images.snapshot() && symbolicates() ? images.snapshot()->containing(frame.pc) : nullptr;
        pf::SymbolMatch match;
        if (!image || !images.snapshot()->symbolFor(*image, frame.pc, match) || match.nameLength == 0) continue;
        frame.symbolStart = match.start;
        frame.symbolName = match.name;
        frame.symbolNameLength = match.nameLength;
    }
    // Must stay last: the release pairs with the acquire in write(), so whoever reads true also
    // sees the name, reason, frames and count stored above.
    hasException_.store(true, std::memory_order_release);
}

int TallyKLCrashLogWriter::write(TallyKLCrashBufferedFile& file, const pf::ProcessCapture& capture,
                                 const TallyKLCrashSignalInfo& signal) const {
    pf::LoadedImages::Reader images(pf::LoadedImages::shared());
    timespec now{};
    const std::int64_t timestamp = ::clock_gettime(CLOCK_REALTIME, &now) == 0 ? now.tv_sec : 0;
    // Read once: both passes must write the same sections.
    const bool hasException = hasException_.load(std::memory_order_acquire);
    const Content content{capture, images.snapshot(), signal, timestamp, hasException};

    // Starts with nothing cut. threadCount() includes crashed threads, so otherThreads may begin
    // above the number of others.
    Budget budget{capture.threadCount(), pf::ProcessCapture::kMaxFrames, pf::ProcessCapture::kMaxFrames,
                  content.images ? content.images->count : 0};
    // A limit of 0 skips the sizing. Otherwise the body is counted anew after each cut: with a
    // limit of 1000, a body of 992 bytes passes beside the header and one of 993 leads to another
    // cut. The loop also stops when shrink() has nothing left.
    if (file.limit() != 0) {
        for (;;) {
            TallyKLCrashFieldEncoder counter(nullptr);
            writeBody(counter, content, budget);
            if (kHeaderSize + counter.size() <= file.limit() || !budget.shrink()) break;
        }
    }
    file.write(kMagic, sizeof kMagic);
    file.write(&kVersion, 1);
    TallyKLCrashFieldEncoder out(&file);
    writeBody(out, content, budget);
    // A small report may still sit whole in the buffer: only the flush tells whether it reached the file.
    file.flush();
    return file.failed() ? kKLCrashEOutputError : kKLCrashESuccess;
}

int TallyKLCrashLogWriter::writeReport(int fd, const pf::RegisterState& calling, const TallyKLCrashSignalInfo& signal,
                                       Threads after) const {
    ::fchmod(fd, 0600);  // a log left by an older run may have been readable by others
    pf::ProcessCapture& capture = pf::ProcessCapture::shared();
    capture.capture(calling, symbolicates());
    TallyKLCrashBufferedFile file(fd, TallyKLCrashBufferedFile::kReportLimit);
    const int result = write(file, capture, signal);
    // Closes even after a failed write, whose error then takes precedence: kKLCrashEInternal is
    // answered when the write succeeded and the close did not.
    const bool closed = file.close();
    if (after == Threads::LetGo) capture.release();  // after the close: the threads let go compete for the processors
    return closed || result != kKLCrashESuccess ? result : kKLCrashEInternal;
}

void TallyKLCrashLogWriter::writeBody(TallyKLCrashFieldEncoder& out, const Content& content, const Budget& budget) const {
    out.message(9, [&](TallyKLCrashFieldEncoder& m) {
        m.boolean(1, userRequested_);
        m.bytes(2, uuid_, sizeof uuid_);
    });
    out.message(1, [&](TallyKLCrashFieldEncoder& m) {
        m.enumeration(1, kOsUnknown);
        m.string(2, facts_.osVersion.c_str());
        m.string(5, facts_.osBuild.c_str());
        m.enumeration(3, kArchitectureX8664);
        m.int64(4, content.timestamp);
    });
    auto processor = [](TallyKLCrashFieldEncoder& p) {
        p.enumeration(1, kTypeEncodingMach);
        p.uint64(2, pf::RegisterState::kCpuType);
        p.uint64(3, pf::RegisterState::kCpuSubtype);
    };
    out.message(8, [&](TallyKLCrashFieldEncoder& m) {
        if (!facts_.machineModel.empty()) m.string(1, facts_.machineModel.c_str());
        m.message(2, processor);
        m.uint32(3, facts_.physicalProcessorCount);
        m.uint32(4, facts_.logicalProcessorCount);
    });
    out.message(2, [&](TallyKLCrashFieldEncoder& m) {
        m.string(1, identifier_.c_str());
        m.string(2, version_.c_str());
    });
    out.message(7, [&](TallyKLCrashFieldEncoder& m) {
        if (!facts_.processName.empty()) m.string(1, facts_.processName.c_str());
        m.uint32(2, static_cast<std::uint32_t>(facts_.processId));
        if (!facts_.executablePath.empty()) m.string(3, facts_.executablePath.c_str());
        if (!facts_.parentProcessName.empty()) m.string(4, facts_.parentProcessName.c_str());
        m.uint32(5, static_cast<std::uint32_t>(facts_.parentProcessId));
        m.boolean(6, true);
        m.uint64(7, facts_.startTime);
    });

    std::uint32_t written = 0;
    int others = 0;
    for (int i = 0; i < content.capture.threadCount(); ++i) {
        const pf::CapturedThread& thread = content.capture.thread(i);
        // The && stops before others++ for a crashed thread, so that thread is kept whatever the
        // budget and uses up none of it. With otherThreads 2 and three other threads, the first
        // two go in and the third is dropped.
        if (!thread.crashed && others++ >= budget.otherThreads) continue;
        out.message(3, [&](TallyKLCrashFieldEncoder& m) {
            // Numbers the threads as written, so a dropped one leaves no gap. The count is raised
            // outside this body, which runs more than once per thread.
            m.uint32(1, written);
            m.boolean(3, thread.crashed);
            if (thread.crashed && thread.hasState) {
                for (int r = 0; r < pf::RegisterState::kCount; ++r) {
                    m.message(4, [&](TallyKLCrashFieldEncoder& v) {
                        v.string(1, pf::RegisterState::name(r));
                        // A register missing from the state still gets its entry, with 0, so the
                        // list has kCount entries either way.
                        v.uint64(2, thread.state.has(r) ? thread.state.values[r] : 0);
                    });
                }
            }
            const std::uint32_t frames = std::min(thread.frameCount, thread.crashed ? budget.crashedFrames : budget.frames);
            for (std::uint32_t f = 0; f < frames; ++f) writeFrame(m, 2, thread.frames[f]);
        });
        ++written;
    }

    // A cut leaves the images the crash's kept frames lie in, and one at least: a log without
    // images does not decode.
    for (int i = 0; content.images && i < content.images->count; ++i) {
        const pf::LoadedImage& image = content.images->images[i];
        // With a budget of 10, images 0 to 9 go in regardless, and image 25 only if a kept crash
        // frame lies in it.
        if (i >= std::max(budget.images, 1) && !holdsCrashFrame(image, content, budget)) continue;
        out.message(4, [&](TallyKLCrashFieldEncoder& m) {
            m.uint64(2, image.textSize);
            m.uint64(1, image.textAddress);
            m.string(3, image.path);
            // The build-id stands for the UUID: its first 16 bytes.
            if (image.buildIdLength >= 16) m.bytes(4, image.buildId, 16);
            m.message(5, processor);
        });
    }

    if (content.hasException) {
        out.message(5, [&](TallyKLCrashFieldEncoder& m) {
            m.string(1, exceptionName_);
            m.string(2, exceptionReason_);
            // The same bound as in holdsCrashFrame(), so an image that was kept for a frame has
            // that frame in the log.
            for (std::uint32_t f = 0; f < std::min(exceptionFrameCount_, budget.crashedFrames); ++f)
                writeFrame(m, 3, exceptionFrames_[f]);
        });
    }

    out.message(6, [&](TallyKLCrashFieldEncoder& m) {
        // Declared outside the if because name may point into it until string() is done. Sixteen
        // bytes hold any int: "#-2147483648" takes 12 characters and a zero.
        char number[16];
        const char* name = pf::signalName(content.signal.signo);
        if (!name) {
            pf::safeFormat(number, sizeof number, "#%d", {content.signal.signo});
            name = number;
        }
        m.string(1, name);
        char codeNumber[16];
        // Needs the signal as well, since codes repeat between signals: 1 is SEGV_MAPERR for
        // SIGSEGV but FPE_INTDIV for SIGFPE.
        const char* code = pf::signalCodeName(content.signal.signo, content.signal.code);
        if (!code) {
            pf::safeFormat(codeNumber, sizeof codeNumber, "#%d", {content.signal.code});
            code = codeNumber;
        }
        m.string(2, code);
        m.uint64(3, content.signal.address);
    });
}

} // namespace tally
