#pragma once
// The Bluetooth LE link to the computer over the platform's peripheral role: one published
// service with a notify characteristic (app to computer: record bytes in pieces of at most 20
// bytes, no header; the computer joins them and cuts at 0x04) and a write characteristic
// (computer to app: record bytes, reassembled here across writes and decoded per complete
// record). Both characteristics require an encrypted link, so only a paired computer can
// subscribe or write. Advertises the service until the computer subscribes. Only a subscription
// makes a subscriber: a paired computer that writes without one has its records taken, but
// none go to it. What a computer has begun writing is kept across an unsubscribe and goes
// with it when it disconnects. Two computers may both subscribe in the moment before
// advertising stops: each one's writes are joined on their own, and the link has a
// subscriber while either is left.
// A record longer than the limit is dropped (with everything up to its end byte), as the TCP
// link drops one its receive buffer cannot hold; each write is searched once, whatever came
// before it.
// A computer that stays subscribed and stops taking pieces would have every record kept: once
// the bytes waiting would pass maxPending, it is dropped as one that unsubscribed is, with
// everything queued for it but the rest of a record the radio has begun. It is a subscriber
// again once it writes, or once the radio is ready for more with that rest taken.
//
// Owned by the Client (through the BluetoothConnectivity seam). The peripheral manager is made
// on start and released on stop; its callbacks and every call here belong to the executor's
// thread (the main thread in the app). The delegate is not owned.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "Classes/connection/BluetoothConnectivity.h"
#include "Classes/connection/codec/RecordReader.h"
#include "platform/bluetooth/Bluetooth.h"

namespace trevlin {

class BluetoothLELink final : public BluetoothConnectivity,
                              public pf::PeripheralManagerDelegate,
                              public std::enable_shared_from_this<BluetoothLELink> {
    struct Key {};

public:
    static constexpr const char* kServiceUUID = "DF80813B-3CB2-403E-9A2B-C0BFCCB71B7B";
    static constexpr const char* kNotifyCharacteristicUUID = "AE510383-B98E-4A2F-B47D-A928FE70C02B";
    static constexpr const char* kWriteCharacteristicUUID = "CC18677A-3E27-47AB-AFB4-D70E76958EB4";
    static constexpr std::size_t kPieceSize = 20;
    static constexpr const char* kServerNameCommand = "BT0";
    static constexpr const char* kLinkRoleCommand = "BT1";
    static constexpr const char* kPrimary = "PRIMARY";
    static constexpr const char* kSecondary = "SECONDARY";
    // The longest record a computer may write, as much as the TCP link's receive buffer holds.
    static constexpr std::size_t kMaxRecordSize = RecordReader::kDefaultLimit;
    // Minutes of records at what the radio carries; a computer that reads never gets near it.
    static constexpr std::size_t kMaxPending = 1024 * 1024;

    static std::shared_ptr<BluetoothLELink> create(std::shared_ptr<pf::Bluetooth> radio, pf::Executor executor,
                                                   std::size_t maxRecordSize = kMaxRecordSize,
                                                   std::size_t maxPending = kMaxPending);
    BluetoothLELink(Key, std::shared_ptr<pf::Bluetooth> radio, pf::Executor executor, std::size_t maxRecordSize,
                    std::size_t maxPending);

    void setDelegate(std::weak_ptr<BluetoothConnectivityDelegate> delegate) override { delegate_ = std::move(delegate); }
    void startBluetooth() override;
    void stopBluetooth() override;
    void sendMessage(const std::string& record) override;
    void setPrimaryConnection(bool primary) override;
    void setConnected(bool connected) override;

    bool isConnected() const override { return isConnected_; }
    bool isConnectedAndPrimary() const override { return isConnected_ && isPrimaryConnection_; }
    bool hasSubscriber() const override { return hasSubscriber_; }
    std::string getServerName() const override { return serverName_; }
    bool isPrimaryConnection() const { return isPrimaryConnection_; }
    bool isBluetoothEnabled() const { return isBluetoothEnabled_; }
    // Bytes queued for the computer that the radio has not taken yet.
    std::size_t pendingBytes() const { return outputBTData_.size() - sentOffset_; }
    // Bytes of records computers have begun and not ended yet.
    std::size_t heldInputBytes() const;

    void peripheralManagerDidUpdateState(pf::PeripheralManager& manager) override;
    void peripheralManagerDidAddService(pf::PeripheralManager& manager, const std::shared_ptr<pf::GattService>& service,
                                        const std::optional<pf::Error>& error) override;
    void peripheralManagerDidStartAdvertising(pf::PeripheralManager& manager,
                                              const std::optional<pf::Error>& error) override;
    void peripheralManagerDidSubscribe(pf::PeripheralManager& manager, const pf::BluetoothCentral& central,
                                       const std::shared_ptr<pf::GattCharacteristic>& characteristic) override;
    void peripheralManagerDidUnsubscribe(pf::PeripheralManager& manager, const pf::BluetoothCentral& central,
                                         const std::shared_ptr<pf::GattCharacteristic>& characteristic) override;
    void peripheralManagerDidDisconnect(pf::PeripheralManager& manager, const pf::BluetoothCentral& central) override;
    void peripheralManagerIsReadyToUpdateSubscribers(pf::PeripheralManager& manager) override;
    void peripheralManagerDidReceiveWriteRequests(pf::PeripheralManager& manager,
                                                  const std::vector<pf::AttRequest>& requests) override;
    void peripheralManagerDidReceiveReadRequest(pf::PeripheralManager& manager, const pf::AttRequest& request) override;

private:
    void publish();
    void sendBTData();
    // What one computer has written: the unended record's bytes (no 0x04 in them), or, up to
    // the next 0x04, bytes of a record too long; and the name it gave.
    struct Writer {
        std::string unended;
        bool skipping = false;
        std::string name;
    };

    // The subscribers are gone: what was queued for them is dropped, so that the next computer
    // starts at a record boundary.
    void forgetSubscriber();
    void receive(const std::string& id, std::span<const std::uint8_t> bytes);
    // Keeps bytes of a record not ended yet, or starts skipping it once it is too long.
    void holdUnended(Writer& writer, std::string_view bytes);
    void processInput(const std::string& id, std::string_view complete);
    template <typename Fn>
    void tell(Fn fn);

    const std::shared_ptr<pf::Bluetooth> radio_;
    const pf::Executor executor_;
    std::weak_ptr<BluetoothConnectivityDelegate> delegate_;
    std::shared_ptr<pf::PeripheralManager> peripheralManager_;
    std::shared_ptr<pf::GattService> BTService_;
    std::shared_ptr<pf::GattCharacteristic> BTcharacteristic_;
    std::string outputBTData_;
    std::size_t sentOffset_ = 0;
    bool midRecord_ = false;        // the last piece the radio took did not end its record
    const std::size_t maxRecordSize_;
    const std::size_t maxPending_;
    std::set<std::string> subscribed_;        // identifiers of the centrals subscribed
    std::map<std::string, Writer> writers_;   // by central identifier
    bool isPrimaryConnection_ = false;
    bool hasSubscriber_ = false;
    bool isConnected_ = false;
    bool didAddService_ = false;
    bool isBluetoothEnabled_ = false;
    std::string serverName_;
};

} // namespace trevlin
