#include "platform/crashtime/LoadedImages.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pf {
namespace {

// The current snapshot, and whether it lists an image whose path holds `name`.
const LoadedImages::Snapshot* current(const char* name, bool& listed) {
    LoadedImages::Reader reader(LoadedImages::shared());
    const auto* snapshot = reader.snapshot();
    listed = false;
    for (int i = 0; snapshot && i < snapshot->count; ++i) listed |= std::strstr(snapshot->images[i].path, name) != nullptr;
    return snapshot;
}

// Several parts refresh as they start; only a library loaded since makes the walk again, and
// then the snapshot lists it.
TEST(LoadedImages, ARefreshWalksTheImagesAgainOnlyWhenOneWasLoadedSince) {
    const char* library = nullptr;
    for (const char* candidate : {"libanl.so.1", "libutil.so.1"}) {
        if (void* loaded = ::dlopen(candidate, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(loaded);
            continue;
        }
        library = candidate;
        break;
    }
    if (!library) GTEST_SKIP() << "every library this test loads is loaded already";

    bool listed = false;
    LoadedImages::shared().refresh();
    const auto* first = current("libc.so", listed);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(listed);
    LoadedImages::shared().refresh();
    EXPECT_EQ(current("libc.so", listed), first) << "nothing was loaded, yet the images were walked again";

    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    LoadedImages::shared().refresh();
    const auto* after = current(library, listed);
    EXPECT_NE(after, first);
    EXPECT_TRUE(listed) << library << " is missing from the snapshot taken after it was loaded";
    ::dlclose(handle);
}

} // namespace
} // namespace pf
