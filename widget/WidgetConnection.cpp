#include "widget/WidgetConnection.h"

#include <algorithm>
#include <utility>

#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin::widget {

namespace {

constexpr std::string_view kCallEndSearching = "endSearching";
constexpr std::string_view kCallOpenTimeout = "openStreamsTimeout";
constexpr std::string_view kCallLoginTimeout = "loginTimedOut";
constexpr std::string_view kCallRetry = "attemptReconnect";
constexpr std::string_view kCallQuietEnd = "endQuietFileBlocks";
constexpr std::string_view kCallSendBeforeClose = "sendBeforeCloseTimedOut";

} // namespace

// Hands records to the delegate and writes file blocks to the received-file directory.
class WidgetConnection::Sink final : public RecordReader::Sink {
public:
    // Files of earlier runs go: nothing else empties the directory, and the cap counts only
    // what this run received.
    Sink(WidgetConnectionDelegate& delegate, RecordReader& reader)
        : delegate_(delegate), reader_(reader), files_(fileDirectory(), {}) {
        files_.clearEarlierRun();
    }

    void onRecord(std::string_view bytes) override {
        if (!pf::isValidUtf8(bytes)) {
            pf::logf(pf::LogLevel::Warning, "Widget dropped a record that is not UTF-8");
            return;
        }
        delegate_.connectionReceivedRecord(std::string(bytes));
    }
    // A file that cannot be kept is lost with a warning; the reader goes on after its block.
    void beginFile(std::string_view name) override { received(files_.begin(name)); }
    void appendFile(std::span<const std::uint8_t> bytes) override { received(files_.append(bytes)); }
    void endFile() override { files_.commit(); }
    void abandonFile() override { files_.abandon(); }

    // Whether a file went past its cap since the last call: the link is to end.
    bool takeFileOverCap() { return std::exchange(fileOverCap_, false); }

private:
    // Nothing after a file past its cap is read.
    void received(ReceivedFileDirectory::Outcome outcome) {
        if (outcome != ReceivedFileDirectory::Outcome::TooLarge) return;
        fileOverCap_ = true;
        reader_.reset(*this);
    }

    WidgetConnectionDelegate& delegate_;
    RecordReader& reader_;
    ReceivedFileDirectory files_;
    bool fileOverCap_ = false;
};

std::shared_ptr<WidgetConnection> WidgetConnection::create(Environment environment, WidgetConnectionDelegate& delegate) {
    return std::make_shared<WidgetConnection>(Key{}, std::move(environment), delegate);
}

WidgetConnection::WidgetConnection(Key, Environment environment, WidgetConnectionDelegate& delegate)
    : environment_(std::move(environment)), delegate_(delegate), sink_(std::make_unique<Sink>(delegate, reader_)),
      reader_(environment_.receiveLimit) {}

WidgetConnection::~WidgetConnection() {
    pf::RunLoop::main().cancelPerforms(this);
    if (input_) input_->close();
    if (output_) output_->close();
    finder_.reset();
    reader_.reset(*sink_);
}

std::string WidgetConnection::fileDirectory() {
    return pf::Directories::temporaryDirectory() + "/" + kFileDirectoryName;
}

std::optional<std::string> WidgetConnection::pathForLocalFile(const std::string& name) {
    if (!pf::FileUtil::isSafeFileName(name)) return std::nullopt;
    return fileDirectory() + "/" + name;
}

void WidgetConnection::cancel(std::string_view call) { pf::RunLoop::main().cancelPerforms(this, call); }

template <class F>
void WidgetConnection::after(pf::TimeInterval delay, std::string_view call, F method) {
    const std::weak_ptr<WidgetConnection> weak = weak_from_this();
    pf::RunLoop::main().performAfter(delay, weak, std::string(call), [weak, method] {
        if (const auto self = weak.lock()) ((*self).*method)();
    });
}

// --- Finding the server ----------------------------------------------------------------

