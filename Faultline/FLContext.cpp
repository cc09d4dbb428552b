/*
 * Builds and updates the process's context, a block placed in FLAllocator's memory. Setup copies
 * the fixed facts about host, process and executable into the read-only region section by section,
 * and finish() then protects it. What changes later (attributes, user fields, process list,
 * recorded exception) goes into fixed-size slots. Attributes, the process list and the exception
 * keep two copies: the unpublished one is filled, then its index is published, so a reader that
 * interrupts a writer still finds the previous text whole.
 */
#include "Faultline/FLContext.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <thread>

#include "Faultline/FLPercentEscape.h"
#include "Faultline/FLRawLog.h"
#include "platform/storage/SystemText.h"
#include "platform/values/Text.h"

namespace faultline {
namespace {

constexpr std::size_t kReadOnlyTextBytes = 2 * 4096 + 544;

// The "TracerPid:" of /proc/self/status: non-zero while a debugger is attached.
bool traced() {
    // An unreadable status file, or one without the line, counts as no debugger. "TracerPid: 812"
    // splits into two fields, the second not "0", and gives true.
    const auto status = pf::SystemText::read("/proc/self/status");
    if (!status) return false;
    bool tracer = false;
    pf::SystemText::forEachLine(*status, [&](std::string_view line) {
        if (!line.starts_with("TracerPid:")) return true;
        std::string_view fields[2];
        tracer = pf::SystemText::blankFields(line, fields, 2) == 2 && fields[1] != "0";
        return false;
    });
    return tracer;
}

// Needs a capacity of at least 1: the last byte is kept for the ending zero, and longer text is
// cut without regard to characters. Callers that care cut beforehand.
void copyCut(char* to, std::size_t capacity, std::string_view text) {
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), length);
    to[length] = 0;
}

bool continuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// At most `limit` bytes, ending before a UTF-8 character rather than inside one: a broken
// character fails the reader's UTF-8 check and loses the whole text.
std::string_view cutRaw(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Three steps back are enough, as a UTF-8 character has at most three continuation bytes. "aé"
    // is 61 C3 A9: with a limit of 2 the byte at 2 is a continuation, so the cut moves to 1 and
    // leaves "a".
    for (int back = 0; back < 3 && cut > 0 && continuationByte(static_cast<unsigned char>(text[cut])); ++back) --cut;
    return text.substr(0, cut);
}

// The same for escaped text (plain bytes and "%XX"): never inside an escape, nor inside the
// character an escape belongs to.
std::string_view cutEscaped(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // First step out of an escape, then out of a character. For "%C3%A9" and a limit of 5, the '%'
    // at 3 moves the cut there; the escape at 3 is A9, a continuation byte, so the cut goes back
    // to 0 rather than leave half a character.
    if (cut >= 1 && text[cut - 1] == '%') {
        cut -= 1;
    } else if (cut >= 2 && text[cut - 2] == '%') {
        cut -= 2;
    }
    const auto escapedByte = [&](std::size_t at) {
        return at + 2 < text.size() && text[at] == '%' ? pf::hexDigitValue(text[at + 1]) << 4 | pf::hexDigitValue(text[at + 2]) : 0;
    };
    for (int back = 0; back < 3 && cut >= 3 && continuationByte(static_cast<unsigned char>(escapedByte(cut))); ++back) cut -= 3;
    return text.substr(0, cut);
}

// A key too long for its slot is cut, and a tag of the whole key follows the cut: two keys
// alike up to the cut would otherwise share a slot, the later value replacing the earlier.
std::string slotKey(const std::string& escaped) {
    constexpr std::size_t kLimit = FLAttribute::kKeyCapacity - 1;
    if (escaped.size() <= kLimit) return escaped;
    std::uint32_t hash = 2166136261u;  // FNV-1a: the same tag in every run
    for (const unsigned char c : escaped) hash = (hash ^ c) * 16777619u;
    char tag[10];
    std::snprintf(tag, sizeof tag, "~%08x", hash);
    // The tag takes nine characters, '~' and eight hex digits, so the cut leaves that much room
    // and the result still fits the slot.
    return std::string(cutEscaped(escaped, kLimit - (sizeof tag - 1))) + tag;
}

} // namespace

const char* FLContext::copy(const std::string& text, int region) {
    auto* to = static_cast<char*>(FLAllocator::allocate(allocator_, text.size() + 1, region));
    // Without room the text pointer stays null and setup goes on, so whoever reads the context's
    // texts must allow for null.
    if (to == nullptr) return nullptr;
    std::memcpy(to, text.c_str(), text.size() + 1);
    return to;
}

// The order matters: create() provides the allocator the sections copy into, each section is
// marked only once it is filled, and finish() comes last because all read-only copies must be made
// before the region is protected.
FLContext* FLContext::setUp(const FLContextConfig& config) {
    FLContext* context = create(config);
    if (context == nullptr) return nullptr;
    context->setUpHost(config);
    context->markReady(kSectionHost);
    context->setUpProcess();
    context->markReady(kSectionProcess);
    context->setUpExecutable(config);
    context->markReady(kSectionExecutable);
    context->finish();
    return context;
}

