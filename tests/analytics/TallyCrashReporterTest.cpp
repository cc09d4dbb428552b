// The crash reporter's front end: its files, enabling once per process (in child processes,
// since enabling arms real handlers), live reports, the writer's limit and its failures, and
// the facade's guard around it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "analytics/Source/TallyKLCrashBufferedFile.h"
#include "analytics/Source/TallyKLCrashLogWriter.h"
#include "analytics/Source/TallyKLCrashReport.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/Tally.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyImpl.h"
#include "analytics/TallyUtil.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/CrashLogText.h"
#include "tests/analytics/TallyTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace tally {
namespace {

// Carries the temporary home's path into a child: EnablingInAChildProcess sets it on the child's
// command line, and the child bodies hand it to Directories::setHome before they build a reporter.
constexpr const char* kChildHomeVariable = "TALLY_REPORTER_HOME";

// Walks one reporter through a log's life: paths, nothing pending, a log on disk, then purged. The
// '/' in the identifier becomes '_', so the identifier makes one folder and not two nested ones.
TEST(TallyCrashReporter, KeepsOnePendingLogPerApplication) {
    pf::test::TempHome home;
    TallyKLCrashReporter reporter("com.trevlin/app", "12", {});
    const std::string directory = home.path() + "/Library/Caches/com.plausiblelabs.crashreporter.data/com.trevlin_app";
    EXPECT_EQ(reporter.crashReportDirectory(), directory);
    EXPECT_EQ(reporter.crashReportPath(), directory + "/live_report.klcrash");
    EXPECT_EQ(reporter.queuedCrashReportDirectory(), directory + "/queued_reports");

    EXPECT_FALSE(reporter.hasPendingCrashReport());
    std::string error;
    // Starts as true so that the check below proves the call cleared it; a flag left untouched
    // would fail.
    bool unreadable = true;
    EXPECT_FALSE(reporter.loadPendingCrashReportData(&error, &unreadable));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(unreadable) << "a log that is not there is no log kept for later";

    ASSERT_TRUE(reporter.populateCrashReportDirectory(&error)) << error;
    EXPECT_TRUE(pf::FileUtil::isDirectory(reporter.queuedCrashReportDirectory()));
    ASSERT_TRUE(pf::FileUtil::writeAtomically(reporter.crashReportPath(), pf::Data{'k', 'l'}));
    EXPECT_TRUE(reporter.hasPendingCrashReport());
    // Two bytes are no decodable log, yet they come back as they are: loading hands out the file's
    // raw content and leaves decoding to the caller.
    EXPECT_EQ(reporter.loadPendingCrashReportData(&error, &unreadable), (pf::Data{'k', 'l'}));
    EXPECT_FALSE(unreadable);
    reporter.purgePendingCrashReport();
    EXPECT_FALSE(reporter.hasPendingCrashReport());
}

// The folder is named after the identifier, but a folder name holds at most 255 bytes: a longer
// identifier keeps its start, cut where a character begins, and a digest that tells it from
// others of the same start. The same identifier finds the same folder at every start.
TEST(TallyCrashReporter, AVeryLongIdentifierStillHasAFolderOfItsOwn) {
    pf::test::TempHome home;
    const std::string base = home.path() + "/Library/Caches/com.plausiblelabs.crashreporter.data/";
    // "com.trevlin/" is 12 bytes, so 243 letters bring the identifier to exactly 255, the longest
    // that needs no cut.
    const std::string longest = "com.trevlin/" + std::string(255 - 12, 'a');
    // "é" is two bytes: a cut at any byte count falls inside one of them half the time.
    std::string accented = "com.trevlin.x";
    while (accented.size() < 400) accented += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string identifier;
        std::string kept;  // the folder name's start; the whole name when it fits
        bool cut;
    };
    // A cut name keeps at most 222 bytes, then '-' and 32 more, which makes 255. For the letters
    // that is 12 + 210. The accented name has 13 single bytes before its pairs, so byte 222 would
    // split one, and the cut falls back to 13 + 208 = 221. The '_' case turns into the same text
    // as the "256 bytes" case once '/' is replaced, so the digest has to tell apart what the
    // replaced text no longer does.
    const std::vector<Case> cases = {
        {"255 bytes", longest, "com.trevlin_" + std::string(255 - 12, 'a'), false},
        {"256 bytes", longest + "b", "com.trevlin_" + std::string(255 - 12 - 33, 'a'), true},
        {"the same start, another end", longest + "c", "com.trevlin_" + std::string(255 - 12 - 33, 'a'), true},
        {"'_' where the other has '/'", "com.trevlin_" + longest.substr(12) + "b", "com.trevlin_" + std::string(255 - 12 - 33, 'a'), true},
        {"two-byte characters", accented, accented.substr(0, 221), true},
        {"two-byte characters, one byte more", accented + "x", accented.substr(0, 221), true},
    };
    std::set<std::string> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyKLCrashReporter reporter(c.identifier, "12", {});
        const std::string directory = reporter.crashReportDirectory();
        ASSERT_EQ(directory.rfind(base, 0), 0u) << directory;
        const std::string folder = directory.substr(base.size());
        EXPECT_LE(folder.size(), 255u);
        // The set lives across the cases, so an insertion that finds the name already there means
        // two identifiers ended in one folder.
        EXPECT_TRUE(folders.insert(folder).second) << "shared with another identifier: " << folder;
        if (c.cut) {
            EXPECT_EQ(folder.substr(0, c.kept.size() + 1), c.kept + "-") << folder;
            // The 33 bytes are the '-' and the digest: 222 + 33 = 255 for the letters, 221 + 33 =
            // 254 for the accented names.
            EXPECT_EQ(folder.size(), c.kept.size() + 33) << folder;
        } else {
            EXPECT_EQ(folder, c.kept);
        }
        // A second reporter stands for the next start: the folder may depend on the identifier
        // alone, or the log of a crash would not be found again.
        EXPECT_EQ(TallyKLCrashReporter(c.identifier, "12", {}).crashReportDirectory(), directory);

