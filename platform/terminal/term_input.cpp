#include "platform/terminal/term_input.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/keys/key_names.hpp"

namespace vw::terminal {

namespace {

constexpr char esc = '\x1b';
constexpr std::size_t longestSequence = 64;  // a CSI longer than this is noise

struct Mods {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

// One decoded key: a key name of platform/sim/key_names with modifiers, or a
// special, or nothing (a sequence taken but meaning no key).
struct Decoded {
  enum class What { none, key, breakKey, pause };
  What what = What::none;
  std::string_view name;
  Mods mods;
};

// consumed == 0: the bytes so far are the start of something longer.
struct Step {
  std::size_t consumed = 0;
  Decoded decoded;
  // An overlong sequence goes on in the next read: its rest is skipped, from
  // its parameters on (1) or from its intermediate bytes on (2).
  int skipRest = 0;
};

Decoded key(std::string_view name, Mods mods = {}) { return {Decoded::What::key, name, mods}; }
Decoded nothing() { return {}; }
Step needMore() { return {}; }

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta); kitty
// adds higher bits (Hyper, the locks), which count for nothing here.
Mods modsOfParameter(int value) {
  Mods m;
  if (value < 2 || value > 256) return m;
  const int bits = value - 1;
  m.shift = (bits & 1) != 0;
  m.alt = (bits & 2) != 0 || (bits & 8) != 0;
  m.ctrl = (bits & 4) != 0;
  return m;
}

Mods combined(Mods a, Mods b) { return {a.ctrl || b.ctrl, a.alt || b.alt, a.shift || b.shift}; }

// Key names of the printable characters, each a view of static text.
constexpr std::string_view printable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

std::string_view characterName(unsigned char c) {
  if (c == ' ') return "space";
  if (c == '+') return "plus";
  return printable.substr(static_cast<std::size_t>(c - ' '), 1);
}

// A character code as a key, as the terminal's CSI u and modifyOtherKeys
// forms report it; Ctrl+C and Ctrl+S keep their meaning there too.
Decoded characterKey(int code, Mods mods) {
  if (code == 9) return key("tab", mods);
  if (code == 13) return key("enter", mods);
  if (code == 27) return key("esc", mods);
  if (code == 127 || code == 8) return key("backspace", mods);
  if (code < 32 || code > 126) return nothing();
  const bool onlyCtrl = mods.ctrl && !mods.alt && !mods.shift;
  if (onlyCtrl && (code == 'c' || code == 'C')) return {Decoded::What::breakKey, {}, {}};
  if (onlyCtrl && (code == 's' || code == 'S')) return {Decoded::What::pause, {}, {}};
  return key(characterName(static_cast<unsigned char>(code)), mods);
}

// A byte below 0x80 other than ESC, on its own.
Decoded byteKey(unsigned char b, Mods mods) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
  Mods ctrl = mods;
  ctrl.ctrl = true;
  switch (b) {
    case 0x03: return {Decoded::What::breakKey, {}, {}};
    case 0x13: return {Decoded::What::pause, {}, {}};
    case 0x09: return key("tab", mods);
    case 0x0A:
    case 0x0D: return key("enter", mods);
    case 0x08:
    case 0x7F: return key("backspace", mods);
    case 0x00: return key("space", ctrl);
    case 0x1C: return key("\\", ctrl);
    case 0x1D: return key("]", ctrl);
    case 0x1E: return key("6", ctrl);
    case 0x1F: return key("-", ctrl);
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) return key(letters.substr(b - 1u, 1), ctrl);
  if (b >= 0x20 && b <= 0x7E) return key(characterName(b), mods);
  return nothing();
}

// The cursor and editing keys and F1-F4 by the final byte of a CSI or SS3.
std::optional<std::string_view> letterFinal(char c) {
  switch (c) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'E': return "kp5";  // the keypad's centre key with Num Lock off
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return std::nullopt;
  }
}

// The VT220 key numbers of ESC [ n ~. 25-34 are F13-F20, which rxvt and
// the Linux console send for Shift+F3..F10.
struct TildeKey {
  int number;
  std::string_view name;
  bool shift;
};
constexpr std::array<TildeKey, 28> tildeKeys = {{
    {1, "home", false}, {2, "ins", false},  {3, "del", false},  {4, "end", false},  {5, "pgup", false},
    {6, "pgdn", false}, {7, "home", false}, {8, "end", false},  {11, "f1", false},  {12, "f2", false},
    {13, "f3", false},  {14, "f4", false},  {15, "f5", false},  {17, "f6", false},  {18, "f7", false},
    {19, "f8", false},  {20, "f9", false},  {21, "f10", false}, {23, "f11", false}, {24, "f12", false},
    {25, "f3", true},   {26, "f4", true},   {28, "f5", true},   {29, "f6", true},   {31, "f7", true},
    {32, "f8", true},   {33, "f9", true},   {34, "f10", true},
}};

