/*
 * Runs one pen over its peripheral: requests go out through an operation queue, and values come
 * back on `btQueue_`. Answers are handed to the pen object that asked, since several objects can
 * share a peripheral; sensor packets go through a ring to `stylusQueue_`, where they are parsed
 * and told to the delegates. Service discovery must follow the move to Connected: it finds the
 * characteristics, makes the LED, storage and transceiver strategies and reads versions and
 * calibration before the delegate hears that it is complete. `mutex_` guards the delegate, version
 * strings, strategies and battery readings.
 */
#include "quill/QuillStylus.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "quill/QuillConversions.h"
#include "quill/QuillError.h"
#include "quill/QuillModel.h"
#include "quill/QuillMotionManager.h"
#include "quill/QuillStorageOperation.h"
#include "quill/QuillStorageProtocol.h"
#include "quill/QuillStylusStorageStrategySturdy.h"
#include "quill/QuillStylusStorageStrategyUnsupported.h"

namespace quill {
namespace {

const pf::BluetoothUuid kPenService(kQuillPenService);
const pf::BluetoothUuid kStorageService(kQuillStorageService);
const pf::BluetoothUuid kAggregateInput("2a5a");
const pf::BluetoothUuid kBattery("2a19");
const pf::BluetoothUuid kCalibration("2a58");
const pf::BluetoothUuid kFirmwareVersion("2a26");
const pf::BluetoothUuid kHardwareVersion("2a27");
const pf::BluetoothUuid kMeasurementInterval("2a21");
const pf::BluetoothUuid kCurrentColor("2a2e");
const pf::BluetoothUuid kIdentityColor("2a20");
const pf::BluetoothUuid kStorageCommand("2a2c");
const pf::BluetoothUuid kStorageData("2a2d");

}  // namespace

// Which pen object asked each read or write still unanswered on a peripheral, in the order
// asked: a pen re-made for a peripheral is its delegate while the dropped one may still wait
// for answers. The pen answers in order. Answers nobody is owed go to the delegate.
class QuillStylus::Askers final {
public:
    using Request = std::pair<std::shared_ptr<pf::GattCharacteristic>, bool>;  // reading?

    // Gives all pen objects of one peripheral the same instance. The map holds both sides weakly,
    // so it keeps neither the peripheral nor the askers alive; the pens and their radios do that.
    static std::shared_ptr<Askers> forPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral) {
        static std::mutex mutex;
        static std::map<const pf::Peripheral*, std::pair<std::weak_ptr<pf::Peripheral>, std::weak_ptr<Askers>>> shared;
        std::lock_guard lock(mutex);
        // Dead entries go first, or a new peripheral at the address of a gone one could be matched
        // with the old one's entry.
        std::erase_if(shared, [](const auto& entry) { return entry.second.first.expired() || entry.second.second.expired(); });
        auto& entry = shared[peripheral.get()];
        if (auto askers = entry.second.lock()) return askers;
        auto askers = std::make_shared<Askers>();
        entry = {peripheral, askers};
        return askers;
    }

    void asked(Request request, std::weak_ptr<QuillStylus> pen) {
        std::lock_guard lock(mutex_);
        // Reads and writes of one characteristic wait in separate lines, as the flag is part of
        // the key.
        auto& askers = waiting_[std::move(request)];
        askers.push_back(std::move(pen));
        // A request the pen never answers would hold its place until the link ends, and take a
        // later asker's answer: a late answer comes, if at all, to one of the newest.
        if (askers.size() > kMaxWaiting) askers.pop_front();
    }
    // False when nobody is owed the answer; else who asked, null once that pen is gone.
    bool answered(const Request& request, std::shared_ptr<QuillStylus>& asker) {
        std::lock_guard lock(mutex_);
        const auto it = waiting_.find(request);
        if (it == waiting_.end()) return false;
        // The place is used up even when the pen is gone, or its answer would shift on to the next
        // asker.
        asker = it->second.front().lock();
        it->second.pop_front();
        // An empty line is never left in the map; `front()` above relies on that.
        if (it->second.empty()) waiting_.erase(it);
        return true;
    }
    // A storage read or write, which the pen answers with notifications: a read's bytes on the
    // data channel, then a reply naming the command's sequence number on the command channel.
    void storageCommandAsked(std::weak_ptr<QuillStylus> pen, std::uint8_t sequence, bool reading) {
        std::lock_guard lock(mutex_);
        // Sequence numbers are one byte and can repeat, so the id is what tells two waiting
        // commands apart.
        storage_.push_back({std::move(pen), sequence, reading, ++lastStorageId_});
        // Commands the pen never replied to are all that stays: keep the newest of them.
        if (storage_.size() > kMaxStorageCommands) storage_.pop_front();
    }
    // Who a storage notification is owed to: false when nobody asked a command it answers; else
    // who asked, null once that pen is gone. The pen answers in order: a read's bytes belong to
    // the first read still waiting, a reply to the oldest command of its sequence number, even
    // one that timed out (its pen knows the reply as late). Each pen object numbers its own
    // commands, so a waiting one may share the number of another object's older command.
    bool storageAnswered(bool commandChannel, const pf::Data& value, std::shared_ptr<QuillStylus>& asker) {
        std::deque<StorageCommand> commands;
        {
            std::lock_guard lock(mutex_);
            commands = storage_;
        }
        // Asked outside the lock: the pens' operation queues have locks of their own.
        const auto waits = [](const StorageCommand& command) {
            // True while the pen is still running this very command: its current operation is a
            // storage operation with the same sequence number. A pen that is gone waits for
            // nothing.
            const auto pen = command.pen.lock();
            const auto operation = pen ? pen->operationQueue_->running<QuillStorageOperation>() : nullptr;
            return operation && operation->sequenceNumber() == command.sequence;
        };
        // Byte 1 of both reply kinds is the sequence number, so a reply needs two bytes to name
        // its command.
        const bool sequenced = commandChannel && value.size() >= 2;
        const StorageCommand* chosen = nullptr;
        for (const auto& command : commands) {
            if (sequenced) {
                // The oldest match wins, whether or not its pen still waits for it.
                if (command.sequence != value[1]) continue;
                chosen = &command;
                break;
            }
            // A short reply, or bytes, are not taken for a command that no longer waits.
            if ((commandChannel || command.reading) && waits(command)) {
                chosen = &command;
                break;
            }
        }
        // The caller then gives the notification to the peripheral's delegate.
        if (!chosen) return false;
        asker = chosen->pen.lock();
        // Bytes on the data channel leave the command in place, as more of them and the reply are
        // still to come.
        if (commandChannel) {
            // A reply ends every command sent before its own, as the pen answers in order; a
            // short one only those of the pen object that waits, which runs one request at a time.
            std::lock_guard lock(mutex_);
            // Looked up again by id, since the list may have changed while the lock was not held.
            const auto end = std::find_if(storage_.begin(), storage_.end(),
                                          [id = chosen->id](const StorageCommand& c) { return c.id == id; });
            if (end != storage_.end()) {
                const auto pen = chosen->pen;
                // With commands 3, 4 and 5 waiting, a reply to 4 removes 3 and 4 and leaves 5.
                storage_.erase(std::remove_if(storage_.begin(), end + 1,
                                              [&pen, sequenced](const StorageCommand& c) {
                                                  // Neither ordered before the other means the same
                                                  // pen object. This also works once that pen is gone,
                                                  // when `lock()` would give null for any dead pen.
                                                  return sequenced || (!c.pen.owner_before(pen) && !pen.owner_before(c.pen));
                                              }),
                               end + 1);
            }
        }
        return true;
    }
    // The connection ended: nothing asked on it is answered.
    void clear() {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        storage_.clear();
    }

private:
    static constexpr std::size_t kMaxStorageCommands = 32;
    static constexpr std::size_t kMaxWaiting = 8;
    // Holds the pen weakly, so a command never answered keeps no pen alive.
    struct StorageCommand {
        std::weak_ptr<QuillStylus> pen;
        std::uint8_t sequence;
        bool reading;
        std::uint64_t id;
    };

