// The USB channel's costs: a MOVE record through the Client's sendRealtimeData over the real
// USB channel (logged in, a peer thread draining the socket; each record with one loop pass,
// and more while the socket holds bytes back), next to a blocking send() of the same framed
// bytes on a loopback socket; and the frame reader on a 50 MB file block in text
// frames, read in 1 KiB reads, next to plain 1 KiB reads of the same bytes unframed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>

#include "Classes/connection/Client.h"
#include "Classes/connection/LKFrameReader.h"
#include "Classes/connection/LKProtocol.h"
#include "Classes/connection/USBFrameConnectivity.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMove = "MOVE\x1e" "12\x1e-7\x1e" "0\x1e" "CTRL";

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads and drops everything until the socket ends.
std::thread drain(int fd) {
    return std::thread([fd] {
        char buffer[65536];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    });
}

// A text frame carrying `bytes` after their big-endian length.
std::string textFrameOf(std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    pf::Data payload(4 + bytes.size());
    payload[0] = static_cast<std::uint8_t>(n >> 24);
    payload[1] = static_cast<std::uint8_t>(n >> 16);
    payload[2] = static_cast<std::uint8_t>(n >> 8);
    payload[3] = static_cast<std::uint8_t>(n);
    std::copy(bytes.begin(), bytes.end(), payload.begin() + 4);
    const pf::Data frame = trevlin::LKProtocol::createDispatchDataWithFrame(101, 0, payload);
    return std::string(frame.begin(), frame.end());
}

std::string textFrame(const std::string& record) { return textFrameOf(record + '\x04'); }

// A Client logged in over the real USB channel; the computer's end is a thread that answers
// the login and then drains the socket.
class UsbSession final {
public:
    UsbSession() {
        if (!::mkdtemp(dir_)) return;
        pf::Directories::setHome(dir_);
        pf::Log::setThreshold(pf::LogLevel::Error);
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setBool(true, trevlin::ClientSettings::kIncludesUSB);
        defaults.setBool(false, trevlin::ClientSettings::kAutoWakeServerOn);
        trevlin::Client::Environment env;
        env.deviceIdentity = [] {
            return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"};
        };
        env.makeUSBConnectivity = [this] {
            usb_ = trevlin::USBFrameConnectivity::create(0);
            return usb_;
        };
        client_ = trevlin::Client::create(std::move(env));
        client_->startUSBConnectivity();
        if (!usb_ || usb_->listeningPort() == 0) return;
        peer_ = connectTo(usb_->listeningPort());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && !usb_->hasConnection()) pf::RunLoop::main().runOnce(std::chrono::milliseconds(10));
        const std::string reply = textFrame("CONNECTED\x1eYES\x1eMAC\x1e" "Bench");
        ::send(peer_, reply.data(), reply.size(), MSG_NOSIGNAL);
        while (Clock::now() < deadline && !client_->isConnected()) pf::RunLoop::main().runOnce(std::chrono::milliseconds(10));
        drainer_ = drain(peer_);
    }
    ~UsbSession() {
        client_.reset();
        usb_.reset();
        if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
        if (drainer_.joinable()) drainer_.join();
        pf::Directories::setHome("");
        std::system((std::string("rm -rf ") + dir_).c_str());
    }
    bool ready() const { return client_ && client_->isConnected(); }
    trevlin::Client& client() { return *client_; }
    // Runs the loop until the channel's socket has taken every byte (the peer keeps up, as
    // a blocking send() would wait for it).
    void flush() {
        pf::RunLoop::main().runOnce();
        while (usb_->peerChannel()->pendingOutput() > 0) pf::RunLoop::main().runOnce(std::chrono::milliseconds(1));
    }

private:
    char dir_[32] = "/tmp/trevlin-bench-XXXXXX";
    std::shared_ptr<trevlin::USBFrameConnectivity> usb_;
    std::shared_ptr<trevlin::Client> client_;
    int peer_ = -1;
    std::thread drainer_;
};

void BM_MoveThroughSendRealtimeDataOverUSB(benchmark::State& state) {
    UsbSession session;
    if (!session.ready()) {
        state.SkipWithError("the USB channel did not log in");
        return;
    }
    for (auto _ : state) {
        session.client().sendRealtimeData(kMove);
        session.flush();
    }
}
BENCHMARK(BM_MoveThroughSendRealtimeDataOverUSB);

void BM_BareSendOfTheFramedMove(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int fd = connectTo(ntohs(address.sin_port));
    std::thread drainer = drain(::accept(listener, nullptr, nullptr));
    const std::string frame = textFrame(kMove);
    for (auto _ : state) benchmark::DoNotOptimize(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    drainer.join();
    ::close(listener);
}
BENCHMARK(BM_BareSendOfTheFramedMove);

constexpr std::size_t kFileSize = 50u * 1000 * 1000;
constexpr std::size_t kChunk = 1024;

// The file block's bytes: in text frames of 1 KiB each, or plain.
const std::string& fileBlockStream(bool framed) {
    static const std::string plain = [] {
        std::string block = "$$FILEINFO$$big.bin\x1e" + std::to_string(kFileSize) + "$$FILESTART$$";
        block.append(kFileSize, 'f');
        return block + "$$FILEEND$$";
    }();
    static const std::string inFrames = [] {
        std::string stream;
        stream.reserve(plain.size() / kChunk * (kChunk + 20) + 64);
        for (std::size_t at = 0; at < plain.size(); at += kChunk) {
            stream += textFrameOf(std::string_view(plain).substr(at, kChunk));
        }
        return stream;
    }();
    return framed ? inFrames : plain;
}

class CountingSink final : public trevlin::LKFrameReader::Sink {
public:
    bool didReceiveFrame(const trevlin::LKFrameHeader&, const trevlin::LKData* payload) override {
        bytes += payload ? payload->length() - 4 : 0;
        return true;
    }
    std::size_t bytes = 0;
};

// Writes `stream` into one end of a socket pair from a thread; the caller reads the other.
void readInKiBReads(benchmark::State& state, bool framed) {
    const std::string& stream = fileBlockStream(framed);
    for (auto _ : state) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        std::thread writer([&stream, fd = pair[1]] {
            std::size_t sent = 0;
            while (sent < stream.size()) {
                const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        trevlin::LKFrameReader reader;
        CountingSink sink;
        std::size_t total = 0;
        char buffer[kChunk];
        ssize_t n;
        while ((n = ::recv(pair[0], buffer, sizeof buffer, 0)) > 0) {
            total += static_cast<std::size_t>(n);
            if (framed) reader.consume({reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)}, sink);
        }
        writer.join();
        ::close(pair[0]);
        if (framed && sink.bytes != fileBlockStream(false).size()) state.SkipWithError("lost bytes");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_FrameReaderOn50MBFileBlock(benchmark::State& state) { readInKiBReads(state, true); }
BENCHMARK(BM_FrameReaderOn50MBFileBlock)->Unit(benchmark::kMillisecond);

void BM_PlainReadOf50MBFileBlock(benchmark::State& state) { readInKiBReads(state, false); }
BENCHMARK(BM_PlainReadOf50MBFileBlock)->Unit(benchmark::kMillisecond);

} // namespace
