#include <gtest/gtest.h>

#include "platform/bluetooth/AirGatt.h"

namespace pf::air {
namespace {

using namespace std::string_literals;

// A central reads a peer's database from these items; a peripheral publishes its own with them.
Items republished(const Items& items) { return encodeDatabase(decodeDatabase(items)); }

TEST(AirGatt, ADatabaseIsPublishedAsItWasRead) {
    // A UUID is the peer's text: anything but white space, a NUL included.
    const Items items = {"S 180F 1", "C 2A19 12 1 2", "D 2902 0100", "D 2901 ", "S A\0B 4"s, "C 2A19 1a 3 5"};
    EXPECT_EQ(republished(items), items);
}

TEST(AirGatt, WhatCannotBeReadIsSkippedWithWhatItHolds) {
    struct Case {
        const char* name;
        Items items;
        Items read;
    };
    const Case cases[] = {
        {"a service without a UUID",
         {"S 180F 1", "C 2A19 2 0", "S", "C 2A1A 2 0", "D 2902 01"},
         {"S 180F 1", "C 2A19 2 0 2"}},
        {"a characteristic without a UUID",
         {"S 180F 1", "C 2A19 2 0", "D 2901 41", "C", "D 2902 01"},
         {"S 180F 1", "C 2A19 2 0 2", "D 2901 41"}},
        {"a descriptor without a UUID",
         {"S 180F 1", "C 2A19 2 0", "D", "D 2902 01"},
         {"S 180F 1", "C 2A19 2 0 2", "D 2902 01"}},
        {"a characteristic before any service", {"C 2A19 2 0", "D 2902 01", "S 180F 1"}, {"S 180F 1"}},
        {"an unknown line", {"S 180F 1", "C 2A19 2 0", "X 2A1A", "D 2902 01"}, {"S 180F 1", "C 2A19 2 0 2", "D 2902 01"}},
    };
    for (const auto& c : cases) EXPECT_EQ(republished(c.items), c.read) << c.name;
}

} // namespace
} // namespace pf::air
