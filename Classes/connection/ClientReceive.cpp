// Inbound records and received files: the record reader's output reaches the protocol
// handler, file blocks land in the temporary directory.
#include "Classes/connection/Client.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

using pf::LogLevel;

void Client::ReaderSink::onRecord(std::string_view bytes) { client_.preProcessCommand(bytes); }

// A file that cannot be written is lost with a warning; the reader goes on after its block.
void Client::ReaderSink::beginFile(std::string_view name) {
    file_.reset();
    const auto path = client_.getPathForLocalfile(std::string(name));
    if (!path) return;
    pf::Error error;
    file_.emplace();
    if (!file_->open(*path, 0600, &error)) {
        pf::logf(LogLevel::Warning, "Received file not stored: %s", error.localizedDescription().c_str());
        file_.reset();
    }
}

void Client::ReaderSink::appendFile(std::span<const std::uint8_t> bytes) {
    pf::Error error;
    if (file_ && !file_->append(bytes, &error)) {
        pf::logf(LogLevel::Warning, "Received file not stored: %s", error.localizedDescription().c_str());
        file_.reset();
    }
}

void Client::ReaderSink::endFile() {
    if (!file_) return;
    pf::Error error;
    if (!file_->commit(&error)) {
        pf::logf(LogLevel::Warning, "Received file not stored: %s", error.localizedDescription().c_str());
    }
    file_.reset();
}

void Client::processDataChunk(const pf::Data& chunk) { consumeChunk(chunk); }

void Client::consumeChunk(std::span<const std::uint8_t> chunk) {
    lastDataReceived_ = pf::Clock::uptime();
    if (reader_.consume(chunk, readerSink_) == RecordReader::Status::Overflow) {
        pf::logf(LogLevel::Error, "Inbound record over %zu bytes; dropping the link", RecordReader::kDefaultLimit);
        if (usb_.hasConnection()) {
            usb_.connectivity()->stopUSBConnectivity();
            setConnected(false);
        }
        disconnectFromServer();
    }
    armQuietFileBlockTimer();
}

void Client::armQuietFileBlockTimer() {
    const auto deadline = reader_.quietDeadline();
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
    reader_.endQuietFileBlocks(readerSink_);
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

std::string Client::getPathForLocalTempDir() const {
    return pf::Directories::temporaryDirectory() + "/" + kTempDirName;
}

std::optional<std::string> Client::getPathForLocalfile(const std::string& name) const {
    if (!pf::FileUtil::isSafeFileName(name)) {
        pf::logf(LogLevel::Warning, "Refused a file name that is not a single path component");
        return std::nullopt;
    }
    initTempFileDir();
    return getPathForLocalTempDir() + "/" + name;
}

std::optional<pf::Data> Client::getLocalfile(const std::string& name, bool deleteAfter) const {
    const auto path = getPathForLocalfile(name);
    if (!path) return std::nullopt;
    auto bytes = pf::FileUtil::readFile(*path);
    if (bytes && deleteAfter) pf::FileUtil::removeItem(*path);
    return bytes;
}

void Client::initTempFileDir() const { pf::FileUtil::createDirectory(getPathForLocalTempDir()); }

void Client::clearTempFiles() const { pf::FileUtil::removeItem(getPathForLocalTempDir()); }

} // namespace trevlin