    std::mutex mutex_;
    std::map<Request, std::deque<std::weak_ptr<QuillStylus>>> waiting_;
    std::deque<StorageCommand> storage_;
    std::uint64_t lastStorageId_ = 0;
};

// Requests go to the peripheral on the queue that owns it.
class QuillStylus::Radio final : public QuillStylusRadio {
public:
    Radio(std::shared_ptr<pf::Peripheral> peripheral, std::shared_ptr<pf::DispatchQueue> btQueue, std::shared_ptr<Askers> askers)
        : peripheral_(std::move(peripheral)), btQueue_(std::move(btQueue)), askers_(std::move(askers)) {}

    // Written by `setState` and read from other queues, hence atomic.
    std::atomic<bool> connected{false};
    // Set once as the pen is made, before any request.
    std::weak_ptr<QuillStylus> pen;

    bool isConnected() const override { return connected; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic) override {
        // The block takes copies of the pointers rather than `this`, as it may run after the radio
        // object is gone.
        btQueue_->async([p = peripheral_, askers = askers_, pen = pen, characteristic] {
            // A request the radio drops unsent is owed nothing.
            if (p->state() == pf::PeripheralState::Connected) askers->asked({characteristic, true}, pen);
            // Sent after the asker is noted, so the answer cannot come before there is someone to
            // give it to.
            p->readValue(characteristic);
        });
    }
    void writeValue(const pf::Data& value, const std::shared_ptr<pf::GattCharacteristic>& characteristic) override {
        btQueue_->async([p = peripheral_, askers = askers_, pen = pen, value, characteristic] {
            if (p->state() == pf::PeripheralState::Connected) {
                askers->asked({characteristic, false}, pen);
                // A storage command is entered twice: above for the write's acknowledgement, here
                // for the notifications that follow. Byte 0 is the sequence number, byte 1 the
                // command; a reset is not entered here.
                if (characteristic->uuid() == kStorageCommand && value.size() > 1 &&
                    (value[1] == QuillStorage::ReadCommand || value[1] == QuillStorage::WriteCommand)) {
                    askers->storageCommandAsked(pen, value[0], value[1] == QuillStorage::ReadCommand);
                }
            }
            // A write with response is acknowledged, and that acknowledgement is what takes the
            // asker noted above off the line.
            p->writeValue(value, characteristic, pf::WriteType::WithResponse);
        });
    }

private:
    const std::shared_ptr<pf::Peripheral> peripheral_;
    const std::shared_ptr<pf::DispatchQueue> btQueue_;
    const std::shared_ptr<Askers> askers_;
};

// Returns null, leaving the peripheral's delegate alone, when the name gives no known model. The
// wiring below cannot move into the constructor, because weak references to the pen exist only
// once a shared pointer owns it.
std::shared_ptr<QuillStylus> QuillStylus::stylusForPeripheral(const std::shared_ptr<pf::Peripheral>& peripheral,
                                                              std::shared_ptr<pf::DispatchQueue> btQueue) {
    const auto model = QuillStylusModel::forModel(quillModelValue(peripheral->name()));
    if (!model) return nullptr;
    auto stylus = std::make_shared<QuillStylus>(Key{}, peripheral, std::move(btQueue), *model);
    // One item is made here and queued again for each drain. It holds the pen weakly, as the pen
    // holds the item and a strong reference would keep both alive for good.
    stylus->drainPacketsItem_ = pf::DispatchItem::create([weak = std::weak_ptr(stylus)] {
        if (const auto self = weak.lock()) self->drainPackets();
    });
    stylus->radio_->pen = stylus;
    // Comes last, so no event reaches a pen that is only partly wired.
    peripheral->setDelegate(stylus);
    return stylus;
}

