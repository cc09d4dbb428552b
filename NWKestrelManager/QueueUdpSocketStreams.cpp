// QueueUdpSocket's stream pairs: one per descriptor, on demand, never owning the descriptor.
#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"

namespace kestrel {

using namespace udp;

namespace {
bool made(const pf::SocketStreamPair& pair) { return pair.input || pair.output; }

void closePair(pf::SocketStreamPair& pair) {
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(pair.input.get()),
                                     static_cast<pf::SocketStream*>(pair.output.get())}) {
        if (!stream) continue;
        stream->setEventHandler(nullptr);
        stream->close();
    }
    pair = {};
}
}  // namespace

bool QueueUdpSocket::createReadAndWriteStreams(pf::Error& error) {
    if (made(streams4_) || made(streams6_)) return true;
    if (socket4FD_ < 0 && socket6FD_ < 0) {
        error = otherError("Cannot create streams without a file descriptor");
        return false;
    }
    const auto pairOn = [&](int fd, pf::SocketStreamPair& pair, const char* family) {
        if (fd < 0) return true;
        pair = pf::SocketStreamPair::onSocket(fd, false);
        if (pair.input && pair.output) return true;
        error = otherError(std::string("Error in CFStreamCreatePairWithSocket() [") + family + "]");
        return false;
    };
    if (!pairOn(socket4FD_, streams4_, "IPv4") || !pairOn(socket6FD_, streams6_, "IPv6")) {
        closeReadAndWriteStreams();
        return false;
    }
    return true;
}

void QueueUdpSocket::closeReadAndWriteStreams() {
    closePair(streams4_);
    closePair(streams6_);
}

std::shared_ptr<pf::SocketInputStream> QueueUdpSocket::readStream() {
    if (onSocketQueue()) return nullptr;
    std::shared_ptr<pf::SocketInputStream> stream;
    runSync([&] {
        pf::Error error;
        if (createReadAndWriteStreams(error)) stream = streams4_.input ? streams4_.input : streams6_.input;
    });
    return stream;
}

std::shared_ptr<pf::SocketOutputStream> QueueUdpSocket::writeStream() {
    if (onSocketQueue()) return nullptr;
    std::shared_ptr<pf::SocketOutputStream> stream;
    runSync([&] {
        pf::Error error;
        if (createReadAndWriteStreams(error)) stream = streams4_.output ? streams4_.output : streams6_.output;
    });
    return stream;
}

} // namespace kestrel