void WidgetConnection::connectToAddress(const std::string& host, int port) {
    keepOpen();
    outputData_.clear();
    loginBytes_ = 0;
    outputFrontPartial_ = false;
    // A search of an earlier try would end this link for the service it found.
    stopCurrentResolve();
    stopSearching();
    if (input_ || output_) disconnectFromStream();
    server_ = WidgetServer::address(host, port);
    connectedHostName_.clear();
    if (port <= 0 || port > 0xFFFF) {
        pf::logf(pf::LogLevel::Warning, "Widget refused the stored port %d: out of range", port);
        delegate_.connectionFailed(WidgetConnectionFailure::MissingStreams);
        return;
    }
    openStreams(pf::SocketStreamPair::toHost(host, static_cast<std::uint16_t>(port)));
}

void WidgetConnection::startSearching(const std::optional<std::string>& computerName) {
    keepOpen();
    outputData_.clear();
    loginBytes_ = 0;
    outputFrontPartial_ = false;
    reader_.reset(*sink_);
    // A resolve of the last search is not this one's, and would hold off its own.
    stopCurrentResolve();
    stopSearching();
    // A pair an earlier try by address left opening would log in there and take over.
    if (input_ || output_) disconnectFromStream();
    services_.clear();
    lastComputerName_ = computerName;
    if (!environment_.makeFinder) return;
    finder_ = environment_.makeFinder();
    const std::weak_ptr<WidgetConnection> weak = weak_from_this();
    finder_->setListener({
        [weak](const pf::DnsSdService& s) { if (auto self = weak.lock()) self->found(s); },
        [weak](const pf::DnsSdResolvedService& r) { if (auto self = weak.lock()) self->resolved(r); },
        [weak](const pf::DnsSdService& s) { if (auto self = weak.lock()) self->notResolved(s); },
    });
    finder_->startBrowsing(environment_.serviceType, kServiceDomain);
    searching_ = true;
    after(kSearchTimeout, kCallEndSearching, &WidgetConnection::endSearching);
}

void WidgetConnection::stopSearching() {
    cancel(kCallEndSearching);
    searching_ = false;
    if (finder_) finder_->stopBrowsing();
}

void WidgetConnection::stopCurrentResolve() {
    if (finder_) finder_->stopResolve();
    currentResolve_.reset();
}

void WidgetConnection::found(const pf::DnsSdService& service) {
    services_.push_back(service);
    // The first that fits is taken: a later one (the same computer seen on another
    // interface, or another when any will do) would cut its resolve short, and fail in its
    // place when it has gone meanwhile.
    if (currentResolve_) return;
    if (!lastComputerName_ || service.name == *lastComputerName_) resolveService(service, kResolveTimeout);
}

void WidgetConnection::resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    cancel(kCallEndSearching);
    currentResolve_ = service;
    finder_->resolve(service, timeout);
}

void WidgetConnection::resolved(const pf::DnsSdResolvedService& resolved) {
    stopCurrentResolve();
    if (lastComputerName_ && resolved.service.name != *lastComputerName_) return;
    stopSearching();
    connectToService(resolved);
}

void WidgetConnection::notResolved(const pf::DnsSdService&) {
    stopCurrentResolve();
    // The computer seen again (on another interface) is still taken, within the search's
    // bound; past it the failure shown stands.
    if (searching_) after(kSearchTimeout, kCallEndSearching, &WidgetConnection::stopSearching);
    failed(WidgetConnectionFailure::NotResolved);
}

void WidgetConnection::endSearching() {
    stopSearching();
    if (isStreamsConnected()) return;
    if (services_.empty()) {
        failed(WidgetConnectionFailure::NothingFound);
        return;
    }
    // The computer of that name is not on the network: the first one found is tried, and
    // only its own stored password goes to it.
    lastComputerName_.reset();
    resolveService(services_.front(), kFallbackResolveTimeout);
}

// --- The stream pair -------------------------------------------------------------------

void WidgetConnection::connectToService(const pf::DnsSdResolvedService& resolved) {
    if (input_ || output_) disconnectFromStream();
    connectedHostName_ = resolved.service.name;
    server_ = WidgetServer::service(resolved.service.name);
    delegate_.connectionWillOpenService(resolved.service.name);
    openStreams(pf::SocketStreamPair::toService(resolved));
}

