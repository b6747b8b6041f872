// Events and host-calls from a real service process: argument shapes, exactly one host-reply for
// each host-call, and events that reach the page only when it may and wants to hear them.
#include "broker/dispatch.h"

#include <gtest/gtest.h>

#include "broker/emit.h"
#include "broker_fixture.h"
#include "contract/unavailable.h"
#include "double/services.h"
#include "files/project_publish.h"
#include "frame/surface.h"
#include "files/image_drop.h"
#include "files/project_drop.h"
#include "support/threads.h"

namespace qm::broker {
namespace {

using testing_support::BrokerTest;

// Each row is sent as one host-call and must settle with the expected ok flag and exact text. A
// wrong argument shape gets the generic refused sentence, while a well-shaped argument that fails
// a later check gets its own sentence, so the table also fixes the order of the checks. For
// example, an artboard width of 391 or "390" fails on the width, but 390 passes on to the
// ownership check.
TEST_F(BrokerTest, EveryHostCallIsAnsweredOnceWithItsShapeChecked) {
  // width is the sentence for any artboard width other than the number 390; the two literal
  // sentences are shared by several channels below.
  const std::string refused(kNativeUnavailable), later(contract::kFeatureUnavailable), width(kChooseWidth),
      not_owned("The selected project does not own this saved preview URL."),
      image("Choose a valid PNG, JPEG or WebP image and try again.");
  // A row holds the channel, its argument array as JSON text, whether the call must succeed, and
  // the expected text.
  struct Case {
    const char* channel;
    const char* args;
    bool ok;
    std::string answer;  // the value's JSON, or the sentence
  } cases[] = {
      {"native:unknown", "[]", false, refused},
      {"native:credentials", "[]", false, "The credential payload is invalid."},
      {"desktop:state", "[]", false, refused},
      {"native:play-preview", R"(["http://127.0.0.1:4321/"])", false, not_owned},
      {"native:play-preview", R"(["http://127.0.0.1:4321/",true])", false, not_owned},
      {"native:play-preview", R"(["https://127.0.0.1:4321/"])", false, "Expected an owned local preview URL."},
      // The project root comes first, then the page.
      {"native:open-site-route", R"(["/site","http://127.0.0.1:4321/"])", false, not_owned},
      {"native:open-site-route", R"(["http://127.0.0.1:4321/","/site"])", false, "Expected an owned local preview URL."},
      {"native:open-site-route", R"(["/site"])", false, refused},
      {"native:play-preview", R"(["http://127.0.0.1:4321/",false])", false, refused},
      {"native:play-preview", R"(["http://127.0.0.1:4321/",1])", false, refused},
      {"native:project-artboard", R"(["o","r",390])", false, "Choose a page in the selected Astro preview."},
      {"native:project-artboard", R"(["/site","http://127.0.0.1:4321/",1200])", false,
       "The selected project does not own this Astro cover route."},
      {"native:project-thumbnail", R"(["/site"])", false, refused},
      {"native:catalogue-thumbnail", R"(["/site","http://127.0.0.1:4321/"])", false, refused},
      {"native:catalogue-thumbnail", R"(["/site","http://127.0.0.1:4321/","/site/a.astro"])", false,
       "The selected project does not own this Astro cover route."},
      {"native:project-artboard", R"(["o","r",391])", false, width},
      {"native:project-artboard", R"(["o","r","390"])", false, width},
      {"native:project-artboard", R"(["o",5,390])", false, refused},
      {"native:project-token-css", R"(["o","r",-1])", false, refused},
      {"native:project-token-css", R"(["o","r",2.5])", false, refused},
      {"native:project-token-css", R"(["o","r",0])", false, "Choose a saved page in the selected Astro preview."},
      {"native:observe-reconstruction", R"(["/site","http://127.0.0.1:4321/",1200])", false,
       "Choose a saved page in the selected Astro preview."},
      {"native:observe-reconstruction", R"(["/site","http://127.0.0.1:4321/",1200.5])", false, refused},
      {"native:verify-build-page", R"(["/site","http://127.0.0.1:4321/"])", false,
       "The selected Astro runtime does not own this Build page."},
      {"native:verify-build-page", R"(["/site","http://127.0.0.1:4321/?a"])", false,
       "Choose a saved route in the selected Astro runtime."},
      {"native:verify-build-page", R"(["/site"])", false, refused},
      {"native:consume-project-drop", "[]", true, "null"},
      {"native:consume-project-drop", "[5]", true, "null"},
      {"native:consume-project-drop", R"(["0123456789abcdef0123456789abcdef"])", true, "null"},
      {"native:choose-project", "[1]", false, refused},
      {"native:open-external", R"(["mailto:a@example.com"])", false, refused},
      {"native:open-external", R"(["ftp://example.com/"])", false, refused},
      {"native:open-external", R"(["https://user@example.com/"])", false, refused},
      {"native:open-external", R"(["https://:secret@example.com/"])", false, refused},
      {"native:open-external", R"(["file:///etc/passwd"])", false, refused},
      {"native:open-external", R"(["https://example.com/",1])", false, refused},
      {"native:current-preview-url", "[]", true, "null"},
      {"native:current-preview-url", "[1]", false, refused},
      {"native:register-draft-preview", R"(["/site","http://127.0.0.1:5000"])", false,
       "The selected project does not own this draft preview."},
      {"native:register-draft-preview", R"(["/site","http://127.0.0.1:5000/"])", false,
       "Expected the exact origin of the local draft preview."},
      {"native:register-draft-preview", R"(["/site"])", false, refused},
      {"native:revoke-draft-preview", R"(["/site","http://127.0.0.1:5000"])", true, "null"},
      {"native:revoke-draft-preview", R"(["/site",1])", false, refused},
      {"native:register-stage-bootstrap", R"(["/site","http://127.0.0.1:5000/",{"id":"x"}])", false,
       "The Astro island did not render one verified drawing frame."},
      {"native:register-stage-bootstrap",
       R"(["/site","http://127.0.0.1:5000/",["0f0e0d0c-0b0a-4908-8706-050403020100","s","r","stage-probe-0f0e0d0c-0b0a-4908-8706-050403020100","div"]])",
       false, "The current Astro island changed. Reopen Pencil."},
      {"native:register-stage-bootstrap", R"(["/site",{}])", false, refused},
      {"native:place-preview", R"(["http://localhost:4321/",null])", false, "Expected an owned local preview URL."},
      {"native:place-preview", R"(["http://127.0.0.1:4321/",[1,2]])", false, "Invalid preview placement."},
      {"native:place-preview", R"(["http://127.0.0.1:4321/"])", false, refused},
      {"native:place-client-preview", R"(["/site","http://127.0.0.1:4321/",{"x":300,"y":60,"width":9,"height":9}])",
       false, "The selected Client project does not own this preview request."},
      {"native:place-client-preview", R"(["/site",{}])", false, refused},
      {"native:close-composition-play", R"(["http://x/",true])", false, "Expected the selected Astro preview address."},
      {"native:close-composition-play", R"(["http://x/","yes"])", false, refused},
      {"native:preview-draft", R"(["a","b","c",null])", false,
       "The class draft selection expired. Select the element again."},
      {"native:preview-selection", R"(["arm","/site","c"])", false, "The preview selection request is invalid."},
      {"native:preview-selection", R"(["arm","/site"])", false, refused},
      {"native:preview-draft", R"(["a","b","c"])", false, refused},
      {"native:publish-generated-project", R"([{}])", false, std::string(project_publish::kChanged)},
      {"native:publish-generated-project", R"([{},{}])", false, refused},
      {"native:prepare-raster-preview", "[]", false, image},
      {"native:prepare-raster-preview", R"([{"kind":"begin","mime":"image/png","size":11}])", false, image},
      {"native:prepare-raster-preview", R"([{"kind":"cancel","id":"x"}])", true, "null"},
      {"native:hide-preview", "[]", true, "null"},
      {"native:close-preview", "[]", true, "null"},
      {"native:close-preview", "[null]", false, refused},
      // Board Play: a malformed command is answered with its own sentence, the rest on the main thread.
      {"native:board-play-close", R"(["not-a-command-id"])", false,
       "Reopen the Plotweave design before using its native preview."},
      {"native:board-play-target", R"(["0f8fad5b-d9cb-469f-a165-70867728950e","reveal",null])", false,
       "Choose a current Plotweave element."},
      {"native:board-play-close", R"(["0f8fad5b-d9cb-469f-a165-70867728950e"])", true, "null"},
      {"native:board-play-bounds", R"(["0f8fad5b-d9cb-469f-a165-70867728950e",null])", false,
       "Reopen the Plotweave design before using its native preview."},
      {"native:apply-island-parameters", R"(["/site","http://127.0.0.1:4321/_quillmere/island?token=0123abcd-ABCD-4ef0-9A8b-0123456789aB","c",{}])", true, R"("waiting")"},
      {"native:apply-island-parameters", R"(["/site","http://127.0.0.1:4321/","c",{"a":1}])", false,
       "Expected a selected island and its parameter values."},
      {"native:apply-island-parameters", R"(["/site","http://127.0.0.1:4321/","c"])", false, refused},
      {"native:apply-island-parameters", R"(["/site","http://127.0.0.1:4321/",1,{}])", false, refused},
  };
  // Each args string is parsed and dereferenced without a check, so every row must hold valid
  // JSON.
  for (const auto& c : cases) {
    // The service process is told to make the host-call, and the answer it relays back is what
    // gets checked.
    const auto answer = remote({"host-call", c.channel, *json::read(c.args)});
    // The channel and argument text label any failure, so the failing row can be found from the
    // output.
    const std::string what = std::string(c.channel) + " " + c.args;
    // This stops at the first unsettled answer, because ok and text mean nothing until the answer
    // has settled.
    ASSERT_TRUE(answer->settled) << what;
    EXPECT_EQ(answer->ok, c.ok) << what;
    EXPECT_EQ(answer->text, c.answer) << what;
  }
}

// With no thread to carry them, the answers are written on the completing thread, once each.
TEST_F(BrokerTest, HostRepliesAreWrittenHereWhenNoThreadCanStart) {
  // With every thread start refused, each reply callback has to write its host-reply on the
  // calling thread. The flag is cleared before the remote call so the check below can run
  // normally.
  threads_testing::refuse_all = true;
  // Each callback is bound to the record and an id and is invoked at once, covering a success, a
  // failure and a returned value.
  frame_reply(record(), "unit-ok")(Result<void>{});
  frame_reply(record(), "unit-failed")(fail(std::string("it failed")));
  spawning_reply(record(), "spawning-ok")(json::Value(7));
  threads_testing::refuse_all = false;

  // The service reports the host-replies it received, in the order they arrived.
  const auto seen = remote({"seen"});
  ASSERT_TRUE(seen->ok) << seen->text;
  const json::Value record = *json::read(seen->text);
  std::vector<std::string> ids;
  for (const auto& reply : record.at("hostReplies").as_array()) {
    ids.emplace_back(reply.at("id").get_string());
  }
  // Exactly these three ids, in call order, show that each reply was written once and none was
  // lost.
  EXPECT_EQ(ids, (std::vector<std::string>{"unit-ok", "unit-failed", "spawning-ok"}));
}

// The chooser opens asynchronously, so the first request is posted without waiting and stays
// unsettled until the chooser for this window closes.
TEST_F(BrokerTest, TheFolderChooserAnswersOnceWhenItCloses) {
  auto& desktop = platform_double::Services::get();
  // The host-call travels inside a host_invoke of desktop:state, going from the page to the
  // service and back to the native side.
  const auto first = post_later(R"({"command":"host_invoke","channel":"desktop:state","args":["host-call","native:choose-project",[]]})");
  // Waits until the double reports exactly one open chooser before testing an overlapping request.
  ASSERT_TRUE(run_until([&] { return desktop.choosers().size() == 1; }));
  // A second chooser while one is open answers null at once.
  const auto second = remote({"host-call", "native:choose-catalogue-source", json::Array{}});
  EXPECT_EQ(second->text, "null");
  EXPECT_FALSE(first->settled);
  // The path is handed on as UTF-8, an ill-formed byte replaced.
  ASSERT_TRUE(desktop.close_chooser(window_id(), std::string("/home/d/Site\xff")));
  // Closing the chooser settles the first request, which was still waiting; the second was
  // answered earlier.
  ASSERT_TRUE(settle(*first));
  // U+FFFD, the replacement character, takes the place of the ill-formed byte.
  EXPECT_EQ(*json::read(first->text), json::Value("/home/d/Site\uFFFD"));
}

// The reveal and trash calls reach the double carrying the folder's path and identity together
// with the fixture's profile. The open call has one argument too many and is refused before any
// helper runs.
TEST_F(BrokerTest, ProjectFoldersAreCheckedAgainstTheProfile) {
  auto& desktop = platform_double::Services::get();
  const json::Value folder = *json::read(R"({"root":"/home/d/Site","dev":2049,"ino":77})");
  EXPECT_EQ(remote({"host-call", "native:reveal-project-folder", json::Array{folder}})->text, "null");
  EXPECT_EQ(remote({"host-call", "native:trash-project-folder", json::Array{folder}})->text, "null");
  // The extra argument breaks the shape, so the generic sentence comes back and no folder call is
  // recorded.
  EXPECT_EQ(remote({"host-call", "native:open-project-folder", json::Array{folder, 1}})->text,
            std::string(kNativeUnavailable));
  const auto calls = desktop.folder_calls();
  // Two recorded calls, not three, show that the malformed open never reached the helpers.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, "reveal");
  EXPECT_EQ(calls[1].action, "trash");
  EXPECT_EQ(calls[0].path, "/home/d/Site");
  EXPECT_EQ(calls[0].inode, 77u);
  // The profile handed on is the fixture's own, not a value supplied by the page.
  EXPECT_EQ(calls[0].profile, profile());
}

// external_link passes the link through a URL parser and returns the parser's form. The scheme and
// host become lower case, an empty path becomes "/", and a space in the path becomes %20.
TEST_F(BrokerTest, AWebLinkIsHandedOnAsTheParserWritesIt) {
  EXPECT_EQ(external_link(*json::read(R"(["HTTPS://Example.COM"])")->if_array()), "https://example.com/");
  EXPECT_EQ(external_link(*json::read(R"(["http://127.0.0.1:8080/a b"])")->if_array()), "http://127.0.0.1:8080/a%20b");
  auto& desktop = platform_double::Services::get();
  // The call answers true when the double opens the link, and the mixed-case address is recorded
  // in the parser's form.
  EXPECT_EQ(remote({"host-call", "native:open-external", json::Array{"HTTPS://Example.com"}})->text, "true");
  // With opening set to fail, the answer becomes false, yet the URL is still recorded, as the
  // final expectation shows.
  desktop.opens_external = false;
  EXPECT_EQ(remote({"host-call", "native:open-external", json::Array{"https://example.com/b"}})->text, "false");
  EXPECT_EQ(desktop.external_urls(), (std::vector<std::string>{"https://example.com/", "https://example.com/b"}));
}

// An event becomes a page script only after the page has subscribed to its channel. A channel the
// page cannot subscribe to never produces one.
TEST_F(BrokerTest, EventsReachThePageOnlyWhenGrantedAndSubscribed) {
  // Keeps only scripts that begin with the host-event prefix and ignores any other script run in
  // the page.
  const auto events = [&] {
    std::vector<std::string> out;
    for (const auto& s : scripts()) {
      if (s.starts_with(kHostEventPrefix)) out.push_back(s);
    }
    return out;
  };
  // After each emit, posted main-thread work is drained so that any resulting script has already
  // run before the checks.
  const auto emit = [&](const char* channel, json::Array args) {
    ASSERT_TRUE(remote({"emit", channel, args})->ok);
    // The event was dispatched before the reply to the remote call was read.
    platform().run_posted();
  };
  // Before any subscription, neither a known channel nor an unknown one produces a script.
  emit("agency-branding:changed", {1});
  emit("no-such:event", {});
  EXPECT_TRUE(events().empty());
  // After subscribing, the same emit produces exactly one script, whose text equals
  // host_event_script for that channel and argument.
  ASSERT_TRUE(post(R"({"command":"host_subscribe","channel":"agency-branding:changed"})")->ok);
  emit("agency-branding:changed", {1});
  EXPECT_EQ(events(), std::vector<std::string>{host_event_script("agency-branding:changed", {1})});

  // The state change concerns the native side with one argument, subscribed or not.
  emit("desktop:state-changed", {json::Object{{"projectRoot", "/p"}}});
  // The two-argument form is not observed on the native side, so both counters stay at one from
  // the emit above.
  emit("desktop:state-changed", {1, 2});
  EXPECT_EQ(counts_->state_observed.load(), 1u);
  EXPECT_EQ(counts_->project_observed.load(), 1u);
  // Still only one script, because desktop:state-changed is not yet subscribed and neither emit
  // reached the page.
  EXPECT_EQ(events().size(), 1u);
  ASSERT_TRUE(post(R"({"command":"host_subscribe","channel":"desktop:state-changed"})")->ok);
  emit("desktop:state-changed", {1, 2});
  // Once subscribed, the two-argument form reaches the page with its arguments unchanged.
  EXPECT_EQ(events().back(), host_event_script("desktop:state-changed", {1, 2}));
}

// Only a non-negative integer literal passes: 390.0, 1e2 and -1 fail even where the value is
// whole. 18446744073709551615, the largest 64-bit unsigned value, still passes.
TEST(HostCallShapes, AnIntegerIsWrittenWithoutSignFractionOrExponent) {
  // The service in the tests speaks JavaScript, which cannot send 390.0 apart from 390; the
  // native reader keeps them apart.
  for (const char* yes : {"0", "390", "18446744073709551615"}) EXPECT_TRUE(is_unsigned_integer(*json::read(yes))) << yes;
  // A string of digits, null and a boolean fail as well, because only the number type is
  // considered.
  for (const char* no : {"390.0", "-1", "2.5", "1e2", "\"390\"", "null", "true"}) {
    EXPECT_FALSE(is_unsigned_integer(*json::read(no))) << no;
  }
}

// The channel and arguments appear only inside the JSON detail object, with args written before
// channel. The surrounding script text is fixed.
TEST(HostEventScript, CarriesItsValuesOnlyAsJson) {
  EXPECT_EQ(host_event_script("desktop:state-changed", {}),
            R"(window.dispatchEvent(new CustomEvent('quillmere:host-event',{detail:{"args":[],"channel":"desktop:state-changed"}})))");
  EXPECT_EQ(host_event_script("shell-menu:command", {"open-project"}),
            R"(window.dispatchEvent(new CustomEvent('quillmere:host-event',{detail:{"args":["open-project"],"channel":"shell-menu:command"}})))");
  // Text that would end the script or the line in a page stays inside its JSON string.
  EXPECT_EQ(host_event_script("x", {"</script>'})\u2028"}),
            R"(window.dispatchEvent(new CustomEvent('quillmere:host-event',{detail:{"args":["</script>'})\u2028"],"channel":"x"}})))");
}

}  // namespace
}  // namespace qm::broker
