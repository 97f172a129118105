// The compact JWS and what the signing keys are read from: base64url without
// padding (one encoding per byte string), the PEM and PKCS#8 readers against
// damaged and foreign input, the header a key's certificate adds, and the
// keys' refusals of what they cannot sign with, on both hosts.
#include "platform/jws.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/signing_key.h"

namespace qw {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// DER: one element with a definite length.
std::string Tlv(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + contents;
}

const std::string kRsaOid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);  // 1.2.840.113549.1.1.1
const std::string kEcOid("\x2a\x86\x48\xce\x3d\x02\x01", 7);             // 1.2.840.10045.2.1
const std::string kEd25519Oid("\x2b\x65\x70", 3);                         // 1.3.101.112
const std::string kOddOid("\x2a\x03\x04", 3);                             // 1.2.3.4

// A stand-in RSAPrivateKey: a SEQUENCE of small integers (only its shape is
// looked at by the envelope reader).
const std::string kInnerKey = Tlv(0x30, Tlv(0x02, std::string(1, '\0')) + Tlv(0x02, std::string(200, '\x11')));

std::string Pkcs8(const std::string& oid, const std::string& key, char version = 0) {
  return Tlv(0x30, Tlv(0x02, std::string(1, version)) + Tlv(0x30, Tlv(0x06, oid) + Tlv(0x05, "")) + Tlv(0x04, key));
}

std::string Pem(const std::string& label, const std::string& der, const std::string& eol = "\n") {
  // Standard base64 in lines of 64, as OpenSSL writes it.
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    uint32_t chunk = static_cast<uint8_t>(der[i]) << 16;
    if (i + 1 < der.size()) chunk |= static_cast<uint8_t>(der[i + 1]) << 8;
    if (i + 2 < der.size()) chunk |= static_cast<uint8_t>(der[i + 2]);
    b64 += kAlphabet[(chunk >> 18) & 63];
    b64 += kAlphabet[(chunk >> 12) & 63];
    b64 += i + 1 < der.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    b64 += i + 2 < der.size() ? kAlphabet[chunk & 63] : '=';
  }
  std::string out = "-----BEGIN " + label + "-----" + eol;
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + eol;
  return out + "-----END " + label + "-----" + eol;
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},          {"f", "Zg"},         {"fo", "Zm8"},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"}, {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64UrlEncode(bytes), text) << Hex(bytes);
    std::string back;
    ASSERT_TRUE(Base64UrlDecode(text, &back)) << text;
    EXPECT_EQ(back, bytes) << text;
  }
}

TEST(Base64Url, DecodingRefusesEveryOtherForm) {
  for (const char* text : {"Zg==", "Zm9v+", "Zm9v/", "Z", "Zm9vY", "Zh", "Zm9", "Zm:v", " Zg", "Zg\n", "Zm8="}) {
    std::string bytes = "stale";
    EXPECT_FALSE(Base64UrlDecode(text, &bytes)) << '"' << text << '"';
  }
}

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
      {std::string("nul\0\x01\x1f\x7f", 7), "\"nul\\u0000\\u0001\\u001f\\u007f\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(JsonQuote(text), quoted);
}

TEST(ParsePem, FindsEveryBlockWhateverTheLineEnds) {
  const std::string cert(300, '\x42');
  const std::string key = Pkcs8(kRsaOid, kInnerKey);
  for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
    const std::string text = "Bag Attributes\n    friendlyName: test\n" + Pem("CERTIFICATE", cert, eol) +
                             "between\n" + Pem("PRIVATE KEY", key, eol) + "trailing";
    Result<std::vector<PemBlock>> blocks = ParsePem(text);
    ASSERT_TRUE(blocks.Ok()) << blocks.status().Describe();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].label, "CERTIFICATE");
    EXPECT_EQ((*blocks)[0].der, cert);
    EXPECT_EQ((*blocks)[1].label, "PRIVATE KEY");
    EXPECT_EQ((*blocks)[1].der, key);
  }
  Result<std::vector<PemBlock>> none = ParsePem("no PEM here");
  ASSERT_TRUE(none.Ok());
  EXPECT_TRUE(none->empty());
}

