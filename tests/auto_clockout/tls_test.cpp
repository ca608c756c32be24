// HTTPS answers count only from a certificate the system trusts.
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include "guard_fixture.hpp"

namespace guard_test {
namespace {

using namespace auto_clockout;

// A self-signed certificate for 127.0.0.1: valid in form, trusted by nobody.
struct SelfSigned {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  SelfSigned() {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

class TlsTest : public GuardTest {};

TEST_F(TlsTest, UntrustedCertificateIsATransportErrorAndNothingIsDecided) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  std::atomic<int> handled{0};
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++handled;
    res.set_content(R"({"success":true,"data":{"clockedIn":false}})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  sign_in();
  set_auth_context(
      {"https://127.0.0.1:" + std::to_string(port) + "/api/v1", access_token, refresh_token, "acme", "1.0.20"});
  clock_in();
  run_cycles(1);
  server.stop();
  thread.join();

  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(log_count("retry in 60s: keep-alive transport error: SSL certificate problem"), 1u);
  EXPECT_TRUE(world.events().empty());
}

}  // namespace
}  // namespace guard_test
