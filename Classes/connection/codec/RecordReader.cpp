#include "Classes/connection/codec/RecordReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// The size field of a header, when it is plain decimal digits that fit.
std::optional<std::size_t> parseSize(std::string_view text) {
    std::size_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

constexpr std::size_t kEndSize = RecordFormat::kFileEnd.size();

} // namespace

RecordReader::Status RecordReader::consume(std::span<const std::uint8_t> chunk, Sink& sink) {
    if (chunk.empty()) return Status::Ok;  // an empty chunk changes nothing (and may have no address)
    quietSince_ = pf::Clock::uptime();
    if (!buffer_.empty() && part_ == Part::Records) {
        const std::uint64_t generation = generation_;
        if (const auto rest = finishHeldRecord(chunk, sink)) {
            if (generation != generation_) return Status::Ok;  // the sink reset us
            chunk = *rest;
        }
    }
    if (buffer_.empty()) {
        view_ = chunk;  // nothing held: read the chunk where it lies, keep only what is left
    } else {
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
        view_ = buffer_;
    }
    return readAll(sink);
}

// Reads split across chunks would otherwise copy every chunk behind the record tail held
// from the one before. Only a plain record qualifies: no byte that could start a file
// marker in it.
std::optional<std::span<const std::uint8_t>> RecordReader::finishHeldRecord(std::span<const std::uint8_t> chunk,
                                                                             Sink& sink) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(chunk.data(), RecordFormat::kRecordEnd, chunk.size()));
    if (end == nullptr) return std::nullopt;
    const auto head = chunk.first(static_cast<std::size_t>(end - chunk.data()));
    const char markerByte = RecordFormat::kFileInfo.front();
    if (std::memchr(buffer_.data(), markerByte, buffer_.size()) || std::memchr(head.data(), markerByte, head.size())) {
        return std::nullopt;
    }
    buffer_.insert(buffer_.end(), head.begin(), head.end());
    const std::string_view record(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
    readPos_ = scanPos_ = 0;
    sink.onRecord(record);
    buffer_.clear();
    return chunk.subspan(head.size() + 1);
}

std::optional<pf::TimeInterval> RecordReader::quietDeadline() const {
    if (!waitingPastEndMarker_) return std::nullopt;
    return quietSince_ + kQuietPeriod;
}

void RecordReader::endQuietFileBlocks(Sink& sink) {
    const auto deadline = quietDeadline();
    if (!deadline || pf::Clock::uptime() < *deadline) return;
    view_ = buffer_;
    endAtFirstMarker_ = true;
    readAll(sink);
    endAtFirstMarker_ = false;
}

RecordReader::Status RecordReader::readAll(Sink& sink) {
    waitingPastEndMarker_ = false;
    nextFileInfo_.reset();
    const std::uint64_t generation = generation_;
    for (;;) {
        Step step = Step::Wait;
        switch (part_) {
            case Part::Records: step = readRecord(sink); break;
            case Part::Header: step = readHeader(sink); break;
            case Part::Data: step = readData(sink); break;
        }
        if (generation != generation_) return Status::Ok;  // the sink reset us
        if (step == Step::Overflow) {
            pf::logf(pf::LogLevel::Warning, "Receive buffer passed %zu bytes without a record end; dropping it",
                     limit_);
            reset(sink);
            return Status::Overflow;
        }
        if (step == Step::Wait) break;
    }
    keepUnread();
    return Status::Ok;
}

RecordReader::Step RecordReader::readRecord(Sink& sink) {
    const std::uint8_t* base = view_.data();
    const std::size_t size = view_.size();
    const std::uint64_t generation = generation_;
    if (!nextFileInfo_ || *nextFileInfo_ < scanPos_) nextFileInfo_ = findMarker(scanPos_, size, RecordFormat::kFileInfo);
    const std::size_t info = *nextFileInfo_;
    // One pass over the records before the next start marker, one memchr each, the
    // positions in registers: only a sink that resets us needs them written back.
    std::size_t from = scanPos_;
    std::size_t recordStart = readPos_;
    for (;;) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(base + from, RecordFormat::kRecordEnd, info - from));
        if (hit == nullptr) break;
        const std::size_t end = static_cast<std::size_t>(hit - base);
        const std::string_view record(reinterpret_cast<const char*>(base) + recordStart, end - recordStart);
        recordStart = from = end + 1;
        readPos_ = scanPos_ = from;
        sink.onRecord(record);
        if (generation != generation_) return Step::Continue;
    }
    scanPos_ = info;
    if (info == size) return holdOrOverflow();
    if (!startsWith(info, RecordFormat::kFileInfo, true)) return holdOrOverflow();
    // Bytes before the start marker that no record end closed belong to nothing.
    readPos_ = scanPos_ = info + RecordFormat::kFileInfo.size();
    part_ = Part::Header;
    return Step::Continue;
}