FLContext* FLContext::create(const FLContextConfig& config) {
    FLAllocator* allocator = FLAllocator::create(sizeof(FLContext), kReadOnlyTextBytes);
    void* place = FLAllocator::allocate(allocator, sizeof(FLContext), FLAllocator::Writable);
    if (place == nullptr) return nullptr;
    // Default-initialized: the mapping is zero-filled already (see FLContext.h).
    auto* context = new (place) FLContext;
    context->allocator_ = allocator;
    context->apiKey_ = context->copy(config.apiKey, FLAllocator::ReadOnly);
    context->sessionIdentifier_ = context->copy(config.sessionIdentifier, FLAllocator::ReadOnly);
    context->recordPath_ = context->copy(config.recordPath, FLAllocator::ReadOnly);
    context->markerPath_ = context->copy(config.markerPath, FLAllocator::ReadOnly);
    context->startedAt_ = static_cast<std::uint64_t>(std::time(nullptr));
    context->crashComplete_ = config.crashComplete;
    context->build_ = {context->copy(config.build.config, FLAllocator::ReadOnly),
                       context->copy(config.build.compiler, FLAllocator::ReadOnly),
                       config.build.debug,
                       config.build.arc,
                       config.build.osMin,
                       config.build.osMax};
    return context;
}

void FLContext::finish() {
    // A failed protection is only logged: the context is complete and is still counted as ready.
    if (allocator_ != nullptr && !allocator_->protect()) flRawLog("[Faultline] [Context] Memory protection failed\n");
    ready_.fetch_add(1, std::memory_order_acq_rel);
}

void FLContext::setUpHost(const FLContextConfig& config) {
    const auto text = [this](const std::string& value) { return copy(value, FLAllocator::ReadOnly); };
    host_.machine = text(config.device.machine);
    host_.model = text(config.device.hardwareModel);
    host_.locale = text(config.device.localeIdentifier);
    host_.osBuild = text(config.device.osBuild);
    host_.osVersion = text(config.device.systemVersion);
    host_.platform = text(config.device.systemName);
    // The standard lets this be 0 when the number is not known.
    host_.processorCount = std::thread::hardware_concurrency();
    host_.storagePath = text(config.storagePath);
    // A missing identifier is stored as null, so a reader can tell it from a text; the fields
    // above keep an empty text as it is.
    host_.installIdentifier = config.installIdentifier.empty() ? nullptr : text(config.installIdentifier);
    host_.vendorIdentifier = config.vendorIdentifier.empty() ? nullptr : text(config.vendorIdentifier);
}

void FLContext::setUpProcess() {
    const pid_t pid = ::getpid();
    const pid_t parent = ::getppid();
    const auto nameOf = [](pid_t of) {
        // The kernel keeps at most 15 characters of a command name, so longer names arrive cut. A
        // process whose entry cannot be read is called "unknown".
        const std::string name = pf::SystemText::firstLine("/proc/" + std::to_string(of) + "/comm");
        return name.empty() ? std::string("unknown") : name;
    };
    process_.pid = pid;
    process_.parentPid = parent;
    process_.name = copy(nameOf(pid), FLAllocator::ReadOnly);
    process_.parentName = copy(nameOf(parent), FLAllocator::ReadOnly);
    process_.debuggerAttached = traced();
    process_.preloadSet = std::getenv("LD_PRELOAD") != nullptr;
}

void FLContext::setUpExecutable(const FLContextConfig& config) {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no ending zero, hence the explicit length; a failure returns -1 and leaves
    // an empty path.
    executable_.path = copy(length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "", FLAllocator::ReadOnly);
    executable_.bundleIdentifier = copy(config.bundleIdentifier, FLAllocator::ReadOnly);
    executable_.bundleVersion = copy(config.bundleVersion.empty() ? "0" : config.bundleVersion, FLAllocator::ReadOnly);
    executable_.shortVersion = copy(config.shortVersion.empty() ? "0.0" : config.shortVersion, FLAllocator::ReadOnly);
    struct utsname names{};
    executable_.architecture = copy(::uname(&names) == 0 ? names.machine : "unknown", FLAllocator::ReadOnly);
}

// Fills the copy that is not published, then switches to it. With copy 0 published, key and value
// go into copy 1, and the release store makes both visible together; until then readers get the
// old pair. Nothing here locks, so writers must take turns: two at once would fill the same copy.
void FLAttributeSlot::set(std::string_view key, std::string_view value) {
    std::atomic_ref<int> published(published_);
    const int next = 1 - published.load(std::memory_order_relaxed);
    copyCut(copies_[next].key, FLAttribute::kKeyCapacity, key);
    copyCut(copies_[next].value, FLAttribute::kValueCapacity, value);
    published.store(next, std::memory_order_release);
}