// Later members are built from earlier ones, not from the moved-from parameters: `radio_` needs
// `peripheral_`, `btQueue_` and `askers_`, and `readerWriter_` needs `radio_` and
// `operationQueue_`. Members are initialised in the order of their declaration, so that order must
// keep to this. The storage strategy starts as the unsupported one, so callers can use it without
// a null check before discovery.
QuillStylus::QuillStylus(Key, std::shared_ptr<pf::Peripheral> peripheral, std::shared_ptr<pf::DispatchQueue> btQueue,
                         QuillStylusModel model)
    : peripheral_(std::move(peripheral)),
      btQueue_(std::move(btQueue)),
      model_(model),
      identifier_(peripheral_->identifier()),
      name_(peripheral_->name()),
      askers_(Askers::forPeripheral(peripheral_)),
      radio_(std::make_shared<Radio>(peripheral_, btQueue_, askers_)),
      operationQueue_(std::make_shared<QuillOperationQueue>("net.pellmark.stylusOperations", btQueue_)),
      stylusQueue_(pf::DispatchQueue::create("net.pellmark.stylusQueue")),
      readerWriter_(radio_, operationQueue_),
      dataParser_(model.buttonStatusIsBackwardsInSensorData, model.accelerometerAxesAreBackwardsInSensorData,
                  model.hasAnAccelerometer),
      storageStrategy_(std::make_shared<QuillStylusStorageStrategyUnsupported>()),
      packetRing_(std::make_unique<QuillPacketRing>()) {
    // Room for a whole ring slot from the start, so that taking a packet out need not allocate.
    parsingPacket_.reserve(QuillPacketRing::kSlotBytes);
}

QuillStylus::~QuillStylus() {
    // The timer repeats on the main run loop and would otherwise go on firing with no pen behind
    // it.
    if (batteryTimer_) batteryTimer_->invalidate();
}

bool QuillStylus::isConnected() const { return radio_->connected; }

void QuillStylus::setState(State state) {
    state_ = state;
    // Disconnecting still counts as connected, because the parting writes of `prepareToDisconnect`
    // have to go out in that state.
    radio_->connected = state == Connected || state == InUse || state == Disconnecting;
    if (state == Idle) {
        // Nothing will answer the requests of a pen that is gone.
        operationQueue_->abandonAll();
        // Only an ended link owes nothing. On one that goes on, the pen still answers this object's
        // requests in turn: their places stay, or the answers would go to later askers.
        btQueue_->async([askers = askers_, peripheral = peripheral_] {
            if (peripheral->state() != pf::PeripheralState::Connected) askers->clear();
        });
        // Discovery sets these fields on the same queue, so they are cleared there too. The state
        // is looked at again because the pen may have started a new connection before the block
        // runs.
        btQueue_->async([weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self || self->state_ != Idle) return;
            self->measurementIntervalCharacteristic_.reset();
            self->aggregateInputCharacteristic_.reset();
            self->batteryLevelCharacteristic_.reset();
            self->calibrationCharacteristic_.reset();
            self->hardwareVersionCharacteristic_.reset();
            self->firmwareVersionCharacteristic_.reset();
        });
    }
}

void QuillStylus::setStylusDelegate(std::weak_ptr<QuillStylusDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void QuillStylus::setMotionDelegate(std::weak_ptr<QuillStylusMotionDelegate> delegate) {
    // Read only while parsing: kept on the parsing queue, so no packet waits for it.
    stylusQueue_->async([weak = weak_from_this(), delegate = std::move(delegate)]() mutable {
        if (const auto self = weak.lock()) self->motionDelegate_ = std::move(delegate);
    });
}

// Returns a strong reference, so the receiver lives through the call made on it, and `mutex_` is
// free again by then.
std::shared_ptr<QuillStylusDelegate> QuillStylus::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void QuillStylus::setOperationTimeout(double seconds) { operationQueue_->setDefaultTimeout(seconds); }

std::optional<std::string> QuillStylus::firmwareVersion() const {
    std::lock_guard lock(mutex_);
    return firmwareVersion_;
}

std::optional<std::string> QuillStylus::hardwareVersion() const {
    std::lock_guard lock(mutex_);
    return hardwareVersion_;
}

// The strategy getters hand out shared pointers, so a caller can go on using a strategy without
// the lock even if discovery replaces it meanwhile. Null until the pen service's characteristics
// have been found.
std::shared_ptr<QuillStylusLEDStrategy> QuillStylus::ledStrategy() const {
    std::lock_guard lock(mutex_);
    return ledStrategy_;
}

std::shared_ptr<QuillStylusStorageStrategy> QuillStylus::storageStrategy() const {
    std::lock_guard lock(mutex_);
    return storageStrategy_;
}

// Also stays null for a model without transceiver adjustment.
std::shared_ptr<QuillStylusTransceiverAdjustmentStrategy> QuillStylus::transceiverStrategy() const {
    std::lock_guard lock(mutex_);
    return transceiverStrategy_;
}

// --- the link's steps ---

void QuillStylus::connect() {
    setState(Connecting);
    if (const auto d = delegate()) d->quillStylusWishesToConnectPeripheral(*this);
}

void QuillStylus::discoverServices() {
    // Lets a new round report its own failure.
    discoveryFailed_ = false;
    peripheral_->discoverServices({kPenService, kStorageService});
}

void QuillStylus::serviceDiscoveryFailed() {
    // Several services can fail in one round; only the first failure is told to the delegate.
    if (std::exchange(discoveryFailed_, true)) return;
    if (const auto d = delegate()) d->quillStylusServiceDiscoveryFailed(*this);
}

void QuillStylus::disconnect() {
    // Held until its goodbye has gone: the link may let go of a pen as it asks it to leave.
    prepareToDisconnect([self = shared_from_this()] {
        if (const auto d = self->delegate()) d->quillStylusWishesToDisconnectPeripheral(*self);
    });
}

// Stops motion and battery tracking, drops cached values and turns the transceiver down before
// `done` runs. It uses Disconnecting rather than Idle, since Idle would abandon the very writes
// made here. `done` may run before this returns, when there is no transceiver strategy.
void QuillStylus::prepareToDisconnect(Completion done) {
    trackMotion(false);
    clearCachedValues();
    setState(Disconnecting);
    trackBatteryLevel(false);
    // The counter belongs to the parsing queue. At zero again, the fifth packet from here on
    // reports its pressure even if unchanged.
    stylusQueue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->numDataPoints_ = 0;
    });
    const auto transceiver = transceiverStrategy();
    if (!transceiver) {
        done();
        return;
    }
    // Each write starts from the completion of the one before: no step waits on the queue
    // that delivers the confirmations.
    transceiver->setReceiverGain(1, nullptr, [transceiver, done](bool ok, const auto&) {
        // A failed gain write skips the power write, and the power write's own result is ignored:
        // in either case the disconnect goes on.
        if (!ok) {
            done();
            return;
        }
        transceiver->setTransmitterPower(0, nullptr, [done](bool, const auto&) { done(); });
    });
}

