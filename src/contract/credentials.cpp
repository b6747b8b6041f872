/*
 * Reads credential requests from JSON, checks their fields, and writes credential replies back as
 * JSON. deserialize reads the "kind" tag first and then picks the member list of that kind, so an
 * unknown kind or a member set that does not match is refused with one fixed message. is_valid and
 * serialize dispatch over the variant to the overloads in the unnamed namespace, one per kind.
 * Reading and checking are separate steps: a request that reads may still fail is_valid, which
 * applies the plaintext and sealed Base64 rules.
 */
#include "contract/credentials.h"

#include <array>
#include <utility>

#include "contract/validation.h"
#include "support/wire.h"

namespace qm::contract::credentials {

namespace {

using Request = CredentialRequest;
using Reply = CredentialReply;

// An "available" request carries no members besides its tag, and the empty list still has to
// match, so stray members make it fail to read.
constexpr std::array<std::string_view, 0> kAvailableMembers = {};
constexpr std::array<std::string_view, 1> kEncryptMembers = {"plaintext"};
constexpr std::array<std::string_view, 1> kDecryptMembers = {"sealedBase64"};

// Every reading failure returns this same text, so a caller cannot tell which member was wrong.
Result<Request> refused() { return fail("The credential request does not read."); }

// The one text member of the encrypt and decrypt variants; none when it is missing, null or not a string.
std::optional<std::string> text_member(const json::Value& v, const std::array<std::string_view, 1>& names) {
  const auto m = wire::variant(v, names);
  if (!m) return std::nullopt;
  return wire::string((*m)[0]);
}

bool base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// An "available" request has no fields, so it always passes.
bool valid(const Request::Available&) { return true; }
bool valid(const Request::Encrypt& r) { return valid_plaintext(r.plaintext); }
bool valid(const Request::Decrypt& r) { return valid_sealed_base64(r.sealed_base64); }

// Keys are emplaced in ascending byte order ("available" before "kind"), as in the header's
// example.
json::Object written(const Reply::Available& r) {
  json::Object o;
  o.emplace("available", r.available);
  o.emplace("kind", "available");
  return o;
}
json::Object written(const Reply::Encrypt& r) {
  json::Object o;
  o.emplace("kind", "encrypt");
  o.emplace("sealedBase64", r.sealed_base64);
  return o;
}
json::Object written(const Reply::Decrypt& r) {
  json::Object o;
  o.emplace("kind", "decrypt");
  o.emplace("plaintext", r.plaintext);
  return o;
}

}  // namespace

bool valid_plaintext(std::string_view plaintext) { return validation::text(plaintext, kPlaintextMax); }

bool valid_sealed_base64(std::string_view text) {
  // Trailing "=" are counted and stripped to get the body. For example, "QQ==" has padding 2 and
  // body "QQ", so it passes; "Q===" has padding 3 and fails; "====" leaves an empty body and
  // fails.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  // The length test runs on the whole text with its padding, so "QUJD" (4 bytes) passes and "QUJ"
  // (3 bytes) fails.
  if (!validation::text(text, kSealedBase64Max) || body.empty() || text.size() % 4 != 0 || padding > 2) return false;
  // An "=" inside the body fails here, because it is not in the Base64 alphabet.
  for (const char c : body) {
    if (!base64_character(c)) return false;
  }
  return true;
}

Result<CredentialRequest> CredentialRequest::deserialize(const json::Value& v) {
  const auto kind = wire::tag(v);
  if (!kind) return refused();
  if (*kind == "available") {
    if (!wire::variant(v, kAvailableMembers)) return refused();
    return Request{Available{}};
  }
  if (*kind == "encrypt") {
    auto plaintext = text_member(v, kEncryptMembers);
    if (!plaintext) return refused();
    return Request{Encrypt{std::move(*plaintext)}};
  }
  if (*kind == "decrypt") {
    auto sealed = text_member(v, kDecryptMembers);
    if (!sealed) return refused();
    return Request{Decrypt{std::move(*sealed)}};
  }
  return refused();
}

bool CredentialRequest::is_valid() const {
  // std::visit calls the valid overload for the held alternative. A new kind without a matching
  // overload stops this from compiling.
  return std::visit([](const auto& r) { return valid(r); }, kind);
}

json::Value CredentialReply::serialize() const {
  return std::visit([](const auto& r) { return json::Value(written(r)); }, kind);
}

}  // namespace qm::contract::credentials
