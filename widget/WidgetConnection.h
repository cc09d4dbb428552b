#pragma once
// The widget's link to the desktop server: finds the server the app used last (a manual
// address, or a DNS-SD search for its computer name), opens a TCP stream pair, cuts the
// inbound bytes into records and files, queues and writes outbound records, and runs the
// reconnect loop. What a record means, what to log in with and what the user sees belong to
// the owner (the widget's command client, or the UI-less client), told through the delegate.
//
// Rules it keeps beyond the plain protocol:
//   - a half-open pair is closed before another is opened;
//   - a stream error, the end of the input stream, a failed write, a receive buffer over
//     its cap and a received file over its cap all drop the link and start the reconnect
//     loop (a try now, then every 3 s until both streams are open again);
//   - the login record goes before anything queued while the pair opened; a login the
//     server leaves unanswered for kLoginTimeout ends the pair, as one that does not open;
//   - bytes queued when the link fails are kept (a record cut by the failure and the login
//     dropped) and sent after the next login record to the same server; another server
//     gets none of them;
//   - a file block's declared size holds when it is valid; files land in the received-file
//     directory only under a name that is one safe path component, within the app's bounds
//     on a file, the directory and the disk;
//   - close() (the widget going away) cancels every pending call, the loop included, and
//     drops the bytes kept from a failed link; closeOnceSent() does the same once the
//     queued bytes have gone out, on the link open or on its way, or after
//     kSendBeforeCloseLimit when they could not.
//
// Owned by its client through a shared_ptr (callbacks hold it weakly); the delegate is not
// owned. Main thread only: streams, DNS-SD and every delayed call run on the main run loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/codec/RecordReader.h"
#include "platform/net/SocketStream.h"
#include "widget/WidgetServiceFinder.h"
#include "widget/WidgetSharedStore.h"

namespace trevlin::widget {

enum class WidgetConnectionFailure {
    NothingFound,    // the search ended without a service
    NotResolved,     // the chosen service did not resolve
    MissingStreams,  // no stream pair could be made (or the stored port is out of range)
    OpenTimedOut,    // the pair did not open in time
    LoginTimedOut,   // the server took the link and left its login unanswered
    StreamError,     // a stream reported an error (the loop retries)
    LostConnection,  // the server closed the link (the loop retries)
    WriteFailed,     // a write failed (the loop retries)
    Overflow,        // more than the receive cap without an end, or a file past its cap (the loop retries)
};

class WidgetConnectionDelegate {
public:
    virtual ~WidgetConnectionDelegate() = default;
    // A resolved service is about to be opened.
    virtual void connectionWillOpenService(const std::string& /*serviceName*/) {}
    // Both streams are open: log in now (the login record goes before any kept bytes).
    virtual void connectionOpened() = 0;
    virtual void connectionFailed(WidgetConnectionFailure failure) = 0;
    // One inbound record, valid UTF-8, without its end byte.
    virtual void connectionReceivedRecord(const std::string& record) = 0;
    // A try of the reconnect loop: connect again the way the owner connects.
    virtual void connectionRetry() = 0;
    // Every stream event (the UI-less client's staleness rule reads it).
    virtual void connectionActivity() {}
};

class WidgetConnection final : public std::enable_shared_from_this<WidgetConnection> {
    struct Key {};

public:
    static constexpr const char* kServiceType = "_mobileremote._tcp";
    static constexpr const char* kServiceDomain = "local";
    static constexpr const char* kFileDirectoryName = "VeskMediaTemp";
    static constexpr pf::TimeInterval kSearchTimeout = 8.0;
    static constexpr pf::TimeInterval kResolveTimeout = 8.0;
    static constexpr pf::TimeInterval kFallbackResolveTimeout = 9.0;
    static constexpr pf::TimeInterval kOpenTimeout = 10.0;
    // As long as the app waits for a login's answer.
    static constexpr pf::TimeInterval kLoginTimeout = 20.0;
    static constexpr pf::TimeInterval kRetryInterval = 3.0;
    // How long a closing link waits for a server that takes none of its queued bytes.
    static constexpr pf::TimeInterval kSendBeforeCloseLimit = 2.0;
    static constexpr std::size_t kReadChunk = 1024;
    // Records and icon lists are small; files stream to disk, bounded there, and do not count.
    static constexpr std::size_t kReceiveLimit = 8u << 20;

    struct Environment {
        WidgetServiceFinderFactory makeFinder;
        std::string serviceType = kServiceType;
        std::size_t receiveLimit = kReceiveLimit;
    };

