// Inbound records and received files: the record reader's output reaches the protocol
// handler, file blocks land in the temporary directory.
#include <utility>

#include "Classes/connection/Client.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

using pf::LogLevel;

void Client::ReaderSink::onRecord(std::string_view bytes) { client_.preProcessCommand(bytes); }

// A file that cannot be kept is lost with a warning; the reader goes on after its block.
// The store takes one file at a time: one the other link began then is lost, not mixed.
void Client::ReaderSink::beginFile(std::string_view name) {
    if (client_.fileFrom_ && !receivesFile()) {
        pf::logf(LogLevel::Warning, "A file from another link began before the one received ended; dropping that one");
    }
    client_.fileFrom_ = this;
    received(client_.receivedFiles_.begin(name));
}

void Client::ReaderSink::appendFile(std::span<const std::uint8_t> bytes) {
    if (receivesFile()) received(client_.receivedFiles_.append(bytes));
}

void Client::ReaderSink::endFile() {
    if (!receivesFile()) return;
    client_.fileFrom_ = nullptr;
    client_.receivedFiles_.commit();
}

void Client::ReaderSink::abandonFile() {
    if (!receivesFile()) return;
    client_.fileFrom_ = nullptr;
    client_.receivedFiles_.abandon();
}

// Nothing after a file past its cap is read: the link ends once the reader's pass is over.
void Client::ReaderSink::received(ReceivedFileDirectory::Outcome outcome) {
    if (outcome != ReceivedFileDirectory::Outcome::TooLarge) return;
    client_.fileOverCap_ = true;
    reader_.reset(*this);
}

void Client::processDataChunk(const pf::Data& chunk) { consumeChunk(readerSink_, chunk); }

void Client::consumeChunkFrom(Reading link, std::span<const std::uint8_t> chunk) {
    const Reading was = std::exchange(reading_, link);
    consumeChunk(link == Reading::Cable ? cableReaderSink_ : readerSink_, chunk);
    reading_ = was;
}

void Client::consumeChunk(ReaderSink& sink, std::span<const std::uint8_t> chunk) {
    (&sink == &cableReaderSink_ ? lastCableDataReceived_ : lastDataReceived_) = pf::Clock::uptime();
    if (sink.reader().consume(chunk, sink) == RecordReader::Status::Overflow) {
        pf::logf(LogLevel::Error, "Inbound record over %zu bytes; dropping the link", RecordReader::kDefaultLimit);
        dropLink(sink);
    } else if (fileOverCap_) {
        pf::logf(LogLevel::Error, "Received file over its cap; dropping the link");
        dropLink(sink);
    }
    fileOverCap_ = false;
    armQuietFileBlockTimer();
}

void Client::dropLink(const ReaderSink& sink) {
    if (&sink == &cableReaderSink_) {
        stopUSBConnectivity();
        return;
    }
    if (!endStreamBesideCable()) disconnectFromServer();
}

void Client::armQuietFileBlockTimer() {
    auto deadline = reader_.quietDeadline();
    if (const auto cable = cableReader_.quietDeadline(); cable && (!deadline || *cable < *deadline)) deadline = cable;
    if (!deadline) {
        if (quietFileBlockTimer_) quietFileBlockTimer_->invalidate();
        quietFileBlockTimer_.reset();
        return;
    }
    if (!quietFileBlockTimer_) {
        quietFileBlockTimer_ = pf::Timer::scheduled(RecordReader::kQuietPeriod, weak_from_this(),
                                                    &Client::quietFileBlockTimerFired, {}, false, pf::RunLoop::main());
    }
    quietFileBlockTimer_->setFireDate(*deadline);
}

void Client::quietFileBlockTimerFired(pf::Timer&) {
    quietFileBlockTimer_.reset();
    // Each ends only once its own link has been quiet.
    Reading was = std::exchange(reading_, Reading::Stream);
    reader_.endQuietFileBlocks(readerSink_);
    reading_ = Reading::Cable;
    cableReader_.endQuietFileBlocks(cableReaderSink_);
    reading_ = was;
    armQuietFileBlockTimer();
}

void Client::preProcessCommand(std::string_view bytes) {
    if (!pf::isValidUtf8(bytes)) return;
    processCommand(std::string(bytes));
}

void Client::processCommand(const std::string& text) {
    if (auto handler = protocolHandler_.lock()) handler->processCommand(text);
}

// --- Temporary files -------------------------------------------------------------------------

std::string Client::getPathForLocalTempDir() const { return receivedFiles_.path(); }

std::optional<std::string> Client::getPathForLocalfile(const std::string& name) const {
    return receivedFiles_.pathForFile(name);
}

std::optional<pf::Data> Client::getLocalfile(const std::string& name, bool deleteAfter) const {
    const auto path = getPathForLocalfile(name);
    if (!path) return std::nullopt;
    auto bytes = pf::FileUtil::readFile(*path);
    if (bytes && deleteAfter) pf::FileUtil::removeItem(*path);
    return bytes;
}

// Its bytes are all read already: one past the cap is left out, and the link goes on.
bool Client::storeReceivedFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    using Outcome = ReceivedFileDirectory::Outcome;
    fileFrom_ = nullptr;  // a link's file begun is lost with the one in the store's hands
    if (receivedFiles_.begin(name) != Outcome::Ok || receivedFiles_.append(bytes) != Outcome::Ok) return false;
    return receivedFiles_.commit();
}

void Client::initTempFileDir() const { receivedFiles_.create(); }

void Client::clearTempFiles() { receivedFiles_.clearEarlierRun(); }

} // namespace trevlin
