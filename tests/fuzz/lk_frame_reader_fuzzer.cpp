// libFuzzer entry for LKFrameReader, the USB channel's frame cutter: arbitrary bytes read
// whole and in the pieces the input's seed chooses must give the same frames and the same
// outcome. A small payload limit lets the fuzzer reach the refusal of larger frames.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/connection/LKFrameReader.h"
#include "tests/fuzz/Splits.h"

namespace {

using trevlin::LKFrameHeader;
using trevlin::LKFrameReader;

constexpr std::uint32_t kMaxPayload = 1024;

struct Result {
    std::vector<LKFrameHeader> offered;
    std::vector<LKFrameHeader> frames;
    std::vector<std::string> payloads;
    LKFrameReader::Outcome outcome = LKFrameReader::Outcome::More;
    bool failedAtEnd = false;
    bool operator==(const Result&) const = default;
};

class Frames final : public LKFrameReader::Sink {
public:
    explicit Frames(Result& result) : result_(result) {}
    // Refuses every third frame, so that skipped payloads are cut right too.
    bool shouldAcceptFrame(const LKFrameHeader& header) override {
        result_.offered.push_back(header);
        return result_.offered.size() % 3 != 0;
    }
    bool didReceiveFrame(const LKFrameHeader& header, const trevlin::LKData* payload) override {
        result_.frames.push_back(header);
        const auto& bytes = payload ? payload->dispatchData() : pf::Data();
        result_.payloads.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    Result& result_;
};

Result read(const std::vector<std::span<const std::uint8_t>>& pieces) {
    LKFrameReader reader(kMaxPayload);
    Result result;
    Frames sink(result);
    for (const auto piece : pieces) {
        result.outcome = reader.consume(piece, sink);
        if (result.outcome != LKFrameReader::Outcome::More) break;
    }
    result.failedAtEnd = reader.finish().has_value();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    if (!(read({input.stream}) == read(input.pieces))) std::abort();
    return 0;
}
