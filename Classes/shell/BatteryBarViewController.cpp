/*
 * Turns the device's battery level into five light states and shows each as a picture. A level
 * change arrives as a notification, hops to the main queue and ends in batteryLevelDidChange,
 * which recomputes all the lights; updateView handles only their placement. The two are
 * independent, so turning the gauge does not read the level again.
 */
#include "Classes/shell/BatteryBarViewController.h"

#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

pf::ImagePtr picture(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

} // namespace

std::shared_ptr<BatteryBarViewController> BatteryBarViewController::create(bool horizontal) {
    // The constructor is private, so make_shared cannot be used. Setup follows separately because
    // it needs a shared pointer to the gauge.
    std::shared_ptr<BatteryBarViewController> gauge(new BatteryBarViewController(horizontal));
    gauge->setupView();
    return gauge;
}

BatteryBarViewController::~BatteryBarViewController() {
    pf::NotificationCenter::defaultCenter().removeObserver(observer_);
}

std::array<BatteryBarViewController::Light, 5> BatteryBarViewController::lightsForLevel(double level) {
    // -1 means no level is reported, and is treated as full.
    if (level == -1.0) level = 1.0;
    std::array<Light, 5> lights{};
    for (std::size_t i = 0; i < lights.size(); ++i) {
        // A level of 0.35 lights only bars 4 and 5 green. At 0.05 no threshold is met: bars 1 to 4
        // are off and bar 5 is red, so the last bar is never off.
        const bool lit = level >= kThresholds[i];
        lights[i] = lit ? Light::Green : (i == lights.size() - 1 ? Light::Red : Light::Off);
    }
    return lights;
}

void BatteryBarViewController::setupView() {
    auto root = pf::ViewController::view();
    for (auto& bar : bars_) {
        bar = std::make_shared<pf::ImageView>();
        bar->setImage(picture(kGreenImage));
        root->addSubview(bar);
    }
    root->setAutoresizingMask(0);
    auto& device = pf::Device::current();
    device.setBatteryMonitoringEnabled(true);
    // The device posts on the thread that changed the level; the lights change on the main one.
    observer_ = pf::NotificationCenter::defaultCenter().addObserver(
        pf::Device::kBatteryLevelDidChangeNotification, &device,
        [weak = std::weak_ptr(sharedAs<BatteryBarViewController>())](const pf::Notification&) {
            // The weak pointer is locked only on the main queue, since the gauge may be destroyed
            // while the block waits.
            pf::DispatchQueue::main()->async([weak] {
                if (auto gauge = weak.lock()) gauge->batteryLevelDidChange();
            });
        });
    // The notification reports only changes, so the first reading is taken by hand.
    batteryLevelDidChange();
    updateView();
}

void BatteryBarViewController::batteryLevelDidChange() {
    lights_ = lightsForLevel(static_cast<double>(pf::Device::current().batteryLevel()));
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const char* name = lights_[i] == Light::Green ? kGreenImage : lights_[i] == Light::Red ? kRedImage : kOffImage;
        bars_[i]->setImage(picture(name));
    }
    if (lights_.back() == Light::Green) bars_.back()->setAlpha(1.0);
}

void BatteryBarViewController::setIsHorizontal(bool horizontal) {
    isHorizontal_ = horizontal;
    updateView();
}

void BatteryBarViewController::updateView() {
    if (isHorizontal_) {
        // Bar 5 at the left, bar 1 at the right.
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            // Bars stand 6 points apart: bar 5 at x = 0 and bar 1 at 24, which with its width of 5
            // gives the 29 points of the frame.
            bars_[bars_.size() - 1 - i]->setFrame(pf::Rect(6.0 * double(i), 0, 5, 5));
        }
        pf::ViewController::view()->setFrame(pf::Rect(0, 0, 29, 5));
    } else {
        for (std::size_t i = 0; i < bars_.size(); ++i) bars_[i]->setFrame(pf::Rect(0, 5.0 * double(i), 8, 3));
        pf::ViewController::view()->setFrame(pf::Rect(0, 0, 8, 35));
    }
}

} // namespace trevlin
