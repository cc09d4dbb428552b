// The cost of one MOVE-sized record through the Client's writer (join the fields, append
// 0x04, queue, write on a connected loopback stream) against a bare send() of the same bytes
// on a loopback TCP socket. A thread drains the receiving side of both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Classes/connection/Client.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/storage/Directories.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"

namespace {

// A loopback listener; accept() hands over one connection, drained by a thread until closed.
class Sink final {
public:
    Sink() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 4);
    }
    ~Sink() {
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        if (drain_.joinable()) drain_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }
    void accept() {
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        drain_ = std::thread([fd = conn_] {
            char buffer[65536];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
        });
    }

private:
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::thread drain_;
};

const std::vector<std::string> kMove{"MOVE", "12", "-7", "CTRL+SHIFT"};

void BM_ClientQueueAndWrite(benchmark::State& state) {
    char dir[] = "/tmp/trevlin-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary home");
        return;
    }
    pf::Directories::setHome(dir);
    pf::Log::setThreshold(pf::LogLevel::Error);
    Sink sink;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject("127.0.0.1", trevlin::ClientSettings::kUseIP);
    defaults.setObject(std::to_string(sink.port()), trevlin::ClientSettings::kUsePort);
    defaults.setBool(false, trevlin::ClientSettings::kAutoWakeServerOn);
    trevlin::Client::Environment env;
    env.deviceIdentity = [] { return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"}; };
    auto client = trevlin::Client::create(std::move(env));
    client->connectToServer();
    sink.accept();
    while (!client->hasStreamingConnection()) pf::RunLoop::main().runOnce(std::chrono::milliseconds(100));

    for (auto _ : state) {
        client->sendCommandString(kMove);
        // A full socket leaves bytes queued until the has-space event: let the loop deliver it.
        pf::RunLoop::main().runOnce();
    }
    client->disconnectFromServer();
    client.reset();
    pf::Directories::setHome("");
    std::system((std::string("rm -rf ") + dir).c_str());
}
BENCHMARK(BM_ClientQueueAndWrite);

void BM_BareSend(benchmark::State& state) {
    Sink sink;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sink.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sink.accept();
    const std::string bytes = trevlin::Utils::getCommandString(kMove) + trevlin::RecordFormat::kRecordEnd;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    ::close(fd);
}
BENCHMARK(BM_BareSend);

} // namespace
