#include "analytics/Source/TallyKLCrashReporter.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "analytics/Source/TallyKLCrashBufferedFile.h"
#include "analytics/Source/TallyKLCrashLogWriter.h"
#include "analytics/Source/TallyKLCrashSignalHandler.h"
#include "analytics/TallyUtil.h"
#include "platform/crashtime/FrameCursor.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/ThreadList.h"
#include "platform/device/Bundle.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Exception.h"

namespace tally {

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};
constexpr std::int64_t kWaitForWriterNs = 10'000'000'000;

// Prepared by enabling before any handler can use it; read by the crash callback without locks.
struct CrashState {
    char path[PATH_MAX] = {};
    TallyKLCrashLogWriter writer;
    std::atomic<bool> armed{false};
    std::atomic<pid_t> writingThread{0};  // the thread that took the crash and writes its log
    std::atomic<std::int64_t> waitEnds{0};  // monotonic ns; set by the first thread to wait for it
    static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);
    std::atomic<std::uint32_t> registeredSignals{0};  // bit n: our callback holds signal n

    std::mutex enableMutex;
    bool enabled = false;  // under enableMutex
    std::mutex liveMutex;  // one live report at a time
};

CrashState& crashState() {
    static auto* state = new CrashState;  // a crash during exit still finds it
    return *state;
}

void fallBackToDefault() {
    for (int s : kCrashSignals) {
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(s, &fallback, nullptr);
    }
}

// The log replaces whatever stands in its place. Only a file is opened there: a link would have
// the log written wherever it points, a FIFO would hold the open (and the process's end) until
// a reader came, a socket cannot be opened at all. Any of them goes and the log takes its place.
int openLogInPlace(const char* path) {
    struct stat st;
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && ::unlink(path) != 0) return -1;
    // Should one take the place meanwhile, the open still returns at once and the check refuses it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int crashCallback(int signo, siginfo_t* info, ucontext_t* context, void*, const TallyKLCrashSignalHandler::NextHandler* next) {
    CrashState& state = crashState();
    // The callback stands in the chain once per crash signal it was registered for: the first
    // entry of the first crashing thread writes the log, the others pass the signal on.
    const pid_t self = pf::currentThreadId();
    pid_t writer = 0;
    if (state.armed.load(std::memory_order_acquire) &&
        state.writingThread.compare_exchange_strong(writer, self, std::memory_order_acq_rel)) {
        TallyKLCrashSignalInfo signal{signo, info->si_code, 0};
        if (info->si_code > 0) signal.address = reinterpret_cast<std::uint64_t>(info->si_addr);
        const pf::RegisterState registers = pf::RegisterState::fromContext(*context);
        pf::ProcessCapture::freeSpareDescriptor();  // with the descriptor table full, the open would fail
        const int fd = openLogInPlace(state.path);
        if (fd >= 0) state.writer.writeReport(fd, registers, signal, TallyKLCrashLogWriter::Threads::KeepStopped);
        // The log is closed: a handler after this one may recover, and the process's next
        // crash (another reporter's) needs a spare of its own.
        pf::ProcessCapture::rearmSpareDescriptor();
        // Not before: a thread that faults while the log is written must still come here.
        fallBackToDefault();
    } else if (writer == self) {
        // A fault while writing the log, or the signal raised again: it ends the process.
        fallBackToDefault();
    } else if (writer != 0) {
        // Another thread crashed first and is writing the log: passed on now, this signal would
        // end the process before a byte is written. That thread's stop and re-raise end the
        // process; only if they never come does this one go on. One deadline for every entry.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::int64_t end = 0;
        state.waitEnds.compare_exchange_strong(end, now.tv_sec * 1'000'000'000LL + now.tv_nsec + kWaitForWriterNs,
                                               std::memory_order_acq_rel);
        end = state.waitEnds.load(std::memory_order_acquire);
        const timespec until{static_cast<time_t>(end / 1'000'000'000), static_cast<long>(end % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    const int handled = next ? next->invoke(signo, info, context) : 0;
    if (!handled) {
        // The trampoline raises it again: still ours (nothing armed, or the writer never
        // came back), it would come straight back here for good instead of ending the process.
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signo, &fallback, nullptr);
    }
    return handled;
}

std::string exceptionTypeName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

[[noreturn]] void onUncaughtException() {
    if (std::exception_ptr exception = std::current_exception()) {
        std::string name = exceptionTypeName();
        std::string reason;
        try {
            std::rethrow_exception(exception);
        } catch (const pf::Exception& e) {
            name = e.name();
            reason = e.reason();
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        // Nothing unwound the stack: the throw site's frames are still below this one.
        std::uint64_t frames[TallyKLCrashLogWriter::kMaxExceptionFrames];
        std::uint32_t count = 0;
        pf::LoadedImages::Reader images(pf::LoadedImages::shared());
        pf::captureCallingThread([&](const pf::RegisterState& state) {
            pf::StackWindow stack;
            pf::FrameCursor cursor(state, stack, images.snapshot());
            while (count < TallyKLCrashLogWriter::kMaxExceptionFrames && cursor.next() == pf::FrameCursor::Step::Ok)
                frames[count++] = cursor.pc();
            return 0;
        });
        crashState().writer.setException(name, reason, frames, count);
    }
    std::abort();
}

std::string identifierOf(const pf::Bundle& bundle) {
    std::string identifier = bundle.bundleIdentifier();
    if (!identifier.empty()) return identifier;
    const char* name = ::program_invocation_short_name;
    if (!name || !*name) throw TallyKLCrashReporterException("Can not determine process identifier or process name");
    TallyUtil::logf(1, "[KLCrashReporter] Warning -- bundle identifier, using process name %s", name);
    return name;
}

std::string versionOf(const pf::Bundle& bundle) {
    std::string version = bundle.build();
    if (version.empty()) TallyUtil::logf(1, "[KLCrashReporter] Warning -- bundle version unavailable");
    return version;
}

// The identifier, '/' made '_'. No folder name is longer than NAME_MAX: a longer identifier
// keeps its start, cut where a character begins, and a digest of the whole, so that two such
// identifiers keep folders of their own and each finds its own at every start.
std::string folderNameOf(const std::string& identifier) {
    std::string name = identifier;
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.size() <= NAME_MAX) return name;
    const std::string digest = TallyUtil::md5String(identifier);
    std::size_t keep = NAME_MAX - digest.size() - 1;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    return name + "-" + digest;
}

} // namespace

