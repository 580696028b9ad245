// TLS on the socket with certificates made by the test: the context built
// from the settings, mutual authentication, refusal of peers without a
// certificate or with an untrusted one, and reconnects that stay TLS.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_echo.h>

#include <testing/certs/test_certs.h>

#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;

// Two CAs, a server, a client and a client signed by the other CA.
class tls_files : public ::testing::Test {
protected:
  // Made once for the suite and shared by its tests, so the files exist before the first test and
  // go away after the last. The spoil lambdas below reach it too, which a static member allows.
  static std::unique_ptr<velt_test::test_certs> certs;
  static void SetUpTestSuite() {
    certs = std::make_unique<velt_test::test_certs>("oftrans_tls");
    ASSERT_TRUE(certs->ok());
  }
  static void TearDownTestSuite() { certs.reset(); }
  // Settings for the identity `who`, trusting `ca`. Emptying capath last leaves cafile as the one
  // source of trusted CAs, so a test that passes another `ca` really changes whom the socket
  // trusts.
  static void use(cvelsock &s, const std::string &who, const std::string &ca = "ca") {
    certs->use(s, who, ca);
    s.capath = "";
  }
};
std::unique_ptr<velt_test::test_certs> tls_files::certs;

TEST_F(tls_files, context_from_settings) {
  recorder env;
  cvelsock s(&env);
  use(s, "server");
  // 3 is SSL_VERIFY_PEER (1) plus SSL_VERIFY_FAIL_IF_NO_PEER_CERT (2). Only the exact text "NONE"
  // switches verification off; a different case, a longer word or an empty string ends in the
  // strict mode.
  struct {
    const char *mode;
    int expect;
  } modes[] = {{"PEER", 3}, {"NONE", 0}, {"peer", 3}, {"PEERX", 3}, {"", 3}, {"none", 3}};
  for (auto &m : modes) {
    s.verify_mode = m.mode;
    // No tls_term_context() between rounds: an init has to take up the changed setting even when a
    // context is already there. The getter is called again after it for the same reason.
    s.tls_init_context();
    EXPECT_EQ(SSL_CTX_get_verify_mode(s.get_tls_context()), m.expect) << "'" << m.mode << "' fails closed";
  }
  // The depth is read like a leading number: blanks before it are skipped and text after it is
  // ignored, so " 4x" gives 4. Text without digits gives 0 and no exception.
  struct {
    const char *text;
    int depth;
  } depths[] = {{"1", 1}, {" 4x", 4}, {"abc", 0}, {"", 0}};
  for (auto &d : depths) {
    s.verify_depth = d.text;
    s.tls_init_context();
    EXPECT_EQ(SSL_CTX_get_verify_depth(s.get_tls_context()), d.depth) << "'" << d.text << "'";
  }
  // The second call meets a socket that has no context left and must do nothing.
  s.tls_term_context();
  s.tls_term_context();
  EXPECT_FALSE(s.has_tls_context());
}

TEST_F(tls_files, context_failures_name_the_setting) {
  recorder env;
  cvelsock s(&env);
  use(s, "server");
  // Each case breaks one setting. The exception text must contain the OpenSSL function in `call`,
  // and the exception must carry each setting in `keys`. The keyfile case names a real key of
  // another pair, which OpenSSL refuses because it does not match the certificate loaded before
  // it.
  struct {
    std::function<void(cvelsock &)> spoil;
    const char *call;
    std::vector<const char *> keys;
  } cases[] = {
      {[](cvelsock &c) { c.certfile = "/nonexistent.pem"; }, "SSL_CTX_use_certificate_file", {"certfile"}},
      {[](cvelsock &c) { c.keyfile = certs->key("client"); }, "SSL_CTX_use_PrivateKey_file", {"keyfile"}},
      {[](cvelsock &c) { c.ciphers = "NO-SUCH-CIPHER"; }, "SSL_CTX_set_cipher_list", {"ciphers"}},
      {[](cvelsock &c) { c.cafile = c.capath = ""; }, "SSL_CTX_load_verify_locations", {"cafile", "capath"}},
  };
  for (auto &c : cases) {
    // One socket serves all cases, so the settings are restored before each spoil; otherwise an
    // earlier fault could fail first and the wrong call would be named.
    use(s, "server");
    s.ciphers = cvelsock::DEFAULT_CIPHERS;
    c.spoil(s);
    try {
      s.tls_init_context();
      ADD_FAILURE() << c.call << " did not fail";
    } catch (const velt::eLibCall &e) {
      EXPECT_NE(std::string(e.what()).find(c.call), std::string::npos) << e.what();
      for (auto *k : c.keys)
        EXPECT_TRUE(e.has_key(k)) << c.call << " " << k;
    }
  }
  // The refused calls leave entries in OpenSSL's error queue for this thread, where later tests
  // could pick them up.
  ERR_clear_error();
}

