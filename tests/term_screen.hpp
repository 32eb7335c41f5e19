/*
 * Plays a string of terminal output onto a grid of cells, so that a check can compare what would
 * be seen rather than the bytes that drew it. apply walks the bytes and hands an escape sequence
 * to escape, which moves the cursor, erases, or passes colour parameters to sgr; a character goes
 * to put, which stores it with the colours then in force. Cells, cursor, colours and errors carry
 * over from one apply to the next, so successive frames build on each other. Unexpected output is
 * collected in errors, which a caller reads besides comparing screens with looksLike.
 */
#pragma once
// A small terminal for the renderer's checks (its tests and its fuzz target):
// cursor moves, SGR colours and characters into cells, with every byte it
// does not expect, and every character written where line wrap would be
// needed, noted as an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vw::terminal::emulated {

// The kinds of colour lie in separate ranges, so comparing two numbers also compares their kinds:
// true colour fills the 24 bits below indexed, and the default is negative. Index 196 is
// 0x10000C4, true colour 255,128,0 is 0xFF8000 and basic colour 9 is 0x2000009.
constexpr std::int64_t defaultColour = -1;
constexpr std::int64_t indexed = 0x1000000;  // 256-colour n is indexed + n
constexpr std::int64_t basic = 0x2000000;    // basic colour n (0-15) is basic + n

struct ScreenCell {
  char32_t ch = U' ';
  std::int64_t fg = defaultColour, bg = defaultColour;
};

// The quadrant blocks of Unicode by the quadrants they fill: 1 upper left,
// 2 upper right, 4 lower left, 8 lower right.
inline int quadrantsOf(char32_t c) {
  switch (c) {
    case U' ': return 0;
    case U'\u2598': return 1;
    case U'\u259D': return 2;
    case U'\u2580': return 3;
    case U'\u2596': return 4;
    case U'\u258C': return 5;
    case U'\u259E': return 6;
    case U'\u259B': return 7;
    case U'\u2597': return 8;
    case U'\u259A': return 9;
    case U'\u2590': return 10;
    case U'\u259C': return 11;
    case U'\u2584': return 12;
    case U'\u2599': return 13;
    case U'\u259F': return 14;
    case U'\u2588': return 15;
    // Not 0, which is the mask of a space: a block cell that shows its background in all four
    // quadrants.
    default: return -1;
  }
}

class Screen {
 public:
  // written_ takes its size from cells_, so cells_ must stay declared before it.
  Screen(int columns, int rows)
      : columns_(columns),
        rows_(rows),
        cells_(static_cast<std::size_t>(columns * rows)),
        written_(cells_.size(), false) {}

