#pragma once
// A fresh application with one full-screen key window, a manual clock and an input driver
// for each test.

#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf::test {

class UiTest : public ::testing::Test {
protected:
    UiTest() {
        Screen::main().reset();
        Application::setShared(std::make_shared<Application>());
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
    }
    ~UiTest() override {
        window.reset();
        Application::setShared(nullptr);
    }

    ManualClock clock;
    std::shared_ptr<Window> window;
    InputDriver driver{InputDriver::manualClock(clock)};
};

} // namespace pf::test
