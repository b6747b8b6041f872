/*
 * Reads, writes and checks the result carried by replies, with the problem and diagnostic a
 * failure may attach. read_result accepts only an object and tries the success shape before the
 * failure shape. Reading checks member types only, and valid_result separately applies the allowed
 * values and the size limits. Optional failure members read absent as none and are written only
 * when present, so an absent member is left out again when the result is written.
 */
#include "contract/broker_result.h"

#include <array>
#include <cstddef>
#include <utility>

#include "contract/validation.h"
#include "support/wire.h"

namespace qm::contract::broker {
namespace {

// Longest failure sentence a result may carry.
constexpr std::size_t kErrorMax = 4096;
// Longest problem or diagnostic details.
constexpr std::size_t kDetailsMax = 16384;
// Longest diagnostic time and operation texts.
constexpr std::size_t kOccurredAtMax = 128;
constexpr std::size_t kOperationMax = 128;
// Longest diagnostic title.
constexpr std::size_t kTitleMax = 1024;

// The only failure code and the only problem kind the service may send.
constexpr std::string_view kRejectedCode = "operation-rejected";
// valid_result compares a failure's code and a problem's kind with these exactly, and any other
// value makes the result invalid.
constexpr std::string_view kCancelledKind = "cancelled";

constexpr std::array<std::string_view, 2> kSuccessNames = {"ok", "value"};
constexpr std::array<std::string_view, 5> kFailureNames = {"ok", "error", "code", "problem", "diagnostic"};
constexpr std::array<std::string_view, 4> kProblemNames = {"code", "retryable", "details", "kind"};
constexpr std::array<std::string_view, 7> kDiagnosticNames = {
    "code", "retryable", "details", "incidentId", "occurredAt", "operation", "title"};

// A Problem's array form may leave off its trailing "kind".
constexpr std::size_t kProblemMinElements = 3;

// Both shapes are read from an object only (the caller has checked), so the structure helper
// never sees an array here.
std::optional<BrokerResult> read_success(const json::Value& v) {
  const auto m = wire::structure(v, kSuccessNames);
  if (!m) return std::nullopt;
  const auto& slots = *m;
  // ok is read as a boolean but not required to be true, so {"ok":false,"value":1} reads as a
  // Success and only valid_result refuses it.
  const auto ok = wire::boolean(slots[0]);
  // Without value the object is no success, and read_result goes on to try it as a failure.
  if (!ok || !slots[1]) return std::nullopt;
  BrokerResult result{BrokerResult::Success{*ok, *slots[1]}};
  return result;
}

std::optional<BrokerResult> read_failure(const json::Value& v) {
  const auto m = wire::structure(v, kFailureNames);
  if (!m) return std::nullopt;
  const auto& slots = *m;
  const auto ok = wire::boolean(slots[0]);
  auto error = wire::string(slots[1]);
  if (!ok || !error) return std::nullopt;
  // The optional members are defaulted, not nullable: absent reads as none, null does not read.
  auto code = wire::defaulted<std::string>(slots[2], wire::string);
  auto problem =
      wire::defaulted<Problem>(slots[3], [](const json::Value* member) { return read_problem(*member); });
  auto diagnostic =
      wire::defaulted<Diagnostic>(slots[4], [](const json::Value* member) { return read_diagnostic(*member); });
  // Each of these is an optional of an optional: an empty outer one means the member was given but
  // did not read, which refuses the whole result.
  if (!code || !problem || !diagnostic) return std::nullopt;

  BrokerResult::Failure failure;
  failure.ok = *ok;
  failure.error = std::move(*error);
  failure.code = std::move(*code);
  failure.problem = std::move(*problem);
  // The diagnostic goes to the heap only when present, and the pointer stays empty otherwise; the
  // unique_ptr makes a Failure, and so a BrokerResult, move-only.
  if (*diagnostic) failure.diagnostic = std::make_unique<Diagnostic>(std::move(**diagnostic));
  return BrokerResult{std::move(failure)};
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Unlike the envelope's writer, keys here go through the JSON string writer, and the first key of
// each object passes first to skip the comma.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  json::write_string(out, key);
  out += ':';
}

}  // namespace

// Sets ok to true, which valid_result requires of every success.
BrokerResult BrokerResult::success(json::Value value) { return BrokerResult{Success{true, std::move(value)}}; }

// Only error is set; code, problem and diagnostic stay absent and are not written.
BrokerResult BrokerResult::failure(std::string error) {
  Failure f;
  f.ok = false;
  f.error = std::move(error);
  return BrokerResult{std::move(f)};
}

std::optional<BrokerResult> read_result(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  // Success is tried first, and an object that fails it, such as one with error but no value,
  // falls through to the failure reader.
  if (auto success = read_success(v)) return success;
  return read_failure(v);
}

std::optional<Problem> read_problem(const json::Value& v) {
  // With a minimum of three, the array form may hold three or four elements; with three, the kind
  // slot is empty and kind reads as none.
  const auto m = wire::structure(v, kProblemNames, kProblemMinElements);
  if (!m) return std::nullopt;
  auto code = wire::string((*m)[0]);
  const auto retryable = wire::boolean((*m)[1]);
  auto details = wire::string((*m)[2]);
  auto kind = wire::defaulted<std::string>((*m)[3], wire::string);
  if (!code || !retryable || !details || !kind) return std::nullopt;
  return Problem{std::move(*code), *retryable, std::move(*details), std::move(*kind)};
}

std::optional<Diagnostic> read_diagnostic(const json::Value& v) {
  const auto m = wire::structure(v, kDiagnosticNames);
  if (!m) return std::nullopt;
  auto code = wire::string((*m)[0]);
  const auto retryable = wire::boolean((*m)[1]);
  auto details = wire::string((*m)[2]);
  auto incident_id = wire::string((*m)[3]);
  auto occurred_at = wire::string((*m)[4]);
  auto operation = wire::string((*m)[5]);
  auto title = wire::string((*m)[6]);
  if (!code || !retryable || !details || !incident_id || !occurred_at || !operation || !title) {
    return std::nullopt;
  }
  return Diagnostic{std::move(*code),        *retryable, std::move(*details), std::move(*incident_id),
                    std::move(*occurred_at), std::move(*operation), std::move(*title)};
}

void write_result(std::string& out, const BrokerResult& result) {
  if (const auto* s = std::get_if<BrokerResult::Success>(&result.shape)) {
    out += '{';
    write_key(out, "ok", true);
    write_bool(out, s->ok);
    write_key(out, "value");
    json::write_to(out, s->value);
    out += '}';
    return;
  }
  // A result that is not a success is a failure, the only other alternative of shape.
  const auto& f = std::get<BrokerResult::Failure>(result.shape);
  out += '{';
  write_key(out, "ok", true);
  write_bool(out, f.ok);
  write_key(out, "error");
  json::write_string(out, f.error);
  // Optional members are written only when present, in the order of kFailureNames.
  if (f.code) {
    write_key(out, "code");
    json::write_string(out, *f.code);
  }
  if (f.problem) {
    write_key(out, "problem");
    write_problem(out, *f.problem);
  }
  if (f.diagnostic) {
    write_key(out, "diagnostic");
    write_diagnostic(out, *f.diagnostic);
  }
  out += '}';
}

void write_problem(std::string& out, const Problem& problem) {
  out += '{';
  write_key(out, "code", true);
  json::write_string(out, problem.code);
  write_key(out, "retryable");
  write_bool(out, problem.retryable);
  write_key(out, "details");
  json::write_string(out, problem.details);
  if (problem.kind) {
    write_key(out, "kind");
    json::write_string(out, *problem.kind);
  }
  out += '}';
}

void write_diagnostic(std::string& out, const Diagnostic& diagnostic) {
  out += '{';
  write_key(out, "code", true);
  json::write_string(out, diagnostic.code);
  write_key(out, "retryable");
  write_bool(out, diagnostic.retryable);
  write_key(out, "details");
  json::write_string(out, diagnostic.details);
  write_key(out, "incidentId");
  json::write_string(out, diagnostic.incident_id);
  write_key(out, "occurredAt");
  json::write_string(out, diagnostic.occurred_at);
  write_key(out, "operation");
  json::write_string(out, diagnostic.operation);
  write_key(out, "title");
  json::write_string(out, diagnostic.title);
  out += '}';
}

bool valid_result(const BrokerResult& result) {
  // A success is valid only with ok true; its value is never inspected.
  if (const auto* s = std::get_if<BrokerResult::Success>(&result.shape)) return s->ok;
  const auto& f = std::get<BrokerResult::Failure>(result.shape);
  // A Failure with ok true is refused here even when every other member passes.
  if (f.ok) return false;
  // The error must be non-empty and must also pass the text rule within 4096.
  if (f.error.empty() || !validation::text(f.error, kErrorMax)) return false;
  if (f.code && *f.code != kRejectedCode) return false;
  if (const auto& p = f.problem) {
    // retryable is not checked, since either boolean is allowed.
    if (!validation::identifier(p->code) || !validation::text(p->details, kDetailsMax)) return false;
    if (p->kind && *p->kind != kCancelledKind) return false;
  }
  if (const auto& d = f.diagnostic) {
    // The diagnostic's retryable is likewise unchecked; incidentId must be an identifier, while
    // the time, operation and title are free text within their limits.
    if (!validation::identifier(d->code) || !validation::text(d->details, kDetailsMax) ||
        !validation::identifier(d->incident_id) || !validation::text(d->occurred_at, kOccurredAtMax) ||
        !validation::text(d->operation, kOperationMax) || !validation::text(d->title, kTitleMax)) {
      return false;
    }
  }
  return true;
}

}  // namespace qm::contract::broker