void WidgetConnection::openStreams(pf::SocketStreamPair pair) {
    inputOpen_ = outputOpen_ = false;
    reader_.reset(*sink_);
    if (!pair.input || !pair.output) {
        failed(WidgetConnectionFailure::MissingStreams);
        return;
    }
    input_ = std::move(pair.input);
    output_ = std::move(pair.output);
    const std::weak_ptr<WidgetConnection> weak = weak_from_this();
    const auto handler = [weak](pf::SocketStream& stream, pf::StreamEvent event) {
        if (const auto self = weak.lock()) self->streamEvent(stream, event);
    };
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(input_.get()), static_cast<pf::SocketStream*>(output_.get())}) {
        stream->setEventHandler(handler);
        stream->scheduleInRunLoop(pf::RunLoop::main());
    }
    input_->open();
    output_->open();
    after(kOpenTimeout, kCallOpenTimeout, &WidgetConnection::openStreamsTimeout);
}

void WidgetConnection::openStreamsTimeout() {
    disconnectFromStream();
    failed(WidgetConnectionFailure::OpenTimedOut);
}

void WidgetConnection::loginTimedOut() {
    // A server that takes the link and never answers would leave the widget connecting for good.
    pf::logf(pf::LogLevel::Warning, "Widget login unanswered for %.0f s: dropping the link", kLoginTimeout);
    disconnectFromStream();
    failed(WidgetConnectionFailure::LoginTimedOut);
}

void WidgetConnection::loginAnswered() { cancel(kCallLoginTimeout); }

void WidgetConnection::streamEvent(pf::SocketStream& stream, pf::StreamEvent event) {
    // Events of a pair already let go are not this link's.
    if (&stream != input_.get() && &stream != output_.get()) return;
    cancel(kCallOpenTimeout);
    delegate_.connectionActivity();
    if (stream.isInput()) inputEvent(event);
    else outputEvent(event);
}

void WidgetConnection::inputEvent(pf::StreamEvent event) {
    switch (event) {
    case pf::StreamEvent::OpenCompleted:
        inputOpen_ = true;
        streamOpened();
        break;
    case pf::StreamEvent::HasBytesAvailable: readAvailable(); break;
    case pf::StreamEvent::ErrorOccurred: {
        const auto error = input_->streamError();
        pf::logf(pf::LogLevel::Warning, "Widget input stream error: %s",
                 error ? error->localizedDescription().c_str() : "unknown");
        linkFailed(WidgetConnectionFailure::StreamError);
        break;
    }
    case pf::StreamEvent::EndEncountered: linkFailed(WidgetConnectionFailure::LostConnection); break;
    default: break;
    }
}

void WidgetConnection::outputEvent(pf::StreamEvent event) {
    switch (event) {
    case pf::StreamEvent::OpenCompleted:
        outputOpen_ = true;
        streamOpened();
        break;
    case pf::StreamEvent::HasSpaceAvailable:
        sendOutputBuffer();
        break;
    case pf::StreamEvent::ErrorOccurred: {
        const auto error = output_->streamError();
        pf::logf(pf::LogLevel::Warning, "Widget output stream error: %s",
                 error ? error->localizedDescription().c_str() : "unknown");
        linkFailed(WidgetConnectionFailure::StreamError);
        break;
    }
    case pf::StreamEvent::EndEncountered: pf::logf(pf::LogLevel::Info, "Widget output stream ended"); break;
    default: break;
    }
}

