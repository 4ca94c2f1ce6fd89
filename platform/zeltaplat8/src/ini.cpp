#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "text.h"
#include "zeltaplat8.h"

// Windows ini files: "[section]" lines, "key=value" lines, ';' starts a comment line;
// sections and keys are case-blind and the first occurrence wins.
struct ZpIni_ {
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries;
};

namespace {

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

void parse(ZpIni_& ini, const std::string& text) {
  std::string_view rest(text);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::string section;
  bool inSection = false;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = zp::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      section = std::string(zp::trim(line.substr(1, close - 1)));
      inSection = true;
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    std::string_view key = zp::trim(line.substr(0, eq));
    if (key.empty()) continue;
    ini.entries.push_back({section, std::string(key), std::string(unquote(zp::trim(line.substr(eq + 1))))});
  }
}

}  // namespace

extern "C" {

ZP_API ZpIni zpIniOpen(const char* path) {
  try {
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(path, ec)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return nullptr;
    std::unique_ptr<ZpIni_> ini(new ZpIni_);
    parse(*ini, text.str());
    return ini.release();
  } catch (...) {
    return nullptr;  // out of memory: as a file that could not be read
  }
}

ZP_API void zpIniClose(ZpIni ini) { delete ini; }

ZP_API char* zpIniGetString(ZpIni ini, const char* section, const char* key,
                            const char* defaultValue, char* buffer, int size) {
  std::string_view value = defaultValue ? defaultValue : "";
  if (ini && section && key) {
    std::string_view s = zp::trim(section), k = zp::trim(key);
    for (const auto& e : ini->entries) {
      if (zp::equalsNoCase(e.section, s) && zp::equalsNoCase(e.key, k)) {
        value = e.value;
        break;
      }
    }
  }
  zp::copyCut(buffer, size, value);
  return buffer;
}

}  // extern "C"
