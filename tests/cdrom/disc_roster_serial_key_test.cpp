#include "cdrom/disc_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscRosterSerialKey, SharedKeyForEveryWritingOfASerial) {
    const std::pair<const char*, const char*> cases[] = {
        {"SLUS_012.34", "SLUS-01234"}, {"slus-01234", "SLUS-01234"},   {"SLUS01234", "SLUS-01234"},
        {"abcd_123.45", "ABCD-12345"}, {"ABCDE12345", "ABCD-12345"},   {"SLUS-012345", "SLUS-01234"},
        {"SLUS-0123", "SLUS-0123"},    {"slu1-01234", "SLU1-01234"},   {"ab-cd.ef", "AB-CD.EF"},
        {"", ""},                      {"SLUS_012.3x", "SLUS_012.3X"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(KestrixV4::disc_roster_serial_key(text), key) << text;
}

}  // namespace