void WidgetConnection::streamOpened() {
    if (!inputOpen_ || !outputOpen_) return;
    cancel(kCallRetry);
    retrying_ = false;
    // The server takes nothing before the login: what a failed link kept and what was sent
    // while this pair opened follow it, in that order.
    std::string queued = std::exchange(outputData_, {});
    if (outputFrontPartial_) {
        const auto end = queued.find(RecordFormat::kRecordEnd);
        queued.erase(0, end == std::string::npos ? queued.size() : end + 1);
        outputFrontPartial_ = false;
    }
    after(kLoginTimeout, kCallLoginTimeout, &WidgetConnection::loginTimedOut);
    loggingIn_ = true;
    delegate_.connectionOpened();
    loggingIn_ = false;
    loginBytes_ = outputData_.size();
    if (!heldOutput_.empty()) {
        if (heldFor_ == server_) {
            outputData_ += heldOutput_;
        } else {
            pf::logf(pf::LogLevel::Warning, "Widget dropped %zu bytes queued for another server", heldOutput_.size());
        }
        heldOutput_.clear();
    }
    outputData_ += queued;
    if (output_->hasSpaceAvailable()) sendOutputBuffer();
}

bool WidgetConnection::isStreamsConnected() const { return input_ && output_ && inputOpen_ && outputOpen_; }

bool WidgetConnection::isConnecting() const {
    return searching_ || currentResolve_ || ((input_ || output_) && !isStreamsConnected());
}

void WidgetConnection::readAvailable() {
    std::uint8_t bytes[kReadChunk];
    const auto count = input_->read(bytes, sizeof bytes);
    if (count <= 0) return;
    const auto keep = weak_from_this();
    const auto status = reader_.consume(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(count)), *sink_);
    if (keep.expired()) return;
    if (status == RecordReader::Status::Overflow) {
        pf::logf(pf::LogLevel::Warning, "Widget receive buffer over %zu bytes: dropping the link", environment_.receiveLimit);
        linkFailed(WidgetConnectionFailure::Overflow);
        return;
    }
    if (endIfFileOverCap()) return;
    scheduleQuietEnd();
}

bool WidgetConnection::endIfFileOverCap() {
    if (!sink_->takeFileOverCap()) return false;
    pf::logf(pf::LogLevel::Warning, "Widget received a file over its cap: dropping the link");
    linkFailed(WidgetConnectionFailure::Overflow);
    return true;
}

void WidgetConnection::scheduleQuietEnd() {
    cancel(kCallQuietEnd);
    const auto deadline = reader_.quietDeadline();
    if (!deadline) return;
    const std::weak_ptr<WidgetConnection> weak = weak_from_this();
    pf::RunLoop::main().performAfter(std::max(0.0, *deadline - pf::Clock::uptime()), weak, std::string(kCallQuietEnd), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->reader_.endQuietFileBlocks(*self->sink_);
        if (weak.lock() && !self->endIfFileOverCap()) self->scheduleQuietEnd();
    });
}

void WidgetConnection::disconnectFromStream() {
    cancel(kCallOpenTimeout);
    cancel(kCallLoginTimeout);
    cancel(kCallQuietEnd);
    if (input_) input_->close();
    if (output_) output_->close();
    input_.reset();
    output_.reset();
    inputOpen_ = outputOpen_ = false;
    reader_.reset(*sink_);
}

void WidgetConnection::close() {
    ++closes_;
    retrying_ = false;
    closeOnceSent_ = false;
    pf::RunLoop::main().cancelPerforms(this);
    stopCurrentResolve();
    stopSearching();
    disconnectFromStream();
    // Kept for the next login, they would go out whenever the owner next connects, however
    // much later.
    if (!heldOutput_.empty()) {
        pf::logf(pf::LogLevel::Warning, "Widget dropped %zu bytes kept from a broken link", heldOutput_.size());
        heldOutput_.clear();
    }
}

void WidgetConnection::closeOnceSent() {
    const bool queued = !outputData_.empty() || !heldOutput_.empty();
    if (!queued || !(isStreamsConnected() || isConnecting())) {
        close();
        return;
    }
    closeOnceSent_ = true;
    // The loop's next try would start afresh, without what waits.
    cancel(kCallRetry);
    retrying_ = false;
    cancel(kCallSendBeforeClose);
    after(kSendBeforeCloseLimit, kCallSendBeforeClose, &WidgetConnection::sendBeforeCloseTimedOut);
}

void WidgetConnection::keepOpen() {
    closeOnceSent_ = false;
    cancel(kCallSendBeforeClose);
}

