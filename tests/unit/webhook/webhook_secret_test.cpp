// A webhook URL and header typed into the settings file in clear: where the
// platform protects secrets (Windows), the load's care replaces them with
// their protected forms, which the next load reads back to the same values;
// elsewhere the file stays as it was. A value changed since the load is
// left alone.
#include <gtest/gtest.h>

#include <string>

#include "common/watch_settings.h"
#include "platform/secret.h"
#include "service/stored_secret.h"
#include "tests/fakes/fake_platform.h"

namespace qw {
namespace {

const char kUrl[] = "https://hooks.example/services/T0/B0/Clear-Url-Secret-1";
const char kHeader[] = "Authorization: Bearer Clear-Header-Secret-2";

WatchSettings Load(test::FakeProfiles& profiles) {
  WatchSettingsInputs inputs;
  return ReadWatchSettings(*profiles.ReadSnapshot(kIniFileName), inputs);
}

TEST(WebhookSecrets, ClearValuesAreReplacedByTheirProtectedForms) {
  const std::string file = std::string("[WEBHOOK1]\r\nKIND=JSON\r\nURL=") + kUrl + "\r\nHEADER1=" + kHeader + "\r\n";
  const bool protects = ProtectSecret(kUrl).value_or(kUrl) != kUrl;
#ifdef _WIN32
  ASSERT_TRUE(protects) << "Windows protects a secret of the settings file";
#endif
  for (bool changedMeanwhile : {false, true}) {
    test::FakeProfiles profiles;
    test::FakeEventLog log;
    EntryWriter entries(log);
    profiles.SetFile(kIniFileName, file);
    const WatchSettings loaded = Load(profiles);
    EXPECT_EQ(loaded.webhooks.rewrites.size(), protects ? 2u : 0u);
    // The URL edited between the load and the care: that one is left to
    // the next load, the header (unchanged) is protected.
    if (changedMeanwhile)
      profiles.SetFile(kIniFileName,
                       std::string("[WEBHOOK1]\r\nKIND=JSON\r\nURL=https://other.example/x\r\nHEADER1=") + kHeader + "\r\n");
    const std::string before = profiles.FileText(kIniFileName);
    CareForStoredSecret(profiles, entries, "C:\\Windows\\Drivewarden.ini", "", loaded);
    const std::string url = profiles.ReadString(kIniFileName, "WEBHOOK1", "URL", "");
    const std::string header = profiles.ReadString(kIniFileName, "WEBHOOK1", "HEADER1", "");
    if (!protects) {
      EXPECT_EQ(profiles.FileText(kIniFileName), before);
      continue;
    }
    EXPECT_TRUE(IsProtectedSecret(header)) << header;
    if (changedMeanwhile) {
      EXPECT_EQ(url, "https://other.example/x");
      continue;
    }
    EXPECT_TRUE(IsProtectedSecret(url)) << url;
    EXPECT_TRUE(IsProtectedSecret(header)) << header;
    EXPECT_EQ(profiles.FileText(kIniFileName).find("Clear-"), std::string::npos);
    const WatchSettings again = Load(profiles);
    ASSERT_EQ(again.webhooks.targets.size(), 1u);
    EXPECT_EQ(again.webhooks.targets[0].url, kUrl);
    ASSERT_EQ(again.webhooks.targets[0].headers.size(), 1u);
    EXPECT_EQ(again.webhooks.targets[0].headers[0].second, "Bearer Clear-Header-Secret-2");
    EXPECT_TRUE(again.webhooks.rewrites.empty());
    // The entry names the keys, never the values.
    ASSERT_FALSE(log.entries.empty());
    EXPECT_NE(log.entries.back().text.find("[WEBHOOK1] URL, [WEBHOOK1] HEADER1"), std::string::npos);
    for (const auto& entry : log.entries) EXPECT_EQ(entry.text.find("Clear-"), std::string::npos) << entry.text;
  }
}

}  // namespace
}  // namespace qw
