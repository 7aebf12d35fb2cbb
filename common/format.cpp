/*
 * Formats text with Go's verbs and Go's way of reporting misuse. Format walks the format string,
 * parses each directive into a Directive and hands it with the next argument to FormatOne, which
 * builds the text by the argument's kind and pads it. A wrong verb, a missing argument or a
 * surplus one shows up in the output and does not stop the formatting. Quote and FormatDuration
 * can be called directly and also serve FormatOne.
 */
#include "common/format.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/strings.h"

namespace orlix {
namespace {

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space. The Unicode tables are large; this keeps the ranges a message
// can realistically carry (controls, odd spaces, format characters,
// private use and non-characters are the non-printable ones).
bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7f && r <= 0xa0) || r == 0xad) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f)) return false;
  if ((r >= 0x205f && r <= 0x206f) || r == 0x3000 || r == 0xfeff) return false;
  // One range covers the surrogates and the private use area, which follow each other.
  if ((r >= 0xd800 && r <= 0xf8ff) || (r >= 0xfff9 && r <= 0xfffb)) return false;
  // The mask matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xfffe) == 0xfffe || r >= 0xf0000) return false;
  if (r == 0x061c || r == 0x180e || (r >= 0xe0000 && r <= 0xe007f)) return false;
  return true;
}

// Writes exactly `digits` digits, highest first, with leading zeros; higher bits of v are dropped.
void AppendHex(std::string& out, uint64_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (i * 4)) & 0xf];
}

// Go's fmtFrac/fmtInt for durations: writes v/10^prec with the fraction
// trimmed of trailing zeros.
std::string FracText(uint64_t v, int prec, uint64_t* rest) {
  // Takes digits from the right and skips zeros until the first other digit. 1500000 with prec 6
  // gives ".5" and a rest of 1; a fraction of zeros gives no point at all.
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) frac.insert(frac.begin(), '.');
  *rest = v;
  return frac;
}

std::string Pad(std::string s, int width, bool left, bool zero) {
  size_t len = Utf8Length(s);
  if (width <= 0 || len >= static_cast<size_t>(width)) return s;
  size_t n = static_cast<size_t>(width) - len;
  // Left alignment wins over zero padding, since zeros on the right would change a number.
  if (left) return s + std::string(n, ' ');
  if (zero) {
    // Zeros go between the sign and the digits: "-7" at width 4 becomes "-007".
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(sign, n, '0');
  }
  return std::string(n, ' ') + s;
}

std::string FloatText(double f, char verb, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  if (verb == 'f' || verb == 'F') {
    std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, f);
    return buf;
  }
  if (verb == 'e') {
    std::snprintf(buf, sizeof buf, "%.*e", prec < 0 ? 6 : prec, f);
    return buf;
  }
  if (prec >= 0) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, f);
    return buf;
  }
  // Shortest form; exponent notation below 1e-4 and from 1e6 up, as %v does.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  (void)ec;
  // The scientific form is made first because its exponent decides the layout. The exponent is
  // then written with at least two digits, so 0.00001 gives "1e-05".
  std::string sci(buf, end);
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    std::string mant = sci.substr(0, e);
    char sign = exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    return mant + "e" + sign + (a < 10 ? "0" : "") + std::to_string(a);
  }
  auto [end2, ec2] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  (void)ec2;
  return std::string(buf, end2);
}

// A width or precision of -1 means not given, which differs from an explicit precision of 0.
struct Directive {
  bool minus = false, plus = false, zero = false, sharp = false;
  int width = -1, prec = -1;
  char verb = 0;
};

const char* TypeName(const fmtdetail::Arg& a) {
  using K = fmtdetail::Arg::Kind;
  switch (a.kind) {
    case K::kString: return "string";
    case K::kInt: return "int";
    case K::kUint: return "uint";
    case K::kBool: return "bool";
    case K::kFloat: return "float64";
    case K::kError: case K::kNilError: return "error";
    case K::kDuration: return "time.Duration";
    case K::kList: return "[]";
  }
  return "?";
}

std::string FormatOne(const Directive& s, const fmtdetail::Arg& a);

// Go's "%!d(string=hello)" for a verb that does not fit the value.
std::string BadVerb(const Directive& s, const fmtdetail::Arg& a) {
  // A fresh directive drops the caller's flags and width. Every kind accepts 'v', so FormatOne
  // cannot come back here and the recursion ends after one step.
  Directive v;
  v.verb = 'v';
  return std::string("%!") + s.verb + "(" + TypeName(a) + "=" + FormatOne(v, a) + ")";
}