bool isParameterByte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediateByte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool isFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// Parameters separated by ';'; of a "a:b" parameter only a counts. Missing
// ones are 0, and large ones are held at a value that means no key.
std::array<int, 4> parameters(std::string_view text) {
  std::array<int, 4> out{};
  std::size_t index = 0;
  bool sub = false;
  for (char c : text) {
    if (c == ';') {
      if (++index == out.size()) break;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      out[index] = out[index] >= 100000 ? out[index] : out[index] * 10 + (c - '0');
    }
  }
  return out;
}

Decoded csiKey(std::string_view params, char final) {
  if (!params.empty() &&
      (params.front() == '<' || params.front() == '=' || params.front() == '>' || params.front() == '?')) {
    return nothing();  // a report or a mouse event, not a key
  }
  const auto p = parameters(params);
  const Mods mods = modsOfParameter(p[1]);
  if (const auto name = letterFinal(final)) return key(*name, mods);
  switch (final) {
    case 'Z': return key("tab", combined(mods, Mods{false, false, true}));
    case 'a': return key("up", Mods{false, false, true});
    case 'b': return key("down", Mods{false, false, true});
    case 'c': return key("right", Mods{false, false, true});
    case 'd': return key("left", Mods{false, false, true});
    case 'u': return characterKey(p[0], mods);
    case '~':
    case '$':
    case '^':
    case '@': {
      if (final == '~' && p[0] == 27) return characterKey(p[2], mods);
      const Mods rxvt{final == '^' || final == '@', false, final == '$' || final == '@'};
      for (const TildeKey& k : tildeKeys) {
        if (k.number == p[0]) return key(k.name, combined(combined(mods, rxvt), Mods{false, false, k.shift}));
      }
      return nothing();
    }
    default: return nothing();
  }
}

Decoded ss3Key(int modifier, char final) {
  const Mods mods = modsOfParameter(modifier);
  if (const auto name = letterFinal(final)) return key(*name, mods);
  static constexpr std::string_view keypadDigits[] = {"kp0", "kp1", "kp2", "kp3", "kp4",
                                                      "kp5", "kp6", "kp7", "kp8", "kp9"};
  if (final >= 'p' && final <= 'y') return key(keypadDigits[final - 'p'], mods);
  switch (final) {
    case 'a': return key("up", Mods{true, false, false});
    case 'b': return key("down", Mods{true, false, false});
    case 'c': return key("right", Mods{true, false, false});
    case 'd': return key("left", Mods{true, false, false});
    case 'M': return key("kpenter", mods);
    case 'j': return key("kp*", mods);
    case 'k': return key("kp+", mods);
    case 'm': return key("kp-", mods);
    case 'n': return key("kp.", mods);
    case 'o': return key("kp/", mods);
    case 'X': return key("=", mods);
    default: return nothing();
  }
}

// ESC [ at `pos`.
Step parseCsi(std::string_view buf, std::size_t pos, bool final) {
  std::size_t i = pos + 2;
  if (i == buf.size()) return final ? Step{2, key("[", Mods{false, true, false})} : needMore();
  if (buf[i] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (i + 1 == buf.size()) return final ? Step{3, nothing()} : needMore();
    const auto c = static_cast<unsigned char>(buf[i + 1]);
    if (!isFinalByte(c)) return {3, nothing()};
    static constexpr std::string_view consoleKeys[] = {"f1", "f2", "f3", "f4", "f5"};
    if (c >= 'A' && c <= 'E') return {4, key(consoleKeys[c - 'A'])};
    return {4, nothing()};
  }
  const std::size_t paramStart = i;
  while (i < buf.size() && isParameterByte(static_cast<unsigned char>(buf[i]))) ++i;
  const std::string_view params = buf.substr(paramStart, i - paramStart);
  // rxvt ends its Shift forms with '$', which is an intermediate byte by the
  // rules; no key sequence uses it as one.
  if (i - pos <= longestSequence && i < buf.size() && buf[i] == '$') return {i + 1 - pos, csiKey(params, '$')};
  bool intermediates = false;
  while (i < buf.size() && isIntermediateByte(static_cast<unsigned char>(buf[i]))) {
    intermediates = true;
    ++i;
  }
  // Too long for any key: noise, taken whole up to its final byte however
  // the reads cut it, so that none of its bytes is typed.
  if (i - pos > longestSequence) {
    if (i == buf.size()) return {i - pos, nothing(), final ? 0 : intermediates ? 2 : 1};
    return {i - pos + (isFinalByte(static_cast<unsigned char>(buf[i])) ? 1 : 0), nothing()};
  }
  if (i == buf.size()) return final ? Step{i - pos, nothing()} : needMore();
  const auto c = static_cast<unsigned char>(buf[i]);
  if (!isFinalByte(c)) return {i - pos, nothing()};  // broken off: the byte starts anew
  if (intermediates) return {i + 1 - pos, nothing()};
  return {i + 1 - pos, csiKey(params, static_cast<char>(c))};
}

