/*
 * Tests how broker results are read, checked and written. A result is either a success holding a
 * value or a failure holding an error sentence, with an optional code, problem and diagnostic.
 * Reading (json::read, then read_result) judges only structure: unknown members, wrong types,
 * nulls and wrong array lengths make it refuse. valid_result then judges content, such as which
 * code is allowed, how kind is spelled, byte limits and NUL bytes. full_failure builds a failure
 * with every member set, for the limit cases to alter one member each; the write tests fix the
 * compact member order and show that written text reads back to itself.
 */
#include "contract/broker_result.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::contract::broker {
namespace {

// Parses in two stages and returns nullopt when the text is not JSON or when read_result refuses
// the structure, so both cases count as "not read".
std::optional<BrokerResult> read_text(std::string_view text) {
  const auto value = json::read(text);
  if (!value) return std::nullopt;
  return read_result(*value);
}

// write_result appends to the string it is given, so each call starts from an empty buffer and the
// whole output can be compared.
std::string written(const BrokerResult& result) {
  std::string out;
  write_result(out, result);
  return out;
}

// NotRead means the reader refused the text; Invalid means it read but valid_result returns false;
// Valid means both steps pass. Keeping the two apart lets a case such as ok:false with a value
// read successfully yet fail validation.
enum class Outcome { NotRead, Invalid, Valid };

struct ResultCase {
  const char* name;
  const char* json;
  Outcome outcome;
};

class ReadResult : public ::testing::TestWithParam<ResultCase> {};

// For a NotRead case the test stops after checking the reader, since there is no value to
// validate. For the other cases ASSERT_TRUE ends the test before an empty optional could be
// dereferenced.
TEST_P(ReadResult, ReadsThenChecks) {
  const auto& c = GetParam();
  const auto result = read_text(c.json);
  if (c.outcome == Outcome::NotRead) {
    EXPECT_FALSE(result) << c.json;
    return;
  }
  ASSERT_TRUE(result) << c.json;
  EXPECT_EQ(valid_result(*result), c.outcome == Outcome::Valid) << c.json;
}

// Works by string-literal concatenation, so the argument must itself be a literal. It appends a
// problem member to a fixed failure whose error is "No." and closes the object: PROBLEM("null")
// gives {"ok":false,"error":"No.","problem":null}.
#define PROBLEM(members) R"({"ok":false,"error":"No.","problem":)" members "}"
#define DIAG(members) R"({"ok":false,"error":"No.","diagnostic":)" members "}"
// Fills all seven diagnostic members in declaration order, fixing retryable at true and details at
// "d". The case supplies code, incidentId, occurredAt, operation and title. The trailing "\"}"
// closes the title string and the diagnostic object, and DIAG then closes the outer object.
#define DIAG_OBJECT(code, incident, occurred, operation, title)                                  \
  DIAG(R"({"code":")" code R"(","retryable":true,"details":"d","incidentId":")" incident       \
       R"(","occurredAt":")" occurred R"(","operation":")" operation R"(","title":")" title "\"}")

