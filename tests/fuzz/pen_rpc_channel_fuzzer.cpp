// libFuzzer entry for the pen's command channel as a pen answers it: the input is a script of
// requests (fixed, variable and zero reply sizes, some in the envelope, some whose completion
// makes another request), pen notifications, echoes, time-outs, lost links and new
// connections. Every request gets at most one completion, in the order requested; a lost link
// completes every request open at the time; once the pen falls silent every request not
// forgotten by a new connection has had one. A plain reply is the run of
// notifications that came last, none from before its request or from a resynchronisation;
// an envelope's reply is its stated size or nothing.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "NWKestrelManager/NWPeripheral.h"
#include "NWKestrelManager/NWRPCChannel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Log.h"
#include "tests/fuzz/ScriptInput.h"

namespace {

using kestrel::NWRPCChannel;
using kestrel::NWRPCOperation;

constexpr pf::TimeInterval kTimeout = 2.0;

using Input = fuzz::ScriptInput;

struct Notification {
    pf::Data bytes;
    bool duringResync;
};

struct Run {
    std::shared_ptr<NWRPCChannel> channel;
    std::vector<Notification> notifications;
    pf::Data echo;                 // the last echo the channel asked for
    std::set<std::uint64_t> open;  // requested, not completed, not forgotten
    std::uint64_t next = 0;
    std::uint64_t lastCompleted = 0;
    bool anyCompleted = false;

    void request(Input& in, bool nested);
    void check(std::uint64_t id, const NWRPCOperation& plain, std::size_t notificationsBefore,
               const std::optional<pf::Data>& reply);
    void notify(const pf::Data& bytes) {
        notifications.push_back({bytes, channel->isResynchronizing()});
        channel->didReceiveReply(bytes);
    }
};

void Run::request(Input& in, bool nested) {
    const std::uint8_t kind = in.byte();
    std::uint32_t size = in.byte() % 48;
    if (kind & 0x01) size = NWRPCOperation::kVariableResponseSize;
    pf::Data arguments(in.byte() % 24, kind);
    NWRPCOperation operation("fuzz", 60 + kind % 8, arguments, kestrel::NWPeripheral::kPenServiceUUIDString, size,
                             false, (kind & 0x02) != 0);
    const bool chain = !nested && (kind & 0x04);
    const std::uint64_t id = next++;
    open.insert(id);
    const std::size_t before = notifications.size();
    channel->perform(operation, [this, id, operation, before, chain](const std::optional<pf::Data>& reply) {
        check(id, operation, before, reply);
        if (chain) {
            // Made from inside a completion, as the data store's steps do.
            static const std::uint8_t kNested[] = {0x00, 3, 1};
            Input nestedInput{kNested, kNested + sizeof kNested};
            request(nestedInput, true);
        }
    });
}

void Run::check(std::uint64_t id, const NWRPCOperation& plain, std::size_t before,
                const std::optional<pf::Data>& reply) {
    if (open.erase(id) != 1) std::abort();  // twice, or after it was forgotten
    if (anyCompleted && id <= lastCompleted) std::abort();
    anyCompleted = true;
    lastCompleted = id;
    if (!reply) return;
    const std::uint32_t size = plain.responseSize();
    if (plain.encrypted()) {
        if (size == NWRPCOperation::kVariableResponseSize ? reply->size() > 255
                                                          : !reply->empty() && reply->size() != size)
            std::abort();
        return;
    }
    if (size == NWRPCOperation::kVariableResponseSize) return;
    if (size == 0) {
        if (!reply->empty()) std::abort();
        return;
    }
    // Completed inside the notification of its last chunk.
    const std::size_t chunks = (size + NWRPCChannel::kMaximumWrite - 1) / NWRPCChannel::kMaximumWrite;
    if (notifications.size() < before + chunks) std::abort();
    pf::Data expected;
    for (std::size_t i = notifications.size() - chunks; i < notifications.size(); ++i) {
        if (notifications[i].duringResync) std::abort();
        expected.insert(expected.end(), notifications[i].bytes.begin(), notifications[i].bytes.end());
    }
    if (*reply != expected) std::abort();
}

const std::shared_ptr<pf::DispatchQueue>& engineQueue() {
    static const auto queue = pf::DispatchQueue::create("fuzz.kestrel.engine");
    return queue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pf::Log::setSink([](pf::LogLevel, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Deadlines never pass while a script runs: the script says when the pen was too slow.
    static pf::ManualClock clock;
    Input in{data, data + size};
    Run run;
    run.channel = std::make_shared<NWRPCChannel>(
        engineQueue(),
        [&run](const pf::Data& bytes, const std::string& service, bool command, bool) {
            // Only the echo's arguments go to the device service's data characteristic:
            // the count, then the bytes to echo, written last first.
            if (!command && service == kestrel::NWPeripheral::kDeviceServiceUUIDString && bytes.size() == 5)
                run.echo.assign(bytes.rbegin() + 1, bytes.rend());
        },
        kTimeout);
    run.channel->reset();  // connected

    while (!in.empty()) {
        switch (in.byte() % 8) {
        case 0:
        case 1: run.request(in, false); break;
        case 2:
        case 3: {
            const std::size_t length = in.byte() % 24;
            pf::Data bytes;
            for (std::size_t i = 0; i < length && !in.empty(); ++i) bytes.push_back(in.byte());
            run.notify(bytes);
            break;
        }
        case 4: run.notify(run.echo); break;
        case 5: run.channel->resynchronize(); break;
        case 6: run.channel->performAtOnce(NWRPCOperation("idle", 99, {in.byte()}, "", 0, false)); break;
        case 7: {
            // The link goes, then a new connection: every request open when it went hears then.
            const auto before = run.open;
            run.channel->linkLost();
            for (const auto id : before)
                if (run.open.count(id)) std::abort();
            run.channel->reset();
            run.open.clear();
            break;
        }
        }
    }

    // The pen falls silent: each wait ends in a time-out, each resynchronisation in the echo.
    for (int turn = 0; !run.open.empty(); ++turn) {
        if (turn > 4096) std::abort();
        if (run.channel->isResynchronizing()) {
            run.notify(run.echo);
        } else {
            run.channel->resynchronize();
        }
    }
    run.channel.reset();
    // Let the deadlines of this run pass; they find the channel gone.
    clock.advance(kTimeout + 1);
    return 0;
}