    static std::shared_ptr<WidgetConnection> create(Environment environment, WidgetConnectionDelegate& delegate);
    WidgetConnection(Key, Environment environment, WidgetConnectionDelegate& delegate);
    ~WidgetConnection();
    WidgetConnection(const WidgetConnection&) = delete;
    WidgetConnection& operator=(const WidgetConnection&) = delete;

    // Both start afresh: nothing received is kept, queued output (but for bytes kept from a
    // failed write) is dropped, an earlier try's search, resolve and stream pair end.
    void connectToAddress(const std::string& host, int port);
    // Without a name, the first service found is taken. A search whose service did not
    // resolve goes on for at most kSearchTimeout, for that service seen again.
    void startSearching(const std::optional<std::string>& computerName);

    // Queues one record (fields joined by 0x1E, then 0x04; those bytes within a field are
    // dropped) and writes what the socket takes.
    void send(const std::vector<std::string>& fields);

    // The server answered the login (taken or refused): the link no longer times out for it.
    // Unanswered for kLoginTimeout, the pair ends with LoginTimedOut.
    void loginAnswered();

    // Starts the reconnect loop: a try now, then every 3 s while the pair is not open.
    void attemptReconnect();
    void disconnectFromStream();
    // The owner goes: the link, the search and every pending call (the loop too) end.
    void close();
    // As close(), once the socket has taken every queued byte (at once when nothing is
    // queued or no link is open or on its way). A link still on its way goes on, its login
    // first; a failure meanwhile ends it all, with no loop and nothing shown; past
    // kSendBeforeCloseLimit the rest is dropped.
    void closeOnceSent();
    // The owner is back before the link ended: it stays.
    void keepOpen();

    bool isStreamsConnected() const;
    // Not open yet, but on its way: searched for, resolving, or its pair opening.
    bool isConnecting() const;
    // The server of the current or last pair (for the login's password).
    const std::optional<WidgetServer>& server() const { return server_; }
    // The DNS-SD name of the service connected to; empty on the manual-address path.
    const std::string& connectedHostName() const { return connectedHostName_; }

    // <temporary directory>/VeskMediaTemp
    static std::string fileDirectory();
    // The received file of that name; nothing for a name that is not one safe component.
    static std::optional<std::string> pathForLocalFile(const std::string& name);

    std::size_t queuedOutputBytes() const { return outputData_.size() + heldOutput_.size(); }

private:
    class Sink;

    void stopSearching();
    void stopCurrentResolve();
    void found(const pf::DnsSdService& service);
    void resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout);
    void resolved(const pf::DnsSdResolvedService& resolved);
    void notResolved(const pf::DnsSdService& service);
    void endSearching();
    void connectToService(const pf::DnsSdResolvedService& resolved);
    void openStreams(pf::SocketStreamPair pair);
    void streamEvent(pf::SocketStream& stream, pf::StreamEvent event);
    void inputEvent(pf::StreamEvent event);
    void outputEvent(pf::StreamEvent event);
    void streamOpened();
    void readAvailable();
    // True when the link ended for a received file past its cap.
    bool endIfFileOverCap();
    void scheduleQuietEnd();
    void openStreamsTimeout();
    void loginTimedOut();
    void sendOutputBuffer();
    void linkFailed(WidgetConnectionFailure failure);
    // A failure before the link opened.
    void failed(WidgetConnectionFailure failure);
    void sendBeforeCloseTimedOut();
    void holdQueuedOutput();
    void retry();
    void cancel(std::string_view call);
    template <class F>
    void after(pf::TimeInterval delay, std::string_view call, F method);

    const Environment environment_;
    WidgetConnectionDelegate& delegate_;
    std::unique_ptr<WidgetServiceFinder> finder_;
    std::optional<std::string> lastComputerName_;
    std::vector<pf::DnsSdService> services_;
    std::optional<pf::DnsSdService> currentResolve_;

    std::shared_ptr<pf::SocketInputStream> input_;
    std::shared_ptr<pf::SocketOutputStream> output_;
    bool inputOpen_ = false;
    bool outputOpen_ = false;
    std::optional<WidgetServer> server_;
    std::string connectedHostName_;

    std::string outputData_;
    // The front of outputData_ is the rest of a record whose start went out already.
    bool outputFrontPartial_ = false;
    // The login's bytes at the front of outputData_ not written yet.
    std::size_t loginBytes_ = 0;
    bool loggingIn_ = false;
    std::string heldOutput_;
    std::optional<WidgetServer> heldFor_;

    std::unique_ptr<Sink> sink_;
    RecordReader reader_;
    bool retrying_ = false;
    bool closeOnceSent_ = false;
    bool searching_ = false;
    // Counts close(): a delegate call that closed the link ends what was to follow it.
    unsigned closes_ = 0;
};

} // namespace trevlin::widget
