/*
 * Tests the broker message envelope through the seven kinds exercised here. Each reads from an
 * object in any member order or from an array in a fixed order, and is written back as one compact
 * object. read_message refuses structural faults: wrong types, nulls, duplicate or unknown
 * members, wrong array lengths, and versions that are not integers from 0 to 255. valid_message
 * applies content rules: version 1 only, an identifier rule on ids and channels, checks on the
 * caller and the result, and bounded UTF-8 URLs without control characters. reread and reads_valid
 * join the two steps, and the last test fixes the six error sentences.
 */
#include "contract/broker.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::broker {
namespace {

// Equals the written form of caller::shell_caller(), as the write test checks, so it appears
// unchanged inside rewritten invoke messages.
const std::string kCaller =
    R"({"webview":"shell","frame":"main","url":"vremo://localhost/vremo.html","window":"desktop"})";
// kSuccess and kFailure are already in the writer's form, so the results nested in messages reread
// byte for byte.
const std::string kSuccess = R"({"ok":true,"value":{"a":[1,2]}})";
const std::string kFailure = R"({"ok":false,"error":"The project is gone."})";

// The canonical text of a message that reads, or a marker when it does not.
std::string reread(std::string_view text) {
  const auto message = read_message(text);
  return message ? write_message(*message) : "<does not read>";
}

// Reads and validates; false when either step fails.
bool reads_valid(std::string_view text) {
  const auto message = read_message(text);
  return message && valid_message(*message);
}

// Joins already encoded JSON element texts: {"1","2"} gives "[1,2]", and an empty list gives "[]".
std::string join(const std::vector<std::string>& elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? "," : "") + elements[i];
  return out + "]";
}