  void apply(const std::string& bytes) {
    // The written marks and the move count describe a single call; all else is kept from the call
    // before.
    std::fill(written_.begin(), written_.end(), false);
    moves_ = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = escape(bytes, i);
      } else if (b < 0x20 || b == 0x7f) {
        fail("control byte " + std::to_string(b));
        ++i;
      } else {
        char32_t c = b;
        std::size_t length = 1;
        if (b >= 0xF0) {
          c = b & 0x07, length = 4;
        } else if (b >= 0xE0) {
          c = b & 0x0F, length = 3;
        } else if (b >= 0xC0) {
          c = b & 0x1F, length = 2;
        }
        // Each following byte adds six bits: E2 96 80 gives 2, then 0x96, then 0x2580, the upper
        // half block. A character cut off by the end of the string is put with the bits read so
        // far.
        for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
          c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        i += length;
        put(c);
      }
    }
  }

  const ScreenCell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * columns_ + x)]; }
  bool written(int x, int y) const { return written_[static_cast<std::size_t>(y * columns_ + x)]; }
  int cursorMoves() const { return moves_; }  // in the last apply
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const std::vector<std::string>& errors() const { return errors_; }
  bool sawTrueColour() const { return sawTrueColour_; }
  bool sawIndexed() const { return sawIndexed_; }
  bool sawBasic() const { return sawBasic_; }

  // The colour a quadrant of a block cell shows; -2 for a character cell.
  std::int64_t quadrantColour(int x, int y, int quadrant) const {
    const ScreenCell& c = at(x, y);
    const int mask = quadrantsOf(c.ch);
    if (mask < 0) return -2;
    // Quadrant q is bit q of the mask. The lower half block has mask 12, so quadrants 2 and 3 show
    // fg while 0 and 1 show bg.
    return (mask >> quadrant & 1) ? c.fg : c.bg;
  }

  // Two screens look the same: the same characters in the same colours, and
  // block cells with the same colour in every quadrant however drawn.
  bool looksLike(const Screen& other, std::string& difference) const {
    // Screens of different sizes differ without a cell to name, so difference is left as it was.
    if (columns_ != other.columns_ || rows_ != other.rows_) return false;
    for (int y = 0; y < rows_; ++y) {
      for (int x = 0; x < columns_; ++x) {
        const ScreenCell &a = at(x, y), &b = other.at(x, y);
        bool same;
        if (quadrantsOf(a.ch) >= 0 && quadrantsOf(b.ch) >= 0) {
          same = true;
          // An upper half block in red on blue equals a lower half block in blue on red. Both
          // masks are known here, so the -2 for characters cannot come up.
          for (int q = 0; q < 4; ++q) same = same && quadrantColour(x, y, q) == other.quadrantColour(x, y, q);
        } else {
          same = a.ch == b.ch && a.fg == b.fg && a.bg == b.bg;
        }
        if (!same) {
          difference = "cell " + std::to_string(x) + "," + std::to_string(y);
          return false;
        }
      }
    }
    return true;
  }

 private:
  void fail(const std::string& what) { errors_.push_back(what); }

  void put(char32_t c) {
    if (pastEnd_ || x_ >= columns_ || y_ >= rows_ || x_ < 0 || y_ < 0) {
      fail("character written outside the screen at " + std::to_string(x_) + "," + std::to_string(y_));
      return;
    }
    const auto i = static_cast<std::size_t>(y_ * columns_ + x_);
    cells_[i] = {c, fg_, bg_};
    written_[i] = true;
    // Without line wrap the cursor stays on the last column; a character
    // there again would rely on wrap.
    if (x_ < columns_ - 1) {
      ++x_;
    } else {
      pastEnd_ = true;
    }
  }

  std::size_t escape(const std::string& s, std::size_t i) {
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      fail("escape other than CSI");
      // Only the escape byte is passed over; the byte after it is read again as ordinary output.
      return i + 1;
    }
    std::size_t j = i + 2;
    std::string params;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 && static_cast<unsigned char>(s[j]) <= 0x3F) {
      params += s[j++];
    }
    if (j >= s.size()) {
      fail("unfinished CSI");
      // This is the end of the string, so apply stops; a sequence is not continued by the next
      // apply.
      return j;
    }
    const char final = s[j];
    // A cursor move settles the wait at the last column, even one that leaves x_ where it is.
    // Colours and erasing do not, so a character after them is still an error.
    if (final >= 'A' && final <= 'H') pastEnd_ = false;
    std::vector<int> p;
    if (!params.empty() && params[0] != '?') {
      std::size_t k = 0;
      // The bound includes the size so that an empty last parameter counts: "3;" gives 3 and 0,
      // and "5;;3" gives 5, 0 and 3.
      while (k <= params.size()) {
        const std::size_t end = std::min(params.find(';', k), params.size());
        p.push_back(end == k ? 0 : std::stoi(params.substr(k, end - k)));
        k = end + 1;
      }
    }
    // A zero stands for a missing parameter, so "H" and "0;0H" both go to the top left corner.
    auto param = [&p](std::size_t n, int fallback) { return n < p.size() && p[n] != 0 ? p[n] : fallback; };
    if (!params.empty() && params[0] == '?') {
      if (final != 'h' && final != 'l') fail("private mode " + params + final);
    } else if (final == 'H') {
      ++moves_;
      // Positions count from 1 in the sequence and from 0 here: "3;5H" gives y 2, x 4. They are
      // not held to the screen as the relative moves are, so a wrong one shows up as an error at
      // the next put.
      y_ = param(0, 1) - 1;
      x_ = param(1, 1) - 1;
    } else if (final == 'C') {
      ++moves_;
      x_ = std::min(x_ + param(0, 1), columns_ - 1);
    } else if (final == 'D') {
      ++moves_;
      x_ = std::max(x_ - param(0, 1), 0);
    } else if (final == 'A') {
      ++moves_;
      y_ = std::max(y_ - param(0, 1), 0);
    } else if (final == 'B') {
      ++moves_;
      y_ = std::min(y_ + param(0, 1), rows_ - 1);
    } else if (final == 'G') {
      ++moves_;
      x_ = param(0, 1) - 1;
    } else if (final == 'J') {
      if (param(0, 0) != 2) fail("partial erase");
      // Erased cells take the current background, so the colour set before the erase matters. The
      // cursor stays and the cells do not count as written.
      std::fill(cells_.begin(), cells_.end(), ScreenCell{U' ', defaultColour, bg_});
    } else if (final == 'm') {
      sgr(p);
    } else {
      fail(std::string("CSI ") + final);
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& p) {
    if (p.empty()) {
      fg_ = bg_ = defaultColour;
      return;
    }
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k] == 0) {
        fg_ = bg_ = defaultColour;
      } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
        (p[k] == 38 ? fg_ : bg_) = indexed + p[k + 2];
        sawIndexed_ = true;
        if (p[k + 2] < 0 || p[k + 2] > 255) fail("colour index out of range");
        // Passes the 5 and the index; the loop's own step passes the 38 or 48. With too few
        // numbers, as in "38;5", neither long form matches and 38 and 5 are noted as errors one by
        // one.
        k += 2;
      } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
        (p[k] == 38 ? fg_ : bg_) = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
        sawTrueColour_ = true;
        k += 4;
      } else if (p[k] == 22) {
        // normal intensity: the basic colours below 8 stay dark
      } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 90 && p[k] <= 97)) {
        // 31 gives basic colour 1 and 91 gives 9, its bright partner.
        fg_ = basic + (p[k] >= 90 ? p[k] - 90 + 8 : p[k] - 30);
        sawBasic_ = true;
      } else if ((p[k] >= 40 && p[k] <= 47) || (p[k] >= 100 && p[k] <= 107)) {
        bg_ = basic + (p[k] >= 100 ? p[k] - 100 + 8 : p[k] - 40);
        sawBasic_ = true;
      } else {
        // Codes 39 and 49 land here too: the default colours are accepted only through a full
        // reset.
        fail("SGR " + std::to_string(p[k]));
      }
    }
  }

  int columns_, rows_;
  std::vector<ScreenCell> cells_;
  std::vector<bool> written_;
  int x_ = 0, y_ = 0;
  bool pastEnd_ = false;
  int moves_ = 0;
  std::int64_t fg_ = defaultColour, bg_ = defaultColour;
  // These stay set for the life of the screen, as do the errors; apply does not clear them.
  bool sawTrueColour_ = false, sawIndexed_ = false, sawBasic_ = false;
  std::vector<std::string> errors_;
};

}  // namespace vw::terminal::emulated
