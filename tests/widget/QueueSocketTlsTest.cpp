// QueueSocket TLS in both engines against the openssl tool on loopback: `openssl s_server -rev`
// (answers each line reversed) for the client side, `openssl s_client` for an accepted socket.
// A test CA made here signs the server's certificates; an expired one comes from `openssl ca`.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/widget/QueueSocketTestSupport.h"
#include "widget/socket/QueueSocket.h"
#include "widget/socket/QueueSocketTlsSettings.h"

using namespace std::chrono_literals;

namespace trevlin {
namespace {

using qtest::Recorder;

// The files of the test CA and the server certificates it signs.
class TestCertificates {
public:
    // The steps build on each other: the CA key and certificate sign everything except self.pem,
    // and the expired certificate reuses the request made for localhost. That is why a server
    // showing expired.pem is started with localhost.key.
    static void make() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        // The string assignment then copies the finished path before the array goes out of scope.
        char pattern[] = "/tmp/queuesocket-tls-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        const std::string ec = "ec_paramgen_curve:prime256v1";
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-days", "2", "-subj",
             "/CN=Trevlin Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", path("ca.key"), "-out", path("ca.pem")});
        std::ofstream(path("localhost.ext")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        std::ofstream(path("other.ext")) << "subjectAltName=DNS:other.example\n";
        // The loop variable is a std::string rather than a character pointer so that `name +
        // ".key"` and the like concatenate.
        for (const std::string name : {"localhost", "other"}) {
            run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-subj",
                 "/CN=" + std::string(name == "other" ? "other.example" : "localhost"), "-keyout", path(name + ".key"),
                 "-out", path(name + ".csr")});
            run({"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
                 path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", path(name + ".ext"), "-out",
                 path(name + ".pem")});
        }
        // Expired: valid for January 2020 only, signed by the same CA.
        std::ofstream(path("index.txt")).flush();
        // `openssl ca` keeps a database and will not start without it: index.txt may be empty but
        // must exist, and serial holds the next number in hexadecimal.
        std::ofstream(path("serial")) << "1000\n";
        // The policy asks for a common name and nothing more, which is all the request's subject
        // has. The server section repeats the localhost names, so the dates are the one thing
        // wrong with the expired certificate.
        std::ofstream(path("ca.cnf")) << "[ca]\ndefault_ca = test\n[test]\ndir = " << directory_
                                      << "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
                                         "default_md = sha256\npolicy = any\nunique_subject = no\n"
                                         "[any]\ncommonName = supplied\n[server]\n"
                                         "subjectAltName = DNS:localhost,IP:127.0.0.1\nbasicConstraints = CA:FALSE\n";
        // `openssl ca` is used here because it takes explicit start and end dates, where the
        // commands above count days from now. It reads localhost.csr, so the loop must have run
        // first.
        run({"openssl", "ca", "-batch", "-notext", "-config", path("ca.cnf"), "-cert", path("ca.pem"), "-keyfile",
             path("ca.key"), "-in", path("localhost.csr"), "-extensions", "server", "-startdate", "20200101000000Z",
             "-enddate", "20200201000000Z", "-out", path("expired.pem")});
        // Signed by its own key, but with the right names and valid dates, so a refusal can come
        // from nothing but the missing link to the test CA.
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", path("self.key"),
             "-out", path("self.pem")});
    }
    static void remove() { std::filesystem::remove_all(directory_); }
    // Gives a usable path only after make() has set the directory, so call it from test bodies and
    // not from static initialisers or test parameters.
    static std::string path(const std::string& name) { return directory_ + "/" + name; }

private:
    // Returns void because ASSERT_EQ needs that. A failed command ends this helper alone, and
    // make() carries on with the next one. The message prints argv[1] and argv[2], so a command
    // needs at least three words.
    static void run(const std::vector<std::string>& argv) {
        ASSERT_EQ(pf::test::runCommand(argv), 0) << argv[1] << " " << argv[2];
    }
    // Shared by the whole suite; each call of make() points it at a new directory.
    static inline std::string directory_;
};