void QuillStylus::turnOff() {
    // Held weakly, unlike in `disconnect`: if the pen object is dropped before the transceiver
    // steps end, no power-off is sent.
    prepareToDisconnect([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Idle only once the pair went out: an idle pen's requests are dropped.
        self->sendPowerOffCommands([weak] {
            if (const auto pen = weak.lock()) pen->setState(Idle);
        });
    });
}

// The pair goes out in this order, and only the second write calls `done`, whether it succeeded or
// not.
void QuillStylus::sendPowerOffCommands(Completion done) {
    writeMeasurementInterval(QuillCommandWord::PowerOff, nullptr);
    writeMeasurementInterval(QuillCommandWord::PowerOffConfirm, [done](bool, const auto&) {
        if (done) done();
    });
}

void QuillStylus::calibrate() { writeMeasurementInterval(QuillCommandWord::Calibrate, nullptr); }
void QuillStylus::inUse() { writeMeasurementInterval(QuillCommandWord::InUse, nullptr); }
void QuillStylus::standBy() { writeMeasurementInterval(QuillCommandWord::StandBy, nullptr); }

void QuillStylus::trackMotion(bool on) {
    if (!model_.hasAnAccelerometer) return;
    // The motion manager belongs to the main thread.
    pf::DispatchQueue::main()->async([on] {
        on ? QuillMotionManager::sharedInstance().startTrackingMotion() : QuillMotionManager::sharedInstance().stopTrackingMotion();
    });
}

// The storage strategy is always there, but the LED strategy exists only after discovery. Setting
// its colours to nothing changes the cached values alone.
void QuillStylus::clearCachedValues() {
    storageStrategy()->clearCachedValues();
    if (const auto led = ledStrategy()) {
        led->setCurrentLEDColor(std::nullopt);
        led->setIdentityLEDColor(std::nullopt);
    }
}

// Reached from the LED strategy, whose delegate this pen becomes during discovery, and passed on
// to storage, which keeps the mark.
void QuillStylus::ledStrategyIndicatesThatStylusShouldBeMarkedAsDirty() { storageStrategy()->markStylusAsDirty(); }

// --- discovery (on btQueue) ---

void QuillStylus::peripheralDidDiscoverServices(pf::Peripheral& peripheral, const std::optional<pf::Error>& error) {
    // An answer that comes after the pen has left Connected belongs to a round that no longer
    // matters.
    if (state_ != Connected) return;
    // With no service there is no characteristic discovery whose end would complete this one.
    if (error || peripheral.services().empty()) {
        serviceDiscoveryFailed();
        return;
    }
    // Set before the first request, as the end of the round is found by counting up to the number
    // of services.
    serviceCharacteristicsDiscovered_ = 0;
    for (const auto& service : peripheral.services()) {
        if (service->uuid() == kStorageService && model_.supportsStorageService) {
            std::lock_guard lock(mutex_);
            // Replaces the unsupported strategy before the characteristics are asked for, so the
            // next callback finds it ready to take them.
            storageStrategy_ = std::make_shared<QuillStylusStorageStrategySturdy>(radio_, operationQueue_);
        }
        // Asked for every service, including those not used here, because the count must reach all
        // of them.
        peripheral.discoverCharacteristics({}, service);
    }
}

void QuillStylus::peripheralDidDiscoverCharacteristics(pf::Peripheral& peripheral,
                                                       const std::shared_ptr<pf::GattService>& service,
                                                       const std::optional<pf::Error>& error) {
    if (state_ != Connected) return;
    // Returns without counting, so a round with a failed service does not go on to report
    // completion.
    if (error) {
        serviceDiscoveryFailed();
        return;
    }
    if (service->uuid() == kStorageService && model_.supportsStorageService) {
        // Null if the strategy is not the sturdy one; the characteristics are then still kept in
        // this pen's own fields.
        const auto sturdy = std::dynamic_pointer_cast<QuillStylusStorageStrategySturdy>(storageStrategy());
        for (const auto& c : service->characteristics()) {
            if (c->uuid() == kStorageCommand) {
                // Replies to storage commands come as notifications on this channel, so without
                // this no storage command would get its answer.
                peripheral.setNotifyValue(true, c);
                storageCommandCharacteristic_ = c;
                if (sturdy) sturdy->setCommandCharacteristic(c);
            } else if (c->uuid() == kStorageData) {
                peripheral.setNotifyValue(true, c);
                storageDataCharacteristic_ = c;
                if (sturdy) sturdy->setDataCharacteristic(c);
            }
        }
    } else if (service->uuid() == kPenService) {
        // Kept local, since only the LED strategy made after the loop needs them.
        std::shared_ptr<pf::GattCharacteristic> current, identity;
        for (const auto& c : service->characteristics()) {
            const auto& uuid = c->uuid();
            if (uuid == kMeasurementInterval) {
                measurementIntervalCharacteristic_ = c;
                if (model_.hasTransceiverStrategy) {
                    std::lock_guard lock(mutex_);
                    // Works through the same characteristic as the measurement interval commands.
                    transceiverStrategy_ = std::make_shared<QuillStylusTransceiverAdjustmentStrategy>(radio_, operationQueue_, c);
                }
            } else if (uuid == kAggregateInput) {
                aggregateInputCharacteristic_ = c;
                // Sensor packets arrive as notifications of this characteristic.
                peripheral.setNotifyValue(true, c);
            } else if (uuid == kBattery) {
                batteryLevelCharacteristic_ = c;
            } else if (uuid == kCalibration) {
                calibrationCharacteristic_ = c;
            } else if (uuid == kFirmwareVersion) {
                firmwareVersionCharacteristic_ = c;
            } else if (uuid == kHardwareVersion) {
                hardwareVersionCharacteristic_ = c;
            } else if (uuid == kCurrentColor) {
                current = c;
            } else if (uuid == kIdentityColor) {
                identity = c;
            }
        }
        // Made after the loop because it depends on three characteristics, which may be listed in
        // any order, and some may be absent.
        auto led = ledStrategyFor(radio_, operationQueue_, measurementIntervalCharacteristic_, current, identity);
        led->setDelegate(weak_from_this());
        // Taken only now, once the strategy has its delegate, so other threads never see one
        // without it.
        std::lock_guard lock(mutex_);
        ledStrategy_ = std::move(led);
    }
    // With two services the second callback ends the round. The delegate is told only after the
    // version and calibration reads, and is told even if one of those fails.
    if (++serviceCharacteristicsDiscovered_ == peripheral.services().size()) {
        readAndCacheStaticStylusInformation([weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self) return;
            if (const auto d = self->delegate()) d->quillStylusServiceDiscoveryComplete(*self);
        });
    }
}