TEST(tls_password, callback) {
  char buf[16];
  // A known filler makes any write by the callback visible.
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(cvelsock::tls_pswd_cb(buf, sizeof(buf), 0, nullptr), 0);
  recorder env;
  cvelsock s(&env);
  EXPECT_EQ(cvelsock::tls_pswd_cb(buf, sizeof(buf), 0, &s), 0);
  EXPECT_EQ(buf[0], 'x') << "untouched without a password";
  s.password = "secret";
  // The return value is the number of bytes written, without a terminator: 6 for "secret". With
  // room for 3 bytes the password is cut and 3 is returned.
  EXPECT_EQ(cvelsock::tls_pswd_cb(buf, sizeof(buf), 0, &s), 6);
  EXPECT_EQ(std::string(buf, 6), "secret");
  EXPECT_EQ(cvelsock::tls_pswd_cb(buf, 3, 0, &s), 3);
}

// A TLS server on a raw listener: each accepted descriptor goes to `server`.
struct tls_pair {
  // The recorders are declared before the sockets that hold pointers to them, so they are
  // destroyed after them and can still take events while a socket shuts down.
  recorder senv, cenv;
  cvelsock server{&senv}, client{&cenv};
  raw_listener l;
  // Needs a client that is already connecting. The descriptor is returned so the caller can assert
  // on it, but it has been handed to the server and the tests do not close it.
  int accept_into_server() {
    int fd = l.accept_one();
    if (fd >= 0)
      server.tls_accept(fd);
    return fd;
  }
};

TEST_F(tls_files, mutual_authentication_carries_messages) {
  tls_pair p;
  use(p.server, "server");
  use(p.client, "client");
  p.client.set_raddr(loopback(p.l.port));
  p.client.tls_connect(false);
  // Only the TCP connection is complete here. The handshake goes on in the background, so both
  // ends are awaited through their recorders.
  ASSERT_GE(p.accept_into_server(), 0);
  ASSERT_TRUE(p.senv.wait_for("tls_accepted"));
  ASSERT_TRUE(p.cenv.wait_for("tls_connected"));
  EXPECT_EQ(p.cenv.count("tcp_connected"), 0u) << "a TLS connect reports TLS only";
  EXPECT_TRUE(p.client.is_tls_encrypted());
  uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(p.client.send_message(new velt::openflow::cofmsg_echo_request(4, 42, data, 3)), 1u);
  ASSERT_TRUE(p.senv.wait_for("recv"));
  EXPECT_EQ(p.senv.msg(0)->get_xid(), 42u);
  // 8 bytes of OpenFlow header plus the 3 data bytes.
  EXPECT_EQ(p.senv.msg(0)->get_length(), 11);
  ASSERT_EQ(p.server.send_message(new velt::openflow::cofmsg_echo_reply(4, 43)), 1u);
  ASSERT_TRUE(p.cenv.wait_for("recv"));
  EXPECT_EQ(p.cenv.msg(0)->get_xid(), 43u);
  p.client.close();
  EXPECT_FALSE(p.client.is_tls_encrypted());
  EXPECT_FALSE(p.client.has_tls_context());
  ASSERT_TRUE(p.senv.wait_for("closed"));
}