        std::string error;
        // Creating the folder and writing into it shows that the file system takes the name, which
        // comparing strings does not.
        ASSERT_TRUE(reporter.populateCrashReportDirectory(&error)) << error;
        ASSERT_TRUE(pf::FileUtil::writeAtomically(reporter.crashReportPath(), pf::Data{'k', 'l'}));
        EXPECT_EQ(TallyKLCrashReporter(c.identifier, "12", {}).loadPendingCrashReportData(&error, nullptr), (pf::Data{'k', 'l'}));
    }
}

// A log no read will ever get is no log kept for a later read: it goes as a damaged one does,
// and leaves the place free for the next crash's log.
TEST(TallyCrashReporter, ALogThatCanNeverBeReadIsNotKeptForALaterRead) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool asNobody;  // root reads whatever the permissions say
    };
    // A link to itself fails to open with ELOOP whoever asks. The 0600 file can be read by its
    // owner, so that case only means something when another user does the reading.
    const std::vector<Case> cases = {
        {"links in a loop", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); }, false},
        {"a log of another user",
         [](const std::string& path) { ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data{'k', 'l'}, 0600)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::TempHome home;
        TallyKLCrashReporter reporter("com.trevlin/app", "12", {});
        std::string error;
        ASSERT_TRUE(reporter.populateCrashReportDirectory(&error)) << error;
        c.make(reporter.crashReportPath());
        // What the start asks, as the user the case is about.
        auto check = [&reporter] {
            std::string reason;
            bool unreadable = true;
            // A log that cannot be opened must still count as pending. Were it reported as absent,
            // a start that asks this first would have no cause to purge it.
            const bool pending = reporter.hasPendingCrashReport();
            const bool loaded = reporter.loadPendingCrashReportData(&reason, &unreadable).has_value();
            // One bit for each answer that is wrong, so that the result fits an exit status and a
            // failure names its causes: 0 is a pass, and 6 would mean the log was read and also
            // marked as kept for later.
            return (pending ? 0 : 1) | (loaded ? 2 : 0) | (unreadable ? 4 : 0) | (reason.empty() ? 8 : 0);
        };
        if (c.asNobody) {
            // Opens each folder from the log's up to the temporary home, both included, to other
            // users. Without it the lookup would fail on a folder's permissions and the file's own
            // mode would not be tested. The length test ends the walk before it touches what lies
            // above the home.
            for (std::string dir = reporter.crashReportDirectory(); dir.size() >= home.path().size();
                 dir = dir.substr(0, dir.rfind('/')))
                ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
            EXPECT_EQ(pf::test::exitStatusAsNobody(check, std::chrono::seconds(30)), std::optional<int>(0))
                << "1: not pending, 2: read, 4: kept for later, 8: no reason";
        } else {
            EXPECT_EQ(check(), 0) << "1: not pending, 2: read, 4: kept for later, 8: no reason";
        }
        reporter.purgePendingCrashReport();
        struct stat st;
        // lstat looks at the link itself. stat would follow the loop and fail even with the link
        // still in place, and the check would pass for the wrong reason.
        EXPECT_NE(::lstat(reporter.crashReportPath().c_str(), &st), 0) << "still in the log's place";
    }
}