// Type and presence errors refuse to read: ok as a string, a null member, an unknown member, a
// wrong array length. Content errors read but fail validation: ok disagreeing with value or error,
// an empty error, a NUL, a code other than exactly "operation-rejected", "canceled", an incident
// id with a space. A problem array has 3 or 4 elements and a diagnostic array exactly 7. kind may
// be absent but never null. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReadResult,
    ::testing::Values(
        ResultCase{"success_null_value", R"({"ok":true,"value":null})", Outcome::Valid},
        ResultCase{"success_value_first", R"({"value":[1,{"a":"b"}],"ok":true})", Outcome::Valid},
        ResultCase{"success_ok_false", R"({"ok":false,"value":1})", Outcome::Invalid},
        ResultCase{"ok_without_value_or_error", R"({"ok":true})", Outcome::NotRead},
        ResultCase{"success_extra_member", R"({"ok":true,"value":1,"extra":2})", Outcome::NotRead},
        ResultCase{"value_and_error", R"({"ok":true,"value":1,"error":"No."})", Outcome::NotRead},
        ResultCase{"ok_as_string", R"({"ok":"true","value":1})", Outcome::NotRead},
        ResultCase{"ok_null", R"({"ok":null,"value":1})", Outcome::NotRead},
        ResultCase{"array_form_success", R"([true,null])", Outcome::NotRead},
        ResultCase{"array_form_failure", R"([false,"No."])", Outcome::NotRead},
        ResultCase{"not_a_structure", R"("ok")", Outcome::NotRead},
        ResultCase{"failure_one_word", R"({"ok":false,"error":"Denied."})", Outcome::Valid},
        ResultCase{"failure_ok_true", R"({"ok":true,"error":"Denied."})", Outcome::Invalid},
        ResultCase{"failure_empty_error", R"({"ok":false,"error":""})", Outcome::Invalid},
        ResultCase{"failure_nul_in_error", R"({"ok":false,"error":"a\u0000b"})", Outcome::Invalid},
        ResultCase{"failure_without_ok", R"({"error":"Denied."})", Outcome::NotRead},
        ResultCase{"failure_error_null", R"({"ok":false,"error":null})", Outcome::NotRead},
        ResultCase{"failure_error_number", R"({"ok":false,"error":1})", Outcome::NotRead},
        ResultCase{"failure_unknown_member", R"({"ok":false,"error":"No.","hint":"x"})", Outcome::NotRead},
        ResultCase{"code_rejected", R"({"ok":false,"error":"No.","code":"operation-rejected"})", Outcome::Valid},
        ResultCase{"code_capitalised", R"({"ok":false,"error":"No.","code":"Operation-rejected"})",
                   Outcome::Invalid},
        ResultCase{"code_other", R"({"ok":false,"error":"No.","code":"denied"})", Outcome::Invalid},
        ResultCase{"code_null", R"({"ok":false,"error":"No.","code":null})", Outcome::NotRead},
        ResultCase{"problem_plain", PROBLEM(R"({"code":"busy","retryable":false,"details":""})"),
                   Outcome::Valid},
        ResultCase{"problem_cancelled",
                   PROBLEM(R"({"code":"busy","retryable":true,"details":"","kind":"cancelled"})"), Outcome::Valid},
        ResultCase{"problem_canceled",
                   PROBLEM(R"({"code":"busy","retryable":true,"details":"","kind":"canceled"})"),
                   Outcome::Invalid},
        ResultCase{"problem_kind_null",
                   PROBLEM(R"({"code":"busy","retryable":true,"details":"","kind":null})"), Outcome::NotRead},
        ResultCase{"problem_empty_code", PROBLEM(R"({"code":"","retryable":false,"details":""})"),
                   Outcome::Invalid},
        ResultCase{"problem_array_3", PROBLEM(R"(["busy",false,"Try later."])"), Outcome::Valid},
        ResultCase{"problem_array_4", PROBLEM(R"(["busy",false,"","cancelled"])"), Outcome::Valid},
        ResultCase{"problem_array_4_null_kind", PROBLEM(R"(["busy",false,"",null])"), Outcome::NotRead},
        ResultCase{"problem_array_2", PROBLEM(R"(["busy",false])"), Outcome::NotRead},
        ResultCase{"problem_array_5", PROBLEM(R"(["busy",false,"","cancelled",1])"), Outcome::NotRead},
        ResultCase{"problem_missing_details", PROBLEM(R"({"code":"busy","retryable":false})"), Outcome::NotRead},
        ResultCase{"problem_retryable_string", PROBLEM(R"({"code":"busy","retryable":"no","details":""})"),
                   Outcome::NotRead},
        ResultCase{"problem_unknown_member",
                   PROBLEM(R"({"code":"busy","retryable":false,"details":"","area":"x"})"), Outcome::NotRead},
        ResultCase{"problem_null", PROBLEM("null"), Outcome::NotRead},
        ResultCase{"diagnostic_empty_texts", DIAG_OBJECT("E1", "inc-1", "", "", ""), Outcome::Valid},
        ResultCase{"diagnostic_incident_space", DIAG_OBJECT("E1", "inc 1", "", "", ""), Outcome::Invalid},
        ResultCase{"diagnostic_empty_code", DIAG_OBJECT("", "inc-1", "", "", ""), Outcome::Invalid},
        ResultCase{"diagnostic_area",
                   DIAG(R"({"code":"E1","retryable":true,"details":"","incidentId":"i","occurredAt":"",)"
                        R"("operation":"","title":"","area":"service"})"),
                   Outcome::NotRead},
        ResultCase{"diagnostic_missing_title",
                   DIAG(R"({"code":"E1","retryable":true,"details":"","incidentId":"i","occurredAt":"",)"
                        R"("operation":""})"),
                   Outcome::NotRead},
        ResultCase{"diagnostic_snake_case_name",
                   DIAG(R"({"code":"E1","retryable":true,"details":"","incident_id":"i","occurredAt":"",)"
                        R"("operation":"","title":""})"),
                   Outcome::NotRead},
        ResultCase{"diagnostic_array_7", DIAG(R"(["E1",false,"","i","2024-01-01T00:00:00Z","save","Oops"])"),
                   Outcome::Valid},
        ResultCase{"diagnostic_array_6", DIAG(R"(["E1",false,"","i","","save"])"), Outcome::NotRead},
        ResultCase{"diagnostic_array_8", DIAG(R"(["E1",false,"","i","","save","t","x"])"), Outcome::NotRead},
        ResultCase{"diagnostic_null", DIAG("null"), Outcome::NotRead}),
    [](const auto& p) { return std::string(p.param.name); });