// One step of the start-up chain: reads a version string into the member that `field` points to,
// then calls `next`. An error, or a link lost after the read, calls `done` instead, so the rest is
// skipped but discovery still completes. Nothing is called once the pen is gone.
void QuillStylus::readVersion(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const char* description,
                              std::optional<std::string> QuillStylus::*field, Completion next, Completion done) {
    readerWriter_.readCharacteristic(characteristic, description, true,
                                     [weak = weak_from_this(), field, next, done](const auto& data, const auto& error) {
        const auto pen = weak.lock();
        if (!pen) return;
        if (!data) {
            if (error) done();
            return;
        }
        {
            // Released before `next` runs, so the following step starts without the lock.
            std::lock_guard lock(pen->mutex_);
            pen.get()->*field = quillString(*data);
        }
        pen->isConnected() ? next() : done();
    });
}

// The steps are built from last to first, because each has to capture the one that follows it. The
// characteristics are captured now, on the delivering queue, so clearing the fields later does not
// change which ones the chain reads.
void QuillStylus::readAndCacheStaticStylusInformation(Completion done) {
    std::weak_ptr<QuillStylus> weak = weak_from_this();
    auto readCalibration = [weak, calibration = calibrationCharacteristic_, done] {
        const auto self = weak.lock();
        if (!self) return;
        self->readerWriter_.readCharacteristic(calibration, "Error reading calibration data", true,
                                               [weak, done](const auto& data, const auto& error) {
            const auto pen = weak.lock();
            // Without usable data the parser keeps the calibrator it has, and `done` runs all the
            // same.
            if (pen && !error && data) {
                pen->dataParser_.setPressureCalibrator(pen->model_.pressureCalibratorWithCalibrationData(forceValue(*data)));
            }
            done();
        });
    };
    // Firmware, then hardware, then calibration; a failed read ends the chain with `done`.
    auto readHardware = [weak, hardware = hardwareVersionCharacteristic_, done, readCalibration] {
        if (const auto self = weak.lock()) {
            self->readVersion(hardware, "Error reading hardware version", &QuillStylus::hardwareVersion_, readCalibration, done);
        }
    };
    readVersion(firmwareVersionCharacteristic_, "Error reading firmware version", &QuillStylus::firmwareVersion_, readHardware,
                done);
}

// --- values (on btQueue) ---

void QuillStylus::peripheralDidUpdateValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                           const std::optional<pf::Error>& error) {
    std::shared_ptr<QuillStylus> asker;
    bool owed = false;
    if (characteristic->isNotifying()) {
        // Of notifications, only the storage channels' answer what a pen object asked.
        const bool command = characteristic->uuid() == kStorageCommand;
        owed = (command || characteristic->uuid() == kStorageData) &&
               askers_->storageAnswered(command, characteristic->value().value_or(pf::Data{}), asker);
    } else {
        owed = askers_->answered({characteristic, true}, asker);
    }
    if (owed && asker.get() != this) {
        // If the asker is gone the value is dropped rather than taken here, where it could pass
        // for the answer to this pen's own later request.
        if (asker) asker->takeValue(characteristic, error);
        return;
    }
    takeValue(characteristic, error);
}

// Sorts by comparing with this pen's own characteristics: storage channels to the running storage
// operation, sensor packets to the ring, anything else to the operation that waits for that
// characteristic.
void QuillStylus::takeValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const std::optional<pf::Error>& error) {
    if (characteristic == storageDataCharacteristic_ || characteristic == storageCommandCharacteristic_) {
        operationQueue_->storageChannelUpdated(characteristic == storageCommandCharacteristic_,
                                               characteristic->value().value_or(pf::Data{}), error);
    } else if (characteristic == aggregateInputCharacteristic_) {
        static const pf::Data kNoValue;
        const auto& value = characteristic->value();
        // A missing value goes on as an empty packet.
        aggregateInputRead(value ? *value : kNoValue);
    } else {
        operationQueue_->characteristicValueUpdated(characteristic, characteristic->value(), error);
    }
}

void QuillStylus::peripheralDidWriteValue(pf::Peripheral&, const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                          const std::optional<pf::Error>& error) {
    std::shared_ptr<QuillStylus> asker;
    // Acknowledgements follow the same rule as values: the oldest write of the characteristic owns
    // this one, and it is dropped if that pen is gone. One owed to nobody is taken here.
    if (askers_->answered({characteristic, false}, asker) && asker.get() != this) {
        if (asker) asker->takeWrite(characteristic, error);
        return;
    }
    takeWrite(characteristic, error);
}

// Storage channels have an entry of their own, because the storage operation counts its
// acknowledgements per channel.
void QuillStylus::takeWrite(const std::shared_ptr<pf::GattCharacteristic>& characteristic, const std::optional<pf::Error>& error) {
    if (characteristic == storageDataCharacteristic_ || characteristic == storageCommandCharacteristic_) {
        operationQueue_->storageChannelWritten(characteristic == storageCommandCharacteristic_, error);
    } else {
        operationQueue_->characteristicWritten(characteristic, error);
    }
}

