// The login by an OAuth 2.0 access token: the mechanism the server's EHLO
// list allows, the exchange when the server refuses the token (its
// challenge answered as the mechanism wants, and decoded into the failure),
// and the token kept out of everything the client hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "auth/sasl_oauth.h"
#include "common/secret_mask.h"
#include "mail/mail_message.h"
#include "mail/smtp_client.h"
#include "tests/fakes/fake_platform.h"
#include "tools/smtp_test_server.h"

namespace qw {
namespace {

using Reply = SmtpTestServer::Reply;

const char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhbGVydHNAZXhhbXBsZS5qcCJ9.c2lnbmF0dXJlLWJ5dGVz";
const char kMailbox[] = "alerts@example.jp";

std::string Challenge(const std::string& json) { return Base64OneLine(json); }

struct Case {
  const char* name;
  const char* ehlo;                    // the AUTH line of the EHLO reply
  std::vector<std::string> authReplies;  // to the AUTH line, then to each answer
  const char* mechanism;               // sent ("": no AUTH at all)
  int code;                            // 0: delivered
  std::string says;                    // a part of the failure text
  std::vector<std::string> answers;    // lines sent after the AUTH line
};

// One conversation with a server of its own.
struct Conversation {
  SmtpTestServer server;
  test::FakeSystemInfo sysInfo;
  TMailMessage msg{sysInfo};
  TSMTPClient client{"smtpClient"};
  std::vector<std::string> commands;
  std::string handedOut;  // every line the client told, and its status text

  TDeliveryResult Run(const Case& c) {
    server.Script("EHLO", Reply::Text(std::string("250-localhost\r\n250 ") + c.ehlo + "\r\n"));
    // The reply to the AUTH line, then the one to the answer of a challenge
    // (a line that is no command: "*").
    for (size_t i = 0; i < c.authReplies.size() && i < 2; ++i)
      server.Script(i == 0 ? "AUTH" : "*", Reply::Text(c.authReplies[i] + "\r\n"));
    EXPECT_TRUE(server.Start());
    msg.SetSenderHeader("", "watch@example.jp");
    msg.SetSubjectHeader("Low disk space");
    msg.ToRecipients().AssignCommaLists("", "admin@example.jp");
    msg.BodyStream = "Drive C: is low.\r\n";
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.MailMessage = &msg;
    client.SetTimeOut(2);
    client.Deadline = 20;
    client.User = kMailbox;
    client.Password = "unused-password";
    client.BearerToken = kToken;
    client.OnCommand = [this](const std::string& line) { handedOut += line + "\n"; };
    client.OnReply = [this](const std::string& line) { handedOut += line + "\n"; };
    TDeliveryResult result = client.Deliver();
    EXPECT_TRUE(server.WaitForSessions(1, 10000));
    const auto sessions = server.Sessions();
    if (!sessions.empty()) commands = sessions.back().commands;
    handedOut += result.status.Text();
    return result;
  }
};

TEST(SmtpOAuth, MechanismRefusalAndChallengeForEachServer) {
  const std::string bearer401 =
      Challenge(R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})");
  const std::string invalidToken = Challenge(R"({"status":"invalid_token","scope":"smtp"})");
  const Case cases[] = {
      {"XOAUTH2 first", "AUTH PLAIN LOGIN OAUTHBEARER XOAUTH2", {"235 2.7.0 Accepted"}, "XOAUTH2", 0, "", {}},
      {"OAUTHBEARER when no XOAUTH2", "AUTH PLAIN OAUTHBEARER", {"235 2.7.0 Accepted"}, "OAUTHBEARER", 0, "", {}},
      {"no bearer mechanism: no password fallback", "AUTH PLAIN LOGIN", {}, "", 0,
       "AUTH: the server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER", {}},
      {"Google: challenge, empty answer, final refusal", "AUTH XOAUTH2",
       {"334 " + bearer401, "535-5.7.8 Username and Password not accepted.\r\n535 5.7.8 Learn more"}, "XOAUTH2",
       535, "535 5.7.8 Learn more (status=401 schemes=bearer scope=https://mail.google.com/)", {""}},
      {"RFC 7628: challenge answered with %x01", "AUTH OAUTHBEARER",
       {"334 " + invalidToken, "535 5.7.8 Authentication failed"}, "OAUTHBEARER", 535,
       "535 5.7.8 Authentication failed (status=invalid_token scope=smtp)", {"AQ=="}},
      {"Microsoft: refused without a challenge", "AUTH LOGIN XOAUTH2",
       {"535 5.7.3 Authentication unsuccessful"}, "XOAUTH2", 535, "535 5.7.3 Authentication unsuccessful", {}},
      {"a challenge that is no base64 JSON", "AUTH XOAUTH2", {"334 not*base64", "535 5.7.8 no"}, "XOAUTH2", 535,
       "535 5.7.8 no (challenge not decoded", {""}},
      {"a second challenge ends the exchange", "AUTH XOAUTH2", {"334 " + bearer401, "334 " + bearer401},
       "XOAUTH2", 334, "(status=401", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation talk;
    const TDeliveryResult result = talk.Run(c);
    const std::vector<std::string>& commands = talk.commands;
    const std::string& handedOut = talk.handedOut;
    const auto auth = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string& line) { return line.rfind("AUTH", 0) == 0; });
    if (*c.mechanism == 0) {
      EXPECT_EQ(auth, commands.end()) << "nothing is tried with the token or the password";
    } else {
      ASSERT_NE(auth, commands.end());
      const std::string expected =
          std::string(c.mechanism) == "XOAUTH2"
              ? XOAuth2InitialResponse(kMailbox, kToken)
              : OAuthBearerInitialResponse(kMailbox, kToken, "127.0.0.1", talk.client.Port);
      EXPECT_EQ(*auth, std::string("AUTH ") + c.mechanism + " " + expected);
      const std::vector<std::string> after(auth + 1, auth + 1 + std::min<size_t>(c.answers.size(), commands.end() - auth - 1));
      EXPECT_EQ(after, c.answers);
    }
    if (c.code == 0 && c.says.empty()) {
      EXPECT_TRUE(result.Delivered()) << result.status.Describe();
    } else {
      EXPECT_FALSE(result.Delivered());
      EXPECT_EQ(result.step, TSmtpStep::Auth);
      EXPECT_EQ(result.status.Code(), c.code);
      EXPECT_NE(result.status.Describe().find(c.says), std::string::npos) << result.status.Describe();
      EXPECT_TRUE(std::none_of(commands.begin(), commands.end(),
                               [](const std::string& line) { return line.rfind("MAIL", 0) == 0; }));
    }
    // The token and the base64 runs that carry it are nowhere in what the
    // client hands out, whatever the mechanism.
    EXPECT_EQ(handedOut.find("c2lnbmF0dXJlLWJ5dGVz"), std::string::npos) << handedOut;
    EXPECT_EQ(handedOut.find(XOAuth2InitialResponse(kMailbox, kToken).substr(8, 40)), std::string::npos) << handedOut;
  }
}

TEST(SmtpOAuth, AServerThatEchoesTheTokenGetsItMasked) {
  const Case echo{"echo", "AUTH XOAUTH2", {std::string("535 5.7.8 bad token ") + kToken}, "XOAUTH2", 535, "", {}};
  Conversation talk;
  const TDeliveryResult result = talk.Run(echo);
  EXPECT_EQ(result.status.Text(), std::string("535 5.7.8 bad token ") + kSecretMarker);
  EXPECT_EQ(talk.handedOut.find(kToken), std::string::npos) << talk.handedOut;
}

}  // namespace
}  // namespace qw
