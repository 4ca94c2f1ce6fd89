#include "probe_settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copies at most size - 1 characters and terminates.
template <int N>
void copyText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// The decimal value as atoi reads it; anything outside 1..30000 gives the fallback.
int readCount(const char* text, int fallback) {
  long v = std::strtol(text, nullptr, 10);
  return v < 1 || v > 30000 ? fallback : static_cast<int>(v);
}

const char* transportForLetter(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'G': return "General";
    case 'P': return "IP";
    case 'Q': return "QNX";
    case 'T': return "TCP";
    default: return nullptr;
  }
}

int usageError() {
  printUsage();
  return 1;
}

}  // namespace

void printUsage() {
  std::fputs(
      "\nusage:  lockprobe [-a lmname] [-c count] [-s packetsize] [-m{t|p}] [-u username] "
      "[-z dir]\n\n",
      stdout);
  std::fputs("       where -a  specifies the lock manager name\n", stdout);
  std::fputs("             -c  count of transactions\n", stdout);
  std::fputs("             -mt use the TCP lock manager (default)\n", stdout);
  std::fputs("             -mp use the IP lock manager (if available)\n", stdout);
  std::fputs("             -s  size of packet\n", stdout);
  std::fputs("             -u  specifies the lockprobe user id\n", stdout);
  std::fputs("             -z  specifies temporary directory\n", stdout);
}

int parseOptions(int argc, char** argv, int* count, int* packetSize,
                 char (&userId)[kUserIdBytes], char (&lockMgrName)[kLockMgrNameBytes],
                 char (&tempDir)[kTempDirBytes], ZpTransport* transport,
                 char (&transportName)[kTransportNameBytes]) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') return usageError();
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));

    if (letter == 'M') {
      const char* name = transportForLetter(arg[2]);
      if (name == nullptr) return usageError();
      ZpTransport t = zpTransportByName(name);
      if (t == nullptr) {
        std::fputs("Invalid lock manager transport type\n", stdout);
        return usageError();
      }
      *transport = t;
      copyText(transportName, name);
      continue;
    }
    if (letter != 'A' && letter != 'C' && letter != 'S' && letter != 'U' && letter != 'Z')
      return usageError();

    // Every other option takes the next argument; "-c" and "-s" whatever it is.
    if (i + 1 >= argc) return usageError();
    const char* value = argv[++i];
    bool numeric = letter == 'C' || letter == 'S';
    if (!numeric && value[0] == '-') return usageError();

    switch (letter) {
      case 'A': copyText(lockMgrName, value); break;
      case 'C': *count = readCount(value, 5); break;
      case 'S': *packetSize = readCount(value, 200); break;
      case 'U': copyText(userId, value); break;
      case 'Z': copyText(tempDir, value); break;
    }
  }
  return 0;
}

void completeSettings(char (&userId)[kUserIdBytes], char (&lockMgrName)[kLockMgrNameBytes],
                      char (&tempDir)[kTempDirBytes], ZpTransport* transport,
                      char (&transportName)[kTransportNameBytes]) {
  if (userId[0] == '\0') copyText(userId, "PingUser");

  const char* env;
  if (tempDir[0] == '\0' && (env = zpGetEnv("DBTMP")) != nullptr) copyText(tempDir, env);
  if (lockMgrName[0] == '\0' && (env = zpGetEnv("LOCKMGR")) != nullptr)
    copyText(lockMgrName, env);

  const char* iniPath = zpGetEnv("DBINI");
  if (iniPath == nullptr) iniPath = "./zelta.ini";
  if (ZpIni ini = zpIniOpen(iniPath)) {
    if (lockMgrName[0] == '\0')
      zpIniGetString(ini, "lockmgr", "name", zpDefaultLockMgrName(), lockMgrName,
                     kLockMgrNameBytes);
    if (tempDir[0] == '\0')
      zpIniGetString(ini, "Zelta", "dbtmp", zpDefaultTempDir(), tempDir, kTempDirBytes);
    if (*transport == nullptr) {
      zpIniGetString(ini, "lockmgr", "type", "none", transportName, kTransportNameBytes);
      *transport = zpTransportByName(transportName);
    }
    zpIniClose(ini);
  }

  if (lockMgrName[0] == '\0') copyText(lockMgrName, zpDefaultLockMgrName());
  if (tempDir[0] == '\0') copyText(tempDir, zpDefaultTempDir());

  std::size_t n = std::strlen(tempDir);
  if (n > 0 && tempDir[n - 1] != '\\') {
    // A full field has no room left: its last character gives way to the backslash.
    if (n == kTempDirBytes - 1) --n;
    tempDir[n] = '\\';
    tempDir[n + 1] = '\0';
  }

  if (*transport == nullptr) {
    copyText(transportName, "TCP");
    *transport = zpTransportByName(transportName);
  }
}
