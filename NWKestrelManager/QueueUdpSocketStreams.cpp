// QueueUdpSocket's stream pairs: one per descriptor, on demand, never owning the descriptor,
// and the one thread per process whose run loop carries every socket's streams.
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "NWKestrelManager/QueueUdpSocket.h"
#include "NWKestrelManager/QueueUdpSocketInternal.h"
#include "platform/crashtime/ThreadStart.h"
#include "platform/dispatch/Timer.h"

namespace kestrel {

using namespace udp;

namespace {
// One half is enough to count as made, so callers that need both directions have to check for them
// separately.
bool made(const pf::SocketStreamPair& pair) { return pair.input || pair.output; }

// Input first, then output: the order the listener schedules them in.
std::vector<pf::SocketStream*> streamsOf(const pf::SocketStreamPair& pair) {
    std::vector<pf::SocketStream*> streams;
    if (pair.input) streams.push_back(pair.input.get());
    if (pair.output) streams.push_back(pair.output.get());
    return streams;
}

void closePair(pf::SocketStreamPair& pair) {
    for (pf::SocketStream* stream : streamsOf(pair)) {
        // The handler goes first, so that closing cannot send an event back to the socket.
        stream->setEventHandler(nullptr);
        stream->close();
    }
    pair = {};
}

// Seconds from now to the first day of the year 4001.
pf::TimeInterval untilDistantFuture() {
    constexpr double kDistantFutureUnixTime = 64092211200.0;
    return kDistantFutureUnixTime - pf::Clock::now().unixTime();
}

std::once_flag listenerOnce;
std::atomic<pf::RunLoop*> listenerLoop{nullptr};  // set once

// Runs `block` on the listener thread and returns once it has run there.
void onListenerThreadAndWait(const std::function<void()>& block) {
    // The listener must have been started, since the loop is used without a null check. Callers
    // either start it just before or rely on kAddedStreamListener, which is set after that start.
    pf::RunLoop* loop = listenerLoop.load();
    // On the listener thread itself the block runs directly: waiting there for a posted block
    // would hold up the very loop that has to run it.
    if (loop->isCurrent()) {
        block();
        return;
    }
    std::promise<void> done;
    // Capturing by reference is possible because the caller's frame stays in place until the
    // promise is fulfilled.
    loop->post([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}
} // namespace

bool QueueUdpSocket::enableBackgroundingOnSockets() { return false; }

// ---- making and closing ------------------------------------------------------------------------

bool QueueUdpSocket::createReadAndWriteStreams(pf::Error& error) {
    if (!onSocketQueue()) invalidLogic("Must be dispatched on socketQueue");
    // Streams that exist are kept, so repeated calls succeed without making new ones.
    if (made(streams4_) || made(streams6_)) return true;
    if (socket4FD_ < 0 && socket6FD_ < 0) {
        error = otherError("Cannot create streams without a file descriptor");
        return false;
    }
    const auto pairOn = [&](int fd, pf::SocketStreamPair& pair, const char* family) {
        // A family without a descriptor is no failure: a socket with IPv4 alone gets just
        // streams4_.
        if (fd < 0) return true;
        pair = pf::SocketStreamPair::onSocket(fd, false);
        if (pair.input && pair.output) return true;
        error = otherError(std::string("Error in CFStreamCreatePairWithSocket() [") + family + "]");
        return false;
    };
    if (!pairOn(socket4FD_, streams4_, "IPv4") || !pairOn(socket6FD_, streams6_, "IPv6")) {
        // Both pairs are dropped if either fails. A leftover half would satisfy made(), and the
        // next call would report success with incomplete streams.
        closeReadAndWriteStreams();
        return false;
    }
    return true;
}

void QueueUdpSocket::closeReadAndWriteStreams() {
    withStreamThread([this] {
        closePair(streams4_);
        closePair(streams6_);
    });
}

void QueueUdpSocket::requireStreams() const {
    if (!onSocketQueue()) invalidLogic("Must be dispatched on socketQueue");
    if (!made(streams4_) && !made(streams6_)) invalidLogic("Read/Write streams are null");
}

// Runs the block where the streams may be touched, and in both cases it has finished on return, so
// blocks may capture locals by reference.
void QueueUdpSocket::withStreamThread(const std::function<void()>& block) {
    // Once on the listener's run loop the streams belong to that thread.
    if (flags_ & kAddedStreamListener) {
        onListenerThreadAndWait(block);
    } else {
        block();
    }
}

// ---- events ------------------------------------------------------------------------------------

bool QueueUdpSocket::registerForStreamCallbacks(pf::Error& error) {
    requireStreams();
    const auto complete = [](const pf::SocketStreamPair& pair) { return pair.input && pair.output; };
    // Stricter than requireStreams: each open descriptor needs both its input and its output.
    if (socket4FD_ >= 0 && !complete(streams4_)) invalidLogic("Read/Write stream4 is null");
    if (socket6FD_ >= 0 && !complete(streams6_)) invalidLogic("Read/Write stream6 is null");
    withStreamThread([this] {
        for (const auto* pair : {&streams4_, &streams6_}) {
            // The stream is handed over as a weak pointer, since a stream whose own handler held
            // it strongly would keep itself alive.
            if (pair->input) pair->input->setEventHandler(streamEventHandler(pair->input, true));
            if (pair->output) pair->output->setEventHandler(streamEventHandler(pair->output, false));
        }
    });
    (void)error;  // setting a handler cannot fail here
    return true;
}

// Turns the end or the failure of a stream into a close of the socket. The handler filters events
// on the listener thread and posts the rest to the socket queue, where the socket's state may be
// read.
pf::SocketStream::EventHandler QueueUdpSocket::streamEventHandler(std::weak_ptr<pf::SocketStream> stream, bool input) {
    // On the listener thread: nothing of the socket is touched there.
    return [weak = weak_from_this(), queue = socketQueue_.queue(), stream = std::move(stream), input](
               pf::SocketStream& source, pf::StreamEvent event) {
        if (event != pf::StreamEvent::ErrorOccurred && event != pf::StreamEvent::EndEncountered) return;
        // A stream that ends without an error of its own is reported as closed.
        pf::Error error = source.streamError().value_or(closedError());
        // A refusal met by the stream's look at the socket concerns one earlier datagram, as it
        // does for a send or a read: the socket stays.
        if (event == pf::StreamEvent::ErrorOccurred && error.domain() == pf::Error::kPOSIXDomain &&
            isPassingError(static_cast<int>(error.code())))
            return;
        queue->async([weak, stream, input, error = std::move(error)] {
            const auto self = weak.lock();
            const auto alive = stream.lock();
            if (!self || !alive) return;
            // The streams may have been closed or replaced while the block waited. An event from
            // an old stream must not close a socket that has moved on to others.
            const bool ours = input ? (alive == self->streams4_.input || alive == self->streams6_.input)
                                    : (alive == self->streams4_.output || alive == self->streams6_.output);
            if (ours) self->closeWithError(error);
        });
    };
}

// ---- the listener's run loop -------------------------------------------------------------------

bool QueueUdpSocket::addStreamsToRunLoop(pf::Error& /*error*/) {
    requireStreams();
    if (!(flags_ & kAddedStreamListener)) {
        // Has to come before the wait below, which needs a running loop to post to.
        startListenerThreadIfNeeded();
        onListenerThreadAndWait([this] { addStreamListener(*this); });
        // Set after the streams are on the loop; from here on withStreamThread sends work on them
        // to the listener thread.
        flags_ |= kAddedStreamListener;
    }
    return true;
}

bool QueueUdpSocket::openStreams(pf::Error& error) {
    requireStreams();
    // A stream opened off any run loop would take the socket queue thread's loop, which
    // never runs: open them where their events are delivered.
    addStreamsToRunLoop(error);
    bool opened = true;
    onListenerThreadAndWait([&] {
        const auto openPair = [&](int fd, const pf::SocketStreamPair& pair, const char* family) {
            // Once a family has failed the next one is not opened, which also keeps the first
            // error from being overwritten: if IPv4 fails, the message names IPv4.
            if (fd < 0 || !opened) return;
            for (pf::SocketStream* stream : streamsOf(pair)) {
                stream->open();
                if (stream->streamStatus() == pf::StreamStatus::Error) opened = false;
            }
            if (!opened) error = otherError(std::string("Error in CFStreamOpen() [") + family + "]");
        };
        openPair(socket4FD_, streams4_, "IPv4");
        openPair(socket6FD_, streams6_, "IPv6");
    });
    return opened;
}

void QueueUdpSocket::removeStreamsFromRunLoop() {
    requireStreams();
    if (!(flags_ & kAddedStreamListener)) return;
    onListenerThreadAndWait([this] { removeStreamListener(*this); });
    // Cleared after the removal has run, so a later closeReadAndWriteStreams works on the calling
    // thread again.
    flags_ &= ~kAddedStreamListener;
}

void QueueUdpSocket::startListenerThreadIfNeeded() {
    // The first caller waits inside call_once until the thread hands over its loop, and callers
    // arriving meanwhile wait with it. When this returns, listenerLoop is therefore set for all of
    // them.
    std::call_once(listenerOnce, [] {
        std::promise<pf::RunLoop*> started;
        auto loop = started.get_future();
        // Detached, as the thread serves every socket for the life of the process and nobody joins
        // it.
        std::thread(listenerThread, std::move(started)).detach();
        listenerLoop.store(loop.get());
    });
}

void QueueUdpSocket::listenerThread(std::promise<pf::RunLoop*> started) {
    pf::threadDidStart();
    // Linux allows 15 characters plus the terminating null, exactly the length of this name; a
    // longer one would be refused, not cut.
    pthread_setname_np(pthread_self(), "QueueUdpSocket-");  // as much of "QueueUdpSocket-CFStream" as fits
    pf::RunLoop& loop = pf::RunLoop::current();
    // Keeps the loop with something to wait for, as long as the process lives.
    const auto keepAlive = pf::Timer::scheduled(untilDistantFuture(), true, &QueueUdpSocket::ignore, {}, loop);
    // Releases the caller waiting in startListenerThreadIfNeeded, once the timer is already on the
    // loop.
    started.set_value(&loop);
    loop.run();
}

// The keep-alive timer needs something to call; its purpose is to be scheduled, not to fire.
void QueueUdpSocket::ignore(pf::Timer& /*timer*/) {}

void QueueUdpSocket::addStreamListener(QueueUdpSocket& socket) { scheduleStreams(socket, true); }

void QueueUdpSocket::removeStreamListener(QueueUdpSocket& socket) { scheduleStreams(socket, false); }

void QueueUdpSocket::scheduleStreams(QueueUdpSocket& socket, bool add) {
    pf::RunLoop* loop = listenerLoop.load();
    // Streams are put on and taken off the loop on its own thread, so callers come through
    // onListenerThreadAndWait. A null loop means that the listener was never started.
    if (!loop || !loop->isCurrent()) invalidLogic("Invoked on wrong thread");
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(socket.streams4_.input.get()),
                                     static_cast<pf::SocketStream*>(socket.streams6_.input.get()),
                                     static_cast<pf::SocketStream*>(socket.streams4_.output.get()),
                                     static_cast<pf::SocketStream*>(socket.streams6_.output.get())}) {
        // Missing streams are normal here, for example both IPv6 ones on a socket with IPv4 alone.
        if (!stream) continue;
        if (add) {
            stream->scheduleInRunLoop(*loop);
        } else {
            stream->removeFromRunLoop(*loop);
        }
    }
}

// ---- accessors ---------------------------------------------------------------------------------

std::shared_ptr<pf::SocketInputStream> QueueUdpSocket::readStream() {
    // On the socket queue itself the answer is null, even if streams exist. Elsewhere the pair is
    // made on demand and the IPv4 stream is preferred. The error is not passed on, so null is the
    // sole sign of failure, and the stream is not opened here.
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
        // The streams are made in pairs, so after readStream this returns the other half of the
        // same pair. The caller shares ownership of the object, yet closeReadAndWriteStreams still
        // closes it.
        if (createReadAndWriteStreams(error)) stream = streams4_.output ? streams4_.output : streams6_.output;
    });
    return stream;
}

} // namespace kestrel
