// A second process for the registry and event log tests:
//   registry_child set KEY NAME TEXT            writes TEXT (REG_SZ, no NUL) below HKLM
//   registry_child set-and-kill KEY NAME TEXT   the same, then kills itself
//   registry_child fill TAG COUNT               COUNT values TAG0.. spread over five keys
//   registry_child event SOURCE TEXT            one information entry
//   registry_child hold                         holds a write transaction on the machine
//                                               database from the file ROOT/held until
//                                               ROOT/release appears (10 s at most)
// Exit code 0 when every call succeeded.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/machine.h"
#include "windows.h"

static bool set(const char* path, const char* name, const std::string& text) {
  HKEY key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "set" && argc == 5) return set(argv[2], argv[3], argv[4]) ? 0 : 1;
  if (command == "set-and-kill" && argc == 5) {
    if (!set(argv[2], argv[3], argv[4])) return 1;
    raise(SIGKILL);
  }
  if (command == "fill" && argc == 4) {
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::string path = "SOFTWARE\\Busy\\Sub" + std::to_string(i % 5);
      std::string name = argv[2] + std::to_string(i);
      if (!set(path.c_str(), name.c_str(), name)) return 1;
    }
    return 0;
  }
  if (command == "event" && argc == 4) {
    HANDLE source = RegisterEventSourceA(nullptr, argv[2]);
    LPCSTR strings[] = {argv[3]};
    bool ok = source && ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    return ok && DeregisterEventSource(source) ? 0 : 1;
  }
  if (command == "hold" && argc == 2) {
    HKEY key;  // the database exists before it is held
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", &key) != ERROR_SUCCESS) return 1;
    RegCloseKey(key);
    std::string root = win32MachineRoot();
    sqlite3* db = nullptr;
    if (sqlite3_open((root + "/registry.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return 1;
    std::ofstream(root + "/held").close();
    for (int i = 0; i < 1000 && !std::filesystem::exists(root + "/release"); ++i) usleep(10000);
    bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? 0 : 1;
  }
  return 2;
}