#undef DIAG_OBJECT
#undef DIAG
#undef PROBLEM

// A failure with every optional member present and valid, for the limit checks to bend one member.
BrokerResult full_failure() {
  auto result = BrokerResult::failure("The project could not be saved.");
  // failure() puts a Failure alternative in shape; std::get throws std::bad_variant_access for any
  // other alternative, so the helper depends on that factory.
  auto& f = std::get<BrokerResult::Failure>(result.shape);
  f.code = "operation-rejected";
  // problem and diagnostic are both set here, because the limit cases reach them through ->
  // without checking that they are present.
  f.problem = Problem{"disk-full", true, "No space left.", "cancelled"};
  f.diagnostic = std::make_unique<Diagnostic>(
      Diagnostic{"E_SAVE", false, "stack", "inc-42", "2024-05-01T10:00:00Z", "save", "Save failed"});
  return result;
}

// Each limit is tried at its maximum and at one past it: error 4096, details 16384, codes, ids,
// occurredAt and operation 128, title 1024. Limits count bytes: 2048 two-byte sequences give 4096
// bytes and pass, although that is only 2048 characters.
TEST(ValidResult, LengthLimitsAreExactAndCountBytes) {
  using Failure = BrokerResult::Failure;
  struct Case {
    const char* name;
    std::function<void(Failure&)> bend;
    bool valid;
  };
  // Each bend changes one member of an otherwise valid failure, so a wrong verdict points at that
  // member.
  const std::vector<Case> cases = {
      {"unchanged", [](Failure&) {}, true},
      {"error_4096", [](Failure& f) { f.error = std::string(4096, 'a'); }, true},
      {"error_4097", [](Failure& f) { f.error = std::string(4097, 'a'); }, false},
      {"error_2048_two_byte_chars",
       [](Failure& f) {
         // The error is cleared first so that only the appended bytes count toward the limit.
         f.error.clear();
         // Each append adds two bytes, so 2048 rounds give exactly 4096 bytes, the error limit.
         for (int i = 0; i < 2048; ++i) f.error += "\xC3\xA9";
       },
       true},
      {"error_nul_at_end", [](Failure& f) { f.error = std::string("Denied.") + '\0'; }, false},
      {"problem_details_16384", [](Failure& f) { f.problem->details = std::string(16384, 'd'); }, true},
      {"problem_details_16385", [](Failure& f) { f.problem->details = std::string(16385, 'd'); }, false},
      {"problem_details_nul", [](Failure& f) { f.problem->details = std::string(1, '\0'); }, false},
      {"problem_code_129", [](Failure& f) { f.problem->code = std::string(129, 'c'); }, false},
      {"problem_code_leading_dash", [](Failure& f) { f.problem->code = "-busy"; }, false},
      {"problem_kind_absent", [](Failure& f) { f.problem->kind.reset(); }, true},
      {"problem_kind_trailing_space", [](Failure& f) { f.problem->kind = "cancelled "; }, false},
      {"code_with_nul", [](Failure& f) { f.code = std::string("operation-rejected") + '\0'; }, false},
      {"diagnostic_details_16384", [](Failure& f) { f.diagnostic->details = std::string(16384, 'd'); }, true},
      {"diagnostic_details_16385", [](Failure& f) { f.diagnostic->details = std::string(16385, 'd'); }, false},
      {"diagnostic_occurred_at_128", [](Failure& f) { f.diagnostic->occurred_at = std::string(128, 't'); }, true},
      {"diagnostic_occurred_at_129", [](Failure& f) { f.diagnostic->occurred_at = std::string(129, 't'); }, false},
      {"diagnostic_operation_128", [](Failure& f) { f.diagnostic->operation = std::string(128, 'o'); }, true},
      {"diagnostic_operation_129", [](Failure& f) { f.diagnostic->operation = std::string(129, 'o'); }, false},
      {"diagnostic_title_1024", [](Failure& f) { f.diagnostic->title = std::string(1024, 't'); }, true},
      {"diagnostic_title_1025", [](Failure& f) { f.diagnostic->title = std::string(1025, 't'); }, false},
      {"diagnostic_title_nul", [](Failure& f) { f.diagnostic->title = std::string("a\0b", 3); }, false},
      {"diagnostic_incident_128", [](Failure& f) { f.diagnostic->incident_id = std::string(128, 'i'); }, true},
      {"diagnostic_incident_129", [](Failure& f) { f.diagnostic->incident_id = std::string(129, 'i'); }, false},
      {"diagnostic_incident_non_ascii", [](Failure& f) { f.diagnostic->incident_id = "inc\xC3\xA9"; }, false},
      {"diagnostic_code_empty", [](Failure& f) { f.diagnostic->code.clear(); }, false},
  };
  for (const auto& c : cases) {
    // A fresh failure for each case keeps one case's bend from carrying into the next.
    auto result = full_failure();
    c.bend(std::get<Failure>(result.shape));
    // The case name in the message identifies which bend broke, since all cases share one test.
    EXPECT_EQ(valid_result(result), c.valid) << c.name;
  }
}