// `openssl s_server` for one connection, answering each line reversed.
class TlsServer {
public:
    TlsServer(const std::string& certificate, const std::string& key)
        : child_({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-rev", "-cert",
                  TestCertificates::path(certificate), "-key", TestCertificates::path(key)},
                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard) {
        const auto line = child_.waitForLine(pf::test::ChildProcess::Stream::Out, "ACCEPT", 10s).value_or("");
        if (const auto colon = line.rfind(':'); colon != std::string::npos) {
            port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
        }
    }
    // Stays 0 when no ACCEPT line came within the deadline; connectAndSecure checks for that
    // before connecting.
    std::uint16_t port = 0;

private:
    pf::test::ChildProcess child_;
};

// The suite's parameter. Streams is asked for by setting kQueueSocketUseCFStreamForTLS in the TLS
// settings; Default leaves that key out.
enum class Engine { Default, Streams };

// Lowercase hex, high half of each byte first: 0xA3 gives digits[10] and digits[3], so "a3". The
// text is compared with the digest the Python peer prints, so the case of the letters matters.
std::string sha256Hex(const pf::Data& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Client settings trusting the test CA, in the engine asked for, plus `extra`.
pf::Dictionary clientSettings(Engine engine, pf::Dictionary extra = {}) {
    // `extra` is a copy, so the caller's dictionary stays as it was. An anchor file already in it
    // is overwritten by the test CA.
    extra[kQueueSocketSSLAnchorCertificatesFile] = TestCertificates::path("ca.pem");
    if (engine == Engine::Streams) extra[kQueueSocketUseCFStreamForTLS] = true;
    return extra;
}

// Serves both TEST_P and TEST_F. The TEST_F tests have no parameter, so they must not call
// GetParam(). GoogleTest treats the two kinds as separate suites, so the certificates are made and
// removed once for each.
class QueueSocketTlsTest : public ::testing::TestWithParam<Engine> {
protected:
    static void SetUpTestSuite() { TestCertificates::make(); }
    static void TearDownTestSuite() { TestCertificates::remove(); }

    // Lets go of the socket and, if it was still open, waits for the disconnect report that this
    // brings, so that the report doesn't arrive after the test is over. A socket already
    // disconnected has made its report, and waiting for another would run into the deadline.
    void TearDown() override {
        if (sock) Recorder::settle(sock);  // a report already on its way is delivered, not left queued
        // Has to be read before the reset below, which empties `sock`.
        const bool open = sock && !sock->isDisconnected();
        // Taken after settling, so disconnect lines recorded earlier, such as those of an accepted
        // socket, don't satisfy the wait.
        const auto mark = rec->events.size();
        sock.reset();
        if (open) {
            EXPECT_TRUE(rec->waitForDisconnectAfter(mark)) << ::testing::PrintToString(rec->events);
        }
    }

    // Gives each case of a loop an empty event list; otherwise has() and waitFor() could match a
    // line left by the case before. The recorder is replaced first because the new socket is
    // created with it as delegate.
    void renew() {
        rec = std::make_shared<Recorder>();
        sock = QueueSocket::create(rec, pf::DispatchQueue::main());
    }

    // Connects to `server` by `host`, starts TLS with `settings` and sends a line through it.
    void connectAndSecure(const TlsServer& server, const pf::Dictionary& settings, const std::string& host = "127.0.0.1") {
        // A failed assertion leaves this helper but not the calling test, which then fails at its
        // own wait.
        ASSERT_NE(server.port, 0);
        ASSERT_TRUE(sock->connectToHost(host, server.port));
        // Nothing here waits for the connection: TLS, the write and the read are queued in this
        // order, so the line may go out only once the handshake is done. The last argument of the
        // write and the read is the tag that shows up in "wrote 1" and "read 2".
        sock->startTLS(settings);
        sock->writeData(pf::dataFromString("hello\n"), -1, 1);
        sock->readDataToData(QueueSocket::LFData(), -1, 2);
    }

    // Declared before `sock`, whose initialiser uses it; members are also destroyed in reverse, so
    // the socket goes first.
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    QueueSocketRef sock = QueueSocket::create(rec, pf::DispatchQueue::main());
};

// What each engine reports for a server it must refuse: the default engine a TLS status,
// the stream engine OpenSSL's verification code, both in the SSL domain.
struct RefusalCase {
    const char* name;
    const char* certificate;
    const char* key;
    // Merged into clientSettings(); an empty dictionary leaves just the test CA and the choice of
    // engine.
    pf::Dictionary extra;
    int defaultStatus;
    int streamCode;
};

TEST_P(QueueSocketTlsTest, ChecksTheServersChainAndName) {
    // Each case has one fault, so its code points to one check. The first two show the engines
    // differ in detail: the default engine gives -9843 for both, while OpenSSL tells a wrong name
    // (62) from a wrong address (64).
    const std::vector<RefusalCase> cases{
        {"name given that the certificate lacks", "localhost.pem", "localhost.key",
         {{kCFStreamSSLPeerName, "other.example"}}, -9843, 62},
        // No peer name given: the host connected to (127.0.0.1) must still be checked.
        {"certificate for another host, no name given", "other.pem", "other.key", {}, -9843, 64},
        {"expired", "expired.pem", "localhost.key", {}, -9814, 10},
        {"self-signed", "self.pem", "self.key", {}, -9812, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        TlsServer server(c.certificate, c.key);
        connectAndSecure(server, clientSettings(GetParam(), c.extra));
        const int code = GetParam() == Engine::Default ? c.defaultStatus : c.streamCode;
        ASSERT_TRUE(rec->waitFor("disconnect kCFStreamErrorDomainSSL " + std::to_string(code)))
            << ::testing::PrintToString(rec->events);
        // The line was queued behind the TLS start, so a refused server must not lead to a report
        // that it was written.
        EXPECT_FALSE(rec->has("secure"));
        EXPECT_FALSE(rec->has("wrote 1"));
    }
}

TEST_P(QueueSocketTlsTest, AValidChainCarriesDataBothWaysAndASecondStartIsDropped) {
    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        std::string host;
        pf::Dictionary extra;
    };
    const std::vector<Case> cases{
        {"by address", "localhost.pem", "localhost.key", "127.0.0.1", {}},
        {"by name", "localhost.pem", "localhost.key", "localhost", {}},
        {"named peer", "other.pem", "other.key", "127.0.0.1", {{kCFStreamSSLPeerName, "other.example"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        TlsServer server(c.certificate, c.key);
        connectAndSecure(server, clientSettings(GetParam(), c.extra), c.host);
        sock->startTLS(clientSettings(GetParam(), c.extra));  // once per connection: dropped
        sock->writeData(pf::dataFromString("again\n"), -1, 3);
        sock->readDataToData(QueueSocket::LFData(), -1, 4);
        // This is the last read queued, and its text is "again" reversed, so it can arrive only
        // after both lines went through TLS. The checks below then look at events already
        // recorded.
        ASSERT_TRUE(rec->waitFor("read 4 niaga\n")) << ::testing::PrintToString(rec->events);
        EXPECT_TRUE(sock->isSecure());
        // Exactly one report shows that the second startTLS did not run another handshake.
        EXPECT_EQ(std::count(rec->events.begin(), rec->events.end(), "secure"), 1);
        EXPECT_TRUE(rec->has("read 2 olleh\n"));
        EXPECT_TRUE(rec->has("wrote 3"));
        // A close the caller asks for is reported without an error, hence "nil".
        sock->disconnect();
        ASSERT_TRUE(rec->waitFor("disconnect nil"));
    }
}

// Certificate checks cannot be switched off in either engine.
TEST_P(QueueSocketTlsTest, RefusesTheKeysThatWouldSwitchChecksOff) {
    for (const char* key : {kCFStreamSSLAllowsAnyRoot, kCFStreamSSLAllowsExpiredRoots,
                            kCFStreamSSLValidatesCertificateChain, kCFStreamSSLAllowsExpiredCertificates,
                            kCFStreamSSLLevel}) {
        SCOPED_TRACE(key);
        renew();
        // The self-signed server tells the outcomes apart: a key that was obeyed could bring
        // "secure", and one that was ignored would bring an error in the SSL domain. The wait
        // below accepts neither, just the socket's own error 8.
        TlsServer server("self.pem", "self.key");
        // Chain validation is switched off by false, the other keys are tried with true. The
        // comparison goes through std::string so that it compares the text and not the pointers.
        connectAndSecure(server, clientSettings(GetParam(), {{key, key == std::string(kCFStreamSSLValidatesCertificateChain)
                                                                        ? pf::Value(false)
                                                                        : pf::Value(true)}}));
        ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 8"));
        EXPECT_EQ(rec->disconnectError->localizedDescription(), std::string("Security option unavailable - ") + key);
        EXPECT_FALSE(rec->has("secure"));
    }
}

// An accepted socket serves TLS with its own certificate to a client that checks it.
TEST_P(QueueSocketTlsTest, AnAcceptedSocketServesTls) {
    // Port 0 lets the system choose; localPort() gives the client the real number further down.
    ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
    // The certificate file comes first in the list and its private key second.
    pf::Dictionary settings{{kCFStreamSSLIsServer, true},
                            {kCFStreamSSLCertificates,
                             pf::Array{TestCertificates::path("localhost.pem"), TestCertificates::path("localhost.key")}}};
    if (GetParam() == Engine::Streams) settings[kQueueSocketUseCFStreamForTLS] = true;
    // `-verify_return_error` makes the client give up on a bad chain or name instead of carrying
    // on, so receiving the line proves that the certificate passed. `-quiet` keeps session details
    // out of the captured output.
    pf::test::ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(sock->localPort()),
                                   "-CAfile", TestCertificates::path("ca.pem"), "-verify_return_error",
                                   "-verify_hostname", "localhost", "-quiet"},
                                  pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
    // The accepted socket is in the recorder's list once this line is recorded, so at(0) is valid
    // afterwards. It reports to the same recorder as the listening socket.
    ASSERT_TRUE(rec->waitFor("accept"));
    const QueueSocketRef child = rec->accepted.at(0);
    child->startTLS(settings);
    child->writeData(pf::dataFromString("served over tls\n"), -1, 1);
    ASSERT_TRUE(rec->waitFor("wrote 1")) << ::testing::PrintToString(rec->events);
    EXPECT_TRUE(rec->has("secure"));
    EXPECT_EQ(client.waitForLine(pf::test::ChildProcess::Stream::Out, "served", 10s).value_or(""), "served over tls");
    child->disconnect();
    // This is the accepted socket's report; the listening one is still open and is closed in
    // TearDown.
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    rec->accepted.clear();
}

// A write far larger than the send buffer blocks inside TLS again and again; each time the
// bytes the engine took must go out before any new ones, so the peer gets them whole, in order.
TEST_P(QueueSocketTlsTest, ALargeWriteArrivesWholeThroughTls) {
    // 6,291,463 bytes: 7 more than a multiple of 16 KiB, the largest TLS record, so the data can't
    // be split into full records without a remainder.
    pf::Data big(6 * 1024 * 1024 + 7);
    // Multiplying by 31 alone would repeat every 256 bytes and could hide blocks that were swapped
    // or sent twice. The second term shifts the pattern every 4093 bytes: bytes 0 and 256 are both
    // 0, but byte 4096 is 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + i / 4093);
    ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
    pf::Dictionary settings{{kCFStreamSSLIsServer, true},
                            {kCFStreamSSLCertificates,
                             pf::Array{TestCertificates::path("localhost.pem"), TestCertificates::path("localhost.key")}}};
    if (GetParam() == Engine::Streams) settings[kQueueSocketUseCFStreamForTLS] = true;
    auto peer = qtest::Peer::connect("127.0.0.1", sock->localPort(),
                                     {"tls-client:" + TestCertificates::path("ca.pem") + ":localhost", "wait-signal",
                                      "drain"});
    ASSERT_TRUE(rec->waitFor("accept"));
    const QueueSocketRef child = rec->accepted.at(0);
    child->startTLS(settings);
    child->writeData(big, -1, 1);
    // A second, one-byte write shows that nothing queued later overtakes what is left of the big
    // one.
    child->writeData(pf::dataFromString("!"), -1, 2);
    // Some bytes have gone out while the peer is not yet reading. Without this wait the signal
    // could come before the write had got under way, and the blocked state would go untested.
    ASSERT_TRUE(rec->waitFor("partial-write 1")) << ::testing::PrintToString(rec->events);
    EXPECT_FALSE(rec->has("wrote 1"));
    peer->signal();  // the peer starts reading only now
    ASSERT_TRUE(rec->waitFor("wrote 2"));
    child->disconnectAfterWriting();
    // Now `big` is what the peer should have received from both writes, 6,291,464 bytes, and the
    // count and digest below are taken from it.
    big.push_back('!');
    EXPECT_EQ(peer->line("drained"), "drained " + std::to_string(big.size()) + " " + sha256Hex(big));
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    rec->accepted.clear();
}

// Many records at once: a terminator read and a length read take them in order, the bytes
// past the terminator waiting decrypted for the next read.
TEST_P(QueueSocketTlsTest, ALargeBurstReadsInOrderThroughTls) {
    // The peer sends 99,999 times 'x' and a newline, then 'y' up to 3,145,728 bytes in all. The
    // second read therefore asks for the remaining 3,045,728.
    const std::size_t line = 100000, total = 3 * 1024 * 1024;
    auto peer = qtest::Peer::listen("127.0.0.1", {"tls-server:" + TestCertificates::path("localhost.pem") + ":" +
                                                      TestCertificates::path("localhost.key"),
                                                  "burst:" + std::to_string(line) + ":" + std::to_string(total),
                                                  "expect:never"});
    ASSERT_NE(peer->port, 0);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port));
    sock->startTLS(clientSettings(GetParam()));
    sock->readDataToData(QueueSocket::LFData(), -1, 1);
    sock->readDataToLength(total - line, -1, 2);
    // The recorded line holds the data itself, so a lost, repeated or misplaced byte in either
    // read keeps the wait from matching.
    ASSERT_TRUE(rec->waitFor("read 1 " + std::string(line - 1, 'x') + "\n"));
    ASSERT_TRUE(rec->waitFor("read 2 " + std::string(total - line, 'y')));
}

// TLS queued behind a plain write and a plain read starts only once both are done: the plain
// line goes out in the clear, the rest inside TLS (Python's ssl module as the server).
TEST_P(QueueSocketTlsTest, StartsAfterTheEarlierReadAndWrite) {
    // The doubled backslashes hand the script a backslash and an "n" rather than a real newline.
    // The client does not send "never", so the last step finds no match while the test checks its
    // events.
    auto peer = qtest::Peer::listen("127.0.0.1", {"expect:plain\\n", "send:ok\\n",
                                                  "tls-server:" + TestCertificates::path("localhost.pem") + ":" +
                                                      TestCertificates::path("localhost.key"),
                                                  "expect:secret", "send:reply", "expect:never"});
    ASSERT_NE(peer->port, 0);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer->port));
    // All five calls are made without waiting for any result, so the order seen below comes from
    // the socket's queues and not from the test's timing.
    sock->writeData(pf::dataFromString("plain\n"), -1, 1);
    sock->readDataToData(QueueSocket::LFData(), -1, 2);
    sock->startTLS(clientSettings(GetParam()));
    sock->writeData(pf::dataFromString("secret"), -1, 3);
    sock->readDataToLength(5, -1, 4);
    ASSERT_TRUE(rec->waitFor("read 4 reply")) << ::testing::PrintToString(rec->events);
    // Comparing the whole list checks the order too: "secure" must come after both plain steps and
    // before "wrote 3". Any extra event, such as a partial read, would fail it.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"connect 127.0.0.1", "wrote 1", "read 2 ok\n", "secure",
                                                     "wrote 3", "read 4 reply"}));
}

