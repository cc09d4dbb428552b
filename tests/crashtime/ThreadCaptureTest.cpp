// The crash-time layer on live threads of this process: thread listing, the alternate stack
// every platform thread gets, the image snapshot, and a capture that stops and walks threads.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crashtime/AlternateSignalStack.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/ThreadList.h"
#include "platform/device/BackgroundTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunCommand.h"

namespace pf {
namespace {

// Threads that park until released, each telling its id first.
class ParkedThreads {
public:
    explicit ParkedThreads(int count) {
        for (int i = 0; i < count; ++i) {
            std::promise<pid_t> id;
            ids_.push_back(id.get_future());
            threads_.emplace_back([this, i, id = std::move(id)]() mutable {
                ::pthread_setname_np(::pthread_self(), nameOf(i).c_str());
                id.set_value(currentThreadId());
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return released_; });
            });
        }
    }
    ~ParkedThreads() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    static std::string nameOf(int index) { return "parked-" + std::to_string(index); }
    std::vector<pid_t> ids() {
        std::vector<pid_t> out;
        for (auto& f : ids_) out.push_back(f.get());
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::vector<std::future<pid_t>> ids_;
    std::vector<std::thread> threads_;
};

TEST(ThreadList, ListsEveryThreadOfTheProcess) {
    ParkedThreads parked(3);
    const auto ids = parked.ids();
    ThreadList list;
    ASSERT_TRUE(list.read());
    const std::vector<pid_t> listed(list.ids, list.ids + list.count);
    for (pid_t id : ids) EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
    EXPECT_NE(std::find(listed.begin(), listed.end(), currentThreadId()), listed.end());
    EXPECT_FALSE(list.truncated);
}

// The alternate stack size a thread found when its work ran.
template <typename Start>
std::size_t stackSizeOn(Start&& start) {
    std::promise<std::size_t> size;
    auto found = size.get_future();
    start([&size] { size.set_value(AlternateSignalStack::currentThreadStackSize()); });
    return found.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? found.get() : 0;
}

TEST(AlternateSignalStack, EveryThreadThePlatformStartsHasOne) {
    EXPECT_GE(stackSizeOn([](std::function<void()> work) { DispatchQueue::getGlobalQueue()->async(std::move(work)); }),
              AlternateSignalStack::kSize);
    EXPECT_GE(stackSizeOn([](std::function<void()> work) { DispatchQueue::create("stack-check")->async(std::move(work)); }),
              AlternateSignalStack::kSize);
    EXPECT_GE(stackSizeOn([](std::function<void()> work) { BackgroundTask::start(std::move(work)); }),
              AlternateSignalStack::kSize);
    RunLoopThread loopThread("stack-check");
    EXPECT_GE(stackSizeOn([&](std::function<void()> work) { loopThread.loop().post(std::move(work)); }),
              AlternateSignalStack::kSize);
}

std::string buildIdOf(const std::string& path) {
    const std::string out = ::testing::TempDir() + "/build-id-" + std::to_string(::getpid()) + ".txt";
    if (test::runCommand({"bash", "-c", "readelf -n '" + path + "' | sed -n 's/.*Build ID: //p' > " + out}) != 0) return {};
    std::FILE* f = std::fopen(out.c_str(), "r");
    char line[128] = {};
    if (f) {
        if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
        std::fclose(f);
    }
    std::string id(line);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(LoadedImages, TheExecutableAndLibcWithBuildIdsAndDynamicSymbols) {
    LoadedImages::shared().refresh();
    LoadedImages::Reader reader(LoadedImages::shared());
    ASSERT_NE(reader.snapshot(), nullptr);
    const auto& snapshot = *reader.snapshot();

    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const LoadedImage* self = snapshot.containing(reinterpret_cast<std::uint64_t>(&buildIdOf));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(std::string(self->path), exe);
    EXPECT_EQ(hex(self->buildId, self->buildIdLength), buildIdOf(exe));

    void* abortAddress = ::dlsym(RTLD_DEFAULT, "abort");
    const LoadedImage* libc = snapshot.containing(reinterpret_cast<std::uint64_t>(abortAddress));
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(std::string(libc->path).find("libc.so"), std::string::npos) << libc->path;
    EXPECT_EQ(hex(libc->buildId, libc->buildIdLength), buildIdOf(libc->path));

    // Each function's first and last byte name it (or an alias at the same start); the byte
    // past its end does not.
    for (const char* name : {"abort", "fsync", "qsort", "strtol", "pthread_create", "getenv"}) {
        void* address = ::dlsym(RTLD_DEFAULT, name);
        Dl_info info{};
        const ElfW(Sym)* symbol = nullptr;
        ASSERT_NE(::dladdr1(address, &info, const_cast<void**>(reinterpret_cast<const void**>(&symbol)), RTLD_DL_SYMENT), 0) << name;
        ASSERT_NE(symbol, nullptr) << name;
        const auto start = reinterpret_cast<std::uint64_t>(address);
        const LoadedImage* image = snapshot.containing(start);
        ASSERT_NE(image, nullptr) << name;
        for (std::uint64_t address : {start, start + symbol->st_size - 1}) {
            SymbolMatch match;
            ASSERT_TRUE(snapshot.symbolFor(*image, address, match)) << name;
            EXPECT_EQ(match.start, start) << name;
            const std::string found(reinterpret_cast<const char*>(match.name), match.nameLength);
            EXPECT_EQ(::dlsym(RTLD_DEFAULT, found.c_str()), reinterpret_cast<void*>(start)) << name << " named " << found;
        }
        SymbolMatch past;
        EXPECT_FALSE(snapshot.symbolFor(*image, start + symbol->st_size, past) && past.start == start) << name;
    }
}

// Captures from here and lets go: how many of `ids` were stopped with their registers.
int stoppedAmong(const std::vector<pid_t>& ids) {
    ProcessCapture& capture = ProcessCapture::shared();
    captureCallingThread([&](const RegisterState& state) {
        capture.capture(state, false);
        return 0;
    });
    int stopped = 0;
    for (int i = 0; i < capture.threadCount(); ++i)
        if (std::find(ids.begin(), ids.end(), capture.thread(i).id) != ids.end() && capture.thread(i).hasState) ++stopped;
    capture.release();
    return stopped;
}

TEST(ProcessCapture, StopsWalksAndReleasesEveryThread) {
    ParkedThreads parked(4);
    const auto ids = parked.ids();
    ProcessCapture& capture = ProcessCapture::shared();
    ASSERT_TRUE(capture.prepare());
    captureCallingThread([&](const RegisterState& state) {
        capture.capture(state, true);
        return 0;
    });
    capture.release();

    LoadedImages::Reader reader(LoadedImages::shared());
    const LoadedImage* executable = reader.snapshot()->containing(reinterpret_cast<std::uint64_t>(&buildIdOf));
    int crashed = 0;
    for (pid_t id : ids) {
        const CapturedThread* found = nullptr;
        for (int i = 0; i < capture.threadCount(); ++i)
            if (capture.thread(i).id == id) found = &capture.thread(i);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_TRUE(found->hasState);
        EXPECT_FALSE(found->crashed);
        // Stopped inside the C library's wait, whose frames keep no frame pointers: at least
        // the instruction it stopped at.
        EXPECT_GE(found->frameCount, 1u) << id;
    }
    for (int i = 0; i < capture.threadCount(); ++i) {
        const CapturedThread& t = capture.thread(i);
        if (!t.crashed) continue;
        ++crashed;
        EXPECT_EQ(t.id, currentThreadId());
        ASSERT_GE(t.frameCount, 2u);
        // Frame 1 returns into this test body: its symbol is unknown (not exported) but its
        // image is the test executable.
        EXPECT_EQ(reader.snapshot()->containing(t.frames[1].pc), executable);
    }
    EXPECT_EQ(crashed, 1);
}

// The reporters capture one after the other at a crash (Faultline, then Tally): threads let
// go by the first must answer the second at once, even before they have run again.
TEST(ProcessCapture, ThreadsLetGoAnswerTheNextCaptureAtOnce) {
    ParkedThreads parked(8);
    const auto ids = parked.ids();
    ProcessCapture& capture = ProcessCapture::shared();
    ASSERT_TRUE(capture.prepare());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(stoppedAmong(ids), 8) << "round " << round;
    }
}

// A capture draws each thread onto the capturing thread's processor until it has answered:
// threads kept to other processors are stopped all the same, and keep their own sets after.
TEST(ProcessCapture, ThreadsKeepTheirOwnProcessorsAfterACapture) {
    const int processors = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(usable.size()) < processors; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    ASSERT_FALSE(usable.empty());
    ParkedThreads parked(4);
    const auto ids = parked.ids();
    std::vector<cpu_set_t> own(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        CPU_ZERO(&own[k]);
        CPU_SET(usable[k % usable.size()], &own[k]);  // one processor each, seldom the capturing one
        ASSERT_EQ(::sched_setaffinity(ids[k], sizeof own[k], &own[k]), 0) << ids[k];
    }
    ASSERT_TRUE(ProcessCapture::shared().prepare());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(stoppedAmong(ids), 4) << "round " << round;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            cpu_set_t now;
            ASSERT_EQ(::sched_getaffinity(ids[k], sizeof now, &now), 0) << ids[k];
            EXPECT_TRUE(CPU_EQUAL(&now, &own[k])) << ids[k] << " round " << round;
        }
    }
}

