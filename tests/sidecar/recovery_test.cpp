/*
 * Checks the JSON incident record made when the local service stops. Its members come out in
 * sorted key order with fixed texts. A time in milliseconds feeds both the incident id, which
 * keeps every millisecond, and the occurrence time, which is whole seconds in UTC.
 */
#include "sidecar/recovery.h"

#include <gtest/gtest.h>

namespace qm::sidecar::recovery {
namespace {

using std::chrono::milliseconds;

TEST(Incident, HoldsTheFixedMembersInKeyOrder) {
  const json::Value record = incident_at(milliseconds(1'797'191'416'123));
  EXPECT_EQ(json::write(record),
            R"({"area":"Desktop","code":"QM-VREMO-SIDECAR-DISCONNECTED","details":"Keep any open edits. Quit and )"
            R"(reopen Quillmere Desktop Vremo and review the saved source before retrying an interrupted action. )"
            R"(This report excludes process output and project data.","incidentId":"vremo-sidecar-1797191416123",)"
            R"("occurredAt":"2026-12-13T19:50:16Z","operation":"run local Desktop service","retryable":false,)"
            R"("title":"The local Desktop service stopped. Reopen Quillmere Desktop Vremo."})");
}

TEST(Incident, IdKeepsMillisecondsWhileTheTimeKeepsWholeSeconds) {
  struct Case {
    long long ms;
    const char* id;
    const char* time;
  };
  const Case cases[] = {
      {61'250, "vremo-sidecar-61250", "1970-01-01T00:01:01Z"},
      {-5'000, "vremo-sidecar-0", "1970-01-01T00:00:00Z"},  // before the epoch
      // Year 10000 needs 21 characters: the time falls back, the id does not.
      {253'402'300'800'000, "vremo-sidecar-253402300800000", "1970-01-01T00:00:00Z"},
      {253'402'300'799'999, "vremo-sidecar-253402300799999", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const json::Value record = incident_at(milliseconds(c.ms));
    EXPECT_EQ(record.at("incidentId"), json::Value(c.id));
    EXPECT_EQ(record.at("occurredAt"), json::Value(c.time));
  }
}

TEST(Incident, NowIsTakenFromTheClock) {
  // This reading is taken before the call, so the id's milliseconds can be no earlier. The number
  // is parsed from what follows the id's fixed prefix.
  const auto before = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const json::Value record = incident();
  const std::string id(record.at("incidentId").as_string());
  const long long ms = std::stoll(id.substr(std::string("vremo-sidecar-").size()));
  EXPECT_GE(ms, before.count());
}

}  // namespace
}  // namespace qm::sidecar::recovery
