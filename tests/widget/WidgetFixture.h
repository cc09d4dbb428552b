#pragma once
// Shared pieces of the widget's tests: a display that records what the client asks of it,
// a service finder the test plays, and a loopback server peer that accepts the widget's
// stream pairs and reads and writes records on them.

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dnssd/DnsSdService.h"
#include "widget/WidgetDisplay.h"
#include "widget/WidgetServiceFinder.h"

namespace trevlin::widget::test {

// One line per call, e.g. "status Connecting... | 127.0.0.1:9", "connected", "error TEXT".
class RecordingDisplay final : public WidgetDisplay {
public:
    std::vector<std::string> calls;
    std::string computerNameLabelText;
    bool wide = false;

    void didConnect(bool connected, const std::optional<std::string>& message,
                    const std::optional<std::string>& details) override;
    void showErrorScreen(const std::string& message) override { calls.push_back("error " + message); }
    void setupHeight() override {}
    std::string computerNameSpacerText() const override { return wide ? "\r" : ""; }
    void setComputerNameLabelText(const std::string& text) override { computerNameLabelText = text; }
    void updateComputerLabel() override {}
    void updateTrackInfo() override { calls.push_back("trackInfo"); }
    void updatePlayerState() override { calls.push_back("playerState"); }
    void updatePlayerTrackPosition() override {}
    void updateMediaIconImage() override {}
    void setMediaIconImage(const pf::ImagePtr& image) override { calls.push_back(image ? "mediaIcon" : "mediaIcon none"); }
    void showMediaAppList() override { calls.push_back("appList"); }
    void preShowAlbumInfo() override { calls.push_back("preShowAlbumInfo"); }

    // The last call, or "" when none was made.
    std::string last() const { return calls.empty() ? std::string() : calls.back(); }
    bool saw(const std::string& call) const;
};

// What the connection asked of DNS-SD, and the test's answers through the listener.
class ScriptedFinder final : public WidgetServiceFinder {
public:
    struct Log {
        std::vector<std::string> calls;  // "browse TYPE", "stop browse", "resolve NAME 8.0", "stop resolve"
        Listener listener;
    };
    explicit ScriptedFinder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    static WidgetServiceFinderFactory factory(const std::shared_ptr<Log>& log);

    void setListener(Listener listener) override { log_->listener = std::move(listener); }
    void startBrowsing(const std::string& type, const std::string&) override { log_->calls.push_back("browse " + type); }
    void stopBrowsing() override { log_->calls.push_back("stop browse"); }
    void resolve(const pf::DnsSdService& service, pf::TimeInterval timeout) override;
    void stopResolve() override { log_->calls.push_back("stop resolve"); }

private:
    std::shared_ptr<Log> log_;
};

pf::DnsSdService serviceNamed(const std::string& name);
// Resolved to 127.0.0.1:port.
pf::DnsSdResolvedService resolvedAt(const std::string& name, std::uint16_t port);

// A TCP server on 127.0.0.1 for the widget's links. Waits run the main loop in slices
// (pumpUntil), so the widget's streams move meanwhile.
class LoopbackPeer final {
public:
    using Record = std::vector<std::string>;

    LoopbackPeer();
    // On a port of the test's choice (one that refused a moment ago).
    explicit LoopbackPeer(std::uint16_t port);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for the next connection and makes it the current one.
    bool accept();
    // Runs the main loop a pass at a time until a connection waits to be accepted, and no
    // further: the widget has made it, but not yet seen it open.
    bool waitForPending();
    // Connections accepted so far (without waiting).
    int accepted() const { return static_cast<int>(earlier_.size()) + (current_ >= 0 ? 1 : 0); }
    // Whether the peer ended connection `index` (in order of acceptance), waiting for it.
    bool endedEarlier(std::size_t index);
    // The next record on the current connection ('*' in the pattern matches any field).
    std::optional<Record> nextRecord();
    bool waitForEnd();
    void send(const std::string& bytes);
    // Writes what the socket takes now, without waiting; 0 once the link is gone.
    std::size_t sendSome(std::string_view bytes);
    void sendRecord(const Record& fields);
    // Sends `bytes` as the socket takes them while the main loop runs, then waits for `done`.
    bool sendUntil(std::string_view bytes, const std::function<bool()>& done);
    // Closes the current connection with a reset instead of an orderly end.
    void reset();
    void close();

private:
    bool readSome();
    int listener_ = -1;
    int current_ = -1;
    std::vector<int> earlier_;
    std::uint16_t port_ = 0;
    std::string buffer_;
    bool atEnd_ = false;
};

// A port on 127.0.0.1 on which nothing listens (taken, then let go).
std::uint16_t refusedPort();

// A hostile computer's icons (any bytes: they are held unread) sent by `peer` to a client
// logged in on it, against the bounds on the bytes the icons held may take; `held(key)`
// tells whether the client holds an icon for that key. Ends with a new icon past the bytes
// held in all refused, a small one still taken into the room left, and `replaced`'s icon
// sent anew in place of the one held.
void sendIconsPastTheirBytes(LoopbackPeer& peer, const std::function<bool(const std::string&)>& held,
                             const std::string& replaced = "k0");

} // namespace trevlin::widget::test