void WidgetConnection::sendBeforeCloseTimedOut() {
    pf::logf(pf::LogLevel::Warning, "Widget closed its link with %zu bytes the server did not take",
             outputData_.size() + heldOutput_.size());
    outputData_.clear();
    close();
}

// --- Failures and the reconnect loop ---------------------------------------------------

void WidgetConnection::failed(WidgetConnectionFailure failure) {
    // The owner is gone: nobody is shown the failure, and what waited is lost.
    if (closeOnceSent_) {
        close();
        return;
    }
    delegate_.connectionFailed(failure);
}

void WidgetConnection::linkFailed(WidgetConnectionFailure failure) {
    const auto keep = shared_from_this();
    holdQueuedOutput();
    if (closeOnceSent_) {
        // The owner is gone: nobody waits for the link to come back.
        close();
        return;
    }
    disconnectFromStream();
    const auto closes = closes_;
    // A try that fails at once (a refused connect) waits for the loop's next turn.
    if (!retrying_) attemptReconnect();
    // The owner let the link go on its retry, or went: the failure is no longer its to hear.
    if (closes_ != closes) return;
    delegate_.connectionFailed(failure);
}

void WidgetConnection::holdQueuedOutput() {
    // The link is gone, the records are not: they go out after the next login to the same
    // server, without the one whose start already went out. A login is never kept: it
    // carries the password of the server it was made for, and each link makes its own.
    std::string kept = std::exchange(outputData_, {});
    if (loginBytes_ > 0) {
        kept.erase(0, loginBytes_);
    } else if (outputFrontPartial_) {
        const auto end = kept.find(RecordFormat::kRecordEnd);
        kept.erase(0, end == std::string::npos ? kept.size() : end + 1);
    }
    loginBytes_ = 0;
    outputFrontPartial_ = false;
    if (kept.empty()) return;
    if (!heldOutput_.empty() && heldFor_ != server_) {
        pf::logf(pf::LogLevel::Warning, "Widget dropped %zu bytes queued for another server", heldOutput_.size());
        heldOutput_.clear();
    }
    heldOutput_ += kept;
    heldFor_ = server_;
}

void WidgetConnection::attemptReconnect() {
    cancel(kCallRetry);
    retrying_ = false;
    if (isStreamsConnected()) return;
    retrying_ = true;
    after(kRetryInterval, kCallRetry, &WidgetConnection::attemptReconnect);
    delegate_.connectionRetry();
}

// --- Writing ---------------------------------------------------------------------------

void WidgetConnection::send(const std::vector<std::string>& fields) {
    // A field's own framing bytes are dropped, as the app drops them: a damaged stored
    // password must not end its record early and send its rest as records of their own.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) outputData_ += RecordFormat::kFieldSeparator;
        for (const char c : fields[i]) {
            if (c != RecordFormat::kFieldSeparator && c != RecordFormat::kRecordEnd) outputData_ += c;
        }
    }
    outputData_ += RecordFormat::kRecordEnd;
    if (loggingIn_) return;
    // Written even when the socket reports no room: only a write it cannot take whole brings
    // the space event, and without one these bytes would wait for the next record.
    sendOutputBuffer();
}

void WidgetConnection::sendOutputBuffer() {
    // Until both streams are open the login is not queued yet.
    if (outputData_.empty() || !isStreamsConnected()) return;
    const auto written = output_->write(reinterpret_cast<const std::uint8_t*>(outputData_.data()), outputData_.size());
    if (written < 0) {
        pf::logf(pf::LogLevel::Warning, "Widget write failed");
        linkFailed(WidgetConnectionFailure::WriteFailed);
        return;
    }
    const auto count = static_cast<std::size_t>(written);
    loginBytes_ -= std::min(loginBytes_, count);
    if (count < outputData_.size()) {
        if (count > 0) outputFrontPartial_ = outputData_[count - 1] != RecordFormat::kRecordEnd;
        outputData_.erase(0, count);
    } else {
        outputData_.clear();
        outputFrontPartial_ = false;
        if (closeOnceSent_) close();
    }
}

} // namespace trevlin::widget
