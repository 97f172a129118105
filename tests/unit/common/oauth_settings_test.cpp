// The OAuth 2.0 keys of [MAIL] as people write them by hand and as the
// applet writes them: the defaults a tenant gives, the one credential, the
// files it names, and a refusal naming the key for everything else.
#include "common/oauth_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.h"
#include "common/watch_settings.h"
#include "test_rsa_key.h"

namespace qw {
namespace {

namespace fs = std::filesystem;

// A file in a folder of the test's own, removed at the end.
class TempFiles {
 public:
  TempFiles() {
    dir_ = fs::temp_directory_path() / ("qw_oauth_settings_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  ~TempFiles() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string Missing() const { return (dir_ / "absent.json").string(); }

 private:
  fs::path dir_;
};

std::string JsonPem(const std::string& pem) {
  std::string out;
  for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string AccountJson(const std::string& tokenUri, const std::string& pem = test::kTestRsaKeyPem) {
  return R"({"type":"service_account","client_email":"sender@p.iam.gserviceaccount.com","private_key_id":"0a1b",)"
         R"("private_key":")" +
         JsonPem(pem) + R"(","token_uri":")" + tokenUri + "\"}";
}

ProfileSnapshot Mail(const std::string& lines, const std::string& security = "STARTTLS") {
  return ProfileSnapshot::OfBytes("[MAIL]\r\nSECURITY=" + security + "\r\nUSER=alerts@contoso.example\r\n" + lines);
}

Result<OAuthSettings> Read(const ProfileSnapshot& ini, const std::string& user = "alerts@contoso.example",
                           bool tls = true) {
  OAuthInputs inputs;
  inputs.tls = tls;
  inputs.user = user;
  return ReadOAuthSettings(ini, inputs);
}

TEST(OAuthSettings, TenantAndSecretGiveMicrosoftsDefaultsAndOtherServersTheirOwn) {
  struct Case {
    const char* lines;
    const char* tokenUrl;
    const char* scope;
    OAuthCredential credential;
  };
  const Case cases[] = {
      {"AUTH=OAUTH2\r\nTENANT=contoso.onmicrosoft.com\r\nCLIENTID=11111111-2222\r\nCLIENTSECRET=s3cr+t/=\r\n",
       "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token",
       "https://outlook.office365.com/.default", OAuthCredential::ClientSecret},
      {"auth = oauth2 \r\ntenant=9188040d-6c67-4c5b-b112-36a304b66dad\r\nClientId=app\r\nclientsecret=\"x y\"\r\n",
       "https://login.microsoftonline.com/9188040d-6c67-4c5b-b112-36a304b66dad/oauth2/v2.0/token",
       "https://outlook.office365.com/.default", OAuthCredential::ClientSecret},
      // TOKENURL and SCOPE win over the tenant's.
      {"AUTH=OAuth2\r\nTENANT=contoso.example\r\nTOKENURL=https://idp.example/token\r\nSCOPE=smtp openid\r\n"
       "CLIENTID=app\r\nCLIENTSECRET=x\r\n",
       "https://idp.example/token", "smtp openid", OAuthCredential::ClientSecret},
      // Plain http only to this computer (the test peers).
      {"AUTH=OAUTH2\r\nTOKENURL=http://127.0.0.1:8443/token\r\nSCOPE=smtp\r\nCLIENTID=app\r\nCLIENTSECRET=x\r\n",
       "http://127.0.0.1:8443/token", "smtp", OAuthCredential::ClientSecret},
      {"AUTH=OAUTH2\r\nTOKENURL=http://[::1]/t\r\nSCOPE=smtp\r\nCLIENTID=app\r\nCLIENTSECRET=x\r\nPROXY=proxy:3128\r\n",
       "http://[::1]/t", "smtp", OAuthCredential::ClientSecret},
  };
  for (const Case& c : cases) {
    const Result<OAuthSettings> read = Read(Mail(c.lines));
    ASSERT_TRUE(read) << c.lines << read.status().Text();
    EXPECT_TRUE(read->IsOAuth2());
    EXPECT_EQ(read->tokenUrl, c.tokenUrl) << c.lines;
    EXPECT_EQ(read->scope, c.scope) << c.lines;
    EXPECT_EQ(read->credential, c.credential) << c.lines;
  }
  const Result<OAuthSettings> quoted = Read(Mail(
      "AUTH=OAUTH2\r\nTENANT=contoso.example\r\nCLIENTID=app\r\nCLIENTSECRET=\"x y\"\r\n"));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->clientSecret, "x y") << "one pair of quotes dropped, the inner space kept";
}

TEST(OAuthSettings, EveryMissingOrMalformedKeyIsRefusedNamingIt) {
  const std::string huge(5000, 'a');
#ifdef _WIN32
  const std::string kAbsoluteKey = "C:\\keys\\k.json";
#else
  const std::string kAbsoluteKey = "/keys/k.json";
#endif
  struct Case {
    std::string lines;
    const char* key;     // the key the message names
    const char* reason;  // a part of the message
    bool tls = true;
  };
  const Case cases[] = {
      {"AUTH=BASIC\r\n", "AUTH", "PASSWORD、OAUTH2"},
      {"AUTH=OAUTH 2\r\n", "AUTH", "PASSWORD、OAUTH2"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "AUTH", "SECURITY=NONE", false},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\n", "AUTH", "どれか 1 つ"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nSERVICEACCOUNT=" + kAbsoluteKey + "\r\n",
       "AUTH", "1 つだけ"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTSECRET=x\r\n", "CLIENTID", "クライアント ID"},
      {"AUTH=OAUTH2\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TENANT", "TOKENURL"},
      {"AUTH=OAUTH2\r\nTOKENURL=https://idp.example/t\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "SCOPE", "SCOPE"},
      {"AUTH=OAUTH2\r\nTENANT=../common\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TENANT", "ドメイン名"},
      {"AUTH=OAUTH2\r\nTENANT=contoso.example/x?y\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TENANT", "ドメイン名"},
      {"AUTH=OAUTH2\r\nTENANT=-x.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TENANT", "ドメイン名"},
      {"AUTH=OAUTH2\r\nTOKENURL=http://idp.example/token\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TOKENURL",
       "localhost"},
      {"AUTH=OAUTH2\r\nTOKENURL=http://localhost.evil.example/t\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n",
       "TOKENURL", "localhost"},
      {"AUTH=OAUTH2\r\nTOKENURL=ftp://idp.example/t\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TOKENURL",
       "https://"},
      {"AUTH=OAUTH2\r\nTOKENURL=https://user:pw@idp.example/t\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n",
       "TOKENURL", "パスワード"},
      {"AUTH=OAUTH2\r\nTOKENURL=https://idp.example:99999/t\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n",
       "TOKENURL", "ポート番号"},
      {"AUTH=OAUTH2\r\nTOKENURL=https:///t\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TOKENURL", "ホスト名"},
      {"AUTH=OAUTH2\r\nTOKENURL=https://" + huge + "\r\nSCOPE=s\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n", "TOKENURL",
       "バイトを超えています"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=" + huge + "\r\nCLIENTSECRET=x\r\n", "CLIENTID",
       "バイトを超えています"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a b\r\nCLIENTSECRET=x\r\n", "CLIENTID", "空白"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nSCOPE=a  b\r\n", "SCOPE", "空白"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nSCOPE=a\"b\r\n", "SCOPE", "\\"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=\x82\xa0\r\nCLIENTSECRET=x\r\n", "CLIENTID", "ASCII"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nPROXY=proxy\r\n", "PROXY",
       "ポート番号"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nPROXY=socks5://p:1080\r\n", "PROXY",
       "ポート番号"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\nPROXY=u:p@proxy:3128\r\n", "PROXY",
       "ポート番号"},
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nSERVICEACCOUNT=key.json\r\n", "SERVICEACCOUNT", "絶対パス"},
#ifdef _WIN32
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTCERT=ABCD\r\n", "CLIENTCERT", "拇印"},
#else
      {"AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTCERT=client.pem\r\n", "CLIENTCERT", "絶対パス"},
#endif
  };
  for (const Case& c : cases) {
    const Result<OAuthSettings> read = Read(Mail(c.lines), "alerts@contoso.example", c.tls);
    ASSERT_FALSE(read) << c.lines;
    EXPECT_EQ(read.status().What(), c.key) << c.lines;
    const std::string& text = read.status().Text();
    EXPECT_NE(text.find(std::string("[MAIL] ") + c.key), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_LT(text.size(), 800u) << "a huge value is cut in the message";
  }
  const Result<OAuthSettings> noUser = Read(Mail("AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=x\r\n"), "");
  ASSERT_FALSE(noUser);
  EXPECT_EQ(noUser.status().What(), "USER");
}

TEST(OAuthSettings, PasswordLoginKeepsTodaysBehaviourWhateverTheOtherKeysHold) {
  for (const char* lines : {"", "AUTH=\r\n", "AUTH= password \r\nTENANT=../x\r\nTOKENURL=ftp://x\r\n"}) {
    const Result<OAuthSettings> read = Read(Mail(lines, "NONE"), "", false);
    ASSERT_TRUE(read) << lines << read.status().Text();
    EXPECT_FALSE(read->IsOAuth2());
    EXPECT_TRUE(read->tokenUrl.empty());
  }
}

TEST(OAuthSettings, TheSecretNeverAppearsInAMessage) {
  const Result<OAuthSettings> read =
      Read(Mail("AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=sec\x01ret\r\n"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.status().What(), "CLIENTSECRET");
  EXPECT_EQ(read.status().Text().find("sec"), std::string::npos) << read.status().Text();

  OAuthInputs inputs;
  inputs.tls = true;
  inputs.user = "a@b.example";
  inputs.credentialSecret = "from-the-store";
  const Result<OAuthSettings> stored =
      ReadOAuthSettings(Mail("AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTSECRET=in-file\r\n"), inputs);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->clientSecret, "from-the-store") << "the host's store wins over the file";
}

TEST(OAuthSettings, KeyAndCertificateFilesAreReadAtTheLoad) {
  TempFiles files;
  const std::string good = files.Write("good.json", AccountJson("http://127.0.0.1:9/token"));
  const std::string notJson = files.Write("broken.json", "{\"type\":\"service_account\",");
  const std::string badKey = files.Write(
      "badkey.json", AccountJson("https://oauth2.example/token", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  const std::string plainHttp = files.Write("http.json", AccountJson("http://oauth2.example/token"));
  const std::string noId = files.Write("noid.json", R"({"client_email":"a@b","private_key":"x","token_uri":"https://t"})");

  const Result<OAuthSettings> read = Read(Mail("AUTH=OAUTH2\r\nSERVICEACCOUNT=" + good + "\r\n"));
  ASSERT_TRUE(read) << read.status().Text();
  EXPECT_EQ(read->credential, OAuthCredential::ServiceAccount);
  EXPECT_EQ(read->tokenUrl, "http://127.0.0.1:9/token") << "the key's token_uri";
  EXPECT_EQ(read->scope, "https://mail.google.com/");
  EXPECT_EQ(read->accountEmail, "sender@p.iam.gserviceaccount.com");
  EXPECT_EQ(read->accountKeyId, "0a1b");
  EXPECT_EQ(read->accountKeyPem, test::kTestRsaKeyPem);
  const Result<OAuthSettings> overridden =
      Read(Mail("AUTH=OAUTH2\r\nSERVICEACCOUNT=" + good + "\r\nTOKENURL=https://idp.example/t\r\nSCOPE=s\r\n"));
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->tokenUrl, "https://idp.example/t");
  EXPECT_EQ(overridden->scope, "s");

  struct Bad {
    std::string path;
    const char* says;
  };
  const Bad bads[] = {{files.Missing(), "読めません"},
                      {notJson, "JSON"},
                      {badKey, "private_key"},
                      {plainHttp, "token_uri"},
                      {noId, "private_key_id"}};
  for (const Bad& bad : bads) {
    const Result<OAuthSettings> refused = Read(Mail("AUTH=OAUTH2\r\nSERVICEACCOUNT=" + bad.path + "\r\n"));
    ASSERT_FALSE(refused) << bad.path;
    EXPECT_EQ(refused.status().What(), "SERVICEACCOUNT");
    EXPECT_NE(refused.status().Text().find(bad.says), std::string::npos) << refused.status().Text();
    EXPECT_EQ(refused.status().Text().find("AAAA"), std::string::npos) << "no key material in a message";
  }

#ifndef _WIN32
  const std::string both = files.Write("client.pem", std::string(test::kTestCertificatePem) + test::kTestRsaKeyPem);
  const std::string certOnly = files.Write("cert.pem", test::kTestCertificatePem);
  const std::string lines = "AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTCERT=";
  const Result<OAuthSettings> cert = Read(Mail(lines + both + "\r\n"));
  ASSERT_TRUE(cert) << cert.status().Text();
  EXPECT_EQ(cert->credential, OAuthCredential::ClientCert);
  for (const std::string& path : {certOnly, files.Missing()}) {
    const Result<OAuthSettings> refused = Read(Mail(lines + path + "\r\n"));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.status().What(), "CLIENTCERT");
    EXPECT_NE(refused.status().Text().find("証明書または秘密鍵を使えません"), std::string::npos) << refused.status().Text();
  }
  const std::string absentCert = files.Missing();
#else
  const Result<std::string> thumbprint = ParseClientCert(" 3f:2a 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 01 02 ");
  ASSERT_TRUE(thumbprint) << thumbprint.status().Text();
  EXPECT_EQ(*thumbprint, "3F2A00112233445566778899AABBCCDDEEFF0102");
  const std::string absentCert = *thumbprint;  // in no store of the test machine
  const Result<OAuthSettings> notInStore =
      Read(Mail("AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTCERT=" + absentCert + "\r\n"));
  ASSERT_FALSE(notInStore);
  EXPECT_EQ(notInStore.status().What(), "CLIENTCERT");
#endif
  // A process that leaves the key to the service loads the same file.
  OAuthInputs withoutKeys;
  withoutKeys.tls = true;
  withoutKeys.user = "a@b.example";
  withoutKeys.openClientCert = false;
  EXPECT_TRUE(ReadOAuthSettings(Mail("AUTH=OAUTH2\r\nTENANT=t.example\r\nCLIENTID=a\r\nCLIENTCERT=" + absentCert + "\r\n"),
                                withoutKeys));
}

// The keys reach the watch's settings whatever form the file has, and a bad
// one fails the load only while mail is on.
TEST(OAuthSettings, TheWatchReadsThemFromEveryFileForm) {
  const std::string text =
      "[WARNING]\r\nISMAILSEND=1\r\n[MAIL]\r\nSMTP=smtp.office365.com\r\nMAILTO=ops@contoso.example\r\n"
      "SECURITY=STARTTLS\r\nUSER=alerts@contoso.example\r\nAUTH=OAUTH2\r\nTENANT=contoso.example\r\n"
      "CLIENTID=app\r\nCLIENTSECRET=x\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  WatchSettingsInputs inputs;
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, utf16}) {
    const WatchSettings settings = ReadWatchSettings(ProfileSnapshot::OfBytes(bytes), inputs);
    EXPECT_TRUE(settings.oauth.IsOAuth2());
    EXPECT_EQ(settings.oauth.tokenUrl, "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token");
  }
  inputs.credentialClientSecret = "stored";
  EXPECT_EQ(ReadWatchSettings(ProfileSnapshot::OfBytes(text), inputs).oauth.clientSecret, "stored");

  const std::string plain = text.substr(0, text.find("SECURITY=")) + "SECURITY=NONE" +
                            text.substr(text.find("\r\nUSER="));
  try {
    ReadWatchSettings(ProfileSnapshot::OfBytes(plain), WatchSettingsInputs{});
    ADD_FAILURE() << "OAuth 2.0 without TLS loaded";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("[MAIL] AUTH=OAUTH2"), std::string::npos) << e.what();
  }
  // With mail off the same file loads, and the problem is listed.
  const std::string off = "[WARNING]\r\nISMAILSEND=0\r\n" + plain.substr(plain.find("[MAIL]"));
  const WatchSettings quiet = ReadWatchSettings(ProfileSnapshot::OfBytes(off), WatchSettingsInputs{});
  ASSERT_EQ(quiet.mailProblems.size(), 1u);
  EXPECT_NE(quiet.mailProblems[0].find("AUTH"), std::string::npos);
}

}  // namespace
}  // namespace qw
