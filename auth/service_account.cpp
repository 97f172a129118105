#include "auth/service_account.h"

#include "common/json.h"
#include "platform/files.h"

namespace qw {
namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsAcceptableTokenUrl(const std::string& url) {
  if (StartsWithNoCase(url, "https://")) return url.size() > 8 && url[8] != '/';
  if (!StartsWithNoCase(url, "http://")) return false;
  const std::string rest = url.substr(7);
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    const std::string h = host;
    if (rest.compare(0, h.size(), h) == 0 &&
        (rest.size() == h.size() || rest[h.size()] == ':' || rest[h.size()] == '/')) {
      return true;
    }
  }
  return false;
}

Result<ServiceAccountKey> ParseServiceAccountKey(const std::string& json) {
  Result<JsonValue> parsed = ParseJson(json, JsonLimits{kMaxServiceAccountFile, 8});
  if (!parsed) return Status::Failure("SERVICEACCOUNT", 0, "the key file is not JSON: " + parsed.status().Text());
  if (!parsed->IsObject()) return Status::Failure("SERVICEACCOUNT", 0, "the key file is not a JSON object");
  if (const JsonValue* type = parsed->Find("type")) {
    if (!type->IsString() || type->Text() != "service_account") {
      return Status::Failure("SERVICEACCOUNT", 0, "the key file is not a service account's key (type)");
    }
  }
  ServiceAccountKey key;
  struct Field {
    const char* name;
    std::string* into;
  };
  for (const Field& field : {Field{"client_email", &key.clientEmail}, Field{"private_key", &key.privateKey},
                             Field{"private_key_id", &key.privateKeyId}, Field{"token_uri", &key.tokenUri}}) {
    const JsonValue* value = parsed->Find(field.name);
    if (value == nullptr || !value->IsString() || value->Text().empty()) {
      return Status::Failure("SERVICEACCOUNT", 0,
                             std::string("the key file has no ") + field.name + " (a non-empty string)");
    }
    *field.into = value->Text();
  }
  if (key.privateKey.find("-----BEGIN PRIVATE KEY-----") == std::string::npos) {
    return Status::Failure("SERVICEACCOUNT", 0, "the key file's private_key is not a PEM private key");
  }
  if (!IsAcceptableTokenUrl(key.tokenUri)) {
    return Status::Failure("SERVICEACCOUNT", 0, "the key file's token_uri is not an https URL");
  }
  return key;
}

Result<TokenSettings> ServiceAccountTokenSettings(const ServiceAccountKey& key, const std::string& mailbox,
                                                  const std::string& tokenUrl, const std::string& scope) {
  if (!tokenUrl.empty() && !IsAcceptableTokenUrl(tokenUrl)) {
    return Status::Failure("TOKENURL", 0, "not an https URL: \"" + tokenUrl + "\"");
  }
  TokenSettings settings;
  settings.grant = TokenGrant::kJwtBearer;
  settings.tokenUrl = tokenUrl.empty() ? key.tokenUri : tokenUrl;
  settings.scope = scope.empty() ? kGoogleMailScope : scope;
  settings.issuer = key.clientEmail;
  settings.subject = mailbox;
  settings.headerFields = {{"kid", key.privateKeyId}};
  return settings;
}

Result<ServiceAccountKey> LoadServiceAccountKey(const std::string& path) {
  const Result<std::string> text = ReadWholeFile(path, kMaxServiceAccountFile);
  if (!text) {
    const Status& read = text.status();
    return Status::Failure("SERVICEACCOUNT", read.Code(), path + ": " + read.Describe(), read.Kind());
  }
  Result<ServiceAccountKey> key = ParseServiceAccountKey(*text);
  if (!key) return Status::Failure("SERVICEACCOUNT", 0, path + ": " + key.status().Text());
  return key;
}

}  // namespace qw