// Runs in a child, since a successful enabling lasts for the process. The order matters: a failure
// first, then the one success, then the refusals.
TEST(TallyCrashReporterChildProcess, EnablesOncePerProcessEvenAfterAFailure) {
    pf::Directories::setHome(std::getenv(kChildHomeVariable));
    // The report directory's parent is a file: the first enabling fails.
    const std::string blocked = pf::Directories::cachesDirectory() + "/" + TallyKLCrashReporter::kDataDirectoryName;
    // A plain file where a folder is needed makes creating the report directory fail for any user,
    // root included, which permissions would not.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(blocked, pf::Data{'x'}));
    std::string error;
    TallyKLCrashReporter first("com.trevlin.first", "1", {});
    EXPECT_FALSE(first.enable(&error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(pf::FileUtil::removeItem(blocked));
    // The failed attempt has not used up the process's one enabling: with the obstacle gone,
    // another reporter succeeds.
    TallyKLCrashReporter second("com.trevlin.second", "1", {});
    EXPECT_TRUE(second.enable(&error)) << error;

    // Another identifier and another object are refused just the same, so the limit belongs to the
    // process and not to a reporter or an application.
    TallyKLCrashReporter third("com.trevlin.third", "1", {});
    EXPECT_FALSE(third.enable(&error));
    EXPECT_EQ(error, TallyKLCrashReporter::kAlreadyEnabledMessage);
    // The reporter that holds the enabling is refused too: a repeated call is an error, not a
    // silent success.
    EXPECT_FALSE(second.enable(&error));
}

// Asking for the Mach handler type fails with the system's "Operation not supported" text. The
// default configuration then succeeds in the same process, so the refusal comes without spending
// the one enabling.
TEST(TallyCrashReporterChildProcess, TheMachServerIsNotAvailable) {
    pf::Directories::setHome(std::getenv(kChildHomeVariable));
    std::string error;
    TallyKLCrashReporter mach("com.trevlin.mach", "1", {TallyKLCrashReporterConfig::kSignalHandlerTypeMach, 0});
    EXPECT_FALSE(mach.enable(&error));
    EXPECT_NE(error.find("Operation not supported"), std::string::npos) << error;
    TallyKLCrashReporter bsd("com.trevlin.bsd", "1", {});
    EXPECT_TRUE(bsd.enable(&error)) << error;
}

// Passes only when each child ran its case and it passed: a filter that names no test exits 0.
TEST(TallyCrashReporter, EnablingInAChildProcess) {
    // Resolved here, in the test binary: the shell below would find itself behind /proc/self/exe
    // and start a second shell in place of the test.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* body : {"EnablesOncePerProcessEvenAfterAFailure", "TheMachServerIsNotAvailable"}) {
        SCOPED_TRACE(body);
        pf::test::TempHome home;
        const std::string name = std::string("TallyCrashReporterChildProcess.") + body;
        // "sh" fills $0, so home, binary and filter are $1 to $3; passed as arguments, they need
        // no quoting of their own. exec puts the test binary in the shell's place, so the status
        // waited for is the test's.
        pf::test::ChildProcess child({"/bin/sh", "-c", std::string(kChildHomeVariable) + "=\"$1\" exec \"$2\" \"$3\"", "sh",
                                      home.path(), self, "--gtest_filter=" + name},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
        // The output is read to its end before the wait: a child that filled the pipe with nobody
        // reading would block and not exit.
        const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60));
        ASSERT_TRUE(output) << "the child did not finish";
        EXPECT_EQ(child.waitForExit(std::chrono::seconds(10)), 0) << *output;
        EXPECT_NE(output->find("[       OK ] " + name), std::string::npos) << *output;
    }
}