TEST(ParsePem, DamagedBlocksFailNamingTheirLabel) {
  const std::string good = Pem("PRIVATE KEY", Pkcs8(kRsaOid, kInnerKey));
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"no end line", good.substr(0, good.find("-----END"))},
      {"end of another label", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END CERTIFICATE-----\n"},
      {"a character outside base64", "-----BEGIN PRIVATE KEY-----\nAA*A\n-----END PRIVATE KEY-----\n"},
      {"data after the padding", "-----BEGIN PRIVATE KEY-----\nAA==AA==\n-----END PRIVATE KEY-----\n"},
      {"a cut group", "-----BEGIN PRIVATE KEY-----\nAAAAA\n-----END PRIVATE KEY-----\n"},
      {"empty", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n"},
      {"encrypted (traditional)",
       "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAAAA\n-----END PRIVATE KEY-----\n"},
  };
  for (const auto& c : cases) {
    Result<std::vector<PemBlock>> blocks = ParsePem(c.text);
    ASSERT_FALSE(blocks.Ok()) << c.why;
    EXPECT_NE(blocks.status().Text().find("PRIVATE KEY"), std::string::npos) << c.why << ": " << blocks.status().Text();
  }
}

TEST(Pkcs8, GivesTheRsaKeyInside) {
  for (char version : {'\0', '\1'}) {
    Result<std::string> inner = RsaKeyFromPkcs8(Pkcs8(kRsaOid, kInnerKey, version));
    ASSERT_TRUE(inner.Ok()) << inner.status().Describe();
    EXPECT_EQ(*inner, kInnerKey);
  }
  // A long-form length (the key above 127 bytes) and optional attributes.
  const std::string withAttributes =
      Tlv(0x30, Tlv(0x02, std::string(1, '\0')) + Tlv(0x30, Tlv(0x06, kRsaOid) + Tlv(0x05, "")) +
                    Tlv(0x04, kInnerKey) + Tlv(0xA0, Tlv(0x30, "")));
  Result<std::string> inner = RsaKeyFromPkcs8(withAttributes);
  ASSERT_TRUE(inner.Ok()) << inner.status().Describe();
  EXPECT_EQ(*inner, kInnerKey);
}

TEST(Pkcs8, ForeignAlgorithmsAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kEcOid, "EC"}, {kEd25519Oid, "Ed25519"}, {kOddOid, "1.2.3.4"}};
  for (const auto& [oid, name] : cases) {
    Result<std::string> inner = RsaKeyFromPkcs8(Pkcs8(oid, kInnerKey));
    ASSERT_FALSE(inner.Ok()) << name;
    EXPECT_NE(inner.status().Text().find("RSA"), std::string::npos) << inner.status().Text();
    EXPECT_NE(inner.status().Text().find("(" + name + ")"), std::string::npos) << inner.status().Text();
  }
}

TEST(Pkcs8, MalformedDerFailsWithinItsBounds) {
  const std::string good = Pkcs8(kRsaOid, kInnerKey);
  std::string hugeLength = good;
  hugeLength[1] = '\x84';  // four length bytes that claim far more than there is
  const struct {
    const char* why;
    std::string der;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + std::string(1, '\0')},
      {"indefinite length", "\x30\x80" + good.substr(3) + std::string(2, '\0')},
      {"length beyond the data", hugeLength},
      {"not a SEQUENCE", Tlv(0x31, good.substr(3))},
      {"version 2", Pkcs8(kRsaOid, kInnerKey, '\2')},
      {"empty key", Pkcs8(kRsaOid, "")},
      {"key not a SEQUENCE", Pkcs8(kRsaOid, Tlv(0x04, "abc"))},
      {"key followed by more", Pkcs8(kRsaOid, kInnerKey + "x")},
      {"no algorithm", Tlv(0x30, Tlv(0x02, std::string(1, '\0')) + Tlv(0x04, kInnerKey))},
      {"multi-byte tag", "\x3f\x01\x00"},
  };
  for (const auto& c : cases) {
    Result<std::string> inner = RsaKeyFromPkcs8(c.der);
    EXPECT_FALSE(inner.Ok()) << c.why;
  }
}

