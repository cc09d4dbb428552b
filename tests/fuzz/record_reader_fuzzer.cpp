// libFuzzer entry for RecordReader: the same stream read whole and in the pieces the input's
// seed chooses must give the same records and the same files, byte for byte, once the quiet
// period of a block that waits past its end marker has passed for both.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/connection/codec/RecordReader.h"
#include "platform/dispatch/Clock.h"
#include "tests/fuzz/Splits.h"

namespace {

using trevlin::RecordReader;

// What a sink saw, as one list of events; a file's bytes are joined, whatever pieces they came in.
class Transcript final : public RecordReader::Sink {
public:
    void onRecord(std::string_view bytes) override { events.push_back("record " + std::string(bytes)); }
    void beginFile(std::string_view name) override { events.push_back("file " + std::string(name) + ": "); }
    void appendFile(std::span<const std::uint8_t> bytes) override { events.back().append(bytes.begin(), bytes.end()); }
    void endFile() override { events.push_back("end"); }
    void abandonFile() override { events.push_back("abandon"); }

    std::vector<std::string> events;
};

Transcript read(const std::vector<std::span<const std::uint8_t>>& pieces, pf::ManualClock& clock) {
    RecordReader reader;
    Transcript sink;
    for (const auto piece : pieces)
        if (reader.consume(piece, sink) != RecordReader::Status::Ok) std::abort();
    clock.advance(2 * RecordReader::kQuietPeriod);
    reader.endQuietFileBlocks(sink);
    return sink;
}

void report(const char* what, const std::vector<std::string>& events) {
    std::fprintf(stderr, "%s:\n", what);
    for (const auto& e : events) std::fprintf(stderr, "  %zu bytes: %.80s\n", e.size(), e.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pf::ManualClock* const clock = new pf::ManualClock();
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    const Transcript whole = read({input.stream}, *clock);
    const Transcript pieces = read(input.pieces, *clock);
    if (whole.events != pieces.events) {
        report("read whole", whole.events);
        report("read in pieces", pieces.events);
        std::abort();
    }
    return 0;
}
