// winctl reg: query, add and delete keys and values of HKEY_LOCAL_MACHINE, printed in
// the manner of Windows' reg. It never prompts: add overwrites, delete removes the
// key with everything below it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win32/machine.h"
#include "winctl_commands.h"
#include "windows.h"

namespace {

const char* const rootName = "HKEY_LOCAL_MACHINE";

// A code without a message still prints something, such as "Error 1234."
std::string errorText(DWORD error) {
  std::string text = win32ErrorText(error);
  return text.empty() ? "Error " + std::to_string(error) + "." : text;
}

// Exit code 1 means that a registry call failed; syntax() returns 2 for a command that was never
// tried.
int fail(LONG error) {
  std::fprintf(stderr, "ERROR: %s\n", errorText(static_cast<DWORD>(error)).c_str());
  return 1;
}

int syntax(const char* why) {
  std::fprintf(stderr, "ERROR: %s\nType \"winctl\" for usage.\n", why);
  return 2;
}

int succeeded() {
  std::printf("%s\n", errorText(ERROR_SUCCESS).c_str());
  return 0;
}

// Only text is folded, so prefix must be given in upper case.
bool startsWithFolded(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "HKLM\SOFTWARE\x" or "HKEY_LOCAL_MACHINE\SOFTWARE\x" -> "SOFTWARE\x".
bool parseKey(const std::string& key, std::string& subKey) {
  for (std::string root : {"HKLM", "HKEY_LOCAL_MACHINE"}) {
    if (!startsWithFolded(key, root)) continue;
    std::string rest = key.substr(root.size());
    // The root must end at a backslash or at the end of the key, so "HKLMX\a" is refused. Plain
    // "HKLM" passes and gives an empty subkey, the root itself.
    if (!rest.empty() && rest[0] != '\\') continue;
    while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    subKey = rest;
    return true;
  }
  return false;
}

std::string displayPath(const std::string& subKey) {
  return subKey.empty() ? rootName : std::string(rootName) + "\\" + subKey;
}

const char* typeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
  }
}

// A number whose size does not fit its type, such as a REG_DWORD of 3 bytes, falls through to the
// hex dump at the end.
std::string formatData(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
    unsigned long long v = 0;
    // Stored low byte first, so it is read from the end: 01 02 00 00 gives 0x201.
    for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
    std::snprintf(buf, sizeof buf, "0x%llx", v);
    return buf;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Cut at the first NUL left inside; without one, find returns npos and the whole text is kept.
    if (type != REG_MULTI_SZ) return text.substr(0, text.find('\0'));
    // Separators become a visible backslash and zero, so the strings "a" and "b" print as a\0b.
    // The replacement contains no NUL, so the loop ends.
    for (size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\0");
    return text;
  }
  std::string hex;
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    hex += buf;
  }
  return hex;
}

// Prints the values of the key, then the names of its direct subkeys without descending into them.
int query(const std::string& subKey) {
  HKEY key;
  if (LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), &key)) return fail(rc);
  DWORD maxName = 0, maxData = 0;
  LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &maxName, &maxData, nullptr, nullptr);
  std::printf("\n%s\n", displayPath(subKey).c_str());
  // The reported length leaves out the terminator, hence the extra one.
  std::vector<char> name(std::max<DWORD>(maxName, 256) + 1);
  std::vector<BYTE> data(maxData);
  // If the info query failed, the loop is skipped and the check after it reports that error.
  for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
    // Both sizes are in and out parameters, so they are set again from the buffers for each value.
    DWORD nameChars = static_cast<DWORD>(name.size()), dataBytes = static_cast<DWORD>(data.size()), type = 0;
    rc = RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &dataBytes);
    if (rc == ERROR_MORE_DATA) {  // grew since the query: read it again bigger
      data.resize(dataBytes);
      name.resize(name.size() * 2);
      // Cancels the loop's ++i so that the same index is read again. At index 0 the unsigned
      // counter wraps round and comes back to 0.
      --i;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    // The buffer stays as large as the biggest value, so only the bytes of this one are taken.
    std::vector<BYTE> bytes(data.begin(), data.begin() + dataBytes);
    std::printf("    %s    %s    %s\n", nameChars ? name.data() : "(Default)", typeName(type),
                formatData(type, bytes).c_str());
  }
  // Running out of items is the normal end; any other code is a real error.
  if (rc != ERROR_NO_MORE_ITEMS) {
    RegCloseKey(key);
    return fail(rc);
  }
  bool first = true;
  // Registry key names have at most 255 characters, plus the terminator.
  char sub[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites chars with the length of the name, so it must be reset each time.
    DWORD chars = sizeof sub;
    rc = RegEnumKeyExA(key, i, sub, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    if (first) std::printf("\n");
    first = false;
    std::printf("%s\\%s\n", displayPath(subKey).c_str(), sub);
  }
  RegCloseKey(key);
  return rc == ERROR_NO_MORE_ITEMS ? 0 : fail(rc);
}