// The array form of each kind, one element per string.
struct ArrayForm {
  const char* kind;
  std::vector<std::string> elements;
};
// The order matches the cases in the next test, which pairs the two lists by index; only their
// sizes are checked there.
const std::vector<ArrayForm> kArrayForms = {
    {"invoke", {R"("invoke")", "1", R"("req-1")", R"("desktop:state")", R"([1,"two"])", kCaller}},
    {"host-call", {R"("host-call")", "1", R"("call-1")", R"("native:dock-icon")", "[]"}},
    {"reply", {R"("reply")", "1", R"("req-1")", kSuccess}},
    {"event", {R"("event")", "1", R"("desktop:state-changed")", R"([{"x":1}])"}},
    {"host-reply", {R"("host-reply")", "1", R"("call-1")", kFailure}},
    {"cancel", {R"("cancel")", "1", R"("req-1")"}},
    {"project-link", {R"("project-link")", "1", R"("vremo://open?project=a b")"}},
};

// Every kind is read from a shuffled object and from its array form, and both must reread to one
// written form. That form rereads unchanged and is valid.
TEST(BrokerMessageRead, BothFormsOfEveryKindReadToTheSameMessage) {
  struct Case {
    std::string object;  // any member order
    std::string written;  // the writer's one form
  };
  const std::vector<Case> cases = {
      {R"({"caller":)" + kCaller + R"(,"args":[1,"two"],"channel":"desktop:state","id":"req-1","version":1,"kind":"invoke"})",
       R"({"kind":"invoke","version":1,"id":"req-1","channel":"desktop:state","args":[1,"two"],"caller":)" + kCaller + "}"},
      {R"({"args":[],"kind":"host-call","channel":"native:dock-icon","version":1,"id":"call-1"})",
       R"({"kind":"host-call","version":1,"id":"call-1","channel":"native:dock-icon","args":[]})"},
      {R"({"result":)" + kSuccess + R"(,"id":"req-1","version":1,"kind":"reply"})",
       R"({"kind":"reply","version":1,"id":"req-1","result":)" + kSuccess + "}"},
      {R"({"args":[{"x":1}],"channel":"desktop:state-changed","kind":"event","version":1})",
       R"({"kind":"event","version":1,"channel":"desktop:state-changed","args":[{"x":1}]})"},
      {R"({"kind":"host-reply","result":)" + kFailure + R"(,"version":1,"id":"call-1"})",
       R"({"kind":"host-reply","version":1,"id":"call-1","result":)" + kFailure + "}"},
      {R"({"id":"req-1","version":1,"kind":"cancel"})", R"({"kind":"cancel","version":1,"id":"req-1"})"},
      {R"({"url":"vremo://open?project=a b","kind":"project-link","version":1})",
       R"({"kind":"project-link","version":1,"url":"vremo://open?project=a b"})"},
  };
  // Stops the test before indexing kArrayForms past its end if the two lists drift apart.
  ASSERT_EQ(cases.size(), kArrayForms.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(reread(c.object), c.written) << c.object;
    EXPECT_EQ(reread(join(kArrayForms[i].elements)), c.written) << kArrayForms[i].kind;
    EXPECT_EQ(reread(c.written), c.written) << "the written form reads back unchanged";
    EXPECT_TRUE(reads_valid(c.written)) << c.written;
  }
  // White space around and between tokens is only white space.
  EXPECT_EQ(reread(" \n{ \"kind\" : \"cancel\" , \"version\" : 1 , \"id\" : \"req-1\" }\t"),
            R"({"kind":"cancel","version":1,"id":"req-1"})");
}

// The sizes count kind and version as elements: cancel is kind, version, id = 3, and invoke adds
// channel, args and caller for 6. Any element too few or too many refuses, so no trailing element
// is optional.
TEST(BrokerMessageRead, ArrayFormHoldsExactlyOneElementPerMember) {
  const std::map<std::string, std::size_t> sizes = {{"invoke", 6},     {"host-call", 5}, {"reply", 4},
                                                    {"event", 4},      {"host-reply", 4}, {"cancel", 3},
                                                    {"project-link", 3}};
  for (const auto& form : kArrayForms) {
    EXPECT_EQ(form.elements.size(), sizes.at(form.kind)) << form.kind;
    EXPECT_TRUE(read_message(join(form.elements))) << form.kind;
    // Dropping the last element removes a required member: the caller, args, result, id or url.
    auto shorter = form.elements;
    shorter.pop_back();
    EXPECT_FALSE(read_message(join(shorter))) << form.kind << " with one element less";
    auto longer = form.elements;
    longer.push_back("null");
    EXPECT_FALSE(read_message(join(longer))) << form.kind << " with one element more";
    // An extra element is refused whether it is null or an array, so the reader does not skip
    // trailing empty values.
    longer.back() = "[]";
    EXPECT_FALSE(read_message(join(longer))) << form.kind << " with an extra array";
  }
  // Elements stand in table order: swapping two of them is a different (unreadable) message.
  EXPECT_FALSE(read_message(R"(["cancel","req-1",1])"));
  // Channel and args swapped: each element is typed by its position.
  EXPECT_FALSE(read_message(R"(["event",1,[],"desktop:state-changed"])"));
}

// Grouped into the text as a whole, the kind, and the members. The kind must match exactly, in
// lower case with dashes. Duplicate, foreign or unknown members refuse, as do trailing bytes and a
// second value. A nested result must itself read as a result, so {"ok":true} without a value
// refuses.
TEST(BrokerMessageRead, RefusesWhatTheEnvelopeDoesNotDefine) {
  const std::vector<std::pair<std::string, const char*>> refused = {
      // The text as a whole.
      {"", "nothing"},
      {R"("cancel")", "a string"},
      {"1", "a number"},
      {"null", "null"},
      {"[]", "an empty array"},
      {"{}", "an empty object"},
      {R"({"kind":"cancel","version":1,"id":"a"} {"kind":"cancel","version":1,"id":"a"})", "two values"},
      {R"({"kind":"cancel","version":1,"id":"a"},)", "bytes after the value"},
      // The kind.
      {R"({"version":1,"id":"a"})", "no kind"},
      {R"({"kind":"Cancel","version":1,"id":"a"})", "kind with a capital letter"},
      {R"({"kind":"host_call","version":1,"id":"a","channel":"c","args":[]})", "kind with an underscore"},
      {R"({"kind":"hostCall","version":1,"id":"a","channel":"c","args":[]})", "kind in camel case"},
      {R"({"kind":"cancel ","version":1,"id":"a"})", "kind with a trailing space"},
      {R"({"kind":"cancel","kind":"cancel","version":1,"id":"a"})", "kind twice"},
      {R"({"kind":null,"version":1,"id":"a"})", "kind null"},
      {R"({"kind":{"cancel":null},"version":1,"id":"a"})", "kind as an enumeration object"},
      {R"({"kind":["cancel"],"version":1,"id":"a"})", "kind in an array"},
      {R"(["Cancel",1,"a"])", "array form with an unknown kind"},
      {R"([1,"a"])", "array form without a kind"},
      {R"([null,1,"a"])", "array form with a null kind"},
      // The members.
      {R"({"kind":"cancel","version":1,"id":"a","channel":"c"})", "a member of another kind"},
      {R"({"kind":"cancel","version":1,"id":"a","extra":null})", "an unknown member"},
      {R"({"kind":"cancel","version":1,"id":"a","id":"a"})", "id twice"},
      {R"({"kind":"cancel","id":"a"})", "no version"},
      {R"({"kind":"cancel","version":1})", "no id"},
      {R"({"kind":"event","version":1,"channel":"c"})", "no args"},
      {R"({"kind":"invoke","version":1,"id":"a","channel":"c","args":[]})", "no caller"},
      {R"({"kind":"reply","version":1,"id":"a"})", "no result"},
      {R"({"kind":"project-link","version":1})", "no url"},
      {R"({"kind":"cancel","version":1,"id":null})", "id null"},
      {R"({"kind":"cancel","version":1,"id":7})", "id a number"},
      {R"({"kind":"event","version":1,"channel":null,"args":[]})", "channel null"},
      {R"({"kind":"project-link","version":1,"url":null})", "url null"},
      {R"({"kind":"project-link","version":1,"url":["u"]})", "url an array"},
      {R"({"kind":"event","version":1,"channel":"c","args":null})", "args null"},
      {R"({"kind":"event","version":1,"channel":"c","args":{}})", "args an object"},
      {R"({"kind":"event","version":1,"channel":"c","args":"[]"})", "args a string"},
      {R"({"kind":"invoke","version":1,"id":"a","channel":"c","args":[],"caller":null})", "caller null"},
      {R"({"kind":"invoke","version":1,"id":"a","channel":"c","args":[],"caller":{"webview":"shell"}})",
       "caller incomplete"},
      {R"({"kind":"reply","version":1,"id":"a","result":null})", "result null"},
      {R"({"kind":"reply","version":1,"id":"a","result":{"ok":true}})", "result without a value"},
      {R"({"kind":"reply","version":1,"id":"a","result":{"value":1}})", "result without ok"},
  };
  // The reason comes first in the failure message so a refused case is found without parsing its
  // text.
  for (const auto& [text, why] : refused) EXPECT_FALSE(read_message(text)) << why << ": " << text;
}

// Only a plain integer token from 0 to 255 reads. Fractions, exponents (even those equal to 1),
// strings, negatives, 256 and values beyond 64 bits refuse. Of the values that read, only 1 is
// valid.
TEST(BrokerMessageRead, VersionIsAnIntegerFrom0To255AndOnly1IsValid) {
  struct Case {
    std::string version;
    bool reads;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"1", true, true},      {"0", true, false},     {"2", true, false},      {"255", true, false},
      {"256", false, false},  {"-1", false, false},   {"1.0", false, false},   {"1.5", false, false},
      {"1e0", false, false},  {"0.1e1", false, false}, {R"("1")", false, false}, {"null", false, false},
      {"true", false, false}, {"[1]", false, false},  {"18446744073709551617", false, false},
  };
  for (const auto& c : cases) {
    // The same version token goes into both the object and the array form, so the two readers must
    // agree.
    for (const std::string& text : {R"({"kind":"cancel","version":)" + c.version + R"(,"id":"a"})",
                                    R"(["cancel",)" + c.version + R"(,"a"])"}) {
      const auto message = read_message(text);
      EXPECT_EQ(message.has_value(), c.reads) << text;
      // Validity is checked only for a message that read.
      if (message) {
        EXPECT_EQ(valid_message(*message), c.valid) << text;
      }
    }
  }
  // The version read is the version held and written, so a bad one is not silently mended.
  EXPECT_EQ(reread(R"({"kind":"cancel","version":2,"id":"a"})"), R"({"kind":"cancel","version":2,"id":"a"})");
}

// Args keep member order inside objects ({"b":1,"a":...}), nesting and the largest unsigned 64-bit
// integer, so rereading returns the identical text.
TEST(BrokerMessageRead, ArgsAreAnyJsonValuesKeptAsGiven) {
  const std::string args = R"([null,true,-3,18446744073709551615,2.5,"s",{"b":1,"a":[{}]},[[]]])";
  const std::string text = R"({"kind":"host-call","version":1,"id":"c1","channel":"native:x","args":)" + args + "}";
  EXPECT_EQ(reread(text), text);
  EXPECT_TRUE(reads_valid(text));

  // The one event the native side sends: no arguments at all.
  const auto replaced = read_message(R"({"kind":"event","version":1,"channel":"host:review-document-replaced","args":[]})");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(valid_message(*replaced));
  // kind is a variant over the message kinds; std::get with Event assumes the reader chose that
  // alternative.
  const auto& event = std::get<BrokerMessage::Event>(replaced->kind);
  EXPECT_EQ(event.channel, "host:review-document-replaced");
  EXPECT_TRUE(event.args.empty());
}

// The cases show the rule: 1 to 128 bytes, a letter or digit first, then letters, digits, '-',
// '.', '_' or ':'. A space, a slash, non-ASCII bytes or a NUL fail.
TEST(BrokerMessageValid, IdentifierRuleOnIdsAndChannels) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> ids = {
      {"a", true},
      {"7", true},
      {"req-1", true},
      {"a1-b.c_d:e", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"", false},
      {"-a", false},
      {".a", false},
      {":a", false},
      {"_a", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  // Every member that carries the identifier rule, in every kind that has it.
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {R"({"kind":"cancel","version":1,"id":)", "}"},
      {R"({"kind":"reply","version":1,"result":)" + kSuccess + R"(,"id":)", "}"},
      {R"({"kind":"host-reply","version":1,"result":)" + kFailure + R"(,"id":)", "}"},
      {R"({"kind":"host-call","version":1,"channel":"native:x","args":[],"id":)", "}"},
      {R"({"kind":"host-call","version":1,"id":"c1","args":[],"channel":)", "}"},
      {R"({"kind":"event","version":1,"args":[],"channel":)", "}"},
      {R"({"kind":"invoke","version":1,"channel":"desktop:state","args":[],"caller":)" + kCaller + R"(,"id":)", "}"},
      {R"({"kind":"invoke","version":1,"id":"r1","args":[],"caller":)" + kCaller + R"(,"channel":)", "}"},
  };
  // Every id goes into every member that carries the rule, for each kind that has it.
  for (const auto& [before, after] : shapes) {
    for (const auto& c : ids) {
      std::string quoted;
      // write_string quotes and escapes the id, so NUL and non-ASCII bytes still form a JSON
      // string that reads.
      json::write_string(quoted, c.id);
      const std::string text = before + quoted + after;
      const auto message = read_message(text);
      // Every text must read, so the reader does not apply the identifier rule; only valid_message
      // differs between cases.
      ASSERT_TRUE(message) << text;
      EXPECT_EQ(valid_message(*message), c.valid) << text;
    }
  }
}

// The caller array form lists webview, frame, url and window. Failing cases are an empty webview,
// a URL with user info, a relative URL and a window with a space.
TEST(BrokerMessageValid, InvokeCallerMustPassItsOwnCheck) {
  const auto invoke_with = [](const std::string& caller) {
    return R"({"kind":"invoke","version":1,"id":"r1","channel":"desktop:state","args":[],"caller":)" + caller + "}";
  };
  EXPECT_TRUE(reads_valid(invoke_with(kCaller)));
  EXPECT_TRUE(reads_valid(invoke_with(R"(["shell","subframe","http://127.0.0.1:4321/","desktop"])")));
  EXPECT_FALSE(reads_valid(invoke_with(R"(["","main","vremo://localhost/vremo.html","desktop"])")));
  EXPECT_FALSE(reads_valid(invoke_with(R"(["shell","main","http://user@127.0.0.1:4321/","desktop"])")));
  EXPECT_FALSE(reads_valid(invoke_with(R"(["shell","main","vremo.html","desktop"])")));
  EXPECT_FALSE(reads_valid(invoke_with(R"(["shell","main","vremo://localhost/vremo.html","desk top"])")));
}

// The URL may be 1 to 2048 bytes of UTF-8 with spaces and non-ASCII letters, but no C0 control,
// DEL or C1 control from U+0080 to U+009F. No URL syntax is checked. For the limit, the prefix
// plus filler is exactly 2048 bytes.
TEST(BrokerMessageValid, ProjectLinkRule) {
  struct Case {
    std::string url;
    bool valid;
    const char* why;
  };
  const std::string prefix = "vremo://open?x=";
  const std::vector<Case> cases = {
      {prefix + std::string(2048 - prefix.size(), 'a'), true, "2048 bytes"},
      {prefix + std::string(2049 - prefix.size(), 'a'), false, "2049 bytes"},
      {"", false, "empty"},
      {"x", true, "one byte"},
      {"vremo://open?a b", true, "space"},
      {"vremo://open?a\xc2\xa0" "b", true, "U+00A0"},
      {"vremo://open?caf\xc3\xa9&\xe6\x97\xa5&\xf0\x9f\x98\x80", true, "letters and an emoji"},
      {"not even a url \\ with \"quotes\"", true, "nothing but the characters is checked"},
      {"vremo://open?a\tb", false, "tab"},
      {"vremo://open?a\nb", false, "line feed"},
      {"vremo://open?a\x1f", false, "U+001F"},
      {std::string("vremo://open?a\0b", 16), false, "NUL"},
      {"vremo://open?a\x7f", false, "DEL"},
      {"vremo://open?a\xc2\x80", false, "U+0080"},
      {"vremo://open?a\xc2\x85", false, "U+0085"},
      {"vremo://open?a\xc2\x9f", false, "U+009F"},
  };
  for (const auto& c : cases) {
    std::string quoted;
    json::write_string(quoted, c.url);
    const std::string text = R"({"kind":"project-link","version":1,"url":)" + quoted + "}";
    const auto message = read_message(text);
    if (!message) {
      // Only bytes that are not UTF-8 fail to read; the rule must refuse them when built in code.
      EXPECT_FALSE(c.valid) << c.why;
      // A message built in code bypasses the reader, so valid_message must refuse the same bytes
      // on its own.
      BrokerMessage built{BrokerMessage::ProjectLink{kProtocolVersion, c.url}};
      EXPECT_FALSE(valid_message(built)) << c.why;
      continue;
    }
    // For text that reads, the outcome rests on valid_message alone.
    EXPECT_EQ(valid_message(*message), c.valid) << c.why;
  }
}

TEST(BrokerMessageValid, ProjectLinkBuiltInCodeMustBeUtf8) {
  // Messages to the service are built in code, where a text may hold any bytes.
  const std::vector<std::string> not_utf8 = {
      "vremo://open?\xc2",               // cut short
      "vremo://open?\x80",               // continuation without a lead
      "vremo://open?\xc0\xa0",           // overlong space
      "vremo://open?\xe0\x82\x85",       // overlong U+0085
      "vremo://open?\xed\xa0\x80",       // surrogate
      "vremo://open?\xf4\x90\x80\x80",   // above U+10FFFF
      "vremo://open?\xff",
  };
  // valid_message checks UTF-8 itself, refusing cut-short, lone continuation, overlong, surrogate
  // and out-of-range sequences that text reading would never produce.
  for (const auto& url : not_utf8) {
    BrokerMessage built{BrokerMessage::ProjectLink{kProtocolVersion, url}};
    EXPECT_FALSE(valid_message(built)) << url;
  }
  // The sequence just below the one refused as above U+10FFFF passes, so the upper bound is exact.
  BrokerMessage fine{BrokerMessage::ProjectLink{kProtocolVersion, "vremo://open?\xf4\x8f\xbf\xbf"}};
  EXPECT_TRUE(valid_message(fine));
}

// Each result reads inside a message, but a shape disagreement or an empty error fails
// valid_message, the same for reply and host-reply.
TEST(BrokerMessageValid, ResultMustAgreeWithItsShape) {
  struct Case {
    std::string result;
    bool valid;
  };
  const std::vector<Case> cases = {
      {kSuccess, true},
      {kFailure, true},
      {R"({"ok":false,"value":1})", false},
      {R"({"ok":true,"error":"The project is gone."})", false},
      {R"({"ok":false,"error":""})", false},
  };
  for (const auto& c : cases) {
    // The const char* kind is copied into a std::string so it can be joined with operator+.
    for (const std::string kind : {"reply", "host-reply"}) {
      const std::string text = R"({"kind":")" + kind + R"(","version":1,"id":"r1","result":)" + c.result + "}";
      const auto message = read_message(text);
      ASSERT_TRUE(message) << text;
      EXPECT_EQ(valid_message(*message), c.valid) << text;
    }
  }
}

TEST(BrokerMessageWrite, ObjectFormInTableOrder) {
  json::Array args;
  args.emplace_back("a\u2028b");
  args.emplace_back(json::Object{{"z", 1}, {"a", 2}});
  // caller::shell_caller() writes exactly kCaller, which ties the hand-written constant to the
  // code.
  BrokerMessage invoke{BrokerMessage::Invoke{kProtocolVersion, "desktop-1", "desktop:state", args,
                                             caller::shell_caller()}};
  EXPECT_EQ(write_message(invoke),
            R"({"kind":"invoke","version":1,"id":"desktop-1","channel":"desktop:state","args":["a\u2028b",{"z":1,"a":2}],"caller":)" +
                kCaller + "}");
  EXPECT_TRUE(valid_message(invoke));

  BrokerMessage event{BrokerMessage::Event{kProtocolVersion, "host:review-document-replaced", {}}};
  EXPECT_EQ(write_message(event), R"({"kind":"event","version":1,"channel":"host:review-document-replaced","args":[]})");

  // The quote in the id is escaped as \", so the id cannot end the JSON string early.
  BrokerMessage reply{BrokerMessage::HostReply{kProtocolVersion, "c\"1", BrokerResult::failure("No.")}};
  EXPECT_EQ(write_message(reply), R"({"kind":"host-reply","version":1,"id":"c\"1","result":{"ok":false,"error":"No."}})");

  BrokerMessage link{BrokerMessage::ProjectLink{kProtocolVersion, "vremo://open?p=\xc3\xa9"}};
  EXPECT_EQ(write_message(link), "{\"kind\":\"project-link\",\"version\":1,\"url\":\"vremo://open?p=\xc3\xa9\"}");
}

// Each error maps to one fixed sentence, and all six differ, so a sentence identifies its error.
TEST(BrokerError, SixFixedSentences) {
  const std::vector<std::pair<BrokerError, std::string_view>> sentences = {
      {BrokerError::kInvalidFrameLength, "Invalid broker frame length."},
      {BrokerError::kIncompleteFrame, "Incomplete or trailing broker frame bytes."},
      {BrokerError::kInvalidJson, "Invalid broker JSON message."},
      {BrokerError::kInvalidMessage, "Invalid broker message."},
      {BrokerError::kJsonTooLarge, "Broker message exceeds its JSON size limit."},
      {BrokerError::kInvalidBinaryPayload, "Invalid broker binary payload."},
  };
  // A set of the sentences shows they are distinct: a repeated sentence would leave fewer than six
  // entries.
  std::set<std::string_view> distinct;
  for (const auto& [error, sentence] : sentences) {
    EXPECT_EQ(std::string_view(error.sentence()), sentence);
    distinct.insert(error.sentence());
  }
  EXPECT_EQ(distinct.size(), 6U);
  // Errors compare equal by identity, and different errors compare unequal.
  EXPECT_EQ(BrokerError::kInvalidJson, BrokerError::kInvalidJson);
  EXPECT_FALSE(BrokerError::kInvalidJson == BrokerError::kInvalidMessage);
}

}  // namespace
}  // namespace qm::contract::broker
