#include "auth/service_account.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qw {
namespace {

const char kPem[] = "-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n";

std::string KeyJson(const std::string& extra = "", const std::string& drop = "") {
  std::string json = "{";
  auto add = [&](const std::string& name, const std::string& value) {
    if (name == drop) return;
    if (json.size() > 1) json += ",";
    json += "\"" + name + "\":" + value;
  };
  add("type", "\"service_account\"");
  add("project_id", "\"p\"");
  add("private_key_id", "\"0123abcd\"");
  add("private_key", std::string("\"") + kPem + "\"");
  add("client_email", "\"sender@p.iam.gserviceaccount.com\"");
  add("token_uri", "\"https://oauth2.googleapis.com/token\"");
  json += extra + "}";
  return json;
}

TEST(ServiceAccountTest, ReadsTheFieldsTheGrantNeeds) {
  Result<ServiceAccountKey> key = ParseServiceAccountKey(KeyJson());
  ASSERT_TRUE(key) << key.status().Describe();
  EXPECT_EQ(key->clientEmail, "sender@p.iam.gserviceaccount.com");
  EXPECT_EQ(key->privateKeyId, "0123abcd");
  EXPECT_EQ(key->tokenUri, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(key->privateKey, "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
}

TEST(ServiceAccountTest, BrokenKeysFailNamingTheKeyAndTheField) {
  const struct {
    std::string json;
    const char* says;
  } cases[] = {
      {"", "not JSON"},
      {"[]", "not a JSON object"},
      {KeyJson("", "client_email"), "client_email"},
      {KeyJson("", "private_key"), "private_key"},
      {KeyJson("", "private_key_id"), "private_key_id"},
      {KeyJson("", "token_uri"), "token_uri"},
      {KeyJson(",\"client_email\":\"x\""), "not JSON"},  // given twice
      {R"({"type":"authorized_user","client_email":"a","private_key":"b","private_key_id":"c","token_uri":"d"})",
       "type"},
      {R"({"client_email":7,"private_key":"b","private_key_id":"c","token_uri":"d"})", "client_email"},
      {R"({"client_email":"a","private_key":"MIIE","private_key_id":"c","token_uri":"https://t"})", "PEM"},
      {std::string(R"({"client_email":"a","private_key":")") + kPem +
           R"(","private_key_id":"c","token_uri":"http://evil.example/token"})",
       "token_uri"},
      {std::string(R"({"client_email":"a","private_key":")") + kPem +
           R"(","private_key_id":"c","token_uri":"http://localhost.evil.example/token"})",
       "token_uri"},
  };
  for (const auto& c : cases) {
    Result<ServiceAccountKey> key = ParseServiceAccountKey(c.json);
    ASSERT_FALSE(key) << c.json;
    EXPECT_EQ(key.status().What(), "SERVICEACCOUNT");
    EXPECT_NE(key.status().Text().find(c.says), std::string::npos) << key.status().Text();
    // The private key's text never appears in an error.
    EXPECT_EQ(key.status().Text().find("MIIE"), std::string::npos) << key.status().Text();
  }
}

TEST(ServiceAccountTest, TokenUrlsMustBeHttpsExceptOnLoopback) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://oauth2.googleapis.com/token", true}, {"HTTPS://x/t", true},
      {"http://127.0.0.1:8443/token", true},         {"http://localhost/token", true},
      {"http://[::1]:1/t", true},                    {"http://example.com/token", false},
      {"http://127.0.0.1.evil/token", false},        {"https:///token", false},
      {"file:///etc/passwd", false},                 {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableTokenUrl(c.url), c.ok) << c.url;
}

TEST(ServiceAccountTest, LoadNamesThePathOfAFileThatCannotBeRead) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qw_service_account_test";
  std::filesystem::create_directories(folder);
  const std::string good = (folder / "key.json").string();
  const std::string bad = (folder / "bad.json").string();
  const std::string missing = (folder / "missing.json").string();
  std::ofstream(good, std::ios::binary) << KeyJson();
  std::ofstream(bad, std::ios::binary) << "{\"client_email\":";
  EXPECT_TRUE(LoadServiceAccountKey(good));
  for (const std::string& path : {bad, missing}) {
    Result<ServiceAccountKey> key = LoadServiceAccountKey(path);
    ASSERT_FALSE(key) << path;
    EXPECT_EQ(key.status().What(), "SERVICEACCOUNT");
    EXPECT_NE(key.status().Text().find(path), std::string::npos) << key.status().Text();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qw

namespace qw {
namespace {

TEST(ServiceAccountTest, TokenSettingsTakeTheKeysUrlUnlessOverridden) {
  ServiceAccountKey key{"sender@p.iam.example", "pem", "kid-1", "https://oauth2.example/token"};
  const struct {
    const char* url;
    const char* scope;
    const char* wantUrl;  // nullptr: refused as TOKENURL
    const char* wantScope;
  } cases[] = {
      {"", "", "https://oauth2.example/token", kGoogleMailScope},
      {"https://other.example/token", "", "https://other.example/token", kGoogleMailScope},
      {"", "https://mail.google.com/ openid", "https://oauth2.example/token", "https://mail.google.com/ openid"},
      {"http://other.example/token", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Result<TokenSettings> settings = ServiceAccountTokenSettings(key, "alerts@example.jp", c.url, c.scope);
    if (!c.wantUrl) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.status().What(), "TOKENURL");
      continue;
    }
    ASSERT_TRUE(settings) << settings.status().Describe();
    EXPECT_EQ(settings->grant, TokenGrant::kJwtBearer);
    EXPECT_EQ(settings->tokenUrl, c.wantUrl);
    EXPECT_EQ(settings->scope, c.wantScope);
    EXPECT_EQ(settings->issuer, "sender@p.iam.example");
    EXPECT_EQ(settings->subject, "alerts@example.jp");
    ASSERT_EQ(settings->headerFields.size(), 1u);
    EXPECT_EQ(settings->headerFields[0].name, "kid");
    EXPECT_EQ(settings->headerFields[0].value, "kid-1");
  }
}

}  // namespace
}  // namespace qw
