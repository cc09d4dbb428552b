/*
 * Turns delegate callbacks into plain strings, counters and last-seen values that a test can
 * compare after pumping the run loop. The peripheral side also takes part in the exchange, because
 * it responds to reads and writes from inside its callbacks, while the central side just listens.
 * One CentralSide object serves as delegate of both the central manager and the peripheral, so a
 * connection's whole story ends up in one place. The connecting helper depends on that: it polls
 * the side's discovery record and then makes the same side the peripheral's delegate. The records
 * have no locking and are not reset here between steps.
 */
#pragma once
// Delegates that record what the simulated radio's managers report, for the Bluetooth tests:
// a peripheral manager's (answering reads with "answer") and a central manager's with its
// peripherals'. Main run loop only.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "tests/support/RunUntil.h"

namespace pf::test {

inline std::string text(const Data& d) { return stringFromData(d); }

// Records what a peripheral manager's delegate hears and answers reads with "answer", or
// holds them unanswered while `holdReads` is set.
struct PeripheralSide final : PeripheralManagerDelegate {
    // Checked as each read arrives, so clearing it later does not answer the reads already held.
    bool holdReads = false;
    // Copies of the held requests, in order of arrival. The test has to respond to them itself,
    // and they stay here afterwards.
    std::vector<AttRequest> heldReads;
    std::vector<std::string> states;
    std::vector<std::string> subscribed;  // "+central" / "-central"
    // One inner list per callback, with entries as "UUID=value". Two writes delivered together
    // make one batch here but two entries in `heard`.
    std::vector<std::vector<std::string>> batches;
    // Writes, reads and subscriptions in the order they arrived.
    std::vector<std::string> heard;
    int ready = 0;
    // Counts services added without an error, so a failed add leaves it unchanged.
    int added = 0;

    void peripheralManagerDidUpdateState(PeripheralManager& m) override { states.push_back(managerStateName(m.state())); }
    void peripheralManagerDidAddService(PeripheralManager&, const std::shared_ptr<GattService>&,
                                        const std::optional<Error>& e) override {
        if (!e) ++added;
    }
    void peripheralManagerDidSubscribe(PeripheralManager&, const BluetoothCentral& c,
                                       const std::shared_ptr<GattCharacteristic>&) override {
        // The characteristic is not recorded, so one central subscribing to two characteristics
        // gives two equal entries.
        subscribed.push_back("+" + c.identifier);
        heard.push_back("subscribe");
    }
    void peripheralManagerDidUnsubscribe(PeripheralManager&, const BluetoothCentral& c,
                                         const std::shared_ptr<GattCharacteristic>&) override {
        subscribed.push_back("-" + c.identifier);
        heard.push_back("unsubscribe");
    }
    void peripheralManagerDidDisconnect(PeripheralManager&, const BluetoothCentral& c) override {
        // Goes to `heard` alone; `subscribed` changes through the unsubscribe callback, not
        // through this one.
        heard.push_back("disconnect " + c.identifier);
    }
    void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager&) override { ++ready; }
    // Records the batch before responding, so the record is complete by the time the response goes
    // out. The batch must hold at least one request, since its first one decides about the
    // response.
    void peripheralManagerDidReceiveWriteRequests(PeripheralManager& m, const std::vector<AttRequest>& requests) override {
        std::vector<std::string> batch;
        for (const auto& r : requests) batch.push_back(r.characteristic->uuid().string() + "=" + text(r.value));
        heard.insert(heard.end(), batch.begin(), batch.end());
        batches.push_back(batch);
        // The whole batch gets a single response, given through its first request. If that
        // request's characteristic lacks the Write property, no response is sent.
        if (requests.front().characteristic->properties() & CharacteristicProperty::Write) {
            m.respond(requests.front(), AttError::Success);
        }
    }
    void peripheralManagerDidReceiveReadRequest(PeripheralManager& m, const AttRequest& request) override {
        heard.push_back("read " + request.characteristic->uuid().string());
        if (holdReads) return heldReads.push_back(request);
        // The request arrives const, so the value is filled in on a copy, which keeps the rest of
        // the request for the response.
        AttRequest answer = request;
        answer.value = dataFromString("answer");
        m.respond(answer, AttError::Success);
    }
};

