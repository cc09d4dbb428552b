// A MOVE record over the Bluetooth LE link: through the Client's sendRealtimeData with the
// link primary (the link cuts it into pieces and hands them to the radio), against the radio's
// own notify call with the same bytes on a bare peripheral. Both run on a private air, with a
// subscribed central on it, and include the loop pass that writes the notification to the air.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/connection/BluetoothLELink.h"
#include "Classes/connection/Client.h"
#include "Classes/connection/ClientSettings.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Log.h"
#include "tests/support/AirProcess.h"
#include "tests/support/RadioCentral.h"
#include "tests/support/RunUntil.h"

namespace {

using trevlin::BluetoothLELink;

// Times two routes for one short record, each on its own air with a connected, subscribed central.
// One brings up a whole client around a link, the other drives a peripheral manager by hand. Both
// follow the same course: wait until the central is subscribed, note how many bytes it already
// holds, send and pump the main loop once per iteration, then check that the full byte total
// arrived. The literal is split after each \x1e because a hex escape takes in every hex digit that
// follows, so "\x1e12" would be read as one escape.
const std::string kMove = "MOVE\x1e" "12\x1e" "-7";  // with its 0x04, one piece

pf::test::RadioCentral::Layout linkLayout() {
    return {BluetoothLELink::kServiceUUID, BluetoothLELink::kNotifyCharacteristicUUID,
            BluetoothLELink::kWriteCharacteristicUUID};
}

// Sends the same bytes until the central has them all, so the air is idle between runs.
bool drained(pf::test::RadioCentral& central, std::size_t bytes) {
    // Pumps the main loop until the central's running total reaches the given count, so callers
    // must include what it held before their loop. Gives false if 30 seconds pass first.
    return pf::test::pumpUntil([&] { return central.notified.size() >= bytes; }, std::chrono::seconds(30));
}

void viaLink(benchmark::State& state) {
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/trevlin-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp");
    pf::Directories::setHome(dir);
    pf::Log::setThreshold(pf::LogLevel::Error);
    pf::UserDefaults::standardUserDefaults().setBool(true, trevlin::ClientSettings::kBluetoothIsPrimaryConnection);
    {
        // This scope destroys the central, the client and the link, then the air, before the home
        // is reset and its directory removed.
        pf::test::AirProcess air;
        auto link = BluetoothLELink::create(pf::AirBluetooth::create(air.path()), pf::executorFor(pf::RunLoop::main()));
        trevlin::Client::Environment env;
        env.deviceIdentity = [] { return trevlin::Client::DeviceIdentity{"00000000-0000-0000-0000-000000000000", "Bench", "17.0"}; };
        // Hands the client the link already built on the private air.
        env.makeBluetoothConnectivity = [link] { return link; };
        auto client = trevlin::Client::create(std::move(env));
        client->startBluetooth();
        auto central = pf::test::RadioCentral::create(air.path(), linkLayout());
        // The central's own subscribe is not enough: the loop must run until the client has
        // noticed the subscriber too.
        if (!central->connect() || !central->subscribe() ||
            !pf::test::pumpUntil([&] { return client->bluetoothHasSubscribers(); })) {
            // No early return here, so that Bluetooth is stopped and the directory removed on
            // failure as well.
            state.SkipWithError("the central did not subscribe");
        } else {
            const std::size_t before = central->notified.size();
            std::size_t records = 0;
            for (auto _ : state) {
                client->sendRealtimeData(kMove);
                pf::RunLoop::main().runOnce();
                ++records;
            }
            // The extra byte is the closing 0x04: 10 + 1 = 11 per record, so 1000 records need
            // 11000 bytes beyond the starting count.
            if (!drained(*central, before + records * (kMove.size() + 1))) state.SkipWithError("records were lost");
        }
        client->stopBluetooth();
    }
    pf::Directories::setHome("");
    std::system((std::string("rm -rf ") + dir).c_str());
}

void rawNotify(benchmark::State& state) {
    pf::test::AirProcess air;
    // State changes can be ignored because the wait below polls the manager's state directly.
    struct Quiet final : pf::PeripheralManagerDelegate {
        void peripheralManagerDidUpdateState(pf::PeripheralManager&) override {}
    };
    auto delegate = std::make_shared<Quiet>();
    auto manager = pf::AirBluetooth::create(air.path())->makePeripheralManager(delegate, pf::executorFor(pf::RunLoop::main()));
    auto notify = std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid(BluetoothLELink::kNotifyCharacteristicUUID),
                                                           pf::CharacteristicProperty::Notify, std::nullopt,
                                                           pf::AttributePermission::Readable);
    auto service = std::make_shared<pf::GattService>(pf::BluetoothUuid(BluetoothLELink::kServiceUUID), true);
    service->setCharacteristics({notify});
    if (!pf::test::pumpUntil([&] { return manager->state() == pf::ManagerState::PoweredOn; })) {
        return state.SkipWithError("no air");
    }
    manager->addService(service);
    manager->startAdvertising({"", {service->uuid()}, {}});
    auto central = pf::test::RadioCentral::create(air.path(), linkLayout());
    if (!central->connect() || !central->subscribe()) return state.SkipWithError("the central did not subscribe");
    // Built once, outside the timed loop, with the 0x04 already in it, so the final check
    // multiplies by its size without adding one.
    const pf::Data piece = pf::dataFromString(kMove + "\x04");
    const std::size_t before = central->notified.size();
    std::size_t records = 0;
    for (auto _ : state) {
        manager->updateValue(piece, notify);
        pf::RunLoop::main().runOnce();
        ++records;
    }
    if (!drained(*central, before + records * piece.size())) state.SkipWithError("notifications were lost");
}

// The shared "ble/" prefix lets one benchmark filter select both for comparison.
BENCHMARK(viaLink)->Name("ble/sendRealtimeData")->Unit(benchmark::kMicrosecond);
BENCHMARK(rawNotify)->Name("ble/raw_notify")->Unit(benchmark::kMicrosecond);

}  // namespace
