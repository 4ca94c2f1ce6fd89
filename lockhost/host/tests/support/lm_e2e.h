// Support for end-to-end tests of lock manager services: a temporary machine root, free
// ports, the lock manager registry key, the installed file set, the service and its event log.
#ifndef LM_E2E_H
#define LM_E2E_H

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lme2e {

// Bounds for waits on another process; generous, only there so a broken service cannot hang
// a test forever.
inline constexpr std::chrono::seconds kPatience{60};
inline constexpr std::chrono::milliseconds kPoll{20};

// Asks `done` every kPoll until it holds (true) or kPatience passes (false).
bool pollUntil(const std::function<bool()>& done);

// The build's program folder (lockhost.exe, zeltaplat8.dll, zeltadb8.dll, lockprobe, ...).
std::string binDir();

// A fresh directory under the system's temporary directory, set as WINROOT for this process
// and the processes it starts; removed again, with the previous WINROOT restored.
class MachineRoot {
 public:
  MachineRoot();
  ~MachineRoot();
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int freePort();

// The values of one lock manager key; a missing number is left out of the key.
struct LockManagerKey {
  std::string identifier;        // N: names the key
  std::string listenName = {};  // "LockManagerName"; N when empty
  std::optional<uint32_t> maxUsers = 100;
  std::optional<uint32_t> maxFiles = 1000;
  std::optional<uint32_t> maxQueues = 1000;
};
// "SOFTWARE\Tarnwick\Zelta Embedded\Services\Lock Manager - N" below HKEY_LOCAL_MACHINE.
std::string keyPath(const std::string& identifier);
// Writes the key through the registry layer; false when any write fails.
bool writeLockManagerKey(const LockManagerKey& key);

// Copies lockhost.exe, zeltaplat8.dll and zeltadb8.dll into C:\<folder> of the machine root.
// Returns the Windows path of the folder, or empty on failure.
std::string installFileSet(const std::string& folder);

// "Zelta Embedded (N)"
std::string serviceName(const std::string& identifier);
// A double quote, the folder, \lockhost.exe, a double quote, then "- " and N.
std::string imagePath(const std::string& windowsFolder, const std::string& identifier);

// One lock manager service of the service layer. Stops the service (when it runs) and
// deletes it on destruction.
class Service {
 public:
  Service() = default;
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registers the service (own process, automatic start, LocalSystem); false on failure.
  bool create(const std::string& identifier, const std::string& imagePath);
  // StartServiceA without arguments; false with lastError set on failure.
  bool start();
  // The stop control; the status it returns in *status.
  bool stop(SERVICE_STATUS* status = nullptr);
  bool control(DWORD code, SERVICE_STATUS* status = nullptr);
  SERVICE_STATUS query();
  // Polls until the service reports the state or a generous bound passes; the final status.
  SERVICE_STATUS waitFor(DWORD state);
  // Stops (when running) and waits for the stopped state.
  void stopAndWait();

  DWORD lastError = 0;
  const std::string& name() const { return name_; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  std::string name_;
};

// The texts of the event-log entries of one source, oldest first; entries of the error type
// with category 0 and event id 0 only.
std::vector<std::string> errorReports(const std::string& source);
// Polls until the source has at least n entries or the bound passes.
std::vector<std::string> waitForReports(const std::string& source, size_t n);

// Runs a program to its end with the given arguments and environment changes (a missing value
// unsets the variable); its standard output and exit code (0..255, as the shell sees it).
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>&
                          environment = {});

// A client of zeltaplat8 on the TCP transport.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // zp_lmcSetup and zpConnect; the status of zpConnect (or -1 when the link failed).
  // A service reports running before it listens: "no answer" is tried again for a while.
  int connect(const std::string& lockMgrName, const std::string& userId = "E2EUser");
  // zpTransact; the reply body is copied into *reply and freed.
  int transact(int32_t type, const std::vector<unsigned char>& body, int32_t* replyStatus,
               std::vector<unsigned char>* reply);
  void close();

 private:
  void* link_ = nullptr;
  bool connected_ = false;
};

// True once a client can connect to the lock manager (the connection is closed again).
bool waitUntilListening(const std::string& lockMgrName);

// A fresh machine root per test; lock managers (key, installed file set, service created but
// not started) come from addLockManager and are stopped and deleted at the end.
class LockManagerTest : public testing::Test {
 protected:
  struct LockManager {
    std::string identifier;
    std::string folder;
    Service service;
  };

  void SetUp() override;
  void TearDown() override;

  // Writes the key, installs the files and creates the service; null on failure.
  LockManager* addLockManager(const LockManagerKey& key, const std::string& folder);
  // A fresh "<prefix><n>:<free port>".
  std::string newIdentifier(const std::string& prefix);

  std::optional<MachineRoot> root;
  std::vector<std::unique_ptr<LockManager>> managers;
};

}  // namespace lme2e

#endif