// A live report is made without enabling the reporter, so no handlers are armed and the test can
// run in this process.
TEST(TallyCrashReporter, ALiveReportDescribesTheCallingThreadAndTheOthers) {
    pf::test::TempHome home;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Parks a second thread for the length of the capture, so that the report has another thread
    // to describe. The predicate keeps a spurious wake-up from ending it early.
    std::thread other([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return done; });
    });
    TallyKLCrashReporter reporter("com.trevlin.live", "3", {0, 3});
    std::string error;
    const auto data = reporter.generateLiveReport(&error);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    other.join();
    ASSERT_TRUE(data) << error;

    const std::string path = home.path() + "/live.klcrash";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(path, *data));
    const auto log = test::CrashLogText::decodeFile(path);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->first("report_info")->value("user_requested"), "true");
    // The field holds the UUID's 16 raw bytes, not its 36-character text.
    EXPECT_EQ(log->first("report_info")->value("uuid").size(), 16u);
    EXPECT_EQ(log->first("signal")->value("name"), "SIGTRAP");
    EXPECT_EQ(log->first("signal")->value("code"), "TRAP_TRACE");
    EXPECT_GE(log->all("threads").size(), 2u);
    int crashed = 0;
    for (const auto& thread : log->all("threads")) {
        // No thread has crashed here; the log marks the calling thread in that way. The count
        // after the loop makes sure that exactly one is marked, as the checks in the loop would
        // pass over a log with none.
        if (thread.value("crashed") != "true") continue;
        ++crashed;
        EXPECT_EQ(thread.all("registers").size(), 18u);
        EXPECT_GE(thread.all("frames").size(), 3u);
    }
    EXPECT_EQ(crashed, 1);
    // The temporary file is gone.
    const auto left = pf::FileUtil::contentsOfDirectory(pf::Directories::temporaryDirectory());
    ASSERT_TRUE(left);
    // The report goes through a temporary file whose name holds this text; a listing without it
    // shows that the file was removed on the way out.
    for (const auto& name : *left) EXPECT_EQ(name.find("live_crash_report."), std::string::npos) << name;
}

// A refused write is refused whole, and the refusal sticks. Otherwise a later, shorter piece could
// land after a gap and leave a log that looks complete but is not.
TEST(TallyCrashBufferedFile, RefusesWhatCrossesItsLimitAndEverythingAfter) {
    pf::test::TempHome home;
    const std::string path = home.path() + "/limited";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TallyKLCrashBufferedFile file(fd, 300);
    const std::string big(290, 'a');
    EXPECT_TRUE(file.write(big.data(), big.size()));
    EXPECT_FALSE(file.write("0123456789ab", 12));  // 302 > 300
    EXPECT_FALSE(file.write("z", 1));              // would fit, but the file is already broken
    EXPECT_FALSE(file.close());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 290 accepted bytes are on disk although close reported a failure, and nothing of the two
    // refused writes follows them, not even the 10 bytes that had room.
    EXPECT_EQ(written, big);
}

TEST(TallyCrashLogWriter, AFailedWriteIsAnError) {
    TallyKLCrashLogWriter writer;
    ASSERT_EQ(writer.initialize("com.trevlin.full", "1", 0, true), kKLCrashESuccess);
    // The capture is shared by the process and goes through prepare, capture, release. The writer
    // reads it after the release, so what was captured stays until the next capture.
    pf::ProcessCapture& capture = pf::ProcessCapture::shared();
    ASSERT_TRUE(capture.prepare());
    pf::captureCallingThread([&](const pf::RegisterState& state) {
        capture.capture(state, false);
        return 0;
    });
    capture.release();
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, as on a full disk. The error
    // may only show when buffered bytes are flushed, and still has to come out of the writer as an
    // output error.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    TallyKLCrashBufferedFile file(fd, TallyKLCrashBufferedFile::kReportLimit);
    EXPECT_EQ(writer.write(file, capture, {SIGSEGV, SEGV_MAPERR, 0}), kKLCrashEOutputError);
    EXPECT_FALSE(file.close());
}

