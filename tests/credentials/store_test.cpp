/*
 * Exercises the credential store against the in-memory keyring double. A ProfileIdentity is
 * derived from a resolved profile path and an identifier, and a CredentialStore built from it
 * seals and opens text under a per-profile key that the first encrypt creates. Each sealed text is
 * a four-byte tag, a nonce, the ciphertext and an authentication tag, which together add 32 bytes
 * to the plaintext. The tests cover the identity rules, size limits, damaged input, binding to
 * path and identifier, keyring failures and races, key wiping, and the execute entry point that
 * maps requests to replies.
 */
#include "credentials/store.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credentials/credentials_fixture.h"
#include "credentials/protection.h"
#include "support/base64.h"

namespace qm::credentials {
namespace {

using contract::credentials::CredentialReply;
using contract::credentials::CredentialRequest;
using platform_double::Key;

class Store : public testing::CredentialsTest {
 protected:
  // Each call builds a new Keychain, so two stores of one path share only the keyring entry; that
  // is how these tests model a later run.
  CredentialStore store_for(const std::string& path, std::string_view identifier = credential_identifier()) {
    auto identity = ProfileIdentity::make(path, identifier);
    EXPECT_TRUE(identity) << path;
    return CredentialStore(std::move(*identity), std::make_unique<Keychain>());
  }
  // The key the store of `path` would use.
  std::optional<Key> key_of(const std::string& path, std::string_view identifier = credential_identifier()) {
    const auto identity = ProfileIdentity::make(path, identifier);
    return keyring().key(identity->service, identity->account);
  }
  // Writing the entry directly lets a test give two identities the very same key, so that only the
  // associated data can tell them apart.
  void give_key(const std::string& path, const Key& key, std::string_view identifier = credential_identifier()) {
    const auto identity = ProfileIdentity::make(path, identifier);
    keyring().put(identity->service, identity->account, key);
  }
};

TEST_F(Store, IdentityOfAProfile) {
  const auto identity = ProfileIdentity::make("/", "app.example.vault");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->service, "app.example.vault");
  // SHA-256 of the one byte "/".
  EXPECT_EQ(identity->account, "profile-v1:8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
  // Four tag bytes, the 17-byte identifier, a NUL separator and the one-byte path make 23; the
  // explicit length keeps the embedded NUL, which the C-string constructor would stop at.
  EXPECT_EQ(identity->associated_data, std::string("QMC\x01" "app.example.vault\0/", 23));
}

TEST_F(Store, IdentityRefusesAPathNotInResolvedForm) {
  const std::string dir = profile("p");
  ASSERT_EQ(::symlink(dir.c_str(), (root_ + "/link").c_str()), 0);
  std::ofstream(root_ + "/file") << "x";
  // Each entry breaks the resolved-form rule and must give kInvalidPayload. The path must be
  // absolute, exist and be a directory, and contain no link, no '.' or '..', no doubled or
  // trailing slash and no NUL byte.
  const std::vector<std::pair<std::string, const char*>> refused = {
      {"p", "relative"},
      {"", "empty"},
      {dir + "/", "trailing slash"},
      {root_ + "//p", "doubled slash"},
      {dir + "/.", "dot"},
      {dir + "/../p", "dot dot"},
      {root_ + "/link", "symbolic link"},
      {root_ + "/missing", "missing"},
      {root_ + "/file", "a file"},
      {dir + std::string("\0/x", 3), "NUL inside"},
  };
  for (const auto& [path, why] : refused) {
    const auto identity = ProfileIdentity::make(path);
    ASSERT_FALSE(identity) << why;
    EXPECT_EQ(identity.error(), kInvalidPayload) << why;
  }
  // The same directory by its real path is accepted, so the refusals above come from how the path
  // is written, not from the directory.
  EXPECT_TRUE(ProfileIdentity::make(dir));
}

TEST_F(Store, SealsAndOpensCreatingTheKeyOnFirstUse) {
  const std::string path = profile("p");
  CredentialStore store = store_for(path);
  EXPECT_TRUE(store.available());
  // available() only looks in the key store; the key is created lazily by the first encrypt.
  EXPECT_EQ(keyring().items(), 0u) << "available creates nothing";

  const auto first = store.encrypt("correct horse");
  const auto second = store.encrypt("correct horse");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(keyring().items(), 1u);
  EXPECT_EQ(keyring().creates(), 1u);
  EXPECT_TRUE(store.available());
  // 13 plaintext bytes plus 32 bytes of overhead.
  EXPECT_EQ(first->size(), 13u + 32u);
  EXPECT_TRUE(first->starts_with(std::string_view("QMC\x01", 4)));
  EXPECT_NE(*first, *second) << "every seal draws its own nonce";
  EXPECT_EQ(store.decrypt(*first), "correct horse");
  EXPECT_EQ(store.decrypt(*second), "correct horse");

  // A second store of the same profile (another run) reads the same key.
  EXPECT_EQ(store_for(path).decrypt(*first), "correct horse");
}

TEST_F(Store, EmptyAndLargestPlaintexts) {
  CredentialStore store = store_for(profile("p"));
  const auto empty = store.encrypt("");
  ASSERT_TRUE(empty);
  // An empty plaintext leaves just the 32 bytes of overhead.
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_EQ(store.decrypt(*empty), "");

  // 32768 bytes is the largest plaintext accepted, so kSealedMax is 32768 + 32 = 32800.
  const std::string largest(32768, 'x');
  const auto sealed = store.encrypt(largest);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kSealedMax);
  EXPECT_EQ(store.decrypt(*sealed), largest);

