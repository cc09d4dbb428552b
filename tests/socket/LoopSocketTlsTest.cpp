// TLS between queued reads and writes, against Python's ssl module, with a certificate made
// by the openssl tool for "localhost" and 127.0.0.1.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/socket/LoopSocket.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/RunCommand.h"

namespace trevlin {
namespace {

using test::Peer;
using test::Recorder;

// Drives startTLS on connecting and accepted sockets against a scripted peer, using a throwaway
// certificate. The suite makes the certificate and key once in a temporary directory, and the peer
// scripts and the TLS settings refer to them by path. The cases cover TLS queued between plain
// requests, the acceptance or refusal of a server's certificate, and the server role. Success
// appears as a "secure" event, refusal as a will-disconnect with an SSL error.
class LoopSocketTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/loopsocket-tls-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        // directory_ must be set by now, since key() and cert() build their paths from it. The
        // certificate is self-signed, and -nodes leaves the key without a passphrase so that it
        // can be loaded unattended.
        ASSERT_EQ(pf::test::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                        "-keyout", key(), "-out", cert()}),
                  0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }
    static std::string cert() { return directory_ + "/cert.pem"; }
    static std::string key() { return directory_ + "/key.pem"; }

    // Being self-signed, the certificate is its own issuer; naming it as the trusted file is what
    // lets the chain check succeed.
    pf::TlsSettings trusting(const std::string& peerName = "") const {
        pf::TlsSettings settings;
        settings.trustedCertificatesFile = cert();
        settings.peerName = peerName;
        return settings;
    }

    // Declared before sock, whose initialiser uses it; members are initialised in this order.
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<LoopSocket> sock = LoopSocket::initWithDelegate(rec);

private:
    // Static because the suite's set-up runs before any fixture object exists, and the tests share
    // the result.
    static inline std::string directory_;
};

// TLS queued behind a plain write and a plain read starts only once both are done: the
// plain line goes out in the clear, the rest inside TLS.
TEST_F(LoopSocketTlsTest, StartsAfterTheEarlierReadAndWriteThenCarriesBothWays) {
    auto peer = Peer::listen("127.0.0.1", {"expect:plain\\n", "send:ok\\n", "tls-server:" + cert() + ":" + key(),
                                           "expect:secret", "send:reply", "unwrap", "close"});
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port()));
    sock->writeData(pf::dataFromString("plain\n"), -1.0, 1);
    sock->readDataToData(LoopSocket::LFData(), -1.0, 2);
    sock->startTLS(trusting());
    // Queued in the same go as the plain requests, long before the handshake; its place behind
    // startTLS is what puts it inside TLS.
    sock->writeData(pf::dataFromString("secret"), -1.0, 3);
    sock->readDataToLength(5, -1.0, 4);
    ASSERT_TRUE(rec->waitFor("disconnect"));
    // "secure" has to fall between "read 2" and "wrote 3". The peer unwraps TLS before closing,
    // and the close is reported without an error.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "wrote 1", "read 2 ok\n", "secure",
                                                     "wrote 3", "read 4 reply", "will-disconnect nil", "disconnect"}));
    EXPECT_EQ(peer->exitStatus(), 0);
}

// Certificate checks are on unless turned off: an untrusted certificate or a wrong name
// closes the socket with an SSL-domain error carrying OpenSSL's verification code.
TEST_F(LoopSocketTlsTest, CertificateChecksRefuseUntrustedOrMisnamedServers) {
    struct Case {
        const char* name;
        pf::TlsSettings settings;
        // The event line to wait for; it also selects the branch that follows.
        std::string expected;
    };
    pf::TlsSettings unchecked;
    unchecked.validatesCertificateChain = false;
    const Case cases[] = {
        {"system store only", pf::TlsSettings{}, "will-disconnect kCFStreamErrorDomainSSL 18"},
        {"wrong name", trusting("other.example"), "will-disconnect kCFStreamErrorDomainSSL 62"},
        {"named and trusted", trusting("localhost"), "secure"},
        {"checks off", unchecked, "secure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's pair, because the previous row's socket may be closed and its
        // events would satisfy the next wait.
        rec = std::make_shared<Recorder>();
        sock = LoopSocket::initWithDelegate(rec);
        auto peer = Peer::listen("127.0.0.1", {"tls-server:" + cert() + ":" + key(), "expect:x"});
        ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port()));
        sock->startTLS(c.settings);
        ASSERT_TRUE(rec->waitFor(c.expected));
        if (c.expected == "secure") {
            // Sends the byte the peer's script expects, which shows that the connection carries
            // data and lets the script finish.
            sock->writeData(pf::dataFromString("x"), -1.0, 1);
            ASSERT_TRUE(rec->waitFor("wrote 1"));
            EXPECT_EQ(peer->exitStatus(), 0);
        } else {
            ASSERT_TRUE(rec->waitFor("disconnect"));
        }
    }
}

TEST_F(LoopSocketTlsTest, AcceptedSocketServesTls) {
    ASSERT_TRUE(sock->acceptOnInterface("localhost", 0));
    pf::TlsSettings server;
    server.isServer = true;
    server.certificateFile = cert();
    server.privateKeyFile = key();
    // Installed before the peer connects, so the accept event cannot be missed.
    rec->onEvent = [&](LoopSocket& s, const std::string& line) {
        if (line == "accept") {
            auto& accepted = *rec->accepted.back();
            // TLS goes into the queue ahead of the read, so the line is read from the decrypted
            // stream.
            accepted.startTLS(server);
            accepted.readDataToData(LoopSocket::LFData(), -1.0, 1);
        }
        // This event comes from the accepted socket, so s is the connection to answer on, not the
        // listener.
        if (line == "read 1 hello\n") s.writeData(pf::dataFromString("hi"), -1.0, 2);
    };
    auto peer = Peer::connect("127.0.0.1", sock->localPort4(),
                              {"tls-client:" + cert() + ":localhost", "send:hello\\n", "expect:hi", "close"});
    ASSERT_TRUE(rec->waitFor("wrote 2"));
    EXPECT_EQ(rec->events, (std::vector<std::string>{"accept", "connect 127.0.0.1", "secure", "read 1 hello\n",
                                                     "wrote 2"}));
    EXPECT_EQ(peer->exitStatus(), 0);
}

} // namespace
} // namespace trevlin