void FLContext::setCustomAttribute(const std::string& value, const std::string& key, std::uint32_t limit) {
    // The caller's limit can lower the number of slots but not raise it past kAttributeLimit; 0
    // turns attributes off.
    limit = std::min(limit, kAttributeLimit);
    if (!isReady() || limit == 0) return;
    // Cut before the lookup, so that a long key finds its own slot again.
    const std::string escapedKey = slotKey(flPercentEscape(key));
    // The raw value is cut before escaping, so the limit counts the caller's bytes and not the
    // longer escapes.
    const std::string escapedValue = flPercentEscape(cutRaw(value, kAttributeValueLimit));
    const std::uint32_t count = attributeCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (escapedKey == attribute(i).key) {
            attributes_[i].set(escapedKey, escapedValue);
            return;
        }
    }
    if (count < limit) {
        attributes_[count].set(escapedKey, escapedValue);
        // Raised only after the slot is filled, so that a reader going by the count does not meet
        // an empty slot.
        attributeCount_.store(count + 1, std::memory_order_release);
        return;
    }
    // With all slots taken, a new key replaces old ones in turn. With a limit of 3 and a, b, c
    // stored, d takes a's slot, e takes b's and f takes c's; then rotation_ is 3 and starts over
    // at 0, where g replaces d. The test also covers a limit smaller than in an earlier call.
    if (rotation_ >= limit) rotation_ = 0;
    attributes_[rotation_++].set(escapedKey, escapedValue);
}

void FLContext::setUserField(FLUserField field, const std::string& value) {
    if (!isReady()) return;
    // Escaped first and then cut to the slot, less one byte for the ending zero, so the stored
    // text does not end inside an escape.
    user_[static_cast<int>(field)].set(cutEscaped(flPercentEscape(value), FLAttribute::kValueCapacity - 1));
}

void FLContext::setDevelopmentPlatform(const std::string& name) {
    if (isReady()) devPlatform_.set(cutEscaped(flPercentEscape(name), FLAttribute::kKeyCapacity - 1));
}

void FLContext::setDevelopmentPlatformVersion(const std::string& version) {
    if (isReady()) devPlatformVersion_.set(cutEscaped(flPercentEscape(version), FLAttribute::kKeyCapacity - 1));
}

// Rebuilds the process list in the copy that is not published, so readers keep the previous list
// meanwhile. Stepping with increment(error) rather than ++ avoids an exception when /proc cannot
// be read further; the loop then ends and the entries found so far are published. Processes beyond
// kCapacity are left out.
void FLContext::takeExternalProcessList() {
    FLProcessList& list = processLists_[1 - publishedProcesses_.load(std::memory_order_relaxed)];
    list.count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end && list.count < FLProcessList::kCapacity;
         it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Only directories named by digits alone are processes; /proc holds others, such as "self"
        // and "sys".
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended since the directory was read has no command name any more.
        const auto comm = pf::SystemText::read(it->path() / "comm", 4096);
        if (!comm) continue;
        const std::string_view name = std::string_view(*comm).substr(0, comm->find('\n'));
        FLProcessEntry& entry = list.entries[list.count++];
        entry.pid = static_cast<std::int32_t>(std::stol(pid));
        copyCut(entry.name, FLProcessEntry::kNameCapacity, name);
    }
    // With nothing found the previous list stays published instead of giving way to an empty one.
    if (list.count == 0) return;
    publishedProcesses_.store(static_cast<std::uint32_t>(&list - processLists_), std::memory_order_release);
}

void FLRecordedExceptionSlot::set(std::string_view name, std::string_view reason,
                                  const std::vector<FLFrameInput>& frames) noexcept {
    // Exceptions may be recorded from several threads; the lock keeps two writers out of the same
    // unpublished copy. Readers take no part in it and go by published_ alone.
    const std::lock_guard turn(turn_);
    const int next = published_.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    FLRecordedException& to = copies_[next];
    copyCut(to.name, FLRecordedException::kNameCapacity, name);
    copyCut(to.reason, FLRecordedException::kReasonCapacity, reason);
    // The copy still holds an older exception, so the count starts again at 0. Frames past
    // kMaxFrames are dropped from the end of the list, and a frame without symbol or file gets
    // empty texts.
    to.frameCount = 0;
    for (const auto& frame : frames) {
        if (to.frameCount == FLRecordedException::kMaxFrames) break;
        FLRecordedFrame& recorded = to.frames[to.frameCount++];
        recorded.address = frame.address;
        copyCut(recorded.symbol, FLRecordedFrame::kTextCapacity, frame.symbol ? std::string_view(*frame.symbol) : "");
        copyCut(recorded.file, FLRecordedFrame::kTextCapacity, frame.file ? std::string_view(*frame.file) : "");
        recorded.line = frame.line;
    }
    published_.store(next, std::memory_order_release);
}

void FLContext::recordException(const std::string& name, const std::string& reason,
                                const std::vector<FLFrameInput>& frames) {
    // The reason is cut as raw text and escaped afterwards, so this cut cannot split an escape;
    // the name is handed on unescaped.
    exception_.set(name, flPercentEscape(cutRaw(reason, kAttributeValueLimit)), frames);
}

} // namespace faultline