TEST_F(tls_files, untrusted_peers_are_refused) {
  // A null client_event leaves the client's outcome unchecked: with TLS 1.3 a client may finish
  // its handshake before the server has judged its certificate. In the second case the client
  // rejects the server, and the server sees its accept fail as well.
  struct {
    const char *name;
    const char *client_cert;
    const char *client_ca;
    const char *server_ca;
    const char *client_event;
  } cases[] = {
      {"client signed by another CA", "stranger", "ca", "ca", nullptr},
      {"server not trusted by the client", "client", "rogue", "ca", "tls_connect_failed"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    tls_pair p;
    use(p.server, "server", c.server_ca);
    use(p.client, c.client_cert, c.client_ca);
    p.client.set_raddr(loopback(p.l.port));
    p.client.tls_connect(false);
    ASSERT_GE(p.accept_into_server(), 0);
    ASSERT_TRUE(p.senv.wait_for("tls_accept_failed"));
    if (c.client_event) {
      EXPECT_TRUE(p.cenv.wait_for(c.client_event));
    }
    // Leaves time for a late or repeated event, so the counts below show one failure and no
    // success after it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(p.senv.count("tls_accepted"), 0u);
    EXPECT_EQ(p.senv.count("tls_accept_failed"), 1u);
    EXPECT_EQ(p.server.get_state(), cvelsock::STATE_IDLE);
  }
}

TEST_F(tls_files, client_without_certificate_is_refused) {
  recorder senv;
  cvelsock server(&senv);
  use(server, "server");
  raw_listener l;
  // The peer uses plain OpenSSL and blocking calls, so it needs a thread of its own while this one
  // accepts.
  std::thread peer([&] {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, certs->ca().c_str(), nullptr);
    int fd = raw_connect(l.port);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_connect(ssl);
    uint8_t b[16];
    // With TLS 1.3 SSL_connect() can succeed before the server's refusal arrives. Reading keeps
    // the connection open until the server has answered.
    SSL_read(ssl, b, sizeof(b));
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    ERR_clear_error();
  });
  int fd = l.accept_one();
  ASSERT_GE(fd, 0);
  server.tls_accept(fd);
  EXPECT_TRUE(senv.wait_for("tls_accept_failed"));
  EXPECT_EQ(senv.count("tls_accepted"), 0u);
  // The thread refers to `l`, so it must end before this scope does.
  peer.join();
}

TEST_F(tls_files, broken_context_is_a_failed_connect_and_back_off_goes_on) {
  tls_pair p;
  use(p.client, "client");
  p.client.certfile = certs->crt("missing");
  p.client.set_reconnect_backoff(1, 1);
  p.client.set_raddr(loopback(p.l.port));
  p.client.tls_connect(true);
  // The TCP connection still reaches the listener; the missing certificate shows only as
  // tls_connect_failed.
  int first = p.l.accept_one();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(p.cenv.wait_for("tls_connect_failed"));
  int second = p.l.accept_one(3000);
  EXPECT_GE(second, 0) << "the failed attempt scheduled another one";
  EXPECT_TRUE(p.cenv.wait_for("tls_connect_failed", 2));
  // Destruction stops the socket's events before it closes, so the retries
  // end without racing the socket's own thread.
  ::close(first);
  if (second >= 0)
    ::close(second);
}

TEST_F(tls_files, reconnect_after_loss_starts_with_client_hello) {
  tls_pair p;
  use(p.server, "server");
  use(p.client, "client");
  p.client.set_reconnect_backoff(1, 2);
  p.client.set_raddr(loopback(p.l.port));
  p.client.tls_connect(true);
  ASSERT_GE(p.accept_into_server(), 0);
  ASSERT_TRUE(p.cenv.wait_for("tls_connected"));
  p.server.close();
  ASSERT_TRUE(p.cenv.wait_for("closed"));
  int again = p.l.accept_one(4000);
  ASSERT_GE(again, 0);
  // Six bytes cover the 5-byte TLS record header and the first handshake byte. The descriptor is
  // not given to the server, so these bytes are still there to read.
  auto hello = read_n(again, 6);
  ASSERT_EQ(hello.size(), 6u);
  EXPECT_EQ(hello[0], 0x16) << "a TLS handshake record, not clear text";
  EXPECT_EQ(hello[1], 0x03);
  EXPECT_EQ(hello[5], 0x01) << "ClientHello";
  ::close(again);
}

} // namespace