// Standard test vectors (FIPS 180), against the platform's own digests.
TEST(Digests, MatchTheStandardVectors) {
  EXPECT_EQ(Hex(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1Digest("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha256Digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256Digest(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A key that records what it was asked to sign.
class RecordingKey : public SigningKey {
 public:
  explicit RecordingKey(std::string certificateDer) : der_(std::move(certificateDer)) {}
  Result<std::string> SignSha256(const std::string& data) override {
    signed_ = data;
    if (fail_) return Status::Failure("NCryptSignHash", 5, "denied");
    return std::string("\xfb\xff\x00sig", 6);
  }
  const std::string& CertificateDer() const override { return der_; }
  const std::string& Name() const override { return name_; }
  std::string signed_;
  bool fail_ = false;

 private:
  std::string der_;
  std::string name_ = "test key";
};

std::string Segment(const std::string& jws, int index) {
  size_t begin = 0;
  for (int i = 0; i < index; ++i) begin = jws.find('.', begin) + 1;
  const size_t end = jws.find('.', begin);
  std::string decoded;
  EXPECT_TRUE(Base64UrlDecode(jws.substr(begin, end == std::string::npos ? std::string::npos : end - begin), &decoded));
  return decoded;
}

TEST(CompactJws, HeaderFieldsInOrderWithReplacementsInPlace) {
  const std::string der = "certificate DER";
  const std::string x5t = Base64UrlEncode(Sha1Digest(der));
  const std::string x5tS256 = Base64UrlEncode(Sha256Digest(der));
  const struct {
    std::string der;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string header;
  } cases[] = {
      {"", {}, R"({"alg":"RS256","typ":"JWT"})"},
      {"", {{"kid", "k\"1"}}, R"({"alg":"RS256","typ":"JWT","kid":"k\"1"})"},
      {der, {}, R"({"alg":"RS256","typ":"JWT","x5t":")" + x5t + R"(","x5t#S256":")" + x5tS256 + R"("})"},
      {der, {{"typ", "at+jwt"}, {"kid", "a"}, {"x5t", "given"}},
       R"({"alg":"RS256","typ":"at+jwt","x5t":"given","x5t#S256":")" + x5tS256 + R"(","kid":"a"})"},
  };
  const std::string claims = R"({"iss":"app","aud":"https://login.example/t","exp":1})";
  for (const auto& c : cases) {
    RecordingKey key(c.der);
    Result<std::string> jws = SignCompactJws(key, claims, c.fields);
    ASSERT_TRUE(jws.Ok()) << jws.status().Describe();
    EXPECT_EQ(Segment(*jws, 0), c.header);
    EXPECT_EQ(Segment(*jws, 1), claims);
    EXPECT_EQ(Segment(*jws, 2), std::string("\xfb\xff\x00sig", 6));
    // What was signed is exactly the first two segments.
    EXPECT_EQ(key.signed_, jws->substr(0, jws->rfind('.')));
    EXPECT_EQ(jws->find('='), std::string::npos);
  }
  EXPECT_EQ(x5t.size(), 27u);      // 20 bytes
  EXPECT_EQ(x5tS256.size(), 43u);  // 32 bytes
}

TEST(CompactJws, AKeyThatCannotSignGivesItsFailure) {
  RecordingKey key("");
  key.fail_ = true;
  Result<std::string> jws = SignCompactJws(key, "{}", {});
  ASSERT_FALSE(jws.Ok());
  EXPECT_EQ(jws.status().What(), "NCryptSignHash");
  EXPECT_EQ(jws.status().Code(), 5);
}

// What a PEM key text is refused for, the same on both hosts; the name given
// is in every text.
TEST(PemPrivateKey, RefusalsNameTheKeyAndTheReason) {
  const struct {
    const char* why;
    std::string pem;
    const char* says;
  } cases[] = {
      {"no key", Pem("CERTIFICATE", std::string(50, 'x')), "BEGIN PRIVATE KEY"},
      {"nothing", "", "BEGIN PRIVATE KEY"},
      {"encrypted PKCS#8", Pem("ENCRYPTED PRIVATE KEY", std::string(50, 'x')), "暗号化"},
      {"EC (SEC1)", Pem("EC PRIVATE KEY", std::string(50, 'x')), "EC PRIVATE KEY"},
      {"EC in PKCS#8", Pem("PRIVATE KEY", Pkcs8(kEcOid, kInnerKey)), "(EC)"},
      {"damaged base64", "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n", "base64"},
      {"an envelope around no RSA key", Pem("PRIVATE KEY", Pkcs8(kRsaOid, kInnerKey)), "RSA"},
      {"PKCS#1 that is no key", Pem("RSA PRIVATE KEY", kInnerKey), "RSA"},
  };
  for (const auto& c : cases) {
    Result<std::unique_ptr<SigningKey>> key = LoadPemPrivateKey(c.pem, "svc.json");
    ASSERT_FALSE(key.Ok()) << c.why;
    const std::string text = key.status().Text();
    EXPECT_EQ(text.rfind("svc.json: ", 0), 0u) << c.why << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.why << ": " << text;
  }
}

TEST(CertificateKey, AnAbsentCertificateIsNotFound) {
#ifdef _WIN32
  // No certificate of a fresh machine store has this thumbprint.
  const std::string absent = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 00 11 22 33";
#else
  const std::string absent = "/nonexistent/quotawarden/client.pem";
#endif
  Result<std::unique_ptr<SigningKey>> key = OpenCertificateKey(absent);
  ASSERT_FALSE(key.Ok());
  EXPECT_TRUE(key.status().IsNotFound()) << key.status().Describe();
  EXPECT_NE(key.status().Text().find(absent), std::string::npos) << key.status().Text();
}

#ifdef _WIN32
TEST(CertificateKey, OnlyAThumbprintNamesACertificate) {
  for (const std::string& text : {std::string(""), std::string(39, 'a'), std::string(41, 'a'),
                                  std::string(38, 'a') + "zz", std::string("C:\\certs\\client.pem")}) {
    Result<std::unique_ptr<SigningKey>> key = OpenCertificateKey(text);
    ASSERT_FALSE(key.Ok()) << text;
    EXPECT_FALSE(key.status().IsNotFound()) << text;
    EXPECT_NE(key.status().Text().find("40"), std::string::npos) << key.status().Text();
  }
}
#else
TEST(CertificateKey, APemFileNeedsItsCertificateAndItsOwnKey) {
  const std::string dir = ::testing::TempDir();
  const struct {
    const char* why;
    std::string text;
    const char* says;
  } cases[] = {
      {"key only", Pem("PRIVATE KEY", Pkcs8(kRsaOid, kInnerKey)), "BEGIN CERTIFICATE"},
      {"certificate only", Pem("CERTIFICATE", std::string(50, 'x')), "BEGIN PRIVATE KEY"},
      {"a certificate that is no certificate",
       Pem("CERTIFICATE", std::string(50, 'x')) + Pem("PRIVATE KEY", Pkcs8(kRsaOid, kInnerKey)), "d2i_X509"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/qw-jws-test.pem";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), file);
    std::fclose(file);
    Result<std::unique_ptr<SigningKey>> key = OpenCertificateKey(path);
    std::remove(path.c_str());
    ASSERT_FALSE(key.Ok()) << c.why;
    EXPECT_NE(key.status().Describe().find(c.says), std::string::npos) << c.why << ": " << key.status().Describe();
    EXPECT_NE(key.status().Text().find(path), std::string::npos) << key.status().Text();
  }
}
#endif

}  // namespace
}  // namespace qw