// Captures a thread of its own into the shared capture: its frames reach from this file into
// the C library's thread start.
void captureAThread() {
    pf::ProcessCapture& capture = pf::ProcessCapture::shared();
    // ASSERT in a helper returns from the helper alone: the failure is recorded, but the calling
    // test goes on.
    ASSERT_TRUE(capture.prepare());
    // The thread is joined in the same statement, so the capture is complete when this returns and
    // the caller may write logs from it, as many as it likes, until the next capture.
    std::thread([&capture] {
        pf::captureCallingThread([&](const pf::RegisterState& state) {
            capture.capture(state, true);
            return 0;
        });
        capture.release();
    }).join();
}

// The log the writer makes of the shared capture within `limit` bytes (0: none), decoded;
// nothing when it does not fit.
std::shared_ptr<const TallyKLCrashReport> writtenReport(const TallyKLCrashLogWriter& writer, const std::string& path,
                                                        std::uint64_t limit) {
    // Callers use one path again and again with different limits; O_TRUNC keeps the tail of a
    // longer earlier log out of a shorter one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    TallyKLCrashBufferedFile file(fd, limit);
    const int result = writer.write(file, pf::ProcessCapture::shared(), {SIGSEGV, SEGV_MAPERR, 0});
    // Both results must agree: a log the writer calls whole has to close without error, and one it
    // gave up on must not.
    EXPECT_EQ(file.close(), result == kKLCrashESuccess);
    // The quiet way to a null result, which the limit loop below takes as its end. The null
    // returns further down come with a failed expectation.
    if (result != kKLCrashESuccess) return nullptr;
    const auto bytes = pf::FileUtil::readFile(path);
    EXPECT_TRUE(bytes);
    if (!bytes) return nullptr;
    EXPECT_TRUE(limit == 0 || bytes->size() <= limit);
    pf::Error error;
    auto report = TallyKLCrashReport::initWithData(*bytes, &error);
    EXPECT_TRUE(report) << bytes->size() << " bytes: " << error.localizedDescription();
    return report;
}

// However small the room, a cut log decodes and still holds the image of every kept frame of
// the crash (the crashed thread's and the exception's) that lies in a loaded image.
TEST(TallyCrashLogWriter, ACutLogKeepsTheImagesOfTheCrashFrames) {
    pf::test::TempHome home;
    // Brings the list of images up to date before the snapshot is taken, as the indexes computed
    // from it are compared with the images in the logs.
    pf::LoadedImages::shared().refresh();
    pf::LoadedImages::Reader images(pf::LoadedImages::shared());
    const pf::LoadedImages::Snapshot* snapshot = images.snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_GT(snapshot->count, 2);
    // The position of the image that holds `pc` in the full list, or -1 when the address lies in
    // none.
    auto imageIndex = [&](std::uint64_t pc) {
        for (int i = 0; i < snapshot->count; ++i)
            if (snapshot->images[i].contains(pc)) return i;
        return -1;
    };
    TallyKLCrashLogWriter writer;
    ASSERT_EQ(writer.initialize("com.trevlin.cut", "1", TallyKLCrashLogWriter::kSymbolTable, true), kKLCrashESuccess);
    // The exception's frame lies in the last image listed, the first a cut leaves out.
    const pf::LoadedImage& last = snapshot->images[snapshot->count - 1];
    // The middle of the image's code, so the address is inside it whatever the size. Nothing is
    // thrown: the writer takes any addresses as the exception's frames.
    const std::uint64_t thrown[] = {last.textAddress + last.textSize / 2};
    writer.setException("std::length_error", "cut", thrown, 1);
    captureAThread();

    const std::string path = home.path() + "/cut.klcrash";
    // The uncut log gives the size to start from, and the check on its images makes sure that the
    // full list and the snapshot agree, which the index comparison below relies on.
    const auto whole = writtenReport(writer, path, 0);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->images().size(), static_cast<std::size_t>(snapshot->count));
    const auto wholeSize = pf::FileUtil::readFile(path)->size();
    int keptPastTheCut = 0;  // frames whose image a plain cut of the list would have left out
    // Every room from the whole log's size down to the smallest the writer can cut it to.
    for (std::uint64_t limit = wholeSize; limit > 0; limit -= std::min<std::uint64_t>(limit, 16)) {
        SCOPED_TRACE(limit);
        const auto report = writtenReport(writer, path, limit);
        // The first room too small even for a cut log ends the search; smaller ones are not tried.
        if (!report) break;
        ASSERT_FALSE(report->images().empty());
        std::vector<std::uint64_t> pcs;
        for (const auto& thread : report->threads()) {
            if (!thread.crashed) continue;
            for (const auto& frame : thread.stackFrames) pcs.push_back(frame.instructionPointer);
        }
        ASSERT_TRUE(report->exceptionInfo());
        for (const auto& frame : report->exceptionInfo()->stackFrames.value_or(std::vector<TallyKLCrashReportStackFrameInfo>{}))
            pcs.push_back(frame.instructionPointer);
        for (const std::uint64_t pc : pcs) {
            const int index = imageIndex(pc);
            // An address outside the loaded images has no image that the log could keep.
            if (index < 0) continue;
            EXPECT_TRUE(report->imageForAddress(pc)) << std::hex << pc << " in " << snapshot->images[index].path;
            // With 10 images listed and 4 kept, a plain cut would leave indexes 0 to 3. A frame in
            // image 9 that still finds its image shows that the writer chose it for the frame's
            // sake.
            if (index >= static_cast<int>(report->images().size())) ++keptPastTheCut;
        }
    }
    // Guards the test itself: if no limit had cut the list below a needed image, the expectations
    // above would have passed without trying the case.
    EXPECT_GT(keptPastTheCut, 0) << "no room cut the images below a kept frame's";
}