TallyKLCrashReporter::TallyKLCrashReporter(TallyKLCrashReporterConfig config)
    : TallyKLCrashReporter(*pf::Bundle::mainBundle(), config) {}

TallyKLCrashReporter::TallyKLCrashReporter(const pf::Bundle& bundle, TallyKLCrashReporterConfig config)
    : TallyKLCrashReporter(identifierOf(bundle), versionOf(bundle), config) {}

TallyKLCrashReporter::TallyKLCrashReporter(std::string applicationIdentifier, std::string applicationVersion,
                                           TallyKLCrashReporterConfig config)
    : identifier_(std::move(applicationIdentifier)), version_(std::move(applicationVersion)), config_(config) {
    directory_ = pf::Directories::cachesDirectory() + "/" + kDataDirectoryName + "/" + folderNameOf(identifier_);
}

void TallyKLCrashReporter::install() {
    TallyCrashReporting::setFactory([] {
        return std::make_shared<TallyKLCrashReporter>(TallyKLCrashReporterConfig{TallyKLCrashReporterConfig::kSignalHandlerTypeBSD, 3});
    });
}

std::string TallyKLCrashReporter::queuedCrashReportDirectory() const { return directory_ + "/" + kQueuedDirectoryName; }

std::string TallyKLCrashReporter::crashReportPath() const { return directory_ + "/" + kPendingReportName; }

bool TallyKLCrashReporter::populateCrashReportDirectory(std::string* error) {
    pf::Error failure;
    for (const auto& path : {directory_, queuedCrashReportDirectory()}) {
        if (pf::FileUtil::isDirectory(path)) continue;
        if (!pf::FileUtil::createDirectory(path, 0755, &failure)) {
            if (error) *error = failure.localizedDescription();
            return false;
        }
    }
    return true;
}

bool TallyKLCrashReporter::enable(std::string* error) {
    CrashState& state = crashState();
    std::lock_guard lock(state.enableMutex);
    if (state.enabled) {
        if (error) *error = kAlreadyEnabledMessage;
        return false;
    }
    if (!armHandlers(error)) return false;
    state.enabled = true;
    enabled_ = true;
    return true;
}

