// Where each server's password is kept, as the widget reads it too, and the last login's
// password that is handed only to the server it belongs to.
#include <gtest/gtest.h>

#include "Classes/connection/ServerPasswords.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

TEST(ServerPasswordsTest, EachServerHasAKeyOfItsOwn) {
    struct Case {
        PasswordServer server;
        const char* key;
    };
    for (const Case& c : {Case{PasswordServer::service("Studio"), "ServerPass:Studio"},
                          Case{PasswordServer::address("10.0.0.2", 9099), "ServerPassAddress:10.0.0.2:9099"},
                          Case{PasswordServer::address("::1", 9099), "ServerPassAddress:[::1]:9099"}}) {
        EXPECT_EQ(c.server.key(), c.key);
    }
    // A service named like an address is another server.
    EXPECT_NE(PasswordServer::service("10.0.0.2:9099"), PasswordServer::address("10.0.0.2", 9099));
    EXPECT_NE(PasswordServer::address("10.0.0.2", 9099), PasswordServer::address("10.0.0.2", 9100));
}

TEST(ServerPasswordsTest, PasswordsStayWithTheirServers) {
    pf::test::TempHome home;
    ServerPasswords passwords;
    const auto first = PasswordServer::address("127.0.0.1", 9099);
    const auto second = PasswordServer::address("127.0.0.1", 9101);
    passwords.setPasswordFor("one", first);
    EXPECT_EQ(passwords.passwordFor(first), "one");
    EXPECT_FALSE(passwords.passwordFor(second));

    passwords.setLastConnected("one", first);
    EXPECT_EQ(passwords.lastConnectedPasswordFor(first), "one");
    EXPECT_FALSE(passwords.lastConnectedPasswordFor(second));
    EXPECT_EQ(passwords.lastConnectedServerKey(), "ServerPassAddress:127.0.0.1:9099");

    passwords.setLastConnected("two", second);
    EXPECT_FALSE(passwords.lastConnectedPasswordFor(first));
    EXPECT_EQ(passwords.lastConnectedPasswordFor(second), "two");

    passwords.removePasswordFor(first);
    EXPECT_FALSE(passwords.passwordFor(first));
}

} // namespace
} // namespace trevlin::test
