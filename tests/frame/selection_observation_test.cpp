/*
 * Tests how the frame reads what a page reports about a picked element. check_pick takes a reply
 * in object or positional-array form and compares its document id with the expected one. It fails
 * with kPickUnreadable when the JSON shape is wrong and with kPickChanged when a content rule is
 * broken; an unfit source annotation is removed while the rest of the observation is kept. to_json
 * and read_observation write and read an observation on its own, check_arm reads the document id
 * from an arm receipt, and the last test covers the text checks bounded and draft::source_classes.
 */
#include "frame/selection/observation.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qm::frame::selection {
namespace {

// check_pick compares the document id exactly, so these digits in upper case count as another
// document.
constexpr std::string_view kDocument = "0123456789abcdef0123456789abcdef";

// A parse failure is recorded, and the test goes on with a default-constructed Value.
json::Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A wait reply as the page writes it: a button with a role and a source annotation.
json::Object pick_reply() {
  // The annotation's tagName and classes match the element's, so the annotation is kept as
  // written. Each case edits its own fresh copy.
  return parse(R"j({"documentId":"0123456789abcdef0123456789abcdef","observation":{
    "selector":"html > body:nth-of-type(1) > button:nth-of-type(2)",
    "bounds":{"x":-12.5,"y":40,"width":120,"height":32.25},
    "element":{"tagName":"button","id":"buy","classes":"btn astro-abcd1234","width":120,"height":32.25,
               "accessibility":{"role":"button","name":"Buy now","focusable":true}},
    "annotation":{"file":"/site/src/components/Buy.astro","location":"12:5","tagName":"button",
                  "classes":"btn astro-abcd1234"}}})j")
      .as_object();
}

// These return references into the reply so that a case can edit it in place. They expect the
// member to be an object, so a case that replaces the element with an array edits through
// observation_of.
json::Object& observation_of(json::Object& reply) { return reply["observation"].as_object(); }
json::Object& element_of(json::Object& reply) { return observation_of(reply)["element"].as_object(); }
json::Object& bounds_of(json::Object& reply) { return observation_of(reply)["bounds"].as_object(); }
json::Object& annotation_of(json::Object& reply) { return observation_of(reply)["annotation"].as_object(); }

TEST(SelectionObservation, ObjectAndArrayFormsReadAlike) {
  const auto from_object = check_pick(pick_reply(), kDocument);
  ASSERT_TRUE(from_object) << from_object.error();
  const SelectionObservation expected{
      "html > body:nth-of-type(1) > button:nth-of-type(2)",
      {-12.5, 40.0, 120.0, 32.25},
      {"button", "buy", "btn astro-abcd1234", 120.0, 32.25, std::nullopt, Accessibility{"button", "Buy now", true}},
      draft::Annotation{"/site/src/components/Buy.astro", "12:5", "button", "btn astro-abcd1234"}};
  EXPECT_EQ(*from_object, expected);

  // The positional form nests in this order: document id, then selector, bounds [x, y, width,
  // height], element [tag, id, classes, width, height, input type, accessibility [role, name,
  // focusable]], and annotation [file, location, tag, classes].
  const auto from_array = check_pick(
      parse(R"j(["0123456789abcdef0123456789abcdef",["html > body:nth-of-type(1) > button:nth-of-type(2)",
        [-12.5,40,120,32.25],["button","buy","btn astro-abcd1234",120,32.25,null,["button","Buy now",true]],
        ["/site/src/components/Buy.astro","12:5","button","btn astro-abcd1234"]]])j"),
      kDocument);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, expected);

  // Written back and read again, the observation is unchanged.
  const auto again = read_observation(to_json(expected));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, expected);
}