// A crash handler chained after another (Faultline's, then Tally's, on the crashing thread)
// captures while the first still holds the threads: it takes them as they stopped. Signalled
// again, they could not answer, for the stop signal is blocked inside its own handler.
TEST(ProcessCapture, AChainedCaptureTakesTheStoppedThreadsAsTheyAre) {
    ParkedThreads parked(4);
    const auto ids = parked.ids();
    ProcessCapture& capture = ProcessCapture::shared();
    ASSERT_TRUE(capture.prepare());
    struct Stopped {
        std::uint64_t pc;
        std::uint64_t sp;
        std::string name;
    };
    std::map<pid_t, Stopped> first;
    std::map<pid_t, const CapturedThread*> chained;
    captureCallingThread([&](const RegisterState& state) {
        capture.capture(state, false);
        for (int i = 0; i < capture.threadCount(); ++i) {
            const CapturedThread& t = capture.thread(i);
            first[t.id] = {t.state.pc(), t.state.values[RegisterState::kRsp], t.name};
        }
        capture.capture(state, true);
        for (int i = 0; i < capture.threadCount(); ++i) chained[capture.thread(i).id] = &capture.thread(i);
        return 0;
    });
    capture.release();

    for (std::size_t k = 0; k < ids.size(); ++k) {
        ASSERT_TRUE(first.count(ids[k]) && chained.count(ids[k])) << ids[k];
        const CapturedThread& t = *chained[ids[k]];
        ASSERT_TRUE(t.hasState) << ids[k];
        EXPECT_EQ(t.state.pc(), first[ids[k]].pc);
        EXPECT_EQ(t.state.values[RegisterState::kRsp], first[ids[k]].sp);
        EXPECT_EQ(first[ids[k]].name, ParkedThreads::nameOf(static_cast<int>(k)));
        EXPECT_STREQ(t.name, ParkedThreads::nameOf(static_cast<int>(k)).c_str());
        EXPECT_GE(t.frameCount, 1u);
    }
    // Let go once, the threads answer a new capture at once.
    EXPECT_EQ(stoppedAmong(ids), 4);
}

// The descriptors of this process open on /dev/null.
int nullDescriptors() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == "/dev/null") ++count;
    }
    return count;
}

// A crash writer frees the spare and takes it back once its file is closed, so a process
// that goes on after a crash has one for the next; taken twice, or prepared again, it is
// still one.
TEST(ProcessCapture, TheSpareDescriptorIsTakenBackOnceUsed) {
    ProcessCapture& capture = ProcessCapture::shared();
    ASSERT_TRUE(capture.prepare());
    const int held = nullDescriptors();
    ASSERT_GE(held, 1);
    ProcessCapture::freeSpareDescriptor();
    ProcessCapture::freeSpareDescriptor();
    EXPECT_EQ(nullDescriptors(), held - 1);
    ProcessCapture::rearmSpareDescriptor();
    ProcessCapture::rearmSpareDescriptor();
    EXPECT_EQ(nullDescriptors(), held);
    ProcessCapture::freeSpareDescriptor();
    ASSERT_TRUE(capture.prepare());
    EXPECT_EQ(nullDescriptors(), held);
    ASSERT_TRUE(capture.prepare());
    EXPECT_EQ(nullDescriptors(), held);
}

} // namespace
} // namespace pf
