#pragma once
// The surfaces hub with the app's real module holder, kept in `holder` for the test to
// drive its remotes.

#include <memory>

#include "Classes/modules/ModuleHolderViewController.h"
#include "tests/shell/SurfacesFixture.h"

namespace trevlin::test {

class ModuleHolderTest : public SurfacesTest {
protected:
    // Puts the real module holder in `env` and keeps the one the hub makes.
    void useRealHolder(HubSurfaceFactories& env, const HubSurfaceFactories& real) {
        env.moduleHolder = [this, make = real.moduleHolder](std::weak_ptr<ModuleHolderDelegate> d,
                                                            HubSurfaceFactories::Handler h) {
            holder = std::dynamic_pointer_cast<ModuleHolderViewController>(make(std::move(d), std::move(h)));
            return holder;
        };
    }
    void launchWithHolder() {
        adjustSurfaces = [this](HubSurfaceFactories& env, const HubSurfaceFactories& real) { useRealHolder(env, real); };
        launchConnected();
        ASSERT_TRUE(holder);
    }

    std::shared_ptr<ModuleHolderViewController> holder;
};

} // namespace trevlin::test