RecordReader::Step RecordReader::readHeader(Sink& sink) {
    const std::size_t at = findMarker(scanPos_, view_.size(), RecordFormat::kFileStart, RecordFormat::kFileEnd);
    scanPos_ = at;
    if (startsWith(at, RecordFormat::kFileEnd, true)) {
        pf::logf(pf::LogLevel::Warning, "File block without a data marker; skipped");
        readPos_ = scanPos_ = at + kEndSize;
        part_ = Part::Records;
        return Step::Continue;
    }
    if (!startsWith(at, RecordFormat::kFileStart, true)) return holdOrOverflow();

    const std::string_view header(reinterpret_cast<const char*>(view_.data()) + readPos_, at - readPos_);
    const std::string_view name = header.substr(0, header.find(RecordFormat::kFieldSeparator));
    declaredSize_.reset();
    if (name.size() < header.size()) declaredSize_ = parseSize(header.substr(name.size() + 1));
    readPos_ = scanPos_ = at + RecordFormat::kFileStart.size();
    part_ = Part::Data;
    fileBytesDone_ = 0;
    firstEnd_.reset();
    blockWaited_ = false;
    fileBegun_ = pf::FileUtil::isSafeFileName(name);
    if (!fileBegun_) {
        pf::logf(pf::LogLevel::Warning, "File block with an unusable name (%zu bytes); skipped", name.size());
        return Step::Continue;
    }
    sink.beginFile(name);
    return Step::Continue;
}

RecordReader::Step RecordReader::readData(Sink& sink) {
    // Hands the bytes before `to` on; each step ends with its one sink call, so that a reset
    // from the sink finds the reader in order.
    const auto handOn = [&](std::size_t to) {
        const std::span<const std::uint8_t> bytes = view_.subspan(readPos_, to - readPos_);
        fileBytesDone_ += bytes.size();
        readPos_ = to;
        if (fileBegun_) sink.appendFile(bytes);
    };
    if (!firstEnd_) {
        const std::size_t at = findMarker(scanPos_, view_.size(), RecordFormat::kFileEnd);
        scanPos_ = at;
        if (!startsWith(at, RecordFormat::kFileEnd, true)) {
            if (at > readPos_) handOn(at);  // all but a possible start of the marker
            return Step::Wait;
        }
        firstEnd_ = at;
    }
    if (readPos_ < *firstEnd_) {
        handOn(*firstEnd_);
        return Step::Continue;
    }

    // At the first end marker: trust the declared size if its end marker stands exactly
    // there. A wait that could only end in overflow is not begun.
    if (declaredSize_ && *declaredSize_ > fileBytesDone_ && !endAtFirstMarker_) {
        const std::size_t ahead = *declaredSize_ - fileBytesDone_;
        if (ahead <= limit_ && ahead + kEndSize <= limit_) {
            const std::size_t exact = readPos_ + ahead;
            if (exact + kEndSize > view_.size()) {
                // A block that starts waiting after a quiet second cut the one before it
                // gets a second of its own.
                if (!blockWaited_) quietSince_ = pf::Clock::uptime();
                blockWaited_ = true;
                waitingPastEndMarker_ = true;
                return Step::Wait;
            }
            if (startsWith(exact, RecordFormat::kFileEnd, true)) {
                firstEnd_ = exact;  // the file's own bytes held the earlier marker
                handOn(exact);
                return Step::Continue;
            }
        }
    }
    readPos_ = scanPos_ = *firstEnd_ + kEndSize;
    firstEnd_.reset();
    part_ = Part::Records;
    // The quiet second ended this block only: the next one is read by its own size.
    endAtFirstMarker_ = false;
    if (fileBegun_) {
        fileBegun_ = false;
        sink.endFile();
    }
    return Step::Continue;
}

std::size_t RecordReader::findMarker(std::size_t from, std::size_t to, std::string_view a, std::string_view b) const {
    const std::uint8_t* base = view_.data();
    while (from < to) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(base + from, a.front(), to - from));
        if (!hit) return to;
        from = static_cast<std::size_t>(hit - base);
        if (startsWith(from, a, false) || (!b.empty() && startsWith(from, b, false))) return from;
        ++from;
    }
    return to;
}

bool RecordReader::startsWith(std::size_t at, std::string_view marker, bool whole) const {
    if (at >= view_.size()) return false;
    const std::size_t n = std::min(marker.size(), view_.size() - at);
    if (whole && n < marker.size()) return false;
    return std::memcmp(view_.data() + at, marker.data(), n) == 0;
}

void RecordReader::keepUnread() {
    if (view_.data() != buffer_.data() || view_.size() != buffer_.size()) {
        buffer_.assign(view_.begin() + static_cast<std::ptrdiff_t>(readPos_), view_.end());
    } else if (readPos_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readPos_));
    }
    scanPos_ -= readPos_;
    if (firstEnd_) *firstEnd_ -= readPos_;
    readPos_ = 0;
    view_ = {};
    if (buffer_.capacity() > kKeptCapacity && buffer_.size() <= kKeptCapacity / 2) buffer_.shrink_to_fit();
}

void RecordReader::reset(Sink& sink) {
    const bool abandon = fileBegun_;
    clear();
    ++generation_;
    if (abandon) sink.abandonFile();
}

void RecordReader::clear() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    view_ = {};
    readPos_ = scanPos_ = 0;
    part_ = Part::Records;
    fileBegun_ = false;
    declaredSize_.reset();
    fileBytesDone_ = 0;
    firstEnd_.reset();
    waitingPastEndMarker_ = false;
    blockWaited_ = false;
}

} // namespace trevlin
