// Seeding and placement against an independent computation: the state from
// the double's bit fields taken apart arithmetically, and the picks in plain
// integer arithmetic over the outline's end points.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/support.hpp"

namespace vw::test {
namespace {

constexpr std::uint32_t mask24 = 0xFFFFFF;
constexpr std::uint32_t multiplier = 16598013;  // FD43FD
constexpr std::uint32_t increment = 12820163;   // C39EC3

std::uint32_t nextState(std::uint32_t s) { return (s * multiplier + increment) & mask24; }

// The multiplier's inverse modulo 2^24 (it is odd), by Newton's iteration.
constexpr std::uint32_t inverseMultiplier = [] {
  std::uint32_t inv = multiplier;  // right to 3 bits for any odd number
  for (int i = 0; i < 5; ++i) inv *= 2 - multiplier * inv;
  return inv & mask24;
}();
static_assert(((multiplier * inverseMultiplier) & mask24) == 1);

std::uint32_t previousState(std::uint32_t s) { return ((s - increment) * inverseMultiplier) & mask24; }

// Bits 32-47 and 48-63 of a non-negative double, from its value: sign 0, the
// biased exponent and the fraction found with frexp.
struct Words {
  std::uint32_t w2, w3;
};
Words wordsOf(double d) {
  if (d == 0) return {0, 0};
  int e = 0;
  const double m = std::frexp(d, &e);  // d = m * 2^e, m in [0.5, 1)
  const auto biased = static_cast<std::uint64_t>(e - 1 + 1023);
  const auto fraction = static_cast<std::uint64_t>(std::ldexp(m * 2 - 1, 52));
  return {static_cast<std::uint32_t>((fraction >> 32) & 0xFFFF),
          static_cast<std::uint32_t>((biased << 4) | (fraction >> 48))};
}

TEST(Seeding, MiddleBitsAreTheTwoWordsExclusiveOredForEveryHundredthOfTheDay) {
  SimPlatform sim(quietOptions());
  setPlatform(&sim);
  resetAll();
  int sharingBits = 0;
  for (std::uint32_t h = 0; h < 8640000; ++h) {
    const double seed = hundredthsToSeconds(h);
    const Words w = wordsOf(seed);
    sharingBits += (w.w2 & w.w3) != 0;
    // Bits 0-7 are kept, whatever they hold.
    const std::uint32_t before = (h * 2654435761u) & mask24;
    randomState().randomState = before;
    seedRandom(seed);
    const std::uint32_t want = (before & 0xFF) | ((w.w2 ^ w.w3) << 8);
    if (randomState().randomState != want) {
      ADD_FAILURE() << "seed " << seed << " (hundredths " << h << "): state " << randomState().randomState << ", want "
                    << want;
      break;
    }
  }
  // Most seeds of the day have words with bits in common.
  EXPECT_GT(sharingBits, 1000000);
}

TEST(Seeding, KnownSeedsFromTheStartState) {
  SimPlatform sim(quietOptions());
  setPlatform(&sim);
  struct Case {
    std::uint32_t hundredths;
    std::uint32_t state;
  };
  // Midnight and noon have words without common bits; 0.01 s (w2 7AE1, w3
  // 3F84) and 86,399.99 s, as the single 86,399.9921875 (w2 17FF, w3 40F5),
  // have some.
  for (Case c : {Case{0, 0}, Case{4320050, 0x58F500}, Case{1, 0x456500}, Case{8639999, 0x570A00}}) {
    resetAll();
    seedRandom(static_cast<double>(hundredthsToSeconds(c.hundredths)));
    EXPECT_EQ(randomState().randomState, c.state) << c.hundredths;
  }
}

// The outline's end points, from its table of segments.
struct Segment {
  int x1, y1, x2, y2;
};
constexpr Segment outline[7] = {{89, 0, 38, 11},  {38, 11, 2, 92},  {2, 92, 15, 89}, {15, 89, 0, 130},
                                {0, 130, 65, 54}, {65, 54, 51, 57}, {51, 57, 89, 0}};

bool fits(int ox, int oy) {
  for (const Segment& s : outline)
    if (s.x1 + ox > 640 || s.y1 + oy > 480 || s.x2 + ox > 640 || s.y2 + oy > 480) return false;
  return true;
}

int pickX(std::uint32_t s) { return static_cast<int>((std::uint64_t{s} * 641) >> 24); }
int pickY(std::uint32_t s) { return static_cast<int>((std::uint64_t{s} * 481) >> 24); }

struct Placement {
  int x = 0, y = 0, picks = 0;
  std::uint32_t endState = 0;
};
Placement place(std::uint32_t state) {
  Placement p;
  for (;;) {
    const std::uint32_t s1 = nextState(state), s2 = nextState(s1);
    state = s2;
    ++p.picks;
    if (fits(pickX(s1), pickY(s2))) {
      p.x = pickX(s1);
      p.y = pickY(s2);
      p.endState = state;
      return p;
    }
  }
}

class PlacementTest : public ServiceTest {
 protected:
  // chooseOffset run from `state`, as the logic does it.
  Placement choose(std::uint32_t state) {
    randomState().randomState = state;
    randomState().draws = 0;
    chooseOffset();
    Placement p;
    p.x = static_cast<int>(saver().offsetX);
    p.y = static_cast<int>(saver().offsetY);
    p.picks = static_cast<int>(randomState().draws / 2);
    p.endState = randomState().randomState;
    EXPECT_EQ(saver().segmentIndex, 0);
    return p;
  }
  void expectSame(std::uint32_t state) {
    const Placement want = place(state), got = choose(state);
    EXPECT_EQ(got.x, want.x) << "from state " << state;
    EXPECT_EQ(got.y, want.y) << "from state " << state;
    EXPECT_EQ(got.picks, want.picks) << "from state " << state;
    EXPECT_EQ(got.endState, want.endState) << "from state " << state;
  }
  // A state whose first pick is (x, y); the generator visits every state,
  // so each pair of values has about 54 of them.
  static std::uint32_t stateBeforePick(int x, int y) {
    for (std::uint32_t s1 = 0; s1 <= mask24; ++s1)
      if (pickX(s1) == x && pickY(nextState(s1)) == y) return previousState(s1);
    ADD_FAILURE() << "no state gives " << x << "," << y;
    return 0;
  }
};

TEST_F(PlacementTest, AcceptanceIsExactlyUpToTheBoundOnEachAxis) {
  // The acceptance rule itself: x up to 551, y up to 350.
  for (int x = 0; x <= 640; ++x)
    for (int y = 0; y <= 480; ++y) ASSERT_EQ(fits(x, y), x <= 551 && y <= 350) << x << "," << y;
  struct Case {
    int x, y;
    bool accepted;
  };
  const Case cases[] = {{551, 350, true},  {551, 0, true},    {0, 350, true},    {552, 350, false},
                        {551, 351, false}, {552, 351, false}, {640, 480, false}, {0, 0, true},
                        {550, 349, true},  {552, 0, false},   {0, 351, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const std::uint32_t before = stateBeforePick(c.x, c.y);
    const Placement got = choose(before);
    if (c.accepted) {
      EXPECT_EQ(got.picks, 1);
      EXPECT_EQ(got.x, c.x);
      EXPECT_EQ(got.y, c.y);
    } else {
      EXPECT_GT(got.picks, 1);  // both values were drawn, then a new pick
    }
    expectSame(before);
  }
}

TEST_F(PlacementTest, FromStateZeroTheFirstPickIsTheKnownOne) {
  const Placement p = choose(0);
  EXPECT_EQ(p.x, 489);
  EXPECT_EQ(p.y, 172);
  EXPECT_EQ(p.picks, 1);
}

TEST_F(PlacementTest, ManyStatesGiveTheIndependentPlacement) {
  for (std::uint32_t s = 0; s <= mask24; s += 997) expectSame(s);
}

TEST_F(PlacementTest, StatesWhereSingleProductsFloorDifferently) {
  // Where rounding the product to a single moves it onto or past a whole
  // number, a pick taken in single precision would differ.
  std::vector<std::uint32_t> starts;
  int accepted = 0;
  for (std::uint32_t s = 0; s <= mask24; ++s) {
    const float unit = static_cast<float>(s) / 16777216.0f;
    const bool xDiffers = static_cast<int>(std::floor(unit * 641.0f)) != pickX(s);
    const bool yDiffers = static_cast<int>(std::floor(unit * 481.0f)) != pickY(s);
    if (xDiffers) {
      starts.push_back(previousState(s));
      accepted += fits(pickX(s), pickY(nextState(s)));
    }
    if (yDiffers) {
      starts.push_back(previousState(previousState(s)));
      accepted += fits(pickX(previousState(s)), pickY(s));
    }
  }
  ASSERT_GT(starts.size(), 100u);
  ASSERT_GT(accepted, 10);  // some of these first picks are the bolt's place
  for (std::uint32_t s : starts) expectSame(s);
}

}  // namespace
}  // namespace vw::test
