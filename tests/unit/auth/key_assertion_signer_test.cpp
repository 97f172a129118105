// The signer the token client is given: its failures carry the settings key
// it was made from (and keep their kind), whatever the platform said; a
// signature is the platform's compact JWS with the client's header fields.
#include "auth/key_assertion_signer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qw {
namespace {

class StubKey : public SigningKey {
 public:
  explicit StubKey(bool fail) : fail_(fail) {}
  Result<std::string> SignSha256(const std::string& data) override {
    if (fail_) return Status::Failure("CryptSignHash", 0x80090016, "keyset does not exist", StatusKind::kAccessDenied);
    return "sig:" + data;
  }
  const std::string& CertificateDer() const override { return der_; }
  const std::string& Name() const override { return name_; }

 private:
  bool fail_;
  std::string der_;
  std::string name_ = "stub";
};

TEST(KeyAssertionSigner, FailuresNameTheSettingsKey) {
#ifdef _WIN32
  const std::string absent = "0000000000000000000000000000000000000000";
#else
  const std::string absent = "/nonexistent/quotawarden/client.pem";
#endif
  Result<std::unique_ptr<AssertionSigner>> cert = KeyAssertionSigner::ForClientCert(absent);
  ASSERT_FALSE(cert.Ok());
  EXPECT_EQ(cert.status().What(), "CLIENTCERT");
  EXPECT_TRUE(cert.status().IsNotFound()) << cert.status().Describe();
  EXPECT_NE(cert.status().Text().find(absent), std::string::npos) << cert.status().Text();

  Result<std::unique_ptr<AssertionSigner>> account =
      KeyAssertionSigner::ForServiceAccountKey("-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----\n",
                                               "svc.json");
  ASSERT_FALSE(account.Ok());
  EXPECT_EQ(account.status().What(), "SERVICEACCOUNT");
  EXPECT_EQ(account.status().Text().rfind("PEM: svc.json: ", 0), 0u) << account.status().Text();

  KeyAssertionSigner failing(std::make_unique<StubKey>(true), "CLIENTCERT");
  Result<std::string> jws = failing.Sign("{}", {});
  ASSERT_FALSE(jws.Ok());
  EXPECT_EQ(jws.status().What(), "CLIENTCERT");
  EXPECT_EQ(jws.status().Code(), 0x80090016);
  EXPECT_EQ(jws.status().Kind(), StatusKind::kAccessDenied);
  EXPECT_EQ(jws.status().Text(), "CryptSignHash: keyset does not exist");
}

TEST(KeyAssertionSigner, SignsWithTheClientsHeaderFields) {
  KeyAssertionSigner signer(std::make_unique<StubKey>(false), "SERVICEACCOUNT");
  Result<std::string> jws = signer.Sign(R"({"iss":"svc@example.iam"})", {{"kid", "4f2a"}, {"typ", "JWT"}});
  ASSERT_TRUE(jws.Ok()) << jws.status().Describe();
  const std::string header = Base64UrlEncode(R"({"alg":"RS256","typ":"JWT","kid":"4f2a"})");
  const std::string claims = Base64UrlEncode(R"({"iss":"svc@example.iam"})");
  EXPECT_EQ(*jws, header + "." + claims + "." + Base64UrlEncode("sig:" + header + "." + claims));
}

}  // namespace
}  // namespace qw
