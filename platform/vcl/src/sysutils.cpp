#include "vcl/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "params.h"
#include "win32/ansi_text.h"
#include "win32/machine.h"

namespace vcl {

bool TryStrToInt(const std::string& s, int& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;

  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  const unsigned base = hex ? 16 : 10;
  uint64_t acc = 0;
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    acc = acc * base + digit;
    if (acc > limit) return false;
  }
  // Hexadecimal digits are a 32-bit pattern; the sign negates it modulo 2^32.
  uint32_t bits = static_cast<uint32_t>(acc);
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

int StrToInt(const std::string& s) {
  int v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
  return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

namespace {

bool HostDirectoryExists(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StripTrailingSeparators(std::string p) {
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') &&
         !(p.size() == 3 && p[1] == ':'))
    p.pop_back();
  return p;
}

}  // namespace

bool DirectoryExists(const std::string& windowsPath) {
  if (windowsPath.empty()) return false;
  return HostDirectoryExists(win32HostPath(windowsPath.c_str()));
}

bool ForceDirectories(const std::string& windowsPath) {
  std::string dir = StripTrailingSeparators(windowsPath);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  size_t cut = dir.find_last_of("\\/");
  if (cut != std::string::npos) {
    std::string parent = dir.substr(0, cut + 1);
    bool atRoot = parent == "\\" || parent == "/" || (parent.size() == 3 && parent[1] == ':');
    if (!atRoot && !ForceDirectories(parent)) return false;
  }
  std::string host = win32HostPath(dir.c_str());
  if (host.empty()) return false;
  if (mkdir(host.c_str(), 0777) == 0 || errno == EEXIST) return HostDirectoryExists(host);
  return false;
}

std::string WindowsFormOfHostPath(const std::string& host) {
  std::string root = win32MachineRoot();
  if (char* real = realpath(root.c_str(), nullptr)) {
    root = real;
    free(real);
  }
  std::string prefix = root + "/drive_";
  if (host.size() > prefix.size() && host.compare(0, prefix.size(), prefix) == 0) {
    char letter = host[prefix.size()];
    size_t after = prefix.size() + 1;
    if (std::isalpha(static_cast<unsigned char>(letter)) && (host.size() == after || host[after] == '/')) {
      std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
      out += ":\\";
      std::string rest = host.substr(std::min(host.size(), after + 1));
      for (char& c : rest)
        if (c == '/') c = '\\';
      return out + rest;
    }
  }
  return host;
}

std::string GetCurrentDir() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  // Byte for byte, as the Windows layer maps paths, so the text finds the folder again.
  return WindowsFormOfHostPath(buf.data());
}

namespace {

std::mutex paramsMutex;
bool paramsSet = false;
std::vector<std::string> params;

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(win32Utf8ToAnsi(all.substr(start, end - start)));
    start = end + 1;
  }
  if (args.empty()) args.emplace_back();
  std::vector<char> exe(4096);
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n > 0) args[0] = WindowsFormOfHostPath(std::string(exe.data(), static_cast<size_t>(n)));
  return args;
}

const std::vector<std::string>& Params() {
  std::lock_guard<std::mutex> lock(paramsMutex);
  if (!paramsSet) {
    params = ProcessArguments();
    paramsSet = true;
  }
  return params;
}

}  // namespace

void SetParamsForTesting(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(paramsMutex);
  params = std::move(args);
  if (params.empty()) params.emplace_back();
  paramsSet = true;
}

void ResetParams() {
  std::lock_guard<std::mutex> lock(paramsMutex);
  paramsSet = false;
  params.clear();
}

const std::vector<std::string>& ProcessParams() { return Params(); }

int ParamCount() { return static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int index) {
  const auto& p = Params();
  if (index < 0 || index >= static_cast<int>(p.size())) return {};
  return p[index];
}

}  // namespace vcl