TEST(ValidResult, NativeResultsFromFactories) {
  // success accepts any JSON value, including null.
  EXPECT_TRUE(valid_result(BrokerResult::success(nullptr)));
  EXPECT_TRUE(valid_result(BrokerResult::success(json::Value("anything"))));
  EXPECT_TRUE(valid_result(BrokerResult::failure("The file could not be read.")));
  // An over-long or NUL-holding sentence must not pass, so the envelope check refuses to send it.
  EXPECT_FALSE(valid_result(BrokerResult::failure(std::string(4097, 'x'))));
  // The (pointer, length) constructor keeps the embedded NUL; a plain literal would stop at it and
  // give just "a".
  EXPECT_FALSE(valid_result(BrokerResult::failure(std::string("a\0b", 3))));
  // An empty sentence fails just as it does when read from text, so a failure must always say
  // something.
  EXPECT_FALSE(valid_result(BrokerResult::failure("")));
}

// The writer emits no white space. Members appear in declaration order (ok, value or error, code,
// problem, diagnostic), and absent optional members are left out rather than written as null.
TEST(WriteResult, CompactDeclarationOrderWithoutAbsentMembers) {
  EXPECT_EQ(written(BrokerResult::success(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(written(BrokerResult::failure("Denied.")), R"({"ok":false,"error":"Denied."})");
  EXPECT_EQ(written(full_failure()),
            R"({"ok":false,"error":"The project could not be saved.","code":"operation-rejected",)"
            R"("problem":{"code":"disk-full","retryable":true,"details":"No space left.","kind":"cancelled"},)"
            R"("diagnostic":{"code":"E_SAVE","retryable":false,"details":"stack","incidentId":"inc-42",)"
            R"("occurredAt":"2024-05-01T10:00:00Z","operation":"save","title":"Save failed"}})");

  // write_problem appends a problem by itself. With kind absent it writes only three members.
  std::string problem;
  write_problem(problem, Problem{"busy", false, "", std::nullopt});
  EXPECT_EQ(problem, R"({"code":"busy","retryable":false,"details":""})");

  // Strings go through the escaping writer, so an error sentence cannot break out of the JSON.
  EXPECT_EQ(written(BrokerResult::failure("say \"hi\"\n\xE2\x80\xA8")),
            R"({"ok":false,"error":"say \"hi\"\n\u2028"})");
}

// Reads each input, writes it, reads that text and writes again. The second text must equal the
// first, and validity must not change. A result with ok:false and a value stays as given, so the
// reader does not mend disagreements. The largest unsigned 64-bit integer survives unchanged, and
// array-form problem and diagnostic come out as objects.
TEST(WriteResult, WrittenTextReadsBackToTheSameText) {
  // Inputs in other key orders and array forms come out in the one written form, which is stable.
  const struct {
    const char* input;
    const char* canonical;
  } cases[] = {
      {R"({"value":{"b":1,"a":[1.5,-2,"x"]},"ok":true})", R"({"ok":true,"value":{"b":1,"a":[1.5,-2,"x"]}})"},
      {R"({"ok":false,"value":18446744073709551615})", R"({"ok":false,"value":18446744073709551615})"},
      {R"({"error":"No.","ok":true})", R"({"ok":true,"error":"No."})"},
      {R"({"problem":["busy",true,"d"],"ok":false,"error":"No."})",
       R"({"ok":false,"error":"No.","problem":{"code":"busy","retryable":true,"details":"d"}})"},
      {R"({"ok":false,"diagnostic":["E",true,"","i","t","op","T"],"error":"No.","code":"x"})",
       R"({"ok":false,"error":"No.","code":"x","diagnostic":{"code":"E","retryable":true,"details":"",)"
       R"("incidentId":"i","occurredAt":"t","operation":"op","title":"T"}})"},
  };
  for (const auto& c : cases) {
    const auto first = read_text(c.input);
    ASSERT_TRUE(first) << c.input;
    // The first write must already be canonical; checking only the second write would hide a
    // writer that needs two passes to settle.
    const std::string text = written(*first);
    EXPECT_EQ(text, c.canonical);
    const auto second = read_text(text);
    ASSERT_TRUE(second) << text;
    EXPECT_EQ(written(*second), text);
    // Comparing validity across the round trip shows that writing neither mends nor spoils a
    // result.
    EXPECT_EQ(valid_result(*second), valid_result(*first)) << text;
  }
}

// Objects in any member order and arrays with or without the fourth element all compare equal
// through Problem's operator==. A missing kind becomes nullopt.
TEST(ReadProblem, FormsGiveTheSameValue) {
  const Problem with_kind{"busy", true, "later", "cancelled"};
  const Problem without_kind{"busy", true, "later", std::nullopt};
  const struct {
    const char* json;
    Problem expected;
  } cases[] = {
      {R"({"code":"busy","retryable":true,"details":"later","kind":"cancelled"})", with_kind},
      {R"({"kind":"cancelled","details":"later","retryable":true,"code":"busy"})", with_kind},
      {R"(["busy",true,"later","cancelled"])", with_kind},
      {R"({"code":"busy","retryable":true,"details":"later"})", without_kind},
      {R"(["busy",true,"later"])", without_kind},
  };
  for (const auto& c : cases) {
    const auto v = json::read(c.json);
    ASSERT_TRUE(v) << c.json;
    // read_problem is called on the parsed JSON value directly, without wrapping it in a result.
    const auto problem = read_problem(*v);
    ASSERT_TRUE(problem) << c.json;
    EXPECT_EQ(*problem, c.expected) << c.json;
  }
}

// Array elements follow the object's declaration order: code, retryable, details, incidentId,
// occurredAt, operation, title. The swapped-order object must give the same value.
TEST(ReadDiagnostic, ObjectAndArrayGiveTheSameValue) {
  const Diagnostic expected{"E1", true, "d", "inc-1", "2024-01-01", "save", "Title"};
  for (const char* text : {
           R"({"code":"E1","retryable":true,"details":"d","incidentId":"inc-1","occurredAt":"2024-01-01",)"
           R"("operation":"save","title":"Title"})",
           R"({"title":"Title","operation":"save","occurredAt":"2024-01-01","incidentId":"inc-1",)"
           R"("details":"d","retryable":true,"code":"E1"})",
           R"(["E1",true,"d","inc-1","2024-01-01","save","Title"])",
       }) {
    const auto v = json::read(text);
    ASSERT_TRUE(v) << text;
    // read_diagnostic is tested alone, like read_problem, on an already parsed value.
    const auto diagnostic = read_diagnostic(*v);
    ASSERT_TRUE(diagnostic) << text;
    EXPECT_EQ(*diagnostic, expected) << text;
  }
}

}  // namespace
}  // namespace qm::contract::broker
