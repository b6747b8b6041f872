#include "sidecar/recovery.h"

#include <ctime>
#include <string>

namespace qm::sidecar::recovery {

namespace {

// Whole seconds in UTC. A moment whose text would be longer than 20 characters (a year past 9999)
// or that the C library cannot break down falls back to the epoch's text.
std::string occurred_at(std::int64_t seconds) {
  constexpr const char* kFallback = "1970-01-01T00:00:00Z";
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&t, &parts) == nullptr) return kFallback;
  char text[21];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (n == 0) return kFallback;
  return std::string(text, n);
}

}  // namespace

json::Value incident_at(std::chrono::milliseconds since_epoch) {
  const std::int64_t ms = since_epoch.count() < 0 ? 0 : static_cast<std::int64_t>(since_epoch.count());
  // Keys in ascending byte order, as the page reads the record.
  json::Object record;
  record["area"] = "Desktop";
  record["code"] = "QM-VREMO-SIDECAR-DISCONNECTED";
  record["details"] =
      "Keep any open edits. Quit and reopen Quillmere Desktop Vremo and review the saved source before retrying an "
      "interrupted action. This report excludes process output and project data.";
  record["incidentId"] = "vremo-sidecar-" + std::to_string(ms);
  record["occurredAt"] = occurred_at(ms / 1000);
  record["operation"] = "run local Desktop service";
  record["retryable"] = false;
  record["title"] = std::string(kStoppedReopen);
  return record;
}

json::Value incident() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return incident_at(std::chrono::duration_cast<std::chrono::milliseconds>(now));
}

}  // namespace qm::sidecar::recovery