  // One byte over the limit, and a plaintext holding a NUL byte, are both refused before sealing.
  EXPECT_EQ(store.encrypt(std::string(32769, 'x')).error(), kInvalidPayload);
  EXPECT_EQ(store.encrypt(std::string("a\0b", 3)).error(), kInvalidPayload);
}

TEST_F(Store, DamagedSealedTexts) {
  CredentialStore store = store_for(profile("p"));
  const auto sealed = store.encrypt("secret");
  ASSERT_TRUE(sealed);
  // Copies the sealed text with the low bit of one byte inverted.
  const auto flipped = [&](std::size_t at) {
    std::string s = *sealed;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // A wrong tag byte, or a length outside 32 to kSealedMax, fails the format check with
  // kInvalidPayload; anything that passes it but fails authentication gives kUnlock. "secret"
  // seals to 38 bytes, so one byte fewer or more still passes the format check and reaches
  // authentication.
  const std::vector<std::tuple<std::string, std::string_view, const char*>> cases = {
      {flipped(0), kInvalidPayload, "tag"},
      {flipped(3), kInvalidPayload, "tag version"},
      {flipped(4), kUnlock, "nonce"},
      {flipped(16), kUnlock, "ciphertext"},
      {flipped(sealed->size() - 1), kUnlock, "last byte of the authentication tag"},
      {sealed->substr(0, sealed->size() - 1), kUnlock, "one byte short"},
      {*sealed + "x", kUnlock, "one byte more"},
      {sealed->substr(0, 31), kInvalidPayload, "31 bytes"},
      {"", kInvalidPayload, "empty"},
      {std::string(kSealedMax + 1, 'Q'), kInvalidPayload, "longer than the largest sealed text"},
  };
  for (const auto& [text, wanted, why] : cases) {
    const auto opened = store.decrypt(text);
    ASSERT_FALSE(opened) << why;
    EXPECT_EQ(opened.error(), wanted) << why;
  }
}

TEST_F(Store, OpensOnlyForTheSameProfileAndIdentifier) {
  const std::string a = profile("a");
  const std::string b = profile("b");
  const auto sealed = store_for(a).encrypt("secret");
  ASSERT_TRUE(sealed);

  // Opening with no key for the profile reports kUnavailable instead of creating a key.
  EXPECT_EQ(store_for(b).decrypt(*sealed).error(), kUnavailable) << "profile without a key yet";
  EXPECT_EQ(keyring().items(), 1u) << "opening never creates a key";
  ASSERT_TRUE(store_for(b).encrypt("other"));
  EXPECT_EQ(store_for(b).decrypt(*sealed).error(), kUnlock) << "profile with its own key";

  // Even under the very same key, the associated data binds the path and the identifier.
  give_key(b, *key_of(a));
  EXPECT_EQ(store_for(b).decrypt(*sealed).error(), kUnlock) << "another path";
  // Gives the other identifier the same key, so that only the associated data differs.
  give_key(a, *key_of(a), "app.example.other");
  EXPECT_EQ(store_for(a, "app.example.other").decrypt(*sealed).error(), kUnlock) << "another identifier";
  EXPECT_EQ(store_for(a).decrypt(*sealed), "secret");
}

TEST_F(Store, OpenedTextMustBeUtf8) {
  CredentialStore store = store_for(profile("p"));
  // Encrypt accepts bytes that are not valid UTF-8; the check is made only on opening, where it is
  // reported as kUnlock.
  const auto sealed = store.encrypt("\xff\xfe");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(store.decrypt(*sealed).error(), kUnlock);
}

TEST_F(Store, KeyStoreFailures) {
  const std::string path = profile("p");
  const auto sealed = store_for(path).encrypt("secret");
  ASSERT_TRUE(sealed);

  // A failing read makes the store unavailable and fails both encrypt and decrypt with
  // kUnavailable.
  keyring().fail_reads(QM_CREDENTIALS_NOT_AVAILABLE);
  EXPECT_FALSE(store_for(path).available());
  EXPECT_EQ(store_for(path).encrypt("x").error(), kUnavailable);
  EXPECT_EQ(store_for(path).decrypt(*sealed).error(), kUnavailable);
  // A read that returns something other than a key also makes the store unavailable.
  keyring().fail_reads(QM_CREDENTIALS_NOT_A_KEY);
  EXPECT_FALSE(store_for(path).available());

  keyring().reset();
  // After the reset the profile has no key, so encrypt must create one; a failing create gives
  // kUnavailable and leaves no entry.
  keyring().fail_creates(QM_CREDENTIALS_NOT_AVAILABLE);
  EXPECT_EQ(store_for(path).encrypt("x").error(), kUnavailable);
  EXPECT_EQ(keyring().items(), 0u);
}

TEST_F(Store, AnotherWriterCreatedTheKeyFirst) {
  const std::string path = profile("p");
  const Key theirs{1, 2, 3};
  // The double stores `theirs` just before the store's own create, as if another process had won
  // the race; the store must then use the stored key, not its own.
  keyring().race_next_create(theirs);
  const auto sealed = store_for(path).encrypt("secret");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(key_of(path), theirs) << "the stored key is kept";
  EXPECT_EQ(store_for(path).decrypt(*sealed), "secret") << "and the text was sealed with it";
}

TEST(ProfileKey, ZeroedWhenItGoes) {
  // Placement new into raw storage lets the test inspect the bytes after the destructor has run.
  alignas(ProfileKey) unsigned char storage[sizeof(ProfileKey)];
  auto* key = new (storage) ProfileKey;
  std::fill(key->data(), key->data() + QM_CREDENTIALS_KEY_LENGTH, 0xA5);
  key->~ProfileKey();
  EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0; }));
}