// The generator turns the engine into a readable suffix, giving names that end in /Default or
// /Streams instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Engines, QueueSocketTlsTest, ::testing::Values(Engine::Default, Engine::Streams),
                         [](const auto& info) { return info.param == Engine::Default ? "Default" : "Streams"; });

// Manual trust belongs to the default engine: the delegate judges the server's certificates
// (here against the test CA and the name "localhost").
TEST_F(QueueSocketTlsTest, ManualTrustLetsTheDelegateJudge) {
    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        // Whether the recorder gets a `judge`. Without one its evaluatesTrust() returns false, and
        // the socket must refuse the manual setting.
        bool evaluates;
        std::string outcome;
    };
    // The delegate's refusal has a code of its own: -9825 here, where the default engine's own
    // check of the same self-signed certificate gives -9812.
    const std::vector<Case> cases{
        {"trusted chain", "localhost.pem", "localhost.key", true, "read 2 olleh\n"},
        {"self-signed, refused by the delegate", "self.pem", "self.key", true, "disconnect kCFStreamErrorDomainSSL -9825"},
        {"no delegate that judges", "localhost.pem", "localhost.key", false, "disconnect QueueSocketErrorDomain 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        if (c.evaluates) {
            rec->judge = [](const pf::TlsPeerTrust& trust) -> std::optional<bool> {
                // evaluate() returns a status, with 0 for a chain and name that pass, so the
                // comparison turns it into the verdict.
                return trust.evaluate(TestCertificates::path("ca.pem"), "localhost") == 0;
            };
        }
        TlsServer server(c.certificate, c.key);
        // No anchors given: without the delegate the system's store would refuse the test CA.
        connectAndSecure(server, {{kQueueSocketManuallyEvaluateTrust, true}});
        ASSERT_TRUE(rec->waitFor(c.outcome)) << ::testing::PrintToString(rec->events);
        // Both certificates have the subject CN=localhost, so the line appears whenever the
        // delegate was asked, whatever it answered.
        EXPECT_EQ(rec->has("trust CN=localhost"), c.evaluates);
        if (!c.evaluates) {
            EXPECT_EQ(rec->disconnectError->localizedDescription(),
                      "QueueSocketManuallyEvaluateTrust specified in tlsSettings, but delegate doesn't implement "
                      "socket:shouldTrustPeer:");
        }
    }
}