// --- input (parsed on stylusQueue) ---

void QuillStylus::aggregateInputRead(const pf::Data& packet) {
    if (!isConnected()) return;
    // A drain is queued only when the ring asks for one; since a drain empties the ring, one can
    // serve many packets.
    if (packetRing_->push(packet)) stylusQueue_->async(drainPacketsItem_);
}

// Runs on the parsing queue only, where `parsingPacket_` is used again for each packet.
void QuillStylus::drainPackets() {
    while (packetRing_->pop(parsingPacket_)) parsePacket(parsingPacket_);
}

// Handles one sensor packet in a fixed order: acceleration, buttons, pressure. The counters, the
// last known button and tip states and the filter belong to the parsing queue and are used without
// a lock.
void QuillStylus::parsePacket(const pf::Data& packet) {
    if (!dataParser_.acceptsPacket(packet)) return;
    // Fetched once, so acceleration and pressure of one packet go to the same receiver.
    const auto d = delegate();
    ++numDataPoints_;
    const auto motion = motionDelegate_.lock();
    // With nobody to tell, the parsing is skipped, and the filter gets no samples in that time.
    if (model_.hasAnAccelerometer && (d || motion)) {
        // The block captures two references only, so that it fits std::function without an
        // allocation per packet; the receivers are told after it.
        bool filtered = false;
        dataParser_.parseAccelerationValuesFromSensorData(packet, [&](float x, float y, float z) {
            filter_.addAcceleration(x, y, z);
            filtered = true;
        });
        if (filtered) {
            const auto fx = static_cast<float>(filter_.x());
            const auto fy = static_cast<float>(filter_.y());
            const auto fz = static_cast<float>(filter_.z());
            if (d) d->quillStylusAccelerometerUpdate(*this, fx, fy, fz);
            if (motion) motion->quillStylusAccelerometerUpdate(*this, fx, fy, fz);
        }
    }
    // Packets carry the present state of the buttons, so only a difference from the last packet
    // counts as a press or release. The new state is stored before the call, since
    // `updateBatteryLight` reads both flags.
    dataParser_.parseButtonValuesFromSensorData(packet, [&](bool b1, bool b2) {
        if (b1 != button1IsPushed_) {
            button1IsPushed_ = b1;
            buttonNumberPressed(1, b1);
        }
        if (b2 != button2IsPushed_) {
            button2IsPushed_ = b2;
            buttonNumberPressed(2, b2);
        }
    });
    dataParser_.parsePressureValuesFromSensorData(packet, [&](std::uint32_t pressure, bool changed, bool above) {
        // The fifth packet after a reset of the counter reports its pressure even if it has not
        // changed, so a steady pen also gives the delegate a first value.
        if (d && (changed || numDataPoints_ == 5)) d->quillStylusPressureUpdate(*this, pressure);
        if (above == stylusOnScreen_) return;
        // Kept up to date without a delegate too, so one set later is not told of a press that
        // came before it.
        stylusOnScreen_ = above;
        if (!d) return;
        above ? d->quillStylusPressed(*this) : d->quillStylusReleased(*this);
    });
}

void QuillStylus::buttonNumberPressed(int button, bool pressed) {
    // The light comes before the delegate check, so it works with no delegate set.
    if (model_.model == QuillModel::Touch || model_.model == QuillModel::Script) updateBatteryLight();
    const auto d = delegate();
    if (!model_.supportsShortcutButtons() || !d) return;
    if (button == 1) {
        pressed ? d->quillStylusButton1Pressed(*this) : d->quillStylusButton1Released(*this);
    } else {
        pressed ? d->quillStylusButton2Pressed(*this) : d->quillStylusButton2Released(*this);
    }
}

void QuillStylus::updateBatteryLight() {
    std::optional<pf::Color> color = pf::Color::black();
    // Lit only while exactly one button is down: red at a level of 11 or less, green from 12. With
    // both or neither down the light is written black.
    if (button1IsPushed_ != button2IsPushed_) color = batteryLevel_ <= 11 ? pf::Color{1, 0, 0, 1} : pf::Color{0, 1, 0, 1};
    writeCurrentLEDColor(color, nullptr, nullptr);
}

// --- LED ---

void QuillStylus::setDefaultLEDColorTransitionTime(double seconds) {
    // NaN is handled first, as `clamp` would hand it back unchanged. 7 becomes 4, and -1 becomes
    // 0.
    defaultLEDColorTransitionTime_ = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 4.0);
}

// --- transceiver ---

template <typename T, typename Call>
bool QuillStylus::setTransceiverValue(std::atomic<T>& field, T value, std::optional<pf::Error>* error,
                                      SuccessBlock block, Call call) {
    // Without a strategy nothing is sent and `block` is not called.
    const auto transceiver = transceiverStrategy();
    if (!transceiver) return false;
    SuccessBlock wrapped;
    // An empty block stays empty, so the strategy can still tell that the caller gave none.
    if (block) {
        // `field` is a member of this pen, so it is touched only while the lock on the pen holds.
        // The caller's block runs even when the pen is gone.
        wrapped = [weak = weak_from_this(), &field, value, block = std::move(block)](bool success, const auto& e) {
            const auto self = weak.lock();
            if (self && success) field = value;
            block(success, e);
        };
    }
    const bool success = call(*transceiver, value, error, std::move(wrapped));
    if (success) field = value;
    return success;
}

bool QuillStylus::setReceiverGain(std::uint32_t gain, std::optional<pf::Error>* error, SuccessBlock block) {
    return setTransceiverValue(receiverGain_, gain, error, std::move(block), [](auto& t, auto v, auto e, auto b) {
        return t.setReceiverGain(v, e, std::move(b));
    });
}

bool QuillStylus::setTransmitterPower(std::uint32_t power, std::optional<pf::Error>* error, SuccessBlock block) {
    return setTransceiverValue(transmitterPower_, power, error, std::move(block), [](auto& t, auto v, auto e, auto b) {
        return t.setTransmitterPower(v, e, std::move(b));
    });
}

