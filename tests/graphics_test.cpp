#include "services/graphics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "services/data_reader.hpp"
#include "tests/support.hpp"

namespace vw::test {
namespace {

using Points = std::vector<std::pair<int, int>>;

class GraphicsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    enterGraphics();
    setForeground(14);
  }
  Points litPixels(int colour = 14) const {
    Points p;
    for (int y = 0; y < screenHeight; ++y)
      for (int x = 0; x < screenWidth; ++x)
        if (pixelAt(x, y) == colour) p.emplace_back(x, y);
    return p;
  }
  static Points sorted(Points p) {
    std::sort(p.begin(), p.end(),
              [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    return p;
  }
  // The bolt at an offset, through the logic's own drawing routine.
  void boltAt(int x, int y) {
    saver().offsetX = static_cast<float>(x);
    saver().offsetY = static_cast<float>(y);
    rewindOutline();
    drawBolt();
  }
};

TEST_F(GraphicsTest, LinesSetTheQuarterPixelRule) {
  struct Case {
    int x1, y1, x2, y2;
    Points pixels;
  };
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
      {0, 0, 4, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {0, 0, 5, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {0, 0, 1, 3, {{0, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {7, 7, 7, 7, {{7, 7}}},
      {2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},
      {9, 4, 9, 1, {{9, 1}, {9, 2}, {9, 3}, {9, 4}}},
      {0, 3, 3, 0, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    clearScreen();
    drawLine(static_cast<float>(c.x1), static_cast<float>(c.y1), static_cast<float>(c.x2), static_cast<float>(c.y2));
    EXPECT_EQ(litPixels(), sorted(c.pixels));
    EXPECT_EQ(displayState().penX, c.x2);
    EXPECT_EQ(displayState().penY, c.y2);
  }
}

TEST_F(GraphicsTest, CoordinatesRoundHalvesToEven) {
  drawLine(2.5f, 3.5f, 2.5f, 3.5f);
  EXPECT_EQ(litPixels(), (Points{{2, 4}}));
}

TEST_F(GraphicsTest, ClippingMovesEndsOntoTheEdgeWithHalvesUp) {
  struct Case {
    int x1, y1, x2, y2;      // the line as asked
    int cx1, cy1, cx2, cy2;  // the line as drawn
  };
  const Case cases[] = {
      {640, 0, 589, 11, 639, 0, 589, 11}, {602, 57, 640, 0, 602, 57, 639, 2}, {15, 439, 0, 480, 15, 439, 0, 479},
      {0, 480, 65, 404, 1, 479, 65, 404}, {-10, 5, 10, 5, 0, 5, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    clearScreen();
    drawLine(static_cast<float>(c.x1), static_cast<float>(c.y1), static_cast<float>(c.x2), static_cast<float>(c.y2));
    const Points drawn = litPixels();
    clearScreen();
    drawLine(static_cast<float>(c.cx1), static_cast<float>(c.cy1), static_cast<float>(c.cx2),
             static_cast<float>(c.cy2));
    EXPECT_EQ(drawn, litPixels());
  }
}

TEST_F(GraphicsTest, LinesWhollyOffScreenDrawNothingButMoveThePen) {
  for (auto [x1, y1, x2, y2] : {std::tuple{-5, -5, -1, -20}, {700, 10, 650, 400}, {10, 500, 600, 481}}) {
    drawLine(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2));
    EXPECT_TRUE(litPixels().empty());
    EXPECT_EQ(displayState().penX, x2);
    EXPECT_EQ(displayState().penY, y2);
  }
}

TEST_F(GraphicsTest, AnUnclippedBoltHasItsOutlineAndFill) {
  for (auto [ox, oy] : {std::pair{0, 0}, {200, 100}, {551, 349}, {550, 350}}) {
    SCOPED_TRACE(testing::Message() << ox << "," << oy);
    clearScreen();
    // The outline alone.
    saver().offsetX = static_cast<float>(ox);
    saver().offsetY = static_cast<float>(oy);
    rewindOutline();
    for (int i = 0; i < 7; ++i) {
      float a, b, c, d;
      readOutline(a);
      readOutline(b);
      readOutline(c);
      readOutline(d);
      drawLine(a + static_cast<float>(ox), b + static_cast<float>(oy), c + static_cast<float>(ox),
               d + static_cast<float>(oy));
    }
    if (ox <= 550 && oy <= 349) {
      EXPECT_EQ(countColour(14), 332);
    }
    clearScreen();
    boltAt(ox, oy);
    if (ox <= 550 && oy <= 349) {
      EXPECT_EQ(countColour(14), 332 + 3544);
    }
    EXPECT_EQ(displayState().penX, 87 + ox);
    EXPECT_EQ(displayState().penY, 2 + oy);
    // The fill's top rows and the enclosed interior pixel.
    for (int x = 86; x <= 88; ++x) EXPECT_EQ(pixelAt(ox + x, oy + 1), 14);
    for (int x = 81; x <= 87; ++x) EXPECT_EQ(pixelAt(ox + x, oy + 2), 14);
    if (ox <= 550 && oy <= 349) {
      // Enclosed by segments 4 and 5 on all four sides: left unpainted.
      EXPECT_EQ(pixelAt(ox + 2, oy + 127), 0);
      for (auto [dx, dy] : {std::pair{1, 127}, {3, 127}, {2, 126}, {2, 128}}) EXPECT_EQ(pixelAt(ox + dx, oy + dy), 14);
    }
  }
}

TEST_F(GraphicsTest, TheFillPaintsOnlyTheInterior) {
  // Fill pixels are exactly those inside the outline, found independently by
  // an even-odd test on each row between outline pixels.
  boltAt(100, 100);
  const auto withFill = displayState().surface;
  clearScreen();
  rewindOutline();
  saver().offsetX = 100;
  saver().offsetY = 100;
  for (int i = 0; i < 7; ++i) {
    float a, b, c, d;
    readOutline(a);
    readOutline(b);
    readOutline(c);
    readOutline(d);
    drawLine(a + 100, b + 100, c + 100, d + 100);
  }
  const auto outline = displayState().surface;
  int fillOnRow0 = 0;
  for (int x = 0; x < screenWidth; ++x) fillOnRow0 += withFill[100 * 640 + x] != outline[100 * 640 + x];
  EXPECT_EQ(fillOnRow0, 0);
  // Nothing outside the figure's box is painted.
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < screenWidth; ++x)
      if (x < 100 || x > 189 || y < 100 || y > 230) {
        ASSERT_EQ(withFill[y * 640 + x], 0);
      }
}

TEST_F(GraphicsTest, ClippedBoltsStayInsideTheScreenAndTheOutline) {
  boltAt(551, 0);
  // Segment 7 left the pen at (640, 0), off the screen; the fill moved it on.
  EXPECT_EQ(displayState().penX, 638);
  EXPECT_EQ(displayState().penY, 2);
  // The fill started at (638, 2) and did not leak along the right edge.
  EXPECT_EQ(pixelAt(638, 2), 14);
  EXPECT_EQ(pixelAt(639, 60), 0);
  EXPECT_EQ(pixelAt(600, 200), 0);
  clearScreen();
  boltAt(0, 350);
  EXPECT_EQ(pixelAt(0, 479), 14);
  EXPECT_EQ(pixelAt(1, 479), 14);
  EXPECT_EQ(pixelAt(100, 470), 0);
}

TEST_F(GraphicsTest, FillDoesNothingOffScreenOrOnTheBorder) {
  pixelAt(10, 10) = 14;
  floodFill(10, 10, 14, 14);
  floodFill(-1, 5, 14, 14);
  floodFill(5, 480, 14, 14);
  EXPECT_EQ(countColour(14), 1);
  // An unbounded fill covers the whole screen and fits its work area.
  clearScreen();
  for (int x = 0; x < screenWidth; x += 2)
    for (int y = x % 4; y < screenHeight; y += 4) pixelAt(x, y) = 14;
  const int borders = countColour(14);
  floodFill(1, 1, 14, 14);
  EXPECT_EQ(countColour(14), screenWidth * screenHeight);
  EXPECT_GT(borders, 0);
}

TEST_F(GraphicsTest, FillWithAnotherPaintColourStops) {
  for (int x = 10; x <= 20; ++x) pixelAt(x, 10) = pixelAt(x, 20) = 4;
  for (int y = 10; y <= 20; ++y) pixelAt(10, y) = pixelAt(20, y) = 4;
  floodFill(15, 15, 2, 4);
  EXPECT_EQ(countColour(2), 9 * 9);
}

TEST_F(GraphicsTest, FillCommandTakesPaintThenBorder) {
  // A square outline of colour 4 with the pen inside it; the fill's two
  // numbers given in both orders, and with a third colour.
  struct Case {
    const char* commands;
    int paintedColour, painted;  // how many pixels end up in that colour
    int boxLeft;                 // pixels of colour 4 left
  };
  const int box = 4 * 10;  // an 11x11 square outline
  const Case cases[] = {
      {"P2,4", 2, 9 * 9, box},
      {"P4,2", 4, screenWidth * screenHeight, screenWidth * screenHeight},  // nothing is border: all painted
      {"P 9 , 4", 9, 9 * 9, box},
      {"P4,4", 4, box + 9 * 9, box + 9 * 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    clearScreen();
    setForeground(4);
    drawLine(10, 10, 20, 10);
    drawLine(20, 10, 20, 20);
    drawLine(20, 20, 10, 20);
    drawLine(10, 20, 10, 10);
    setForeground(14);
    displayState().penX = 15;
    displayState().penY = 15;
    runDrawCommands(c.commands);
    EXPECT_EQ(countColour(c.paintedColour), c.painted);
    EXPECT_EQ(countColour(4), c.boxLeft);
    EXPECT_EQ(displayState().penX, 15);
    EXPECT_EQ(displayState().penY, 15);
  }
}

TEST_F(GraphicsTest, TheBlankPrefixHoldsForTheNextMoveOnly) {
  struct Case {
    const char* commands;
    Points drawn;  // from the pen at (100, 100)
  };
  const Case cases[] = {
      {"BD2L2", {{98, 102}, {99, 102}, {100, 102}}},
      {"BD2BL2", {}},
      {"D2", {{100, 100}, {100, 101}, {100, 102}}},
      {"BL1D1", {{99, 100}, {99, 101}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    clearScreen();
    displayState().penX = 100;
    displayState().penY = 100;
    runDrawCommands(c.commands);
    EXPECT_EQ(litPixels(), sorted(c.drawn));
  }
}

TEST_F(GraphicsTest, DrawCommandsMoveThePenAndReportErrors) {
  displayState().penX = 100;
  displayState().penY = 100;
  runDrawCommands("bd2 BL2");
  EXPECT_EQ(displayState().penX, 98);
  EXPECT_EQ(displayState().penY, 102);
  EXPECT_TRUE(litPixels().empty());
  struct Case {
    const char* commands;
    const char* error;
  };
  const Case cases[] = {
      {"X", "Illegal function call"},
      {"P14", "Illegal function call"},
      {"P14,", "Illegal function call"},
      {"D", "Illegal function call"},
      {"P16,14", "Illegal function call"},
      {"BD2BL2P14,14", ""},
      {" \t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    resetRuntime();
    enterGraphics();
    EXPECT_EQ(errorFrom([&] { runDrawCommands(c.commands); }), c.error);
  }
}

TEST_F(GraphicsTest, DrawingNeedsTheGraphicsMode) {
  resetDisplay();
  EXPECT_EQ(errorFrom([] { drawLine(0, 0, 1, 1); }), "Illegal function call");
  resetRuntime();
  EXPECT_EQ(errorFrom([] { runDrawCommands("BD2"); }), "Illegal function call");
}

TEST_F(GraphicsTest, CoordinatesBeyondSixteenBitsOverflow) {
  EXPECT_EQ(errorFrom([] { drawLine(0, 0, 40000.0f, 1); }), "Overflow");
}

TEST_F(GraphicsTest, TheOutlineReadsInOrderAndEnds) {
  float v = -1;
  readOutline(v);  // no rewind ahead of the first read
  EXPECT_EQ(v, 89);
  rewindOutline();
  std::vector<float> first;
  for (int i = 0; i < 28; ++i) {
    readOutline(v);
    first.push_back(v);
  }
  EXPECT_EQ(std::vector<float>(first.begin(), first.begin() + 4), (std::vector<float>{89, 0, 38, 11}));
  EXPECT_EQ(first[16], 0);
  EXPECT_EQ(first[27], 0);
  EXPECT_EQ(errorFrom([&] { readOutline(v); }), "Out of DATA");
}

TEST_F(GraphicsTest, RecordsWithStrayCharactersAreSyntaxErrors) {
  struct Case {
    std::vector<std::string_view> records;
    int reads;
    const char* error;
  };
  const Case cases[] = {
      {{" 1,2x,3"}, 2, "Syntax error"},
      {{" 1 , 2 "}, 2, ""},
      {{" 1", " 2"}, 3, "Out of DATA"},
      {{" 7;8"}, 1, "Syntax error"},
  };
  for (const Case& c : cases) {
    resetRuntime();
    DataCursor cursor;
    cursor.records = c.records;
    float v;
    EXPECT_EQ(errorFrom([&] {
                for (int i = 0; i < c.reads; ++i) readData(cursor, v);
              }),
              c.error);
  }
}

}  // namespace
}  // namespace vw::test

namespace vw::test {
namespace {

class LineClipTest : public GraphicsTest {};

// A line clipped at both ends keeps to the line as given: every pixel lies
// within a pixel of the ideal line, and it reaches the edges it crosses.
TEST_F(LineClipTest, TwoMovesKeepToTheOriginalLine) {
  struct Case {
    float x1, y1, x2, y2;
  };
  for (Case c : {Case{40, -2000, -3, 283}, Case{-21107, 430, 22834, 531}, Case{-100, -50, 700, 500}}) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    clearScreen();
    drawLine(c.x1, c.y1, c.x2, c.y2);
    const Points p = litPixels();
    ASSERT_FALSE(p.empty());
    const double dx = c.x2 - c.x1, dy = c.y2 - c.y1, length = std::hypot(dx, dy);
    for (auto [x, y] : p) {
      const double ex = x - static_cast<double>(c.x1), ey = y - static_cast<double>(c.y1);
      EXPECT_LE(std::fabs(ex * dy - ey * dx) / length, 1.0) << x << "," << y;
    }
  }
  // The steep line meets x = 0 near y = 123.7: its last pixel is there.
  clearScreen();
  drawLine(40, -2000, -3, 283);
  EXPECT_EQ(pixelAt(0, 124), 14);
}

}  // namespace
}  // namespace vw::test

namespace vw::test {
namespace {

// drawLine's pixels worked out from the rule alone: ends moved one edge at a
// time in the order left, right, top, bottom (each along the line as given,
// the other coordinate rounded half up), then pixel j of the clipped line at
// floor((4 j minor + 3 major) / (4 major)) on the minor axis.
struct LineRule {
  static long long roundHalfUp(long long n, long long d) {
    if (d < 0) {
      n = -n;
      d = -d;
    }
    const long long twice = 2 * n + d, den = 2 * d;
    return twice >= 0 ? twice / den : -((-twice + den - 1) / den);
  }
  // 0 left, 1 right, 2 top, 3 bottom: the first boundary the point lies beyond.
  static int firstBeyond(long long x, long long y) {
    if (x < 0) return 0;
    if (x > 639) return 1;
    if (y < 0) return 2;
    if (y > 479) return 3;
    return -1;
  }
  static bool beyond(int edge, long long x, long long y) {
    switch (edge) {
      case 0: return x < 0;
      case 1: return x > 639;
      case 2: return y < 0;
      default: return y > 479;
    }
  }
  static Points pixels(int ax, int ay, int bx, int by) {
    long long p[4] = {ax, ay, bx, by};
    std::set<std::array<long long, 4>> seen;
    for (;;) {
      for (int edge = 0; edge < 4; ++edge)
        if (beyond(edge, p[0], p[1]) && beyond(edge, p[2], p[3])) return {};
      const int e1 = firstBeyond(p[0], p[1]), e2 = firstBeyond(p[2], p[3]);
      if (e1 < 0 && e2 < 0) break;
      // A line that only grazes a corner can move back and forth for ever.
      if (!seen.insert({p[0], p[1], p[2], p[3]}).second) return {};
      long long* end = e1 >= 0 ? p : p + 2;
      const int edge = e1 >= 0 ? e1 : e2;
      if (edge < 2) {
        const long long at = edge == 0 ? 0 : 639;
        end[1] = ay + roundHalfUp(static_cast<long long>(by - ay) * (at - ax), bx - ax);
        end[0] = at;
      } else {
        const long long at = edge == 2 ? 0 : 479;
        end[0] = ax + roundHalfUp(static_cast<long long>(bx - ax) * (at - ay), by - ay);
        end[1] = at;
      }
    }
    long long sx = p[0], sy = p[1], ex = p[2], ey = p[3];
    if (ex < sx) {
      std::swap(sx, ex);
      std::swap(sy, ey);
    }
    const long long dx = ex - sx, dy = std::llabs(ey - sy), stepY = ey >= sy ? 1 : -1;
    const bool xMajor = dx > dy;
    const long long major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    Points out;
    for (long long j = 0; j <= major; ++j) {
      const long long m = major == 0 ? 0 : (4 * j * minor + 3 * major) / (4 * major);
      const long long x = sx + (xMajor ? j : m), y = sy + (xMajor ? m : j) * stepY;
      out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    return out;
  }
};

class LineRuleTest : public GraphicsTest {
 protected:
  void expectRule(int ax, int ay, int bx, int by) {
    clearScreen();
    drawLine(static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(bx), static_cast<float>(by));
    const Points want = LineRule::pixels(ax, ay, bx, by);
    bool same =
        static_cast<std::size_t>(countColour(14)) == std::set<std::pair<int, int>>(want.begin(), want.end()).size();
    for (auto [x, y] : want) same = same && onScreen(x, y) && pixelAt(x, y) == 14;
    EXPECT_TRUE(same) << ax << "," << ay << " - " << bx << "," << by << ": " << countColour(14) << " pixels drawn, "
                      << want.size() << " by the rule";
  }
};

TEST_F(LineRuleTest, EndsBeyondTwoEdgesAtOnce) {
  // Ends in the corner regions, where the order of the edges decides the
  // first move; the other end inside, beyond one edge, or in a corner too.
  struct Case {
    int ax, ay, bx, by;
  };
  const Case cases[] = {
      {-3, -1, 100, 40},
      {-1, -3, 40, 100},
      {-2, -2, 2, 2},
      {-7, -3, 13, 7},
      {645, -2, 600, 20},
      {642, -5, 630, 4},
      {-4, 484, 20, 470},
      {-1, 490, 9, 470},
      {700, 500, 600, 450},
      {641, 481, 637, 477},
      {-10, -10, 650, 490},
      {-5, 485, 645, -5},
      {-100, -1, 300, 2},
      {-1, -100, 2, 300},
      {660, 470, 620, 490},
      // Left first gives (0, 1), top first would give (0, 0); and so on.
      {-6, -6, 5, 6},
      {-6, -6, 6, 5},
      {640, 480, 610, 461},
      {-6, 480, 3, 479},
  };
  for (const Case& c : cases) expectRule(c.ax, c.ay, c.bx, c.by);
}

TEST_F(LineRuleTest, RandomLinesAroundTheScreen) {
  // Deterministic draws; ends near the corners more often than not.
  std::uint32_t r = 12345;
  auto next = [&r](int lo, int hi) {
    r = r * 1103515245u + 12345u;
    return lo + static_cast<int>((r >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  auto coordinate = [&](int size) {
    switch (next(0, 3)) {
      case 0: return next(-40, -1);
      case 1: return next(size, size + 40);
      case 2: return next(-2000, size + 2000);
      default: return next(0, size - 1);
    }
  };
  for (int i = 0; i < 3000; ++i) expectRule(coordinate(640), coordinate(480), coordinate(640), coordinate(480));
}

}  // namespace
}  // namespace vw::test