// The judge gives no verdict, so the recorder just keeps the handler and the handshake stays
// pending. The test closes the socket in that state and then calls the handler with true, which
// must neither secure the connection nor bring a second disconnect report.
TEST_F(QueueSocketTlsTest, AVerdictAfterTheCloseIsIgnored) {
    rec->judge = [](const pf::TlsPeerTrust&) -> std::optional<bool> { return std::nullopt; };
    TlsServer server("localhost.pem", "localhost.key");
    connectAndSecure(server, {{kQueueSocketManuallyEvaluateTrust, true}});
    ASSERT_TRUE(rec->waitFor("trust CN=localhost"));
    sock->disconnect();
    ASSERT_TRUE(rec->waitFor("disconnect nil"));
    rec->lastTrustHandler(true);
    Recorder::settle(sock);  // the verdict has reached the socket and its reports the delegate
    // The last event is still the disconnect, so the late verdict added no line after it.
    EXPECT_EQ(rec->events.back(), "disconnect nil");
    EXPECT_TRUE(sock->isDisconnected());
    EXPECT_FALSE(sock->isSecure());
}

// The server's certificate is a good one, so the failure has to come from the settings. An error
// in the socket's own domain, and not the SSL one, shows they were turned down before certificates
// were judged.
TEST_F(QueueSocketTlsTest, TheDefaultEngineRefusesBadSettingsBeforeTheHandshake) {
    struct Case {
        const char* name;
        pf::Dictionary settings;
        const char* text;
    };
    // One bad setting per case, covering a wrong type, a file that doesn't exist and values the
    // engine doesn't know; each has its own message.
    const std::vector<Case> cases{
        {"manual trust on a server", {{kCFStreamSSLIsServer, true}, {kQueueSocketManuallyEvaluateTrust, true}},
         "Manual trust validation is not supported for server sockets"},
        {"peer name not a text", {{kCFStreamSSLPeerName, 5}}, "Invalid value for kCFStreamSSLPeerName."},
        {"certificates not a list", {{kCFStreamSSLCertificates, "x"}}, "Invalid value for kCFStreamSSLCertificates."},
        {"missing certificate file", {{kCFStreamSSLCertificates, pf::Array{"/nonexistent.pem"}}},
         "Error in SSLSetCertificate"},
        {"peer identifier not data", {{kQueueSocketSSLPeerID, "id"}}, "Invalid value for QueueSocketSSLPeerID."},
        {"unknown protocol version", {{kQueueSocketSSLProtocolVersionMin, 3}}, "Error in SSLSetProtocolVersionMin"},
        {"version not a number", {{kQueueSocketSSLProtocolVersionMax, "1.2"}},
         "Invalid value for QueueSocketSSLProtocolVersionMax."},
        {"no known cipher suite", {{kQueueSocketSSLCipherSuites, pf::Array{0xFFFF}}}, "Error in SSLSetEnabledCiphers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        TlsServer server("localhost.pem", "localhost.key");
        connectAndSecure(server, c.settings);
        ASSERT_TRUE(rec->waitFor("disconnect QueueSocketErrorDomain 8"));
        EXPECT_EQ(rec->disconnectError->localizedDescription(), c.text);
    }
}

// Bounded protocol versions reach the handshake: a server held to TLS 1.3 refuses a client held
// to TLS 1.2, and accepts it once the client allows 1.3.
TEST_F(QueueSocketTlsTest, ProtocolVersionBoundsReachTheHandshake) {
    // 8 caps the client at TLS 1.2 and 10 at TLS 1.3, so just the second has a version in common
    // with the server.
    for (const int highest : {8, 10}) {
        SCOPED_TRACE(highest);
        renew();
        // Started by hand because TlsServer has no way to pass the extra `-tls1_3` option.
        pf::test::ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-rev",
                                       "-tls1_3", "-cert", TestCertificates::path("localhost.pem"), "-key",
                                       TestCertificates::path("localhost.key")},
                                      pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
        // The fallback ":0" keeps the parsing below valid when no line came: it yields port 0,
        // where an empty string would make std::stoi throw.
        const auto line = server.waitForLine(pf::test::ChildProcess::Stream::Out, "ACCEPT", 10s).value_or(":0");
        const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        ASSERT_TRUE(sock->connectToHost("127.0.0.1", port));
        sock->startTLS(clientSettings(Engine::Default, {{kQueueSocketSSLProtocolVersionMax, highest}}));
        sock->writeData(pf::dataFromString("v\n"), -1, 1);
        if (highest == 10) {
            ASSERT_TRUE(rec->waitFor("secure"));
        } else {
            // Waits for any disconnect error instead of an exact line, since the test fixes the
            // error's domain but not its code.
            ASSERT_TRUE(pf::test::pumpUntil([&] { return rec->disconnectError.has_value(); }, 30s));
            EXPECT_EQ(rec->disconnectError->domain(), pf::kStreamSSLErrorDomain);
            EXPECT_FALSE(rec->has("secure"));
        }
    }
}

} // namespace
} // namespace trevlin