class Execute : public Store {};

TEST_F(Execute, AnswersEveryKind) {
  CredentialStore store = store_for(profile("p"));
  // execute dispatches on the request kind and wraps the store's answer in the matching reply
  // kind.
  EXPECT_EQ(execute(store, {CredentialRequest::Available{}}), CredentialReply{CredentialReply::Available{true}});

  const auto sealed = execute(store, {CredentialRequest::Encrypt{""}});
  ASSERT_TRUE(sealed);
  const auto& text = std::get<CredentialReply::Encrypt>(sealed->kind).sealed_base64;
  // An empty plaintext seals to 32 bytes, which padded Base64 writes as 11 groups of four
  // characters.
  EXPECT_EQ(text.size(), 44u) << "32 bytes in padded standard Base64";
  EXPECT_EQ(execute(store, {CredentialRequest::Decrypt{text}}), CredentialReply{CredentialReply::Decrypt{""}});
}

TEST_F(Execute, SealedTextsThatPassTheCheckButNotTheFormat) {
  CredentialStore store = store_for(profile("p"));
  ASSERT_TRUE(store.encrypt("make a key"));
  // Each text gets past the Base64 decoding, but the decoded bytes fail the sealed format, so the
  // error is kInvalidPayload and not kUnlock.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {base64::encode(std::string("QMC\x01", 4) + std::string(27, '\0')), "decodes to 31 bytes"},
      {base64::encode(std::string(32, 'Q')), "does not begin with the tag"},
      {"UU1DAR==", "unused bits set in the last character"},
  };
  for (const auto& [text, why] : cases) {
    const auto reply = execute(store, {CredentialRequest::Decrypt{text}});
    ASSERT_FALSE(reply) << why;
    EXPECT_EQ(reply.error(), kInvalidPayload) << why;
  }
}

}  // namespace
}  // namespace qm::credentials
