#include "Classes/connection/codec/RecordReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

std::string_view view(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t to) {
    return {reinterpret_cast<const char*>(buffer.data()) + from, to - from};
}

bool markerAt(const std::vector<std::uint8_t>& buffer, std::size_t at, std::string_view marker) {
    return at + marker.size() <= buffer.size() && std::memcmp(buffer.data() + at, marker.data(), marker.size()) == 0;
}

// The size field of a header, when it is plain decimal digits that fit.
std::optional<std::size_t> parseSize(std::string_view text) {
    std::size_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::size_t> RecordReader::Finder::find(const std::vector<std::uint8_t>& buffer, std::size_t start) {
    if (start >= scannedFrom_ && found_ && *found_ >= start) return found_;
    std::size_t from = start;
    if (start >= scannedFrom_ && !found_) {
        from = std::max(start, scannedTo_);
    } else {
        scannedFrom_ = start;
    }
    found_.reset();
    if (from < buffer.size()) {
        const void* hit = memmem(buffer.data() + from, buffer.size() - from, pattern_.data(), pattern_.size());
        if (hit) {
            found_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
            scannedTo_ = *found_;
            return found_;
        }
    }
    // An occurrence may still start in the last pattern-length-minus-one bytes.
    std::size_t tail = pattern_.size() - 1;
    scannedTo_ = std::max(from, buffer.size() > tail ? buffer.size() - tail : 0);
    return std::nullopt;
}

void RecordReader::Finder::shift(std::size_t by) {
    if (found_ && *found_ < by) {
        clear();
        return;
    }
    if (found_) *found_ -= by;
    scannedFrom_ = scannedFrom_ > by ? scannedFrom_ - by : 0;
    scannedTo_ = scannedTo_ > by ? scannedTo_ - by : 0;
}

void RecordReader::Finder::clear() {
    scannedFrom_ = scannedTo_ = 0;
    found_.reset();
}

RecordReader::Status RecordReader::consume(std::span<const std::uint8_t> chunk, Sink& sink) {
    if (!chunk.empty()) lastByteAt_ = pf::Clock::uptime();
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    return readAll(sink);
}

std::optional<pf::TimeInterval> RecordReader::quietDeadline() const {
    if (!waitingPastEndMarker_) return std::nullopt;
    return lastByteAt_ + kQuietPeriod;
}

void RecordReader::endQuietFileBlocks(Sink& sink) {
    const auto deadline = quietDeadline();
    if (!deadline || pf::Clock::uptime() < *deadline) return;
    endAtFirstMarker_ = true;
    readAll(sink);
    endAtFirstMarker_ = false;
}

RecordReader::Status RecordReader::readAll(Sink& sink) {
    waitingPastEndMarker_ = false;
    const std::uint64_t generation = generation_;
    for (;;) {
        Step step = readRecordOrBlock(sink);
        if (generation != generation_) return Status::Ok;  // the sink reset us
        if (step == Step::Overflow) {
            pf::logf(pf::LogLevel::Warning, "Receive buffer passed %zu bytes without a record end; dropping it",
                     limit_);
            reset();
            return Status::Overflow;
        }
        if (step == Step::Wait || readPos_ == buffer_.size()) break;
    }
    compact();
    return Status::Ok;
}

RecordReader::Step RecordReader::readRecordOrBlock(Sink& sink) {
    auto end = endByte_.find(buffer_, readPos_);
    auto info = fileInfo_.find(buffer_, readPos_);
    if (end && (!info || *end < *info)) {
        std::string_view record = view(buffer_, readPos_, *end);
        readPos_ = *end + 1;
        sink.onRecord(record);
        return Step::Continue;
    }
    if (!info) return buffered() > limit_ ? Step::Overflow : Step::Wait;
    return readFileBlock(*info, sink);
}

RecordReader::Step RecordReader::readFileBlock(std::size_t infoAt, Sink& sink) {
    const std::size_t headerStart = infoAt + RecordFormat::kFileInfo.size();
    const auto wait = [&] { return buffered() > limit_ ? Step::Overflow : Step::Wait; };

    auto start = fileStart_.find(buffer_, headerStart);
    auto firstEnd = fileEnd_.find(buffer_, headerStart);
    if (!start || (firstEnd && *firstEnd < *start)) {
        if (!firstEnd) return wait();
        pf::logf(pf::LogLevel::Warning, "File block without a data marker; skipped");
        readPos_ = *firstEnd + RecordFormat::kFileEnd.size();
        return Step::Continue;
    }

    const std::size_t dataStart = *start + RecordFormat::kFileStart.size();
    auto dataEnd = fileEnd_.find(buffer_, dataStart);
    std::string_view header = view(buffer_, headerStart, *start);
    std::string_view name = header.substr(0, header.find(RecordFormat::kFieldSeparator));
    std::optional<std::size_t> size;
    if (name.size() < header.size()) size = parseSize(header.substr(name.size() + 1));

    // File bytes may themselves hold the end marker: trust a size whose end marker stands
    // exactly where it says, else fall back to the first end marker.
    if (size && *size <= limit_) {
        const std::size_t exact = dataStart + *size;
        if (markerAt(buffer_, exact, RecordFormat::kFileEnd)) {
            dataEnd = exact;
        } else if (exact + RecordFormat::kFileEnd.size() > buffer_.size() && !endAtFirstMarker_) {
            // The declared end has not arrived; a first marker before it may be the real end.
            waitingPastEndMarker_ = dataEnd.has_value();
            return wait();
        }
    }
    if (!dataEnd) return wait();

    const std::size_t next = *dataEnd + RecordFormat::kFileEnd.size();
    if (!pf::FileUtil::isSafeFileName(name)) {
        pf::logf(pf::LogLevel::Warning, "File block with an unusable name (%zu bytes); skipped", name.size());
        readPos_ = next;
        return Step::Continue;
    }
    std::span<const std::uint8_t> bytes(buffer_.data() + dataStart, *dataEnd - dataStart);
    readPos_ = next;
    sink.onFileBlock(name, bytes);
    return Step::Continue;
}

void RecordReader::compact() {
    if (readPos_ == 0) return;
    if (readPos_ == buffer_.size()) {
        buffer_.clear();
        for (Finder* f : {&endByte_, &fileInfo_, &fileStart_, &fileEnd_}) f->clear();
    } else {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readPos_));
        for (Finder* f : {&endByte_, &fileInfo_, &fileStart_, &fileEnd_}) f->shift(readPos_);
    }
    readPos_ = 0;
}

void RecordReader::reset() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    readPos_ = 0;
    for (Finder* f : {&endByte_, &fileInfo_, &fileStart_, &fileEnd_}) f->clear();
    waitingPastEndMarker_ = false;
    ++generation_;
}

} // namespace trevlin
