/*
 * Runs a radar display from two repeating timers that meet in `readings_`: the fast one stores a
 * smoothed strength for each connected pen, the slow one turns the stored values into rings.
 * `start()` and `stop()` bracket the timers, and appearing or disappearing on screen calls them.
 * The view must be in place before `start()`, which pings at once and draws into it. The timer
 * callbacks hold a plain `this`, so the destructor stops them too.
 */
#include "NWKestrelManager/NWLocatorViewController.h"

#include <algorithm>
#include <cmath>

#include "NWKestrelManager/NWRadarBackgroundView.h"
#include "NWKestrelManager/NWRadarPingView.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/values/Log.h"

namespace kestrel {

namespace {
const pf::Color kPenColors[] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
constexpr const char* kPingSound = "ping_mono.caf";
} // namespace

NWLocatorViewController::NWLocatorViewController() { setPreferredContentSize(kPopoverContentSize); }

NWLocatorViewController::~NWLocatorViewController() {
    stop();
    if (player_) pf::AudioServices::disposeSystemSoundID(*player_);
}

// The cube shrinks the ring quickly as the signal rises: -100 dBm gives 1.0, -72.5 dBm gives n =
// 0.5 and so 0.125. From about -67 dBm up the result falls below `kSmallestRing` and is clamped to
// it; above -45 dBm the cube is negative and clamps the same way.
double NWLocatorViewController::ringDiameterForRSSI(float rssi) {
    // Weaker than the farthest counts as the farthest, not as nearer again.
    const double n = std::max(0.0, static_cast<double>(rssi - kMinRSSI) / (kMaxRSSI - kMinRSSI));
    return std::clamp(std::pow(1.0 - n, 3.0), kSmallestRing, 1.0);
}

void NWLocatorViewController::viewDidAppear(bool) {
    normalizedRSSI_ = 1.5f;
    readings_.clear();
    setView(std::make_shared<NWRadarBackgroundView>(pf::Rect{0, 0, 400, 400}));
    const auto idiom = pf::Device::current().userInterfaceIdiom();
    if (idiom != pf::UserInterfaceIdiom::Pad) {
        if (auto navigation = navigationController()) navigation->setToolbarHidden(true, false);
    }
    setupSound();
    audioEnabled_ = true;
    start();
}

void NWLocatorViewController::viewWillDisappear(bool) {
    stop();
    pf::View::animate(0.75, 0, pf::AnimationOptionCurveEaseInOut, [] {});
}

void NWLocatorViewController::setupSound() {
    // One sound serves all later appearances. After a failure `player_` stays empty, so pings are
    // silent and the next appearance tries again.
    if (player_) return;
    const auto path = pf::Bundle::mainBundle()->pathForResource(kPingSound);
    if (!path) {
        pf::logf(pf::LogLevel::Info, "ping_mono.caf not found.  Add this file to your project for the ping sound.");
        return;
    }
    pf::SystemSoundID sound = 0;
    if (const int status = pf::AudioServices::createSystemSoundID(*path, &sound); status != pf::AudioServices::kNoError) {
        pf::logf(pf::LogLevel::Error, "AVAudioPlayer is NIL due to Error %d", status);
        return;
    }
    player_ = sound;
}

void NWLocatorViewController::start() {
    if (started_) return;
    started_ = true;
    normalizedRSSI_ = 1.5f;
    // The immediate first ping is muted, then the caller's audio setting is put back for the timed
    // ones.
    const bool audio = audioEnabled_;
    audioEnabled_ = false;
    animatePing();
    audioEnabled_ = audio;
    readRSSI();
    auto& loop = pf::RunLoop::main();
    readRSSITimer_ = pf::Timer::scheduled(kRSSIReadInterval, true, [this](pf::Timer&) { updateNormalizedRSSI(); }, {}, loop);
    animatePingTimer_ = pf::Timer::scheduled(kPingInterval, true, [this](pf::Timer&) { animatePing(); }, {}, loop);
}

// Can be called repeatedly: the timers are reset after invalidation, so a second call finds
// nothing to do.
void NWLocatorViewController::stop() {
    started_ = false;
    for (auto* timer : {&readRSSITimer_, &animatePingTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

void NWLocatorViewController::readRSSI() {
    for (const auto& pen : peripherals()) pen->requestRSSIReading();
}

void NWLocatorViewController::updateNormalizedRSSI() {
    for (const auto& pen : peripherals()) {
        const auto shown = pen->snapshot();
        if (!shown.connected) continue;
        // The snapshot was taken before this request, so the value averaged below comes from an
        // earlier one.
        pen->requestRSSIReading();
        PenReading& reading = readings_[pen.get()];
        reading.rssi = reading.average.averageValueWithValue(static_cast<float>(shown.rssi), kRSSIAverageDepth);
        reading.measured = true;
    }
}

void NWLocatorViewController::animatePing() {
    const auto root = view();
    const double width = root->bounds().size.width;
    const pf::Point centre{width / 2, root->bounds().size.height / 2};
    std::size_t k = 0;
    for (const auto& pen : peripherals()) {
        if (!pen->snapshot().locatable) continue;
        // Counted before the reading check, so a pen still waiting for its first reading keeps its
        // colour and the others do not shift.
        const std::size_t index = k++;
        const auto reading = readings_.find(pen.get());
        if (reading == readings_.end() || !reading->second.measured) continue;
        const float rssi = reading->second.rssi;
        normalizedRSSI_ = std::abs(rssi - kMinRSSI) / (kMaxRSSI - kMinRSSI);
        const double d = ringDiameterForRSSI(rssi) * width;
        auto ring = std::make_shared<NWRadarPingView>(pf::Rect{150, 150, 100, 100});
        root->addSubview(ring);
        ring->setAlpha(1);
        // A fifth locatable pen and those after it share the first colour, green.
        ring->setColor(index < std::size(kPenColors) ? kPenColors[index] : kPenColors[0]);
        ring->setFrame({centre.x - 5, centre.y - 5, 10, 10});
        pf::View::animate(kAnimationDuration, 0, pf::AnimationOptionCurveEaseOut,
                          [&] { ring->setFrame({centre.x - d / 2, centre.y - d / 2, d, d}); });
        // The fade starts 0.36 s in, while the ring is still growing, and ends at 1.36 s, before
        // the next ping at 2 s. The completion block then removes the ring, so rings do not pile
        // up in the view.
        pf::View::animate(kFadeDuration, 0.6 * kAnimationDuration, pf::AnimationOptionCurveEaseOut,
                          [&] { ring->setAlpha(0); }, [ring](bool) { ring->removeFromSuperview(); });
    }
    // Plays once per ping however many rings were drawn, even none.
    if (audioEnabled_ && player_) pf::AudioServices::playSystemSound(*player_);
}

} // namespace kestrel