bool QuillStylus::setSecondTransmitterEnabled(bool enabled, std::optional<pf::Error>* error, SuccessBlock block) {
    // Other models have nothing to switch and count as done: the block runs before this returns,
    // nothing is sent, and the stored flag stays as it was.
    if (model_.model != QuillModel::ScriptFinePoint) {
        if (block) block(true, std::nullopt);
        return true;
    }
    return setTransceiverValue(secondTransmitterEnabled_, enabled, error, std::move(block),
                               [](auto& t, auto v, auto e, auto b) { return t.enableSecondTransmitter(v, e, std::move(b)); });
}

// --- reset ---

bool QuillStylus::resetToFactoryDefaults(std::optional<pf::Error>* error, SuccessBlock block) {
    const auto led = ledStrategy();
    const auto storage = storageStrategy();
    if (!block) {
        const bool ledReset = led && led->writeIdentityLEDColor(pf::Color::black(), nullptr, nullptr);
        // Tried even if the LED step failed, so as much as possible is reset; success needs both.
        const bool storageReset = storage->resetToFactoryDefaults(nullptr, false, nullptr);
        finishReset(ledReset && storageReset, error, nullptr);
        return ledReset && storageReset;
    }
    // Runs after the LED step and carries that step's result along, since the final answer depends
    // on the two together.
    auto resetStorage = [weak = weak_from_this(), storage, block](bool ledReset, const auto&) {
        storage->resetToFactoryDefaults(nullptr, true, [weak, ledReset, block](bool storageReset, const auto&) {
            if (const auto self = weak.lock()) self->finishReset(ledReset && storageReset, nullptr, block);
        });
    };
    if (!led) {
        // Storage is still reset, but the missing LED step counts as failed, so the block will
        // hear of a failure.
        resetStorage(false, std::nullopt);
        return true;
    }
    led->writeIdentityLEDColor(pf::Color::black(), nullptr, std::move(resetStorage));
    return true;
}

void QuillStylus::finishReset(bool success, std::optional<pf::Error>* error, const SuccessBlock& block) {
    // Done after a failure too, because part of the settings may have changed by then.
    storageStrategy()->clearCachedValues();
    std::optional<pf::Error> failure;
    if (!success) {
        failure = quillErrorWithCode(QuillErrorCode::ResetFailed,
                                     {{pf::Error::kLocalizedDescriptionKey, "Unable to reset all settings on stylus"},
                                      {kLocalizedFailureReasonKey, "One or more reset commands failed to complete"},
                                      {kLocalizedRecoveryOptionsKey, "Try resetting again"}});
    }
    // Success overwrites an earlier error with nothing.
    if (error) *error = failure;
    if (block) block(success, failure);
}

bool QuillStylus::writeCurrentLEDColor(const std::optional<pf::Color>& color, std::optional<pf::Error>* error,
                                       QuillStylusLEDStrategy::SuccessBlock block) {
    // Without the LED strategy this returns false, and the block is never called.
    const auto led = ledStrategy();
    if (!led) return false;
    // A write without a block of its own is still asynchronous here: callers include the
    // parsing queue, which must not wait for the pen.
    if (!block && !error) block = [](bool, const auto&) {};
    return led->writeCurrentLEDColor(color, defaultLEDColorTransitionTime_, error, std::move(block));
}

std::optional<pf::Color> QuillStylus::readCurrentLEDColor(OptionalError* error, ColorBlock block) {
    const auto led = ledStrategy();
    return led ? led->readCurrentLEDColor(error, std::move(block)) : std::nullopt;
}

// Takes the transition time as given, not held to 0 to 4 seconds here. Unlike the shorter
// overload, it passes an empty block on as it is.
bool QuillStylus::writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime,
                                       OptionalError* error, SuccessBlock block) {
    const auto led = ledStrategy();
    return led && led->writeCurrentLEDColor(color, transitionTime, error, std::move(block));
}

void QuillStylus::readIdentityLEDColorWithCompletionBlock(ColorBlock block) {
    // With no LED strategy the block is not called, so a caller must not count on an answer.
    if (const auto led = ledStrategy()) led->readIdentityLEDColor(nullptr, std::move(block));
}

std::optional<pf::Color> QuillStylus::readIdentityLEDColor(OptionalError* error) {
    const auto led = ledStrategy();
    return led ? led->readIdentityLEDColor(error, nullptr) : std::nullopt;
}

bool QuillStylus::writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                                        SuccessBlock block) {
    const auto led = ledStrategy();
    return led && led->writeIdentityLEDColor(color, error, std::move(block));
}

void QuillStylus::readFactoryCleanStateWithCompletionBlock(SuccessBlock block) {
    storageStrategy()->isFactoryClean(nullptr, std::move(block));
}

bool QuillStylus::isFactoryClean(OptionalError* error) { return storageStrategy()->isFactoryClean(error, nullptr); }

std::optional<std::string> QuillStylus::readFriendlyName(OptionalError* error, StringBlock block) {
    return storageStrategy()->readFriendlyName(error, std::move(block));
}

bool QuillStylus::writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) {
    return storageStrategy()->writeFriendlyName(name, error, std::move(block));
}

std::optional<std::string> QuillStylus::readCurrentURLString(OptionalError* error, StringBlock block) {
    if (block) {
        // On this path `error` is left untouched; a failure is for the block to hear.
        return storageStrategy()->readURLStringAtIndex(QuillStylusStorageStrategy::kCurrentURLIndex, nullptr,
                                                       std::move(block));
    }
    return storageStrategy()->readCurrentURLString(error, nullptr);
}

bool QuillStylus::writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) {
    return storageStrategy()->writeCurrentURLString(url, error, std::move(block));
}

std::size_t QuillStylus::urlStringsCount() { return storageStrategy()->urlStringsCount(); }

std::optional<std::string> QuillStylus::readURLStringAtIndex(std::size_t index, OptionalError* error,
                                                             StringBlock block) {
    return storageStrategy()->readURLStringAtIndex(index, error, std::move(block));
}

