// Throughput of the inbound record reader against a plain memchr scan of the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Classes/connection/codec/RecordReader.h"

namespace {

struct CountingSink final : trevlin::RecordReader::Sink {
    std::size_t records = 0, fileBytes = 0;
    void onRecord(std::string_view) override { ++records; }
    void onFileBlock(std::string_view, std::span<const std::uint8_t> b) override { fileBytes += b.size(); }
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

void feedInChunks(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
    for (auto _ : state) {
        trevlin::RecordReader reader;
        CountingSink sink;
        for (std::size_t at = 0; at < stream.size(); at += 1024) {
            std::size_t n = std::min<std::size_t>(1024, stream.size() - at);
            reader.consume(std::span(stream.data() + at, n), sink);
        }
        benchmark::DoNotOptimize(sink.records + sink.fileBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void memchrScan(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
    for (auto _ : state) {
        std::size_t hits = 0;
        const std::uint8_t* p = stream.data();
        const std::uint8_t* end = p + stream.size();
        while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 0x04, end - p)))) ++hits, ++p;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

const auto kSmall = smallRecords(8 << 20);
const auto kFile = oneFileBlock(50u << 20);

void BM_SmallRecords(benchmark::State& s) { feedInChunks(s, kSmall); }
void BM_SmallRecordsMemchr(benchmark::State& s) { memchrScan(s, kSmall); }
void BM_FileBlock50MB(benchmark::State& s) { feedInChunks(s, kFile); }
void BM_FileBlock50MBMemchr(benchmark::State& s) { memchrScan(s, kFile); }

} // namespace

BENCHMARK(BM_SmallRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallRecordsMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBlock50MBMemchr)->Unit(benchmark::kMillisecond);
