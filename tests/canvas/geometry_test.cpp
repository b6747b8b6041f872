#include "canvas/geometry.h"

#include <gtest/gtest.h>

#include "canvas_test_support.h"

namespace qm::canvas::geometry {
namespace {

using namespace qm::canvas::testing;

class GeometryTest : public CanvasTest {};

std::size_t vertices_of(const IslandDrawing& d) {
  Batch batch;
  drawing(d, batch, 0, 0);
  EXPECT_EQ(batch.vertices.size(), vertex_count(d));
  return batch.vertices.size();
}

TEST_F(GeometryTest, VertexCountsOfEachPrimitive) {
  EXPECT_EQ(vertices_of(rectangle("r", 0, 0, 3, 100)), 6u);   // one filled block
  EXPECT_EQ(vertices_of(rectangle("r", 0, 0, 4, 100)), 24u);  // four bars
  EXPECT_EQ(vertices_of(pencil("p", {{0, 0}, {5, 0}, {5, 5}})), 84u);  // 2 quads and 3 disks
  EXPECT_EQ(vertices_of(pencil("p", {{1, 1}})), 24u);                   // a dot
  EXPECT_EQ(vertices_of(pencil("p", {{1, 1}, {1, 1}, {4, 1}})), 78u);   // a repeated point adds a dot
  EXPECT_EQ(vertices_of(label("t", 0, 0, "ab")), 0u);
}

TEST_F(GeometryTest, Paint) {
  EXPECT_EQ(paint("#00ff00"), (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(paint(std::nullopt), (Rgba{1.0F, 0.408F, 0.345F, 1.0F}));
  EXPECT_EQ(paint("#FF0000"), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(paint("#1"), (Rgba{0, 0, 1.0F / 255.0F, 1}));
  for (const char* bad : {"#", "00ff00", "#12345g", "#100000000", "red"}) EXPECT_EQ(paint(bad), kDrawingDefault) << bad;
  Batch batch;
  drawing(rectangle("r", 0, 0, 10, 10, "#00ff00"), batch, 0, 0);
  EXPECT_EQ(batch.vertices[0].colour, (Rgba{0, 1, 0, 1}));
}

TEST_F(GeometryTest, PlacesAtTheIslandOrigin) {
  Batch batch;
  drawing(rectangle("r", 1, 2, 2, 2), batch, 100, 200);
  // The block from (x − 1.5, y − 1.5) to (x1 + 1.5, y1 + 1.5), as two triangles.
  const std::vector<std::pair<float, float>> want = {{99.5F, 200.5F}, {104.5F, 200.5F}, {104.5F, 205.5F},
                                                     {99.5F, 200.5F}, {104.5F, 205.5F}, {99.5F, 205.5F}};
  ASSERT_EQ(batch.vertices.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(batch.vertices[i].x, want[i].first);
    EXPECT_EQ(batch.vertices[i].y, want[i].second);
  }
  // A pencil segment along +x: the band 1.5 on each side.
  Batch line;
  drawing(pencil("p", {{0, 0}, {10, 0}}), line, 0, 0);
  EXPECT_EQ(line.vertices[0].y, 1.5F);
  EXPECT_EQ(line.vertices[1].y, -1.5F);
  EXPECT_EQ(line.vertices[2].x, 10.0F);
}

TEST_F(GeometryTest, TextRunsFollowTheirVertices) {
  Batch batch;
  drawing(rectangle("r", 0, 0, 10, 10), batch, 0, 0);
  drawing(label("t", 5, 6, "label", 12.0), batch, 100, 200);
  drawing(label("t", 5, 6, "plain"), batch, 0, 0);
  drawing(label("t", 5, 6, std::string("a\0b", 3)), batch, 0, 0);
  ASSERT_EQ(batch.text_runs.size(), 2u);
  EXPECT_EQ(batch.text_runs[0], (text::TextRun{"label", 24, 105, 206, 12.0}));
  EXPECT_EQ(batch.text_runs[1].size, 20.0);
  EXPECT_EQ(batch.vertices.size(), 24u);
}

TEST_F(GeometryTest, SelectionOutlineAtScaleTwo) {
  Batch batch;
  // A 10 × 5 rectangle at scale 2: the outline runs 1 unit outside, dashes every 2.5 units, 0.5 wide.
  selection(rectangle("r", 0, 0, 10, 5), batch, 0, 0, 2.0);
  // Edges of 12 and 7 units: 5 + 3 + 5 + 3 dashes, then 4 handles.
  ASSERT_EQ(batch.vertices.size(), (16u + 4u) * 6u);
  const Vertex& first = batch.vertices[0];
  EXPECT_EQ(first.x, -1.0F);
  EXPECT_EQ(first.y, -0.75F);  // half-width 0.25 around y = −1
  EXPECT_EQ(batch.vertices[2].x, 0.5F);   // 0.6 of the 2.5 period
  EXPECT_EQ(batch.vertices[6].x, 1.5F);   // the second dash starts one period on
  EXPECT_EQ(first.colour, kSelectionBlue);
  // The top-left handle: 3.5 / 2 around (−5, −5).
  const Vertex& handle = batch.vertices[16 * 6];
  EXPECT_EQ(handle.x, -6.75F);
  EXPECT_EQ(handle.y, -6.75F);
}

TEST_F(GeometryTest, LongEdgesGrowTheirPeriod) {
  Batch batch;
  // 10,000 − 4 units plus 2 on each side: one edge of 10,000 at scale 1 gets 1024 dashes, not 2,000.
  selection(rectangle("r", 0, 0, 9996, 0), batch, 0, 0, 1.0);
  // Top and bottom edges of 10,000, sides of 4 (1 dash each), and 4 handles.
  EXPECT_EQ(batch.vertices.size(), (1024u * 2 + 2 + 4) * 6u);
  Batch path;
  selection(pencil("p", {{0, 0}, {10, 10}}), path, 0, 0, 1.0);
  // Outline edges of 14: 3 dashes each; two point markers; four handles.
  EXPECT_EQ(path.vertices.size(), 12u * 6 + 2 * 24 + 4 * 6);
  Batch unmeasured;
  platform_double::CanvasText::get().unmeasurable.insert("x");
  selection(label("t", 0, 0, "x"), unmeasured, 0, 0, 1.0);
  EXPECT_TRUE(unmeasured.vertices.empty());
}

TEST_F(GeometryTest, Hits) {
  const IslandDrawing big = rectangle("r", 0, 0, 100, 100);
  EXPECT_TRUE(hit(big, 50, -8, 8));      // exactly the tolerance from the top edge
  EXPECT_FALSE(hit(big, 50, -8.01, 8));
  EXPECT_FALSE(hit(big, 50, 50, 8));     // inside, far from every edge
  EXPECT_TRUE(hit(big, 92, 50, 8));
  const IslandDrawing path = pencil("p", {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_TRUE(hit(path, 5, 8, 8));
  EXPECT_TRUE(hit(path, 18, 10, 8));
  EXPECT_FALSE(hit(path, 20, 20, 8));
  EXPECT_TRUE(hit(pencil("p", {{0, 0}, {0, 0}}), 3, 4, 5));  // a zero-length segment: its point
  EXPECT_FALSE(hit(pencil("p", {{0, 0}}), 0, 0, 8));
  // A text's whole measured box hits (10 × 12.5 at size 10), plus the tolerance.
  const IslandDrawing tag = label("t", 0, 0, "ab", 10.0);
  EXPECT_TRUE(hit(tag, 5, 6, 0));
  EXPECT_TRUE(hit(tag, 18, 20.5, 8));
  EXPECT_FALSE(hit(tag, 18.1, 6, 8));
}

}  // namespace
}  // namespace qm::canvas::geometry