// ESC O at `pos`, with an optional modifier digit string (older xterms).
Step parseSs3(std::string_view buf, std::size_t pos, bool final) {
  std::size_t i = pos + 2;
  int modifier = 0;
  while (i < buf.size() && buf[i] >= '0' && buf[i] <= '9' && i - pos < 8) {
    modifier = modifier * 10 + (buf[i] - '0');
    ++i;
  }
  if (i == buf.size()) {
    if (!final) return needMore();
    if (i == pos + 2) return {2, key("O", Mods{false, true, false})};
    return {i - pos, nothing()};
  }
  const auto c = static_cast<unsigned char>(buf[i]);
  if (!isFinalByte(c)) return {i - pos, nothing()};
  return {i + 1 - pos, ss3Key(modifier, static_cast<char>(c))};
}

// The bytes of one UTF-8 character, skipped.
Step skipUtf8(std::string_view buf, std::size_t pos, bool final) {
  const auto lead = static_cast<unsigned char>(buf[pos]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 1;
  std::size_t i = pos + 1;
  while (i < pos + length) {
    if (i == buf.size()) return final ? Step{i - pos, nothing()} : needMore();
    if ((static_cast<unsigned char>(buf[i]) & 0xC0) != 0x80) break;  // cut short: the byte starts anew
    ++i;
  }
  return {i - pos, nothing()};
}

Step parseEscape(std::string_view buf, std::size_t pos, bool final) {
  if (pos + 1 == buf.size()) return final ? Step{1, key("esc")} : needMore();
  const auto next = static_cast<unsigned char>(buf[pos + 1]);
  if (next == '[') return parseCsi(buf, pos, final);
  if (next == 'O') return parseSs3(buf, pos, final);
  if (next == static_cast<unsigned char>(esc)) {
    // ESC ESC [ ... is Alt with a sequence (rxvt); otherwise the first ESC is
    // an Esc key of its own.
    if (pos + 2 == buf.size()) return final ? Step{1, key("esc")} : needMore();
    const char third = buf[pos + 2];
    if (third != '[' && third != 'O') return {1, key("esc")};
    Step inner = third == '[' ? parseCsi(buf, pos + 1, false) : parseSs3(buf, pos + 1, false);
    if (inner.consumed == 0) return final ? Step{1, key("esc")} : needMore();
    inner.decoded.mods.alt = true;
    ++inner.consumed;
    return inner;
  }
  if (next >= 0x80 || next == 0x03 || next == 0x13) return {1, key("esc")};
  Decoded d = byteKey(next, Mods{false, true, false});
  return {2, d};
}

Step parseAt(std::string_view buf, std::size_t pos, bool final) {
  const auto b = static_cast<unsigned char>(buf[pos]);
  if (b == static_cast<unsigned char>(esc)) return parseEscape(buf, pos, final);
  if (b >= 0x80) return skipUtf8(buf, pos, final);
  return {1, byteKey(b, {})};
}

const std::vector<ScanEvent>& breakEvents() {
  static const std::vector<ScanEvent> events = *keys::keyEvents("ctrl+pause");
  return events;
}

const std::vector<ScanEvent>& pauseEvents() {
  static const std::vector<ScanEvent> events = *keys::keyEvents("pause");
  return events;
}

void emit(const Decoded& d, std::vector<TermKey>& out) {
  switch (d.what) {
    case Decoded::What::none: return;
    case Decoded::What::breakKey: out.push_back({TermKey::Kind::breakKey, breakEvents()}); return;
    case Decoded::What::pause: out.push_back({TermKey::Kind::pause, pauseEvents()}); return;
    case Decoded::What::key: break;
  }
  std::string name;
  if (d.mods.ctrl) name += "ctrl+";
  if (d.mods.alt) name += "alt+";
  if (d.mods.shift) name += "shift+";
  name += d.name;
  if (auto events = keys::keyEvents(name)) out.push_back({TermKey::Kind::keys, std::move(*events)});
}

}  // namespace

void TermKeyDecoder::feed(const char* bytes, std::size_t n, std::vector<TermKey>& out) {
  pending_.append(bytes, n);
  std::size_t pos = 0;
  // The rest of an overlong sequence, as if it had come whole: parameter
  // bytes, then intermediate bytes, then its final byte; any other byte
  // starts anew.
  while (skipping_ != 0 && pos < pending_.size()) {
    const auto b = static_cast<unsigned char>(pending_[pos]);
    if ((skipping_ == 1 && isParameterByte(b)) || isIntermediateByte(b)) {
      if (isIntermediateByte(b)) skipping_ = 2;
      ++pos;
      continue;
    }
    if (isFinalByte(b)) ++pos;
    skipping_ = 0;
  }
  while (pos < pending_.size()) {
    const Step step = parseAt(pending_, pos, false);
    if (step.consumed == 0) break;
    emit(step.decoded, out);
    pos += step.consumed;
    skipping_ = step.skipRest;
  }
  pending_.erase(0, pos);
}

void TermKeyDecoder::flush(std::vector<TermKey>& out) {
  skipping_ = 0;
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const Step step = parseAt(pending_, pos, true);
    emit(step.decoded, out);
    pos += step.consumed;  // never 0 when nothing more can come
  }
  pending_.clear();
}

}  // namespace vw::terminal
