#include "charset.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>
#else
#include <iconv.h>

#include <cerrno>
#include <tuple>
#endif

#ifdef _WIN32
namespace {
// The names a user may give, as the iconv of a POSIX system spells them,
// and the Windows code page of each; "CP" and a number names any other
// code page.
struct named {
  const char* name;
  unsigned page;
};
constexpr named pages[] = {
    {"UTF-8", 65001},       {"UTF8", 65001},        {"WINDOWS-1250", 1250},
    {"WINDOWS-1251", 1251}, {"WINDOWS-1252", 1252}, {"WINDOWS-1253", 1253},
    {"WINDOWS-1254", 1254}, {"WINDOWS-1255", 1255}, {"WINDOWS-1256", 1256},
    {"WINDOWS-1257", 1257}, {"WINDOWS-1258", 1258}, {"SHIFT_JIS", 932},
    {"SHIFT-JIS", 932},     {"SJIS", 932},          {"GBK", 936},
    {"GB2312", 936},        {"GB18030", 54936},     {"BIG5", 950},
    {"EUC-KR", 949},        {"EUC-JP", 20932},      {"KOI8-R", 20866},
    {"KOI8-U", 21866},      {"ISO-8859-1", 28591},  {"ISO8859-1", 28591},
    {"LATIN1", 28591},      {"ISO-8859-2", 28592},  {"ISO-8859-5", 28595},
    {"ISO-8859-15", 28605}};

bool same(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) !=
        std::toupper(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// The code page charset names, or 0.
unsigned codepage(const char* charset) {
  for (const named& p : pages) {
    if (same(charset, p.name)) {
      return p.page;
    }
  }
  if ((charset[0] == 'C' || charset[0] == 'c') &&
      (charset[1] == 'P' || charset[1] == 'p') && charset[2] != '\0') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(charset + 2, &end, 10);
    if (*end == '\0' && n > 0 && n < 65536 && IsValidCodePage(n) != 0) {
      return static_cast<unsigned>(n);
    }
  }
  return 0;
}
}  // namespace

bool charsetknown(const char* charset) { return codepage(charset) != 0; }

bool toutf8(const char* charset, std::string_view text, std::string* out) {
  const unsigned page = codepage(charset);
  out->clear();
  if (page == 0) {
    return false;
  }
  if (text.empty()) {
    return true;
  }
  if (text.size() > 0x7fffffff) {
    return false;
  }
  const int n = static_cast<int>(text.size());
  // A byte the code page does not define fails the whole conversion.
  const int wn = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), n,
                                     nullptr, 0);
  if (wn <= 0) {
    return false;
  }
  std::vector<wchar_t> wide(static_cast<std::size_t>(wn));
  if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), n,
                          wide.data(), wn) != wn) {
    return false;
  }
  const int un = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0,
                                     nullptr, nullptr);
  if (un <= 0) {
    return false;
  }
  out->resize(static_cast<std::size_t>(un));
  return WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, out->data(), un,
                             nullptr, nullptr) == un;
}
#else
namespace {
iconv_t opento(const char* charset) { return iconv_open("UTF-8", charset); }
bool opened(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }
}  // namespace

bool charsetknown(const char* charset) {
  const iconv_t cd = opento(charset);
  if (!opened(cd)) {
    return false;
  }
  std::ignore = iconv_close(cd);
  return true;
}

bool toutf8(const char* charset, std::string_view text, std::string* out) {
  out->clear();
  const iconv_t cd = opento(charset);
  if (!opened(cd)) {
    return false;
  }
  // iconv takes a char** for its input, which it never writes through.
  char* in = const_cast<char*>(text.data());
  std::size_t inleft = text.size();
  char piece[1024];
  bool ok = true;
  while (inleft > 0) {
    char* to = piece;
    std::size_t room = sizeof piece;
    const std::size_t r = iconv(cd, &in, &inleft, &to, &room);
    out->append(piece, static_cast<std::size_t>(to - piece));
    // E2BIG only asks for more room; EILSEQ is a sequence the charset does
    // not define and EINVAL one cut off at the end of the text.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // A stateful charset may still owe the bytes that end its shift state.
    char* to = piece;
    std::size_t room = sizeof piece;
    ok =
        iconv(cd, nullptr, nullptr, &to, &room) != static_cast<std::size_t>(-1);
    out->append(piece, static_cast<std::size_t>(to - piece));
  }
  std::ignore = iconv_close(cd);
  return ok;
}
#endif

bool isutf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The length of the sequence and the range its second byte must lie in,
    // which rules out the overlong forms, the surrogates and what lies past
    // U+10FFFF.
    std::size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < n || p[1] < lo || p[1] > hi) {
      return false;
    }
    for (std::size_t i = 2; i < n; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) {
        return false;
      }
    }
    p += n;
  }
  return true;
}