// Decimal, or hexadecimal after "0x": a leading 0 does not mean octal. Nothing else may
// stand before or after the digits, and the value must fit 32 bits.
bool parseDword(const std::string& text, DWORD& value) {
  // A bare "0x" is too short to count as hexadecimal and then fails at the 'x'. "010" is ten.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  unsigned long long v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Checking after each digit keeps v within 32 bits, so the next multiplication cannot overflow
    // 64 bits however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<DWORD>(v);
  return true;
}

// Pointers into argv, null when the option was not given. An empty string is a given value: /v ""
// names the default value.
struct Options {
  const char* value = nullptr;
  const char* type = nullptr;
  const char* data = nullptr;
};

// Parses "/v NAME /t TYPE /d DATA /f" in any order; allowed names which of them may appear.
bool parseOptions(int argc, char** argv, const std::string& allowed, Options& o) {
  for (int i = 0; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag.size() != 2 || (flag[0] != '/' && flag[0] != '-')) return false;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(flag[1])));
    // This also refuses unknown letters, so past this point a letter other than v or t can only be
    // d.
    if (allowed.find(c) == std::string::npos) return false;
    if (c == 'f') continue;  // reg's "no prompt": winctl never prompts
    if (i + 1 >= argc) return false;
    const char*& slot = c == 'v' ? o.value : c == 't' ? o.type : o.data;
    // An option given twice is an error, not an override.
    if (slot) return false;
    // The next argument is taken as it stands, even if it looks like an option: "/d /v" sets the
    // data to "/v".
    slot = argv[++i];
  }
  return true;
}

int add(const std::string& subKey, const Options& o) {
  if ((o.type || o.data) && !o.value) return syntax("/t and /d need /v.");
  std::vector<BYTE> bytes;
  DWORD type = REG_SZ;
  // Type and data are checked before the key is created, so a bad option leaves the registry
  // unchanged. Without /v only the key is created.
  if (o.value) {
    std::string typeText = o.type ? o.type : "REG_SZ";
    for (char& c : typeText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string data = o.data ? o.data : "";
    if (typeText == "REG_SZ") {
      bytes.assign(data.begin(), data.end());
      // The terminator is part of the stored data: "ab" takes 3 bytes. Without /d the value is an
      // empty string.
      bytes.push_back(0);
    } else if (typeText == "REG_DWORD") {
      DWORD v = 0;
      // A missing /d arrives as empty text, which parseDword refuses, so a number has no default.
      if (!parseDword(data, v))
        return syntax("The data of a REG_DWORD value must be a number from 0 to 4294967295.");
      type = REG_DWORD;
      // Low byte first, as formatData reads it: 258 is stored as 02 01 00 00.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    } else {
      return syntax("Only REG_SZ and REG_DWORD can be added.");
    }
  }
  HKEY key;
  if (LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), &key)) return fail(rc);
  LONG rc = ERROR_SUCCESS;
  if (o.value) rc = RegSetValueExA(key, o.value, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  // For an empty subkey the call may return the predefined root handle, which was not opened here.
  if (key != HKEY_LOCAL_MACHINE) RegCloseKey(key);
  return rc ? fail(rc) : succeeded();
}

int remove(const std::string& subKey, const Options& o) {
  if (!o.value) {
    // Without /v the key goes together with its values and subkeys.
    LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, subKey.c_str());
    return rc ? fail(rc) : succeeded();
  }
  HKEY key;
  if (LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), &key)) return fail(rc);
  LONG rc = RegDeleteValueA(key, o.value);
  if (key != HKEY_LOCAL_MACHINE) RegCloseKey(key);
  return rc ? fail(rc) : succeeded();
}

}  // namespace

int runRegCommand(int argc, char** argv) {
  if (argc < 3) return syntax("A subcommand and a key are needed.");
  std::string operation = argv[1];
  std::string subKey;
  if (!parseKey(argv[2], subKey)) return syntax("Invalid key name: only HKLM\\... is known.");
  Options options;
  if (operation == "query") {
    if (argc != 3) return syntax("query takes only a key.");
    return query(subKey);
  }
  if (operation == "add") {
    // The first three arguments are "reg", the subcommand and the key; options begin after them.
    if (!parseOptions(argc - 3, argv + 3, "vtdf", options)) return syntax("Invalid options for add.");
    return add(subKey, options);
  }
  if (operation == "delete") {
    // /t and /d make no sense for a deletion and are refused as invalid options.
    if (!parseOptions(argc - 3, argv + 3, "vf", options)) return syntax("Invalid options for delete.");
    return remove(subKey, options);
  }
  return syntax("Unknown reg subcommand.");
}
