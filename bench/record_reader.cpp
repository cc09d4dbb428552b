// The inbound record reader against memchr over the same bytes, measured in the same
// iterations: `vs_reference` is the reader's time over memchr's. The reader's sink discards
// what it gets; the real store (the Client's sink writing the file to its temporary
// directory) is a figure of its own, against the same reference.
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// The Client's own path: processDataChunk, its sink and the received-file store on disk.
void BM_FileBlock50MBIntoStore(benchmark::State& state) {
    char dir[] = "/tmp/trevlin-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary home");
        return;
    }
    pf::Directories::setHome(dir);
    pf::Log::setThreshold(pf::LogLevel::Error);
    trevlin::Client::Environment env;
    env.deviceIdentity = [] { return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"}; };
    auto client = trevlin::Client::create(std::move(env));
    pf::Data chunk;
    againstMemchr(state, kFile, [&] {
        for (std::size_t at = 0; at < kFile.size(); at += kChunk) {
            chunk.assign(kFile.begin() + at, kFile.begin() + std::min(at + kChunk, kFile.size()));
            client->processDataChunk(chunk);
        }
    });
    if (!client->getPathForLocalfile("big.bin") || !pf::FileUtil::fileExists(*client->getPathForLocalfile("big.bin"))) {
        state.SkipWithError("the file was not stored");
    }
    client.reset();
    pf::Directories::setHome("");
    std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace

BENCHMARK(BM_SmallRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MBIntoStore)->UseManualTime()->Unit(benchmark::kMillisecond);