// Text cut to its room ends where a character ends: a reader of the log meets no broken one.
TEST(TallyCrashLogWriter, ExceptionTextIsCutWhereACharacterEnds) {
    pf::test::TempHome home;
    captureAThread();
    const std::string twoBytes = "\xC3\xA9";        // é
    const std::string threeBytes = "\xE2\x82\xAC";  // €
    const std::string fourBytes = "\xF0\x9F\x98\x80";
    // The room is 1023 bytes. In the first three cases the last character would end at byte 1024,
    // so it goes as a whole and 1022, 1021 or 1020 letters stay. In the fourth, 1020 + 3 ends
    // exactly at 1023 and the character is kept.
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"two bytes across the cut", std::string(1022, 'a') + twoBytes, std::string(1022, 'a')},
        {"three bytes across the cut", std::string(1021, 'a') + threeBytes + "z", std::string(1021, 'a')},
        {"four bytes across the cut", std::string(1020, 'a') + fourBytes, std::string(1020, 'a')},
        {"a character ending at the cut", std::string(1020, 'a') + threeBytes + "z", std::string(1020, 'a') + threeBytes},
        {"text that fits", "caf" + twoBytes, "caf" + twoBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyKLCrashLogWriter writer;
        ASSERT_EQ(writer.initialize("com.trevlin.text", "1", 0, true), kKLCrashESuccess);
        // The same text serves as name and reason, as both have the same room. No frames are
        // given: a null pointer with a count of zero.
        writer.setException(c.text, c.text, nullptr, 0);
        const auto report = writtenReport(writer, home.path() + "/text.klcrash", TallyKLCrashBufferedFile::kReportLimit);
        ASSERT_TRUE(report);
        ASSERT_TRUE(report->exceptionInfo());
        EXPECT_EQ(report->exceptionInfo()->exceptionName, c.kept);
        EXPECT_EQ(report->exceptionInfo()->exceptionReason, c.kept);
    }
}

