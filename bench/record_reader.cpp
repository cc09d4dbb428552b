// The inbound record reader against memchr over the same bytes, measured in the same
// iterations: `vs_reference` is the reader's time over memchr's. The reader's sink discards
// what it gets; the real store (the Client's sink writing the file to its temporary
// directory) is a figure of its own, against the same reference, and against writing the
// same bytes to a file of its own in the same 1 KiB chunks, then one fsync and a rename
// (BM_FileBlock50MBIntoStoreVsWrite, the two in turns).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Classes/connection/Client.h"
#include "Classes/connection/codec/RecordReader.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 1024;  // the TCP read size

struct DiscardingSink final : trevlin::RecordReader::Sink {
    std::size_t seen = 0;
    void onRecord(std::string_view r) override { seen += r.size(); }
    void beginFile(std::string_view) override {}
    void appendFile(std::span<const std::uint8_t> b) override { seen += b.size(); }
    void endFile() override {}
    void abandonFile() override {}
};

std::vector<std::uint8_t> smallRecords(std::size_t total) {
    const std::string record = "MOVE\x1e" "3\x1e-2\x1e" "0\x1e\x04";
    std::vector<std::uint8_t> out;
    while (out.size() + record.size() <= total) out.insert(out.end(), record.begin(), record.end());
    return out;
}

std::vector<std::uint8_t> oneFileBlock(std::size_t size) {
    std::string head = "$$FILEINFO$$big.bin\x1e" + std::to_string(size) + "$$FILESTART$$";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 131 % 251));
    const std::string tail = "$$FILEEND$$";
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

double memchrSeconds(const std::vector<std::uint8_t>& stream) {
    const auto start = Clock::now();
    std::size_t hits = 0;
    const std::uint8_t* p = stream.data();
    const std::uint8_t* end = p + stream.size();
    while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 0x04, end - p)))) ++hits, ++p;
    benchmark::DoNotOptimize(hits);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `feed` over the stream each iteration, memchr right after it; the reported time is
// the feed's.
template <typename Feed>
void againstMemchr(benchmark::State& state, const std::vector<std::uint8_t>& stream, Feed feed) {
    double readerSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        feed();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        readerSeconds += seconds;
        referenceSeconds += memchrSeconds(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["vs_reference"] = readerSeconds / referenceSeconds;
    state.counters["memchr_ms"] = referenceSeconds * 1e3 / static_cast<double>(state.iterations());
}

void readInChunks(const std::vector<std::uint8_t>& stream) {
    trevlin::RecordReader reader;
    DiscardingSink sink;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
        reader.consume(std::span(stream.data() + at, std::min(kChunk, stream.size() - at)), sink);
    }
    benchmark::DoNotOptimize(sink.seen);
}

const auto kSmall = smallRecords(8 << 20);
const auto kFile = oneFileBlock(50u << 20);

void BM_SmallRecords(benchmark::State& s) { againstMemchr(s, kSmall, [] { readInChunks(kSmall); }); }
void BM_FileBlock50MB(benchmark::State& s) { againstMemchr(s, kFile, [] { readInChunks(kFile); }); }

// A temporary home for the Client's store, removed at the end.
class StoreHome final {
public:
    StoreHome() {
        if (!::mkdtemp(dir_)) return;
        pf::Directories::setHome(dir_);
        pf::Log::setThreshold(pf::LogLevel::Error);
        trevlin::Client::Environment env;
        env.deviceIdentity = [] {
            return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"};
        };
        client_ = trevlin::Client::create(std::move(env));
    }
    ~StoreHome() {
        client_.reset();
        pf::Directories::setHome("");
        std::system((std::string("rm -rf ") + dir_).c_str());
    }
    StoreHome(const StoreHome&) = delete;
    StoreHome& operator=(const StoreHome&) = delete;

    bool ready() const { return client_ != nullptr; }
    std::string path() const { return dir_; }
    // The Client's own path: processDataChunk, its sink and the received-file store on disk.
    void store(const std::vector<std::uint8_t>& stream) {
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            chunk_.assign(stream.begin() + at, stream.begin() + std::min(at + kChunk, stream.size()));
            client_->processDataChunk(chunk_);
        }
    }
    bool stored() const {
        const auto path = client_->getPathForLocalfile("big.bin");
        return path && pf::FileUtil::fileExists(*path);
    }

private:
    char dir_[32] = "/tmp/trevlin-bench-XXXXXX";
    std::shared_ptr<trevlin::Client> client_;
    pf::Data chunk_;
};

void BM_FileBlock50MBIntoStore(benchmark::State& state) {
    StoreHome home;
    if (!home.ready()) return state.SkipWithError("no temporary home");
    againstMemchr(state, kFile, [&] { home.store(kFile); });
    if (!home.stored()) state.SkipWithError("the file was not stored");
}

// The bare way to keep the bytes: write() in the chunks they came in, one fsync, a rename
// into place. False when a call failed.
bool writeSyncRename(const std::string& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = dir + "/bare.partial";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - at);
        ok = ::write(fd, bytes.data() + at, length) == static_cast<ssize_t>(length);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && std::rename(temporary.c_str(), (dir + "/bare.bin").c_str()) == 0;
}

void BM_FileBlock50MBIntoStoreVsWrite(benchmark::State& state) {
    StoreHome home;
    if (!home.ready()) return state.SkipWithError("no temporary home");
    // The block's own bytes, as the reference writes them.
    const std::vector<std::uint8_t> payload(kFile.begin() + kFile.size() - (50u << 20) - 11, kFile.end() - 11);
    double storeSeconds = 0, referenceSeconds = 0;
    bool storeFirst = true;
    const auto timed = [](auto&& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        bool written = true;
        double seconds = 0;
        if (!storeFirst) referenceSeconds += timed([&] { written = writeSyncRename(home.path(), payload); });
        seconds = timed([&] { home.store(kFile); });
        if (storeFirst) referenceSeconds += timed([&] { written = writeSyncRename(home.path(), payload); });
        if (!written) return state.SkipWithError("the reference write failed");
        storeSeconds += seconds;
        state.SetIterationTime(seconds);
        storeFirst = !storeFirst;
    }
    if (!home.stored()) return state.SkipWithError("the file was not stored");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    state.counters["vs_reference"] = storeSeconds / referenceSeconds;
    state.counters["reference_ms"] = referenceSeconds * 1e3 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_SmallRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MBIntoStore)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MBIntoStoreVsWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