// Records what a central manager and its peripherals' delegate hear.
struct CentralSide final : CentralManagerDelegate, PeripheralDelegate {
    std::vector<std::string> states;
    std::vector<std::string> names;  // each name update
    // Overwritten by each failure, and emptied by one reported without an error; `failures` tells
    // whether any came.
    std::optional<Error> failError;  // of the last failed connection
    int failures = 0;
    std::vector<std::pair<std::string, int>> sightings;  // (name, rssi)
    // The latest peripheral sighted, replaced at each discovery. Holding it here shares its
    // ownership.
    std::shared_ptr<Peripheral> found;
    std::vector<std::string> events;
    // Also takes "UUID written" for writes and "UUID on" or "UUID off" for notification changes.
    std::vector<std::string> values;  // "UUID=value" or "UUID!code"
    // The callback each answered request reached, in order: "value", "descriptor", "write" or
    // "notification".
    std::vector<std::string> answers;
    std::optional<int> rssi;
    int rssiReads = 0;
    // Empty both before any disconnection and after one without an error; "disconnected" in
    // `events` tells the two apart.
    std::optional<Error> disconnectError;
    // This and the next two counters go up on failed discoveries too, as the callbacks ignore the
    // error.
    int servicesDiscovered = 0;
    int characteristicsDiscovered = 0;
    int descriptorsDiscovered = 0;

    void centralManagerDidUpdateState(CentralManager& m) override { states.push_back(managerStateName(m.state())); }
    void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                                             const AdvertisementData& ad, int strength) override {
        sightings.emplace_back(ad.localName, strength);
        found = p;
    }
    void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override {
        events.push_back("connected");
    }
    void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                               const std::optional<Error>& e) override {
        events.push_back("disconnected");
        disconnectError = e;
    }
    void centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                  const std::optional<Error>& e) override {
        ++failures;
        failError = e;
    }
    void peripheralDidUpdateName(Peripheral& p) override { names.push_back(p.name()); }
    void peripheralDidDiscoverServices(Peripheral&, const std::optional<Error>&) override { ++servicesDiscovered; }
    void peripheralDidDiscoverCharacteristics(Peripheral&, const std::shared_ptr<GattService>&,
                                              const std::optional<Error>&) override {
        ++characteristicsDiscovered;
    }
    void peripheralDidDiscoverDescriptors(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                          const std::optional<Error>&) override {
        ++descriptorsDiscovered;
    }
    // An error replaces `what` altogether: for a characteristic U, error code 5 gives "U!5",
    // whatever text was passed.
    void note(const std::shared_ptr<GattCharacteristic>& c, const std::string& what, const std::optional<Error>& e) {
        values.push_back(c->uuid().string() + (e ? "!" + std::to_string(e->code()) : what));
    }
    void peripheralDidUpdateValue(Peripheral&, const std::shared_ptr<GattCharacteristic>& c,
                                  const std::optional<Error>& e) override {
        answers.push_back("value");
        // A characteristic without a value is recorded as "UUID=", the same as one whose value is
        // empty.
        note(c, "=" + (c->value() ? text(*c->value()) : std::string()), e);
    }
    void peripheralDidUpdateDescriptorValue(Peripheral&, const std::shared_ptr<GattCharacteristic>&,
                                            const GattDescriptor& d, const std::optional<Error>& e) override {
        answers.push_back("descriptor");
        // Formatted here rather than through note() because the entry carries the descriptor's
        // UUID, not that of its characteristic.
        values.push_back(d.uuid.string() + (e ? "!" + std::to_string(e->code()) : "=" + text(d.value)));
    }
    void peripheralDidWriteValue(Peripheral&, const std::shared_ptr<GattCharacteristic>& c,
                                 const std::optional<Error>& e) override {
        answers.push_back("write");
        note(c, " written", e);
    }
    void peripheralDidUpdateNotificationState(Peripheral&, const std::shared_ptr<GattCharacteristic>& c,
                                              const std::optional<Error>& e) override {
        answers.push_back("notification");
        // The word comes from the state the characteristic has at the callback, not from what the
        // test asked for.
        note(c, c->isNotifying() ? " on" : " off", e);
    }
    void peripheralDidReadRSSI(Peripheral&, int strength, const std::optional<Error>&) override {
        rssi = strength;
        // Lets a test see a second reading even when its strength equals the first.
        ++rssiReads;
    }
};

// Scans for `service` and connects the first peripheral found, with `side` as its delegate;
// null when a step does not come in time.
inline std::shared_ptr<Peripheral> scanAndConnect(CentralManager& central, const std::shared_ptr<CentralSide>& side,
                                                  const BluetoothUuid& service, ConnectOptions options = {}) {
    // `side` must already be the central's delegate, with `found` still empty: a peripheral left
    // from an earlier scan would satisfy the first wait at once.
    central.scanForPeripherals({service});
    if (!pumpUntil([&] { return side->found != nullptr; })) return nullptr;
    central.stopScan();
    // A separate reference, so a later sighting that replaces `found` cannot change which
    // peripheral is connected and returned.
    auto p = side->found;
    // Set before connecting, so that the peripheral's callbacks reach `side` from the start of the
    // connection.
    p->setDelegate(side);
    central.connect(p, options);
    // Looks at the state alone, so a reported connection failure does not end the wait early; it
    // shows as null after the timeout, with details in `failError`.
    if (!pumpUntil([&] { return p->state() == PeripheralState::Connected; })) return nullptr;
    return p;
}

} // namespace pf::test