TEST(SelectionObservation, WrittenWithAccessibilityAlwaysAndOptionalMembersOnlyWhenPresent) {
  // This observation has an input type but no accessibility and no annotation, which shows how
  // each absent member is written.
  SelectionObservation o{"#name", {1, 2, 3, 4}, {"input", "name", "", 3, 4, std::string("email"), std::nullopt}, std::nullopt};
  // Keys are sorted for a stable string. Accessibility is written as null when absent, while
  // inputType and annotation are left out. Whole numbers are written as floats.
  EXPECT_EQ(json::write(to_json(o), json::KeyOrder::Sorted),
            R"({"bounds":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},)"
            R"("element":{"accessibility":null,"classes":"","height":4.0,"id":"name","inputType":"email","tagName":"input","width":3.0},)"
            R"("selector":"#name"})");
  // Dropping the input type removes its key; adding an annotation adds a key that is written ahead
  // of the others in sorted order.
  o.element.input_type.reset();
  o.element.tag_name = "p";
  o.annotation = draft::Annotation{"a.astro", "1:1", "p", ""};
  EXPECT_EQ(json::write(to_json(o), json::KeyOrder::Sorted),
            R"({"annotation":{"classes":"","file":"a.astro","location":"1:1","tagName":"p"},)"
            R"("bounds":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},)"
            R"("element":{"accessibility":null,"classes":"","height":4.0,"id":"name","tagName":"p","width":3.0},)"
            R"("selector":"#name"})");
}

// Unreadable expects kPickUnreadable and Changed expects kPickChanged. AnnotationDropped expects
// success with the annotation gone.
enum class Outcome { Accepted, Unreadable, Changed, AnnotationDropped };

TEST(SelectionObservation, EachRuleOfTheWaitReply) {
  // 33 bytes is one past the longest input type accepted.
  const std::string long_name(33, 'a');
  struct Case {
    const char* what;
    std::function<void(json::Object&)> change;
    Outcome outcome;
  };
  // Limits include their bounds, which pairs one apart show. A selector of 256 bytes passes and
  // 257 fails; x may be -64000 but not below; widths run from 0.01 to 64000; an id may have 1024
  // bytes. Width cases set the bounds and the element together because the two must be exactly
  // equal, where an integer and a float of one value count as equal. The element array must have
  // exactly seven slots.
  const Case cases[] = {
      {"as written", [](json::Object&) {}, Outcome::Accepted},
      // Reading: exact members, JSON kinds, array lengths.
      {"extra observation member", [](json::Object& r) { observation_of(r)["extra"] = 1; }, Outcome::Unreadable},
      {"extra receipt member", [](json::Object& r) { r["extra"] = nullptr; }, Outcome::Unreadable},
      {"missing bounds", [](json::Object& r) { observation_of(r).erase("bounds"); }, Outcome::Unreadable},
      {"width as text", [](json::Object& r) { bounds_of(r)["width"] = "120"; }, Outcome::Unreadable},
      {"focusable as number", [](json::Object& r) { element_of(r)["accessibility"].as_object()["focusable"] = 1; },
       Outcome::Unreadable},
      {"required id as null", [](json::Object& r) { element_of(r)["id"] = nullptr; }, Outcome::Unreadable},
      {"element array of six", [](json::Object& r) { observation_of(r)["element"] =
           parse(R"(["button","buy","",120,32.25,null])"); }, Outcome::Unreadable},
      {"element array of eight", [](json::Object& r) { observation_of(r)["element"] =
           parse(R"(["button","buy","",120,32.25,null,null,null])"); }, Outcome::Unreadable},
      {"element array of seven with nulls", [](json::Object& r) { observation_of(r)["element"] =
           parse(R"(["button","buy","",120,32.25,null,null])"); }, Outcome::Accepted},
      {"no accessibility member", [](json::Object& r) { element_of(r).erase("accessibility"); }, Outcome::Accepted},
      {"accessibility null", [](json::Object& r) { element_of(r)["accessibility"] = nullptr; }, Outcome::Accepted},
      {"annotation null", [](json::Object& r) { observation_of(r)["annotation"] = nullptr; }, Outcome::Accepted},
      {"annotation with extra member", [](json::Object& r) { annotation_of(r)["line"] = 1; }, Outcome::Unreadable},
      // Checks, in order.
      {"other document", [](json::Object& r) { r["documentId"] = "0123456789ABCDEF0123456789ABCDEF"; }, Outcome::Changed},
      {"selector with [", [](json::Object& r) { observation_of(r)["selector"] = "a[href]"; }, Outcome::Changed},
      {"selector with a quote", [](json::Object& r) { observation_of(r)["selector"] = "#a\"b"; }, Outcome::Changed},
      {"selector of 257", [](json::Object& r) { observation_of(r)["selector"] = "#" + std::string(256, 'a'); },
       Outcome::Changed},
      {"selector of 256", [](json::Object& r) { observation_of(r)["selector"] = "#" + std::string(255, 'a'); },
       Outcome::Accepted},
      {"empty selector", [](json::Object& r) { observation_of(r)["selector"] = ""; }, Outcome::Changed},
      {"x of -64000", [](json::Object& r) { bounds_of(r)["x"] = -64000; }, Outcome::Accepted},
      {"x of -64000.01", [](json::Object& r) { bounds_of(r)["x"] = -64000.01; }, Outcome::Changed},
      {"infinite y (a float past the range)", [](json::Object& r) { bounds_of(r)["y"] = std::numeric_limits<double>::infinity(); },
       Outcome::Changed},
      {"width 0.005", [](json::Object& r) { bounds_of(r)["width"] = 0.005; element_of(r)["width"] = 0.005; }, Outcome::Changed},
      {"width 0.01", [](json::Object& r) { bounds_of(r)["width"] = 0.01; element_of(r)["width"] = 0.01; }, Outcome::Accepted},
      {"width 64000", [](json::Object& r) { bounds_of(r)["width"] = 64000; element_of(r)["width"] = 64000; }, Outcome::Accepted},
      {"width 64000.5", [](json::Object& r) { bounds_of(r)["width"] = 64000.5; element_of(r)["width"] = 64000.5; },
       Outcome::Changed},
      {"height 0", [](json::Object& r) { bounds_of(r)["height"] = 0; element_of(r)["height"] = 0; }, Outcome::Changed},
      {"element width differs", [](json::Object& r) { element_of(r)["width"] = 120.0000001; }, Outcome::Changed},
      {"element height differs", [](json::Object& r) { element_of(r)["height"] = 32; }, Outcome::Changed},
      {"integer and float of one width", [](json::Object& r) { bounds_of(r)["width"] = 120.0; }, Outcome::Accepted},
      {"upper-case tag", [](json::Object& r) { element_of(r)["tagName"] = "Button"; }, Outcome::Changed},
      {"tag with a hyphen", [](json::Object& r) { element_of(r)["tagName"] = "my-button"; }, Outcome::Changed},
      {"tag of digits", [](json::Object& r) { element_of(r)["tagName"] = "h1"; annotation_of(r)["tagName"] = "h1"; },
       Outcome::Accepted},
      {"tag of 65", [](json::Object& r) { element_of(r)["tagName"] = std::string(65, 'a'); }, Outcome::Changed},
      {"id not UTF-8", [](json::Object& r) { element_of(r)["id"] = "a\xc3"; }, Outcome::Changed},
      {"id of 1024", [](json::Object& r) { element_of(r)["id"] = std::string(1024, 'i'); }, Outcome::Accepted},
      {"id of 1025", [](json::Object& r) { element_of(r)["id"] = std::string(1025, 'i'); }, Outcome::Changed},
      {"id with a tab", [](json::Object& r) { element_of(r)["id"] = "a\tb"; }, Outcome::Changed},
      {"id with DEL", [](json::Object& r) { element_of(r)["id"] = "a\x7f"; }, Outcome::Changed},
      {"id with a C1 control", [](json::Object& r) { element_of(r)["id"] = "a\xc2\x85"; }, Outcome::Changed},
      {"id with U+00A0", [](json::Object& r) { element_of(r)["id"] = "a\xc2\xa0"; }, Outcome::Accepted},
      {"classes of 8193", [](json::Object& r) { element_of(r)["classes"] = std::string(8193, 'c'); }, Outcome::Changed},
      {"classes with a line feed", [](json::Object& r) { element_of(r)["classes"] = "a\nb"; }, Outcome::Changed},
      {"input type on a button", [](json::Object& r) { element_of(r)["inputType"] = "submit"; }, Outcome::Changed},
      {"input type on a textarea", [](json::Object& r) { element_of(r)["tagName"] = "textarea"; element_of(r)["inputType"] = "text";
         // Changing the tag away from button would only drop the button-tagged annotation. Erasing
         // the annotation keeps each of these cases about the input type alone and keeps the
         // accepted date case passing the annotation check below. An input type is refused on
         // anything but an input element, textarea included.
         observation_of(r).erase("annotation"); }, Outcome::Changed},
      {"password input", [](json::Object& r) { element_of(r)["tagName"] = "input"; element_of(r)["inputType"] = "password";
         // A password input is refused even though the element is an input.
         observation_of(r).erase("annotation"); }, Outcome::Changed},
      {"date input", [](json::Object& r) { element_of(r)["tagName"] = "input"; element_of(r)["inputType"] = "datetime-local";
         // A hyphen is allowed in an input type, unlike in a tag name.
         observation_of(r).erase("annotation"); }, Outcome::Accepted},
      {"input type of 33", [&](json::Object& r) { element_of(r)["tagName"] = "input"; element_of(r)["inputType"] = long_name;
         observation_of(r).erase("annotation"); }, Outcome::Changed},
      {"input type with a digit", [](json::Object& r) { element_of(r)["tagName"] = "input"; element_of(r)["inputType"] = "text2";
         // Digits are refused in an input type, though tag names may contain them.
         observation_of(r).erase("annotation"); }, Outcome::Changed},
      {"role img", [](json::Object& r) { element_of(r)["accessibility"].as_object()["role"] = "img"; }, Outcome::Changed},
      {"role none", [](json::Object& r) { element_of(r)["accessibility"].as_object()["role"] = "none"; }, Outcome::Changed},
      {"role searchbox", [](json::Object& r) { element_of(r)["accessibility"].as_object()["role"] = "searchbox"; }, Outcome::Accepted},
      {"name of 4001", [](json::Object& r) { element_of(r)["accessibility"].as_object()["name"] = std::string(4001, 'n'); },
       Outcome::Changed},
      // An unfit annotation goes alone; the observation stays.
      {"location without column", [](json::Object& r) { annotation_of(r)["location"] = "12:"; }, Outcome::AnnotationDropped},
      {"location of 8 digits", [](json::Object& r) { annotation_of(r)["location"] = "12345678:1"; }, Outcome::AnnotationDropped},
      {"location of 7 digits", [](json::Object& r) { annotation_of(r)["location"] = "1234567:1234567"; }, Outcome::Accepted},
      {"location with a sign", [](json::Object& r) { annotation_of(r)["location"] = "+1:2"; }, Outcome::AnnotationDropped},
      {"location with two colons", [](json::Object& r) { annotation_of(r)["location"] = "1:2:3"; }, Outcome::AnnotationDropped},
      {"classes with a vertical tab", [](json::Object& r) { annotation_of(r)["classes"] = "a\vb"; }, Outcome::AnnotationDropped},
      {"classes with tabs and line feeds", [](json::Object& r) { annotation_of(r)["classes"] = "a\tb\nc\r"; }, Outcome::Accepted},
      {"classes with a C1 control", [](json::Object& r) { annotation_of(r)["classes"] = "a\xc2\x80"; }, Outcome::AnnotationDropped},
      {"classes of 8193", [](json::Object& r) { annotation_of(r)["classes"] = std::string(8193, 'c'); }, Outcome::AnnotationDropped},
      {"annotation for another tag", [](json::Object& r) { annotation_of(r)["tagName"] = "div"; }, Outcome::AnnotationDropped},
      {"annotation tag with a hyphen", [](json::Object& r) { annotation_of(r)["tagName"] = "x-y"; element_of(r)["tagName"] = "x"; },
       Outcome::AnnotationDropped},
      {"empty file", [](json::Object& r) { annotation_of(r)["file"] = ""; }, Outcome::AnnotationDropped},
      {"file of 4097", [](json::Object& r) { annotation_of(r)["file"] = std::string(4097, 'f'); }, Outcome::AnnotationDropped},
      {"file with a line feed", [](json::Object& r) { annotation_of(r)["file"] = "a\nb"; }, Outcome::AnnotationDropped},
  };
  // Each case starts from a fresh reply, so the edits never add up across cases.
  for (const auto& c : cases) {
    auto reply = pick_reply();
    c.change(reply);
    const auto checked = check_pick(reply, kDocument);
    switch (c.outcome) {
      case Outcome::Accepted:
        ASSERT_TRUE(checked) << c.what << ": " << checked.error();
        // An accepted reply must keep its annotation whenever it had a non-null one, so an
        // annotation dropped without notice fails here.
        EXPECT_TRUE(checked->annotation.has_value() || !observation_of(reply).contains("annotation") ||
                    observation_of(reply)["annotation"].is_null())
            << c.what;
        break;
      case Outcome::AnnotationDropped:
        ASSERT_TRUE(checked) << c.what << ": " << checked.error();
        EXPECT_FALSE(checked->annotation) << c.what;
        // The unchanged selector shows that the rest of the observation was kept when only the
        // annotation was dropped.
        EXPECT_EQ(checked->selector, "html > body:nth-of-type(1) > button:nth-of-type(2)") << c.what;
        break;
      case Outcome::Unreadable:
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), kPickUnreadable) << c.what;
        break;
      case Outcome::Changed:
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), kPickChanged) << c.what;
        break;
    }
  }
}

