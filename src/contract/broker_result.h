#pragma once
// The result carried by every reply and host-reply, with the problem and diagnostic that the local
// Desktop service may attach to a failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.h"
#include "support/result.h"

namespace qm::contract::broker {

struct Problem {
  std::string code;
  bool retryable = false;
  std::string details;
  std::optional<std::string> kind;

  bool operator==(const Problem&) const = default;
};

struct Diagnostic {
  std::string code;
  bool retryable = false;
  std::string details;
  std::string incident_id;  // "incidentId" on the wire
  std::string occurred_at;  // "occurredAt"
  std::string operation;
  std::string title;

  bool operator==(const Diagnostic&) const = default;
};

struct BrokerResult {
  struct Success {
    bool ok = true;
    json::Value value;
  };
  struct Failure {
    bool ok = false;
    std::string error;
    std::optional<std::string> code;
    std::optional<Problem> problem;
    std::unique_ptr<Diagnostic> diagnostic;  // empty when absent
  };
  std::variant<Success, Failure> shape;

  static BrokerResult success(json::Value value);
  static BrokerResult failure(std::string error);
};

// Reads the value of a message's "result" member; none when it reads as neither shape.
std::optional<BrokerResult> read_result(const json::Value& v);
std::optional<Problem> read_problem(const json::Value& v);
std::optional<Diagnostic> read_diagnostic(const json::Value& v);

// Appends compact JSON in declaration order.
void write_result(std::string& out, const BrokerResult& result);
void write_problem(std::string& out, const Problem& problem);
void write_diagnostic(std::string& out, const Diagnostic& diagnostic);

// The result rules applied inside the envelope check.
bool valid_result(const BrokerResult& result);

}  // namespace qm::contract::broker
