/*
 * Tests how the frame decides which local runtimes it owns and what their page URLs mean.
 * runtime::loopback accepts a server origin, Runtime sorts page URLs by that origin and a base
 * path, and RuntimeAdmission holds the project root, one primary runtime taken from state events,
 * and one draft registered beside it. A state event may replace the root or the primary, and the
 * generation counter moves only when one of them changes; registering or revoking a draft never
 * moves it. Page URLs and running-state events come from the shared testing_support helpers, so
 * the JSON shape of a running event is set there.
 */
#include "frame/runtime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission_state.h"

namespace qm::frame {
namespace {

using testing_support::page;
using testing_support::running;

// Parses a literal state event. A parse failure is recorded as a test failure, but the test goes
// on with a default-constructed Value.
json::Value state(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

TEST(Loopback, OwnsOnlyExplicitPortsOnTheLoopbackAddressOverHttp) {
  struct Case {
    std::string_view text;
    bool owned;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/", true},
      {"http://127.0.0.1:4321", true},  // the serializer adds the "/"
      {"http://127.0.0.1:1/docs/?q#f", true},
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:04321/", true},  // written with a leading zero, serialized without
      {"http://localhost:4321/", false},
      {"https://127.0.0.1:4321/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:80/", false},  // the default port is left out of the serialization
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:70000/", false},
      {"http://user:pw@127.0.0.1:4321/", false},
      {"http://127.0.0.2:4321/", false},
      {"http://[::1]:4321/", false},
      {"ws://127.0.0.1:4321/", false},
      {"/relative", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::loopback(c.text).has_value(), c.owned) << c.text;
  // The known prefix plus kMaxUrlBytes more bytes puts the text over the size limit, so the length
  // alone refuses an origin that would otherwise be owned.
  const std::string huge = "http://127.0.0.1:4321/" + std::string(kMaxUrlBytes, 'a');
  EXPECT_FALSE(runtime::loopback(huge));
}

TEST(RuntimeTests, IncludesComparesTheOriginOverPlainHttpWithoutCredentials) {
  // includes() matches a page by scheme, host and port only, so path, query and fragment vary
  // freely. Any credentials exclude the page, even an empty user with only a password.
  const Runtime rt{"/p", "http://127.0.0.1:4321", "/docs"};
  EXPECT_TRUE(rt.includes(page("http://127.0.0.1:4321/anything?x#y")));
  EXPECT_FALSE(rt.includes(page("http://127.0.0.1:4322/")));
  EXPECT_FALSE(rt.includes(page("http://u@127.0.0.1:4321/")));
  EXPECT_FALSE(rt.includes(page("http://:p@127.0.0.1:4321/")));
  EXPECT_FALSE(rt.includes(page("ws://127.0.0.1:4321/")));
  EXPECT_FALSE(rt.includes(page("http://localhost:4321/")));
}

TEST(RuntimeTests, PathTablesUnderABasePath) {
  const Runtime docs{"/p", "http://127.0.0.1:4321", "/docs"};
  struct Case {
    std::string url;
    bool landing, site, island;
  };
  // The token has a fixed length, hyphen-separated groups and hexadecimal digits of both cases.
  // The island cases below change a single character or the length to show that each of these is
  // checked.
  constexpr std::string_view kToken = "0123abcd-ABCD-4ef0-9A8b-0123456789aB";
  const std::string island = "http://127.0.0.1:4321/docs/_quillmere/island?token=" + std::string(kToken);
  const std::string island_slash = "http://127.0.0.1:4321/docs/_quillmere/island/?token=" + std::string(kToken);
  // Landing is the base path with or without one trailing slash and nothing after it, so even a
  // bare "?" or a fragment stops a landing. A site document is anything under the base path except
  // the reserved _quillmere segment, in any percent-encoded spelling. Escapes that do not decode
  // ("%zz") leave a plain site document. "docsx" is outside because the base path must end at a
  // segment boundary.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/docs", true, true, false},
      {"http://127.0.0.1:4321/docs/", true, true, false},
      {"http://127.0.0.1:4321/docs/?", false, true, false},  // a bare "?" is an empty query
      {"http://127.0.0.1:4321/docs/#top", false, true, false},
      {"http://127.0.0.1:4321/docs//", false, true, false},
      {"http://127.0.0.1:4321/docs/page", false, true, false},
      {"http://127.0.0.1:4321/docs/_quillmere", false, false, false},
      {"http://127.0.0.1:4321/docs/_quillmere/island", false, false, false},
      {"http://127.0.0.1:4321/docs//_quillmere/x", false, false, false},
      {"http://127.0.0.1:4321/docs/%5Fquillmere", false, false, false},
      {"http://127.0.0.1:4321/docs/%5fquillmere%2Fx", false, false, false},
      {"http://127.0.0.1:4321/docs/%2F_quillmere", false, false, false},
      {"http://127.0.0.1:4321/docs/_quillmerex", false, true, false},
      {"http://127.0.0.1:4321/docs/%zz", false, true, false},
      {"http://127.0.0.1:4321/docs/_quil%zz", false, true, false},
      {"http://127.0.0.1:4321/docs/_quillmere%z", false, true, false},
      {"http://127.0.0.1:4321/docsx", false, false, false},
      {"http://127.0.0.1:4321/other", false, false, false},
      {"http://127.0.0.1:4322/docs/", false, false, false},
      {island, false, false, true},
      {island_slash, false, false, true},
      {island + "#f", false, false, false},
      {island + "&x=1", false, false, false},
      {"http://127.0.0.1:4321/docs/_quillmere/island?token=0123abcd-ABCD-4ef0-9A8b-0123456789a", false, false,
       false},
      {island + "a", false, false, false},
      {"http://127.0.0.1:4321/docs/_quillmere/island?token=0123abcd-ABCD-4ef0-9A8b-0123456789ag", false, false,
       false},
      {"http://127.0.0.1:4321/docs/_quillmere/island?token=0123abcdxABCD-4ef0-9A8b-0123456789aB", false, false,
       false},
      {"http://127.0.0.1:4321/docs/%5Fquillmere/island?token=" + std::string(kToken), false, false, false},
      {"http://127.0.0.1:4321/_quillmere/island?token=" + std::string(kToken), false, false, false},
  };
  // Every URL is checked against all three predicates, so each row also proves that the other two
  // are false.
  for (const auto& c : cases) {
    const auto u = page(c.url);
    EXPECT_EQ(docs.is_landing(u), c.landing) << c.url;
    EXPECT_EQ(docs.is_site_document(u), c.site) << c.url;
    EXPECT_EQ(docs.is_generated_island(u), c.island) << c.url;
  }
}

TEST(RuntimeTests, RootBasePathAndOversizedUrls) {
  // An empty base path puts the whole origin under the site: landing is "/", and the reserved
  // segment sits right below the root.
  const Runtime root{"/p", "http://127.0.0.1:4321", ""};
  EXPECT_TRUE(root.is_landing(page("http://127.0.0.1:4321/")));
  EXPECT_TRUE(root.is_site_document(page("http://127.0.0.1:4321/")));
  EXPECT_TRUE(root.is_site_document(page("http://127.0.0.1:4321/blog/")));
  EXPECT_FALSE(root.is_site_document(page("http://127.0.0.1:4321/_quillmere/")));
  EXPECT_TRUE(root.is_generated_island(page("http://127.0.0.1:4321/_quillmere/island?token=00000000-0000-0000-0000-000000000000")));
  // Past kMaxUrlBytes a URL is neither a site document nor a landing page, even when the extra
  // bytes are only in the query.
  const auto oversized = page("http://127.0.0.1:4321/" + std::string(kMaxUrlBytes, 'a'));
  EXPECT_FALSE(root.is_site_document(oversized));
  EXPECT_FALSE(root.is_landing(page("http://127.0.0.1:4321/?" + std::string(kMaxUrlBytes, 'a'))));
}

TEST(Admission, StateEventsChangeTheGenerationOnlyOnAChangeOfRootOrPrimary) {
  RuntimeAdmission admission;
  EXPECT_EQ(admission.generation(), 0u);

  // The trailing slashes collapse, so the base path becomes "/docs" and the origin is stored
  // without a slash. This first change takes the generation from 0 to 1.
  EXPECT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4321/docs///")));
  EXPECT_EQ(admission.primary(), (Runtime{"/site", "http://127.0.0.1:4321", "/docs"}));
  EXPECT_EQ(admission.generation(), 1u);
  // observe() returns false when neither the root nor the primary changes.
  EXPECT_FALSE(admission.observe(running("/site", "http://127.0.0.1:4321/docs/")));  // same base path
  EXPECT_EQ(admission.generation(), 1u);

  ASSERT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));
  // Another port is another primary; the draft stays.
  EXPECT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4322/")));
  EXPECT_EQ(admission.primary()->base_path, "");
  EXPECT_TRUE(admission.draft());
  // A phase other than "running" removes the primary but keeps the root and the draft.
  EXPECT_TRUE(admission.observe(state(R"({"project":{"root":"/site"},"phase":"starting","url":"http://127.0.0.1:4322/"})")));
  EXPECT_FALSE(admission.primary());
  EXPECT_EQ(admission.root(), "/site");
  EXPECT_TRUE(admission.draft());
  // Losing the primary counts as a change, so this is the third.
  EXPECT_EQ(admission.generation(), 3u);
  // A new root drops the draft.
  EXPECT_TRUE(admission.observe(running("/other", "http://127.0.0.1:4322/")));
  EXPECT_FALSE(admission.draft());
  // The same URL under a fresh root still counts as a change.
  EXPECT_EQ(admission.generation(), 4u);
}

TEST(Admission, MalformedStateEventsCountAsAbsentValues) {
  const std::string long_root = "/" + std::string(kMaxUrlBytes, 'a');
  // Each of these shapes clears both the root and the primary: a non-object event, a project that
  // is not an object, or a root that is empty, relative, not a string, contains a NUL, or is
  // longer than kMaxUrlBytes. observe() reports the clearing as a change.
  const std::vector<json::Value> no_project = {
      state("null"),
      state("[]"),
      state(R"({"project":"/site","phase":"running","url":"http://127.0.0.1:4321/"})"),
      state(R"({"project":{"root":""},"phase":"running","url":"http://127.0.0.1:4321/"})"),
      state(R"({"project":{"root":"site"},"phase":"running","url":"http://127.0.0.1:4321/"})"),
      state(R"({"project":{"root":7},"phase":"running","url":"http://127.0.0.1:4321/"})"),
      running(std::string("/si\0te", 6), "http://127.0.0.1:4321/"),
      running(long_root, "http://127.0.0.1:4321/"),
  };
  for (const auto& s : no_project) {
    RuntimeAdmission admission;
    ASSERT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4321/")));
    EXPECT_TRUE(admission.observe(s)) << json::write(s);
    EXPECT_FALSE(admission.root()) << json::write(s);
    EXPECT_FALSE(admission.primary());
  }
  // With a valid root, these remove only the primary: a missing or non-string URL, a missing phase
  // or one with other letter case, or a URL that loopback() refuses. The root and the draft stay.
  const std::vector<json::Value> no_primary = {
      state(R"({"project":{"root":"/site"}})"),
      state(R"({"project":{"root":"/site"},"phase":"running"})"),
      state(R"({"project":{"root":"/site"},"phase":"running","url":5})"),
      state(R"({"project":{"root":"/site"},"phase":"Running","url":"http://127.0.0.1:4321/"})"),
      running("/site", "http://localhost:4321/"),
      running("/site", "http://127.0.0.1/"),
  };
  for (const auto& s : no_primary) {
    RuntimeAdmission admission;
    ASSERT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4321/")));
    ASSERT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));
    EXPECT_TRUE(admission.observe(s)) << json::write(s);
    EXPECT_EQ(admission.root(), "/site");
    EXPECT_FALSE(admission.primary()) << json::write(s);
    EXPECT_TRUE(admission.draft());
  }
  RuntimeAdmission max_root;
  // A root of exactly kMaxUrlBytes bytes ("/" plus kMaxUrlBytes - 1) is still accepted, so the
  // limit includes its bound.
  EXPECT_TRUE(max_root.observe(running("/" + std::string(kMaxUrlBytes - 1, 'a'), "http://127.0.0.1:4321/")));
  EXPECT_TRUE(max_root.primary());
}

TEST(Admission, DraftsAreRegisteredOnceForTheOpenProject) {
  RuntimeAdmission admission;
  // With no open project, no root can own a draft.
  EXPECT_EQ(admission.register_draft("/site", "http://127.0.0.1:5000").error(), kDraftNotOwned);
  ASSERT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4321/")));
  const std::uint64_t generation = admission.generation();

  struct Refusal {
    std::string_view root, origin, sentence;
  };
  // kDraftOriginExpected is returned unless the origin is the exact serialized loopback origin: no
  // slash, no path, and an explicit port without a leading zero. kDraftNotOwned is returned when
  // the root differs from the open one byte for byte, or when the origin is the primary's own.
  const std::vector<Refusal> refusals = {
      {"/site", "http://127.0.0.1:5000/", kDraftOriginExpected},
      {"/site", "http://127.0.0.1:5000/x", kDraftOriginExpected},
      {"/site", "http://localhost:5000", kDraftOriginExpected},
      {"/site", "http://127.0.0.1", kDraftOriginExpected},
      {"/site", "http://127.0.0.1:05000", kDraftOriginExpected},
      {"/site", "", kDraftOriginExpected},
      {"/other", "http://127.0.0.1:5000", kDraftNotOwned},
      {"/site/", "http://127.0.0.1:5000", kDraftNotOwned},
      {"/site", "http://127.0.0.1:4321", kDraftNotOwned},  // the primary's own origin
  };
  for (const auto& r : refusals) {
    auto result = admission.register_draft(r.root, r.origin);
    ASSERT_FALSE(result) << r.origin;
    EXPECT_EQ(result.error(), r.sentence) << r.root << " " << r.origin;
    EXPECT_FALSE(admission.draft());
  }

  // Registering the same draft again succeeds. A different origin is refused with kDraftTaken
  // rather than replacing the first one.
  EXPECT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));
  EXPECT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));  // twice succeeds
  EXPECT_EQ(admission.register_draft("/site", "http://127.0.0.1:5001").error(), kDraftTaken);
  // A draft is kept with an empty base path, whatever the root's primary uses.
  EXPECT_EQ(admission.draft(), (Runtime{"/site", "http://127.0.0.1:5000", ""}));
  EXPECT_EQ(admission.generation(), generation);

  // Revoking needs the exact root and origin, so a trailing slash does not match. It answers false
  // once no draft is left.
  EXPECT_FALSE(admission.revoke_draft("/site", "http://127.0.0.1:5001"));
  EXPECT_FALSE(admission.revoke_draft("/other", "http://127.0.0.1:5000"));
  EXPECT_FALSE(admission.revoke_draft("/site", "http://127.0.0.1:5000/"));
  EXPECT_TRUE(admission.revoke_draft("/site", "http://127.0.0.1:5000"));
  EXPECT_FALSE(admission.draft());
  EXPECT_FALSE(admission.revoke_draft("/site", "http://127.0.0.1:5000"));
  EXPECT_EQ(admission.generation(), generation);
}

TEST(Admission, OwnerContainsAndEpochs) {
  RuntimeAdmission admission;
  ASSERT_TRUE(admission.observe(running("/site", "http://127.0.0.1:4321/docs/")));
  ASSERT_TRUE(admission.register_draft("/site", "http://127.0.0.1:5000"));
  const Runtime primary = *admission.primary();
  const Runtime draft = *admission.draft();

  // owner() picks the runtime whose origin the page has. A page on any other port has no owner.
  EXPECT_EQ(admission.owner(page("http://127.0.0.1:4321/x")), primary);
  EXPECT_EQ(admission.owner(page("http://127.0.0.1:5000/x")), draft);
  EXPECT_FALSE(admission.owner(page("http://127.0.0.1:6000/x")));
  EXPECT_TRUE(admission.contains(primary));
  EXPECT_TRUE(admission.contains(draft));
  // contains() compares the whole Runtime, so the primary's origin with a different base path is
  // not contained.
  EXPECT_FALSE(admission.contains(Runtime{"/site", "http://127.0.0.1:4321", ""}));
  EXPECT_TRUE(admission.is_primary(primary));
  EXPECT_FALSE(admission.is_primary(draft));
  // Only the primary has a generation; asking for the draft's yields nothing.
  EXPECT_EQ(admission.primary_generation(primary), admission.generation());
  EXPECT_FALSE(admission.primary_generation(draft));

  struct Epoch {
    std::string_view root, url;
    bool answered;
  };
  // An epoch is answered only for the exact root and a URL on the primary's origin at or below its
  // base path, where "docsx" is not below "/docs".
  const std::vector<Epoch> epochs = {
      {"/site", "http://127.0.0.1:4321/docs", true},
      {"/site", "http://127.0.0.1:4321/docs/a/b", true},
      {"/site", "http://127.0.0.1:4321/docsx", false},
      {"/site", "http://127.0.0.1:4321/", false},
      {"/site/", "http://127.0.0.1:4321/docs", false},
      {"/site", "http://127.0.0.1:5000/docs", false},
  };
  for (const auto& e : epochs) {
    EXPECT_EQ(admission.primary_build_epoch(e.root, page(e.url)).has_value(), e.answered) << e.url;
  }
  // The epoch answered is the current admission generation.
  EXPECT_EQ(admission.primary_build_epoch("/site", page("http://127.0.0.1:4321/docs")), admission.generation());
}

}  // namespace
}  // namespace qm::frame
