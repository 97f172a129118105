// [WEBHOOKn] as people write it: what loads, what each refusal names, and
// that a secret never shows in a refusal.
#include "common/webhook_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "common/watch_settings.h"

namespace qw {
namespace {

ProfileSnapshot Ini(const std::string& text) { return ProfileSnapshot::OfBytes(text); }

TEST(WebhookSettings, TargetsAsWritten) {
  const WebhookSettings none = ReadWebhookSettings(Ini("[WARNING]\r\nINTERVAL=1\r\n"));
  EXPECT_TRUE(none.targets.empty());

  const WebhookSettings read = ReadWebhookSettings(Ini(
      "[WEBHOOK1]\r\nKIND= teams \r\nURL=https://prod-1.example.com/workflows/abc/triggers?sig=S3CRET\r\n"
      "[WEBHOOK2]\r\n\r\n"  // an empty section: no target
      "[WEBHOOK3]\r\nKIND=Slack\r\nURL=http://127.0.0.1:8080/hook\r\n"
      "[WEBHOOK9]\r\nKIND=json\r\nURL=https://[::1]:9443/x\r\nHEADER1=Authorization: Bearer tok en\r\n"
      "HEADER3=X-Empty:\r\nPROXY=http://proxy.example:3128/\r\n"
      "[WEBHOOK10]\r\nKIND=JSON\r\nURL=https://ignored.example/\r\n"));
  ASSERT_EQ(read.targets.size(), 3u);
  EXPECT_EQ(read.targets[0].section, "WEBHOOK1");
  EXPECT_EQ(read.targets[0].kind, WebhookKind::kTeams);
  EXPECT_EQ(read.targets[0].url, "https://prod-1.example.com/workflows/abc/triggers?sig=S3CRET");
  EXPECT_EQ(read.targets[1].section, "WEBHOOK3");
  EXPECT_EQ(read.targets[1].kind, WebhookKind::kSlack);
  EXPECT_EQ(read.targets[2].section, "WEBHOOK9");
  ASSERT_EQ(read.targets[2].headers.size(), 2u);
  EXPECT_EQ(read.targets[2].headers[0].first, "Authorization");
  EXPECT_EQ(read.targets[2].headers[0].second, "Bearer tok en");
  EXPECT_EQ(read.targets[2].headers[1].first, "X-Empty");
  EXPECT_EQ(read.targets[2].headers[1].second, "");
  EXPECT_EQ(read.targets[2].proxy, "proxy.example:3128");
}

TEST(WebhookSettings, RefusalsNameSectionAndKeyAndHideTheSecret) {
  struct Case {
    const char* ini;
    const char* named;   // the section and key the refusal names
    const char* secret;  // must not appear in the refusal (nullptr: none)
  };
  const Case cases[] = {
      {"[WEBHOOK2]\r\nURL=https://h.example/p\r\n", "[WEBHOOK2] KIND", nullptr},
      {"[WEBHOOK2]\r\nKIND=TEAM\r\nURL=https://h.example/p\r\n", "[WEBHOOK2] KIND=TEAM", nullptr},
      {"[WEBHOOK4]\r\nKIND=SLACK\r\n", "[WEBHOOK4] URL", nullptr},
      {"[WEBHOOK4]\r\nKIND=SLACK\r\nURL=   \r\n", "[WEBHOOK4] URL", nullptr},
      {"[WEBHOOK1]\r\nKIND=SLACK\r\nURL=http://hooks.example/services/T0/B0/s3cretpath\r\n", "[WEBHOOK1] URL",
       "s3cretpath"},
      {"[WEBHOOK1]\r\nKIND=SLACK\r\nURL=ftp://hooks.example/s3cretpath\r\n", "[WEBHOOK1] URL", "s3cretpath"},
      {"[WEBHOOK1]\r\nKIND=SLACK\r\nURL=https://user:pw-s3cret@hooks.example/x\r\n", "[WEBHOOK1] URL", "pw-s3cret"},
      {"[WEBHOOK1]\r\nKIND=TEAMS\r\nURL=https://h.example/p#frag-s3cret\r\n", "[WEBHOOK1] URL", "frag-s3cret"},
      {"[WEBHOOK3]\r\nKIND=TEAMS\r\nURL=https://h.example/p\r\nHEADER1=Authorization: tok-s3cret\r\n",
       "[WEBHOOK3] HEADER1", "tok-s3cret"},
      {"[WEBHOOK3]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nHEADER2=tok-s3cret\r\n", "[WEBHOOK3] HEADER2",
       "tok-s3cret"},
      {"[WEBHOOK3]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nHEADER2=Host: evil.example\r\n",
       "[WEBHOOK3] HEADER2", nullptr},
      {"[WEBHOOK3]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nHEADER2=content-type: text/plain\r\n",
       "[WEBHOOK3] HEADER2", nullptr},
      {"[WEBHOOK3]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nHEADER2=Bad Name: tok-s3cret\r\n",
       "[WEBHOOK3] HEADER2", "tok-s3cret"},
      {"[WEBHOOK5]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nPROXY=socks5://p:1\r\n", "[WEBHOOK5] PROXY", nullptr},
      {"[WEBHOOK5]\r\nKIND=JSON\r\nURL=https://h.example/p\r\nPROXY=p:99999\r\n", "[WEBHOOK5] PROXY", nullptr},
  };
  for (const Case& c : cases) {
    try {
      ReadWebhookSettings(Ini(c.ini));
      ADD_FAILURE() << "loaded: " << c.ini;
    } catch (const EConvertError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.named), std::string::npos) << what;
      EXPECT_NE(what.find(kIniFileName), std::string::npos) << what;
      if (c.secret) {
        EXPECT_EQ(what.find(c.secret), std::string::npos) << what;
      }
    }
  }
}

TEST(WebhookSettings, UrlShownKeepsOnlySchemeHostAndPort) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://hooks.slack.com/services/T0/B0/XYZ", "https://hooks.slack.com"},
      {"https://h.example:8443/a?sig=1", "https://h.example:8443"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1"},
      {"https://[::1]:9/x", "https://[::1]:9"},
      {"nonsense", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebhookUrlShown(c.url), c.shown) << c.url;
}

// Webhooks are part of the one settings load: a bad one fails it, and
// webhooks alone (mail off) are a setup of their own.
TEST(WebhookSettings, PartOfTheWatchSettings) {
  WatchSettingsInputs inputs;
  inputs.fixedLetters = "C";
  const WatchSettings alone = ReadWatchSettings(
      Ini("[WARNING]\r\nISMAILSEND=0\r\n[WEBHOOK1]\r\nKIND=SLACK\r\nURL=https://h.example/x\r\n"), inputs);
  EXPECT_FALSE(alone.isMailSend);
  ASSERT_EQ(alone.webhooks.targets.size(), 1u);
  EXPECT_THROW(ReadWatchSettings(Ini("[WARNING]\r\nISMAILSEND=0\r\n[WEBHOOK1]\r\nKIND=SLACK\r\n"), inputs),
               EConvertError);
}

}  // namespace
}  // namespace qw
