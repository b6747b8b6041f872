/*
 * Checks the credential request and reply contract. A request has three kinds (available, encrypt,
 * decrypt) and is deserialized from an object tagged by "kind" or from an array whose first
 * element is the kind. The reader refuses any member or element beyond what the kind needs.
 * is_valid then applies size and alphabet limits to plaintext and base64 payloads, and a reply
 * serializes to an object whose keys come out in byte order.
 */
#include "contract/credentials.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::credentials {
namespace {

using Request = CredentialRequest;
using Reply = CredentialReply;

// Parse errors and deserialize errors both come back as a failed Result, so callers see one error
// path.
Result<Request> read_text(std::string_view text) {
  auto v = json::read(text);
  if (!v) return fail(v.error());
  return Request::deserialize(*v);
}

TEST(CredentialRequestRead, BothFormsOfEveryVariant) {
  // Object keys may come in any order, and an empty plaintext is accepted at this stage.
  const std::vector<std::pair<const char*, Request>> cases = {
      {R"({"kind":"available"})", Request{Request::Available{}}},
      {R"(["available"])", Request{Request::Available{}}},
      {R"({"kind":"encrypt","plaintext":""})", Request{Request::Encrypt{""}}},
      {R"({"plaintext":"pw","kind":"encrypt"})", Request{Request::Encrypt{"pw"}}},
      {R"(["encrypt","pw"])", Request{Request::Encrypt{"pw"}}},
      {R"({"kind":"decrypt","sealedBase64":"QUJD"})", Request{Request::Decrypt{"QUJD"}}},
      {R"(["decrypt","QUJD"])", Request{Request::Decrypt{"QUJD"}}},
  };
  for (const auto& [text, wanted] : cases) {
    const auto r = read_text(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, wanted) << text;
  }
}

TEST(CredentialRequestRead, RefusesEverythingElse) {
  // Each case breaks one rule of the shape: an extra or wrong member, a missing or mistyped
  // payload, wrong array length, a bad or missing kind, a repeated key, or a non-object, non-array
  // value.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"kind":"available","available":true})", "available with a further member"},
      {R"(["available",null])", "available array with a second element"},
      {R"({"kind":"encrypt","plaintext":"pw","sealedBase64":"QUJD"})", "encrypt carrying sealedBase64"},
      {R"({"kind":"encrypt"})", "encrypt without plaintext"},
      {R"({"kind":"encrypt","plaintext":null})", "null plaintext"},
      {R"({"kind":"encrypt","plaintext":7})", "number plaintext"},
      {R"(["encrypt"])", "encrypt array without plaintext"},
      {R"(["encrypt","a","b"])", "encrypt array with two members"},
      {R"({"kind":"decrypt","plaintext":"QUJD"})", "decrypt with the encrypt member"},
      {R"({"kind":"decrypt","sealedBase64":["QUJD"]})", "sealedBase64 as an array"},
      {R"({"kind":"Available"})", "capital letter in the kind"},
      {R"({"kind":"open","sealedBase64":"QUJD"})", "unknown kind"},
      {R"({"kind":1})", "kind not a string"},
      {R"({"plaintext":"pw"})", "no kind"},
      {R"({"kind":"available","kind":"available"})", "kind twice"},
      {"[]", "empty array"},
      {R"("available")", "bare string"},
      {"null", "null"},
      {"true", "boolean"},
  };
  for (const auto& [text, why] : refused) EXPECT_FALSE(read_text(text)) << why << ": " << text;
}

TEST(CredentialRequestValid, Limits) {
  struct Case {
    Request request;
    bool valid;
    const char* why;
  };
  // Plaintext may be up to 32,768 bytes with no NUL, and the limit is inclusive. sealedBase64 must
  // be non-empty, a multiple of four characters, use the standard alphabet with + and /, and carry
  // at most two = signs, only at the end. It may hold up to 65,536 characters, and 65,540 is the
  // next multiple of four above that limit.
  const std::vector<Case> cases = {
      {{Request::Available{}}, true, "available"},
      {{Request::Encrypt{""}}, true, "empty plaintext"},
      {{Request::Encrypt{std::string(32768, 'p')}}, true, "32,768-byte plaintext"},
      {{Request::Encrypt{std::string(32769, 'p')}}, false, "32,769-byte plaintext"},
      {{Request::Encrypt{std::string("a\0b", 3)}}, false, "plaintext with NUL"},
      {{Request::Decrypt{"abcd"}}, true, "four letters"},
      {{Request::Decrypt{"Ab+/"}}, true, "plus and slash"},
      {{Request::Decrypt{"ab=="}}, true, "two letters and two ="},
      {{Request::Decrypt{"abc="}}, true, "three letters and one ="},
      {{Request::Decrypt{"a==="}}, false, "three ="},
      {{Request::Decrypt{"===="}}, false, "only ="},
      {{Request::Decrypt{"abc"}}, false, "length not a multiple of 4"},
      {{Request::Decrypt{"ab=c"}}, false, "= between letters"},
      {{Request::Decrypt{"ab-_"}}, false, "URL-safe characters"},
      {{Request::Decrypt{"ab c"}}, false, "space"},
      {{Request::Decrypt{"ab\xc3\xa9"}}, false, "non-ASCII"},
      {{Request::Decrypt{std::string("ab\0=", 4)}}, false, "NUL"},
      {{Request::Decrypt{""}}, false, "empty"},
      {{Request::Decrypt{std::string(65536, 'A')}}, true, "65,536 letters"},
      {{Request::Decrypt{std::string(65540, 'A')}}, false, "65,540 letters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.is_valid(), c.valid) << c.why;
}

TEST(CredentialReplyWrite, KeysInByteOrder) {
  // "available" sorts before "kind" and "kind" before "plaintext" or "sealedBase64", byte by byte,
  // so the default and Sorted writes must give the same text. The decrypt reply also shows the
  // quote and U+2028 escaped on output.
  const std::vector<std::pair<Reply, const char*>> cases = {
      {Reply{Reply::Available{true}}, R"({"available":true,"kind":"available"})"},
      {Reply{Reply::Available{false}}, R"({"available":false,"kind":"available"})"},
      {Reply{Reply::Encrypt{"UU1DAQ=="}}, R"({"kind":"encrypt","sealedBase64":"UU1DAQ=="})"},
      {Reply{Reply::Decrypt{"pw \"\u2028"}}, R"({"kind":"decrypt","plaintext":"pw \"\u2028"})"},
  };
  for (const auto& [reply, wanted] : cases) {
    EXPECT_EQ(json::write(reply.serialize()), wanted);
    EXPECT_EQ(json::write(reply.serialize(), json::KeyOrder::Sorted), wanted);
  }
}

}  // namespace
}  // namespace qm::contract::credentials
