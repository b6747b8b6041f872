/*
 * Reads and writes host points and rectangles as JSON. Each deserialize asks wire::structure for
 * the members named in its list and then requires every one to be a JSON number. Ranges are left
 * to in_point_range, in_size_range and HostRect::is_valid. serialize writes the fields with their
 * keys in ascending byte order.
 */
#include "contract/geometry.h"

#include <array>
#include <string_view>

#include "support/wire.h"

namespace qm::contract::frame {

namespace {
constexpr std::array<std::string_view, 2> kPointMembers = {"x", "y"};
// This is the array order a rectangle reads from (x, y, width, height), not the key order it is
// written in.
constexpr std::array<std::string_view, 4> kRectMembers = {"x", "y", "width", "height"};
}  // namespace

Result<HostPoint> HostPoint::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kPointMembers);
  if (!m) return fail("The point does not read.");
  const auto x = wire::number((*m)[0]);
  const auto y = wire::number((*m)[1]);
  // A member that is present but not a number fails the same way as a missing one.
  if (!x || !y) return fail("The point does not read.");
  return HostPoint{*x, *y};
}

json::Value HostPoint::serialize() const {
  // Keys go in ascending byte order, the order in which every such object is written.
  json::Object o;
  o.reserve(2);
  o.emplace("x", x);
  o.emplace("y", y);
  return o;
}

Result<HostRect> HostRect::deserialize(const json::Value& v) {
  const auto m = wire::structure(v, kRectMembers);
  if (!m) return fail("The rectangle does not read.");
  const auto x = wire::number((*m)[0]);
  const auto y = wire::number((*m)[1]);
  const auto width = wire::number((*m)[2]);
  const auto height = wire::number((*m)[3]);
  if (!x || !y || !width || !height) return fail("The rectangle does not read.");
  return HostRect{*x, *y, *width, *height};
}

json::Value HostRect::serialize() const {
  json::Object o;
  o.reserve(4);
  // Height comes first and y last, by the byte order of the keys rather than the order of the
  // fields.
  o.emplace("height", height);
  o.emplace("width", width);
  o.emplace("x", x);
  o.emplace("y", y);
  return o;
}

}  // namespace qm::contract::frame