// An absurd identifier or version is cut when the writer takes it in, where a character ends:
// the log still fits its limit and decodes. Ordinary ones stay as they are.
TEST(TallyCrashLogWriter, TheApplicationsIdentifierAndVersionAreCutToTheirRoom) {
    pf::test::TempHome home;
    captureAThread();
    const std::string room(TallyKLCrashLogWriter::kMaxApplicationText, 'a');
    // The third text alone is twice the size of a whole log, so the log could not fit if it were
    // taken in uncut. In the last, one byte of room is left for a three-byte character, so the
    // text ends one byte short of the room.
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"ordinary", "com.trevlin.app", "com.trevlin.app"},
        {"exactly the room", room, room},
        {"far past the limit", std::string(TallyKLCrashBufferedFile::kReportLimit * 2, 'b'),
         std::string(TallyKLCrashLogWriter::kMaxApplicationText, 'b')},
        {"a character across the cut", room.substr(1) + "\xE2\x82\xAC" + std::string(40000, 'c'), room.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyKLCrashLogWriter writer;
        ASSERT_EQ(writer.initialize(c.text, c.text, 0, true), kKLCrashESuccess);
        const auto report = writtenReport(writer, home.path() + "/application.klcrash", TallyKLCrashBufferedFile::kReportLimit);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->applicationInfo().applicationIdentifier, c.kept);
        EXPECT_EQ(report->applicationInfo().applicationVersion, c.kept);
    }
}

// Symbol names longer than the log's room, from a library built for the test: their cut ends
// where a character ends too.
TEST(TallyCrashLogWriter, LongSymbolNamesAreCutWhereACharacterEnds) {
    pf::test::TempHome home;
    const struct {
        std::string source;  // the function's name as C spells it
        std::string symbol;  // and as the library's symbol table holds it
        std::string kept;
    } cases[] = {
        {std::string(255, 'a') + "\\u00e9z", std::string(255, 'a') + "\xC3\xA9z", std::string(255, 'a')},
        {std::string(254, 'b') + "\\u4e2d", std::string(254, 'b') + "\xE4\xB8\xAD", std::string(254, 'b')},
        {std::string(256, 'c') + "\\u00e9", std::string(256, 'c') + "\xC3\xA9", std::string(256, 'c')},
        {std::string(200, 'd') + "\\u00e9", std::string(200, 'd') + "\xC3\xA9", std::string(200, 'd') + "\xC3\xA9"},
    };
    std::string source;
    for (const auto& c : cases) source += "void " + c.source + "(void) {}\n";
    const std::string sourcePath = home.path() + "/names.c";
    const std::string library = home.path() + "/libnames.so";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(sourcePath, pf::Data(source.begin(), source.end())));
    ASSERT_EQ(pf::test::runCommand({"clang", "-shared", "-fPIC", "-O0", "-o", library, sourcePath}), 0);
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << ::dlerror();
    std::vector<std::uint64_t> addresses;
    // Looked up by the UTF-8 name. A null here is caught by the check in the last loop, after the
    // library has been closed.
    for (const auto& c : cases) addresses.push_back(reinterpret_cast<std::uint64_t>(::dlsym(handle, c.symbol.c_str())));
    // The library was loaded just now; without a refresh the writer would not know its image and
    // could give its addresses no symbols.
    pf::LoadedImages::shared().refresh();

    TallyKLCrashLogWriter writer;
    ASSERT_EQ(writer.initialize("com.trevlin.names", "1", TallyKLCrashLogWriter::kSymbolTable, true), kKLCrashESuccess);
    // The functions' own addresses stand in for an exception's frames, in the order of the cases,
    // so frame i belongs to case i.
    writer.setException("std::logic_error", "names", addresses.data(), static_cast<std::uint32_t>(addresses.size()));
    captureAThread();
    // Written while the library is still loaded, as its symbols must be there to be read. The
    // result is checked only after the dlclose and the second refresh, so a failure does not leave
    // the library loaded or its image in the list for later tests.
    const auto report = writtenReport(writer, home.path() + "/names.klcrash", TallyKLCrashBufferedFile::kReportLimit);
    ::dlclose(handle);
    pf::LoadedImages::shared().refresh();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->exceptionInfo());
    const auto& frames = report->exceptionInfo()->stackFrames;
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(addresses[i], 0u) << i;
        ASSERT_TRUE((*frames)[i].symbolInfo) << i;
        EXPECT_EQ((*frames)[i].symbolInfo->symbolName, cases[i].kept) << i;
    }
}

