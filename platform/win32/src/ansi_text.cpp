#include "win32/ansi_text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts what it can; *in is left at the first byte that failed.
  // Returns errno of the failure, 0 when everything was converted.
  int Run(const char*& in, size_t& inLeft, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[256];
    while (inLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return errno;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

Converter& ToUtf8() {
  thread_local Converter c("UTF-8", "WINDOWS-1252");
  return c;
}
Converter& ToAnsi() {
  thread_local Converter c("WINDOWS-1252", "UTF-8");
  return c;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool UndefinedIn1252(unsigned b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string win32AnsiToUtf8(const std::string& ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 4);
  const char* in = ansi.data();
  size_t left = ansi.size();
  while (left > 0) {
    if (ToUtf8().Run(in, left, out) == 0) break;
    AppendUtf8(out, static_cast<unsigned char>(*in));
    ++in;
    --left;
  }
  return out;
}

std::string win32Utf8ToAnsi(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const char* in = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    if (ToAnsi().Run(in, left, out) == 0) break;
    auto lead = static_cast<unsigned char>(in[0]);
    size_t len = Utf8SequenceLength(lead);
    if (len > left) len = left;
    if (len == 2 && lead == 0xC2 && UndefinedIn1252(static_cast<unsigned char>(in[1]))) {
      out += in[1];
    } else {
      out += '?';
    }
    in += len;
    left -= len;
  }
  return out;
}