std::string FormatOne(const Directive& s, const fmtdetail::Arg& a) {
  using K = fmtdetail::Arg::Kind;
  char v = s.verb;
  std::string out;
  // Each case fills `out` and leaves the switch for the padding at the end; an unfit verb returns
  // at once and is not padded.
  switch (a.kind) {
    case K::kString:
      if (v == 's' || v == 'v') {
        out = std::string(a.str);
        if (s.prec >= 0) out = Utf8Prefix(out, static_cast<size_t>(s.prec));
      } else if (v == 'q') {
        out = Quote(a.str);
      } else if (v == 'x' || v == 'X') {
        for (unsigned char c : a.str) AppendHex(out, c, 2);
        if (v == 'X') for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        return BadVerb(s, a);
      }
      break;
    case K::kInt:
    case K::kUint: {
      bool neg = a.kind == K::kInt && a.i < 0;
      // Negating as unsigned keeps the smallest int64 correct, whose magnitude does not fit in an
      // int64.
      uint64_t mag = a.kind == K::kUint ? a.u : (neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i));
      if (v == 'd' || v == 'v') {
        out = std::to_string(mag);
      } else if (v == 'x' || v == 'X') {
        char buf[32];
        std::snprintf(buf, sizeof buf, v == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(mag));
        out = buf;
      } else {
        return BadVerb(s, a);
      }
      // For integers the precision is a minimum digit count. It is applied before the sign, so
      // %.3d of -5 gives "-005".
      if (s.prec >= 0 && out.size() < static_cast<size_t>(s.prec)) out.insert(0, s.prec - out.size(), '0');
      if (neg) out.insert(0, "-");
      else if (s.plus) out.insert(0, "+");
      break;
    }
    case K::kBool:
      if (v != 't' && v != 'v') return BadVerb(s, a);
      out = a.i ? "true" : "false";
      break;
    case K::kFloat:
      if (v != 'v' && v != 'f' && v != 'F' && v != 'e' && v != 'g') return BadVerb(s, a);
      out = FloatText(a.f, v == 'v' ? 'g' : v, s.prec);
      if (s.plus && a.f >= 0) out.insert(0, "+");
      break;
    case K::kError:
      // %w prints like %v; Format is what notes which argument was wrapped.
      if (v == 's' || v == 'v' || v == 'w') out = a.err->Text();
      else if (v == 'q') out = Quote(a.err->Text());
      else return BadVerb(s, a);
      break;
    case K::kNilError:
      if (v != 's' && v != 'v' && v != 'w') return BadVerb(s, a);
      out = "<nil>";
      break;
    case K::kDuration:
      // %d shows the bare count of nanoseconds.
      if (v == 'v' || v == 's') out = FormatDuration(a.dur);
      else if (v == 'd') out = std::to_string(a.dur.count());
      else return BadVerb(s, a);
      break;
    case K::kList:
      if (v != 'v' && v != 's') return BadVerb(s, a);
      out = "[";
      for (size_t i = 0; i < a.list.size(); ++i) out += (i ? " " : "") + a.list[i];
      out += "]";
      break;
  }
  // The zero flag counts for numbers only, so %05s of "ab" is padded with spaces.
  bool numeric = a.kind == K::kInt || a.kind == K::kUint || a.kind == K::kFloat;
  return Pad(std::move(out), s.width, s.minus, s.zero && numeric);
}

}  // namespace

// Puts the text in double quotes and escapes what is not printable, so the result stays on one
// line.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = DecodeUtf8(s.substr(i), &r);
    // A byte that does not decode is written as \x and two digits, and decoding resumes at the
    // next byte.
    if (n == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7f) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Below one second a single unit with a fraction is used, so 1500 ns gives "1.5µs". From one
// second up the text is built from the seconds leftwards.
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  // Unsigned negation, so that the smallest duration has a magnitude too.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    const char* unit;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest;
    std::string frac = FracText(u, prec, &rest);
    out = std::to_string(rest) + frac + unit;
  } else {
    uint64_t rest;
    // 90.5 seconds gives a rest of 90 and ".5", hence "1m30.5s". Once there are hours the minutes
    // are written even when zero, as in "1h0m0s".
    std::string frac = FracText(u, 9, &rest);
    uint64_t secs = rest % 60;
    uint64_t mins = rest / 60;
    out = std::to_string(secs) + frac + "s";
    if (mins > 0) {
      uint64_t hours = mins / 60;
      out = std::to_string(mins % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

namespace fmtdetail {

// The caller must set *wrapped_index to a negative value first; it receives the index of the first
// non-nil error formatted with %w, and stays negative if there is none. A null pointer turns this
// off.
std::string Format(std::string_view fmt, std::span<const Arg> args, int* wrapped_index) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive s;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      // Flags may come in any order and repeat. A '0' is taken here as a flag, so a width cannot
      // begin with one.
      if (f == '-') s.minus = true;
      else if (f == '+') s.plus = true;
      else if (f == '0') s.zero = !s.minus;
      else if (f == '#') s.sharp = true;
      else break;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') s.width = (s.width < 0 ? 0 : s.width * 10) + (fmt[i++] - '0');
    if (i < fmt.size() && fmt[i] == '.') {
      // A point with no digits after it means precision 0.
      s.prec = 0;
      ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') s.prec = s.prec * 10 + (fmt[i++] - '0');
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    s.verb = fmt[i];
    // %% consumes no argument.
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    // Only this directive is marked; the text after it is still written.
    if (next >= args.size()) {
      out += std::string("%!") + s.verb + "(MISSING)";
      continue;
    }
    if (s.verb == 'w' && wrapped_index != nullptr && *wrapped_index < 0 && args[next].kind == Arg::Kind::kError) {
      *wrapped_index = static_cast<int>(next);
    }
    out += FormatOne(s, args[next++]);
  }
  // Arguments left over are listed with their types: the format "a" with the int 7 gives
  // "a%!(EXTRA int=7)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t first = next; next < args.size(); ++next) {
      Directive s;
      s.verb = 'v';
      out += (next == first ? "" : ", ") + std::string(TypeName(args[next])) + "=" + FormatOne(s, args[next]);
    }
    out += ")";
  }
  return out;
}

}  // namespace fmtdetail
}  // namespace orlix