bool TallyKLCrashReporter::armHandlers(std::string* error) {
    CrashState& state = crashState();
    if (!populateCrashReportDirectory(error)) return false;
    const std::string path = crashReportPath();
    if (path.size() >= sizeof state.path) {
        if (error) *error = "The crash report path is too long";
        return false;
    }
    state.armed.store(false, std::memory_order_release);
    std::memcpy(state.path, path.c_str(), path.size() + 1);
    if (state.writer.initialize(identifier_, version_, mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy), false) !=
        kKLCrashESuccess) {
        if (error) *error = std::string("Failed to read the process information: ") + TallyKLCrashErrorText(kKLCrashEInvalidArgument);
        return false;
    }
    pf::LoadedImages::shared().refresh(pf::LoadedImages::Symbols::AsListed);
    if (!pf::ProcessCapture::shared().prepare()) {
        if (error) *error = std::string("Failed to prepare the thread capture: ") + std::strerror(errno);
        return false;
    }
    state.armed.store(true, std::memory_order_release);

    auto registerSignal = [&](int signo) {
        const std::uint32_t bit = 1u << signo;
        if (state.registeredSignals.load() & bit) return true;
        if (!TallyKLCrashSignalHandler::sharedHandler().registerHandlerForSignal(signo, crashCallback, nullptr, error)) return false;
        state.registeredSignals.fetch_or(bit);
        return true;
    };
    bool armed = true;
    if (config_.signalHandlerType == TallyKLCrashReporterConfig::kSignalHandlerTypeBSD) {
        for (int signo : kCrashSignals) {
            if (!(armed = registerSignal(signo))) break;
        }
    } else if (config_.signalHandlerType == TallyKLCrashReporterConfig::kSignalHandlerTypeMach) {
        armed = registerSignal(SIGABRT);
        if (armed) {
            if (error) *error = std::string(kMachNotSupportedMessage) + " " + TallyKLCrashErrorText(kKLCrashENotSupported);
            armed = false;
        }
    }
    if (!armed) {
        // Signals registered before the failure stay installed, but write nothing.
        state.armed.store(false, std::memory_order_release);
        return false;
    }
    std::set_terminate(onUncaughtException);
    return true;
}

bool TallyKLCrashReporter::hasPendingCrashReport() {
    // Links in a loop in the log's place are there too: left, they would keep every later
    // crash from writing its log.
    struct stat st;
    return ::stat(crashReportPath().c_str(), &st) == 0 || errno == ELOOP;
}

std::optional<pf::Data> TallyKLCrashReporter::loadPendingCrashReportData(std::string* error, bool* unreadable) {
    pf::Error failure;
    // The writer never goes past its limit: a longer file, or a FIFO that would hold the
    // start until a writer came, is no log of ours.
    auto data = pf::FileUtil::readRegularFile(crashReportPath(), TallyKLCrashBufferedFile::kReportLimit, &failure);
    if (!data && error) *error = failure.localizedDescription();
    // Kept for a later read only when that may succeed: a log we may not read, or links in
    // a loop, never will, and go as damaged ones do.
    if (unreadable)
        *unreadable = !data && !pf::FileUtil::isAbsentOrNeverAFile(failure) && failure.code() != EACCES;
    return data;
}

void TallyKLCrashReporter::purgePendingCrashReport() { pf::FileUtil::removeItem(crashReportPath()); }

std::optional<pf::Data> TallyKLCrashReporter::generateLiveReport(std::string* error) {
    std::string templatePath = pf::Directories::temporaryDirectory() + "/live_crash_report.XXXXXX";
    const int fd = ::mkstemp(templatePath.data());
    if (fd < 0) {
        if (error) *error = std::string("Failed to create temporary path: ") + std::strerror(errno);
        return std::nullopt;
    }
    auto writer = std::make_unique<TallyKLCrashLogWriter>();
    int result = writer->initialize(identifier_, version_, mapToAsyncSymbolicationStrategy(config_.symbolicationStrategy), true);
    std::unique_lock lock(crashState().liveMutex);
    pf::LoadedImages::shared().refresh();
    if (result == kKLCrashESuccess && !pf::ProcessCapture::shared().prepare()) result = kKLCrashENoMemory;
    if (result == kKLCrashESuccess) {
        const TallyKLCrashSignalInfo signal{SIGTRAP, TRAP_TRACE, 0};
        result = pf::captureCallingThread([&](const pf::RegisterState& state) { return writer->writeReport(fd, state, signal); });
    } else {
        ::close(fd);
    }
    lock.unlock();
    std::optional<pf::Data> data;
    if (result != kKLCrashESuccess) {
        TallyUtil::logf(1, "Write failed with error %s", TallyKLCrashErrorText(result));
        if (error) *error = kLiveWriteFailedMessage;
    } else if (!(data = pf::FileUtil::readFile(templatePath))) {
        if (error) *error = "Unable to open live crash report for reading";
    }
    if (::unlink(templatePath.c_str()) != 0)
        TallyUtil::logf(1, "Failure occured deleting live crash report: %s", std::strerror(errno));
    return data;
}

} // namespace tally