// Threads terminating together store one exception between them, whole: its name, reason and
// frames all come from the same one.
TEST(TallyCrashLogWriter, ExceptionsStoredTogetherLeaveOneWhole) {
    pf::test::TempHome home;
    captureAThread();
    // A race shows only now and then, so it is tried 20 times, each with a new writer that has no
    // exception yet.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        TallyKLCrashLogWriter writer;
        ASSERT_EQ(writer.initialize("com.trevlin.together", "1", 0, true), kKLCrashESuccess);
        constexpr int kThreads = 4;
        // Holds the threads until all four have their text and frames ready, so that the calls to
        // setException fall as close together as they can.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&writer, &start, t] {
                const std::string text(1000, static_cast<char>('a' + t));
                // Every frame carries its thread's number: 0x1000 for the thread of 'a', up to
                // 0x4000 for that of 'd'. A mix of two threads' frames would show.
                std::vector<std::uint64_t> frames(TallyKLCrashLogWriter::kMaxExceptionFrames, 0x1000u * (t + 1));
                start.arrive_and_wait();
                writer.setException("name-" + text, "reason-" + text, frames.data(), static_cast<std::uint32_t>(frames.size()));
            });
        }
        for (auto& thread : threads) thread.join();
        const auto report = writtenReport(writer, home.path() + "/together.klcrash", 0);
        ASSERT_TRUE(report);
        ASSERT_TRUE(report->exceptionInfo());
        const auto& exception = *report->exceptionInfo();
        // 5 bytes of "name-" and 1000 letters; this and the 1007 bytes of the reason stay under
        // the room for exception text, so no cut can be mistaken for a torn one.
        ASSERT_EQ(exception.exceptionName.size(), 1005u);
        // Which thread wins is left open. The last letter names it, and the rest of the name, the
        // reason and the frames are then held against it: for 'c' the frames must be 0x3000.
        const char winner = exception.exceptionName.back();
        EXPECT_EQ(exception.exceptionName, "name-" + std::string(1000, winner));
        EXPECT_EQ(exception.exceptionReason, "reason-" + std::string(1000, winner));
        ASSERT_TRUE(exception.stackFrames);
        ASSERT_EQ(exception.stackFrames->size(), TallyKLCrashLogWriter::kMaxExceptionFrames);
        for (const auto& frame : *exception.stackFrames)
            EXPECT_EQ(frame.instructionPointer, 0x1000u * static_cast<std::uint64_t>(winner - 'a' + 1));
    }
}

// Sets the process-wide switches a test of the facade needs and puts them back: the server's
// address, and logging open enough for the reporter's error to reach a LogCapture.
class TallyCrashReportingSwitchTest : public ::testing::Test, protected test::TallyFixture {
protected:
    void SetUp() override {
        Tally::setServerURL(server_.url("/report"));
        TallyUtil::setLogLevel(2);
        TallyUtil::setShowErrorInLogEnabled(true);
    }
    void TearDown() override {
        // Shut down first, so that the running analytics is gone before the factory and the log
        // settings change. The factory is cleared because a throwing one would otherwise reach the
        // tests that follow.
        Tally::shutdown();
        TallyCrashReporting::setFactory(nullptr);
        TallyUtil::setLogLevel(1);
        TallyUtil::setShowErrorInLogEnabled(false);
    }
};

// The factory throws in place of making a reporter. The facade has to catch that, log it, store no
// reporter and start the session all the same.
TEST_F(TallyCrashReportingSwitchTest, AReporterThatRaisesDoesNotReachTheApp) {
    TallyCrashReporting::setFactory([]() -> std::shared_ptr<TallyCrashReporting> {
        throw TallyKLCrashReporterException("Can not determine process identifier or process name");
    });
    // Set up before crash reporting is switched on, so that the message is caught whichever of the
    // two calls below asks the factory.
    pf::test::LogCapture log(pf::LogLevel::Debug);
    Tally::setCrashReportingEnabled(true);
    EXPECT_NO_THROW(Tally::startSession(test::kApiKey));
    EXPECT_TRUE(log.contains("KLCrashReporterException"));
    EXPECT_FALSE(TallyGlobalVariableStorage::sharedInstance()->snapshot().tallyCrashReporter);
    const auto runner = TallyImpl::existingInstance();
    ASSERT_TRUE(runner);
    // A session without an end time is one still running: the failure cost the crash reporter
    // alone and not the analytics.
    EXPECT_TRUE(runner->answer<bool>([](const TallySession& s) { return !s.endTime(); }, false));
}

} // namespace
} // namespace tally