void QuillStylus::enumerateURLStringsWithBlock(const URLEnumerationBlock& block) {
    storageStrategy()->enumerateURLStringsWithBlock(block);
}

std::optional<std::string> QuillStylus::readOwnerLink(OptionalError* error, StringBlock block) {
    return storageStrategy()->readOwnerLink(error, std::move(block));
}

bool QuillStylus::writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) {
    return storageStrategy()->writeOwnerLink(link, error, std::move(block));
}

std::optional<pf::Data> QuillStylus::readPreferenceData(OptionalError* error, DataBlock block) {
    return storageStrategy()->readPreferenceData(error, std::move(block));
}

bool QuillStylus::writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) {
    return storageStrategy()->writePreferenceData(data, error, std::move(block));
}

// Shows the stored identity colour for about four seconds, then writes black. The writes give
// neither block nor error, which means they can wait for the pen, so both run on a global queue
// and the caller goes on at once.
void QuillStylus::displayIdentityColor() {
    const auto led = ledStrategy();
    if (!led) return;
    const auto global = pf::DispatchQueue::getGlobalQueue();
    global->async([weak = weak_from_this(), led, global] {
        const auto self = weak.lock();
        if (!self) return;
        led->writeCurrentLEDColor(led->identityLEDColor(), self->defaultLEDColorTransitionTime(), nullptr, nullptr);
        // The four seconds start when the first write has returned, not when the method was
        // called.
        global->after(4.0, [led, weak] {
            if (const auto pen = weak.lock()) led->writeCurrentLEDColor(pf::Color::black(), pen->defaultLEDColorTransitionTime(), nullptr, nullptr);
        });
    });
}

// The time counts from the end of the first write. Its result is not looked at, so black follows a
// failed write too; with no LED strategy the block never runs and nothing happens.
void QuillStylus::displayLEDColor(const pf::Color& color, double seconds) {
    writeCurrentLEDColor(color, nullptr, [weak = weak_from_this(), seconds](bool, const auto&) {
        pf::DispatchQueue::main()->after(seconds, [weak] {
            if (const auto self = weak.lock()) self->writeCurrentLEDColor(pf::Color::black(), nullptr, [](bool, const auto&) {});
        });
    });
}

// Power, calibration, in-use and stand-by commands all pass through here as words written to one
// characteristic.
void QuillStylus::writeMeasurementInterval(std::uint16_t word, QuillStylusCharacteristicReaderWriter::WriteBlock block) {
    readerWriter_.writeCharacteristic(measurementIntervalCharacteristic_, "Unable to write measurement interval",
                                      quillDataWithMeasurementInterval(word), true, std::move(block));
}

// --- battery ---

void QuillStylus::trackBatteryLevel(bool on) {
    std::shared_ptr<pf::Timer> old;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but invalidated after it, so no call into the timer is made
        // while the lock is held.
        old = std::move(batteryTimer_);
        if (on) {
            batteryTimer_ = pf::Timer::scheduled(1.0, std::weak_ptr<QuillStylus>(weak_from_this()),
                                                 &QuillStylus::batteryTimerFired, {}, true, pf::RunLoop::main());
        }
    }
    if (old) old->invalidate();
    if (on) getBatteryLevel();
}

void QuillStylus::batteryTimerFired(pf::Timer& timer) {
    // The timer ends itself once the pen is neither connected nor in use.
    if (state_ != Connected && state_ != InUse) {
        timer.invalidate();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Five readings fill the mean quickly at one a second; after that a timer of 60 seconds
        // takes over. The interval check stops that slower timer from replacing itself each time
        // it fires.
        if (timer.timeInterval() < 60.0 && batteryMeter_.readingCount() > 4) {
            timer.invalidate();
            batteryTimer_ = pf::Timer::scheduled(60.0, std::weak_ptr<QuillStylus>(weak_from_this()),
                                                 &QuillStylus::batteryTimerFired, {}, true, pf::RunLoop::main());
        }
    }
    getBatteryLevel();
}

void QuillStylus::getBatteryLevel() {
    std::shared_ptr<pf::GattCharacteristic> battery;
    // The characteristic's field is set and cleared on this queue, so it is read here too.
    btQueue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->readerWriter_.readCharacteristic(self->batteryLevelCharacteristic_, "Unable to read battery level", true,
                                               [weak](const auto& data, const auto& error) {
            const auto pen = weak.lock();
            if (!pen) return;
            // An answer without its byte is no reading: taken as 0 it would show the battery
            // critical and hold the mean down for the next five.
            if (data && !data->empty()) {
                pen->batteryLevelRead(quillBatteryLevel(*data));
            } else if (error && error->code() == QuillErrorCode::NotConnected) {
                // Without a link further reads would only fail, so the timer is stopped; other
                // errors leave it running for the next try.
                pen->trackBatteryLevel(false);
            }
        });
    });
}

// Adds one reading to the mean, then tells others. The lock covers the meter only: `delegate()`
// takes `mutex_` itself, so calling it inside the block above would lock it twice.
void QuillStylus::batteryLevelRead(std::uint32_t raw) {
    std::uint32_t status = 0;
    {
        std::lock_guard lock(mutex_);
        batteryMeter_.addReading(raw);
        batteryLevel_ = batteryMeter_.batteryLevel();
        status = batteryMeter_.batteryLevelStatus();
    }
    // The old status comes back from the exchange, so a notification goes out only on a change.
    if (batteryLevelStatus_.exchange(status) != status) {
        static constexpr const char* kNames[] = {kQuillStylusNotificationBatteryLevelNormal,
                                                 kQuillStylusNotificationBatteryLevelLow,
                                                 kQuillStylusNotificationBatteryLevelCritical};
        // Status 1 posts the normal name, 2 low and 3 critical; any other value posts nothing.
        if (status >= 1 && status <= 3) pf::NotificationCenter::defaultCenter().postOnMainQueue({kNames[status - 1], nullptr, {}});
    }
    // Told at each reading, even when the level is the same as before.
    if (const auto d = delegate()) d->quillStylusBatteryLevelUpdate(*this, batteryLevel_);
}

}  // namespace quill