TEST(SelectionObservation, NotAReceiptAtAll) {
  // Scalars, empty containers, an array holding only the id, and a null observation are all shape
  // errors, never kPickChanged.
  for (const char* text : {"null", "true", "\"x\"", "[]", "{}", R"(["0123456789abcdef0123456789abcdef"])",
                           R"({"documentId":"0123456789abcdef0123456789abcdef","observation":null})"}) {
    const auto checked = check_pick(parse(text), kDocument);
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error(), kPickUnreadable) << text;
  }
}

TEST(ArmReceipt, DocumentIdIs32HexadecimalDigitsOfEitherCase) {
  struct Case {
    const char* text;
    std::string_view outcome;  // the document id, or the failure
  };
  // Arm receipts accept the id in either case, unlike the exact comparison in check_pick. A wrong
  // length or a non-hex digit gives kArmInvalid. An extra member, a non-string id, a second array
  // slot, no id at all, or null gives kArmUnreadable.
  const Case cases[] = {
      {R"({"documentId":"0123456789abcdef0123456789abcdef"})", "0123456789abcdef0123456789abcdef"},
      {R"(["0123456789ABCDEF0123456789ABCDEF"])", "0123456789ABCDEF0123456789ABCDEF"},
      {R"({"documentId":"0123456789abcdef0123456789abcde"})", kArmInvalid},
      {R"({"documentId":"0123456789abcdef0123456789abcdef0"})", kArmInvalid},
      {R"({"documentId":"0123456789abcdef0123456789abcdeg"})", kArmInvalid},
      {R"({"documentId":""})", kArmInvalid},
      {R"({"documentId":"0123456789abcdef0123456789abcdef","lease":"x"})", kArmUnreadable},
      {R"({"documentId":12})", kArmUnreadable},
      {R"(["0123456789abcdef0123456789abcdef",null])", kArmUnreadable},
      {R"({})", kArmUnreadable},
      {"null", kArmUnreadable},
  };
  for (const auto& c : cases) {
    const auto checked = check_arm(parse(c.text));
    // Collapses success and failure into one string_view, either the id read back or the error
    // sentence, so a single column states both.
    EXPECT_EQ(checked ? *checked : checked.error(), c.outcome) << c.text;
  }
}

TEST(SelectionBounded, CountsBytesAndRefusesControls) {
  // The second argument is a byte limit, so a three-byte character needs 3. NUL, C0 and C1
  // controls are refused, the first character past the C1 range is accepted, and a truncated
  // multi-byte sequence is refused as not UTF-8.
  EXPECT_TRUE(bounded("", 0));
  EXPECT_TRUE(bounded("\xe2\x82\xac", 3));
  EXPECT_FALSE(bounded("\xe2\x82\xac", 2));
  EXPECT_FALSE(bounded(std::string_view("a\0b", 3), 8));
  EXPECT_FALSE(bounded("\x1f", 8));
  EXPECT_FALSE(bounded("\xc2\x9f", 8));
  EXPECT_TRUE(bounded("\xc2\xa0", 8));
  EXPECT_FALSE(bounded("\xc2", 8));  // not UTF-8
  // source_classes allows tab, CR and LF, as the annotation classes cases do, but still refuses
  // other controls.
  EXPECT_TRUE(draft::source_classes("a\tb\r\nc"));
  EXPECT_FALSE(draft::source_classes("a\x1b"));
}

}  // namespace
}  // namespace qm::frame::selection
