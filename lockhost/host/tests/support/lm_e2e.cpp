/*
 * Builds the surroundings an end-to-end test of lockhost.exe needs and removes them again: a
 * temporary machine root announced through WINROOT, a registry key, a folder with the program
 * files, and a service that runs them. The root has to exist first and go last, so the fixture
 * creates it in SetUp and destroys the services before it in TearDown. Effects in other processes
 * are awaited by polling with one shared time limit. Client wraps a single library link and copies
 * replies out of the library's buffers, so tests handle plain vectors.
 */
#include "lm_e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "free_port.h"
#include "win32/machine.h"
#include "zeltaplat8.h"

namespace fs = std::filesystem;

namespace lme2e {

// The condition is tried at least once and the deadline is looked at after a failed try, so a slow
// condition can overrun it. The steady clock keeps changes of the system time from shortening or
// stretching the wait.
bool pollUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string binDir() { return LM_BIN_DIR; }

MachineRoot::MachineRoot() {
  // Remembered as an optional, so that the destructor can tell a variable that was unset from one
  // that was empty.
  if (const char* old = std::getenv("WINROOT")) previous_ = old;
  std::string pattern = (fs::temp_directory_path() / "lm-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in the string's own buffer. If it fails, path_ stays empty
  // and the destructor has nothing to remove.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
  setenv("WINROOT", path_.c_str(), 1);
}

MachineRoot::~MachineRoot() {
  if (previous_)
    setenv("WINROOT", previous_->c_str(), 1);
  else
    unsetenv("WINROOT");
  std::error_code ec;
  // The error code form does not throw on files that cannot be removed, which matters in a
  // destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

int freePort() { return freeListenPort(); }

std::string keyPath(const std::string& identifier) {
  return "SOFTWARE\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - " + identifier;
}

bool writeLockManagerKey(const LockManagerKey& key) {
  HKEY k = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath(key.identifier).c_str(), &k) != ERROR_SUCCESS)
    return false;
  const std::string& name = key.listenName.empty() ? key.identifier : key.listenName;
  // Stored without its NUL, as the console writes it.
  bool ok = RegSetValueExA(k, "LockManagerName", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(name.data()),
                           static_cast<DWORD>(name.size())) == ERROR_SUCCESS;
  // A missing optional writes nothing and does not count as a failure. After the first failed
  // write, ok stays false and the later writes are skipped; the key is closed in either case.
  auto number = [&](const char* valueName, const std::optional<uint32_t>& v) {
    if (!v) return;
    DWORD d = *v;
    ok = ok && RegSetValueExA(k, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d),
                              sizeof d) == ERROR_SUCCESS;
  };
  number("MAXUSERS", key.maxUsers);
  number("MAXFILES", key.maxFiles);
  number("MAXQUEUES", key.maxQueues);
  RegCloseKey(k);
  return ok;
}

// Returns the folder as a Windows path, or an empty string if it could not be created or a file
// not copied. Existing files are overwritten, so a folder can be installed into again.
std::string installFileSet(const std::string& folder) {
  std::string windowsFolder = "C:\\" + folder;
  fs::path target = win32HostPath(windowsFolder.c_str());
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return {};
  for (const char* file : {"lockhost.exe", "zeltaplat8.dll", "zeltadb8.dll"}) {
    fs::copy_file(fs::path(binDir()) / file, target / file, fs::copy_options::overwrite_existing,
                  ec);
    if (ec) return {};
  }
  return windowsFolder;
}

std::string serviceName(const std::string& identifier) {
  return "Zelta Embedded (" + identifier + ")";
}

std::string imagePath(const std::string& windowsFolder, const std::string& identifier) {
  // The dash follows the closing quote directly, as in "C:\Echo\lockhost.exe"- Echo1:40123.
  return "\"" + windowsFolder + "\\lockhost.exe\"- " + identifier;
}

// The service is stopped first, because DeleteService merely marks it for deletion and does not
// end the running program.
Service::~Service() {
  if (service_ != nullptr) {
    stopAndWait();
    DeleteService(service_);
    CloseServiceHandle(service_);
  }
  if (manager_ != nullptr) CloseServiceHandle(manager_);
}

// If creating the service fails, the manager handle stays open and the destructor closes it.
bool Service::create(const std::string& identifier, const std::string& image) {
  name_ = serviceName(identifier);
  manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager_ == nullptr) {
    lastError = GetLastError();
    return false;
  }
  service_ = CreateServiceA(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                            image.c_str(), "", nullptr, nullptr, nullptr, nullptr);
  if (service_ == nullptr) lastError = GetLastError();
  return service_ != nullptr;
}

bool Service::start() {
  if (StartServiceA(service_, 0, nullptr)) return true;
  lastError = GetLastError();
  return false;
}

// The caller's status is overwritten even on failure, then with zeros.
bool Service::control(DWORD code, SERVICE_STATUS* status) {
  SERVICE_STATUS s{};
  bool ok = ControlService(service_, code, &s) != 0;
  if (!ok) lastError = GetLastError();
  if (status != nullptr) *status = s;
  return ok;
}

bool Service::stop(SERVICE_STATUS* status) { return control(SERVICE_CONTROL_STOP, status); }

// A failed query gives a zeroed status, which equals none of the service states, so waitFor simply
// polls on.
SERVICE_STATUS Service::query() {
  SERVICE_STATUS s{};
  if (!QueryServiceStatus(service_, &s)) lastError = GetLastError();
  return s;
}

// Gives back the last status seen, also after a timeout; callers must compare the state
// themselves.
SERVICE_STATUS Service::waitFor(DWORD state) {
  SERVICE_STATUS s{};
  pollUntil([&] {
    s = query();
    return s.dwCurrentState == state;
  });
  return s;
}

void Service::stopAndWait() {
  if (service_ == nullptr) return;
  if (query().dwCurrentState != SERVICE_STOPPED) {
    // The result is ignored, since the service may have stopped by itself after the query; the
    // wait that follows settles it either way.
    stop();
    waitFor(SERVICE_STOPPED);
  }
}

std::vector<std::string> errorReports(const std::string& source) {
  std::vector<std::string> texts;
  for (const Win32EventEntry& e : win32ReadEventLog()) {
    if (e.source != source || e.type != EVENTLOG_ERROR_TYPE || e.category != 0 ||
        e.eventId != 0)
      continue;
    std::string text;
    // Several strings of one event are joined with "|", so "a" and "b" become "a|b".
    for (size_t i = 0; i < e.strings.size(); ++i) text += (i ? "|" : "") + e.strings[i];
    texts.push_back(text);
  }
  return texts;
}

// Can return fewer than n texts after a timeout, or more if further reports have come in.
std::vector<std::string> waitForReports(const std::string& source, size_t n) {
  std::vector<std::string> texts;
  pollUntil([&] {
    texts = errorReports(source);
    return texts.size() >= n;
  });
  return texts;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>&
                          environment) {
  ProgramRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Built before the fork: the child only calls what is safe there.
  std::vector<std::string> env;
  // Inherited entries are kept unless the caller names them. A named variable with a value is
  // added afterwards; one without a value is thereby unset for the program.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& change : environment) replaced = replaced || change.first == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : environment)
    if (value) env.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit leaves the output buffers copied from the parent unflushed, so nothing is printed
    // twice.
    _exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  char buffer[4096];
  ssize_t n;
  // The output is read to its end before waiting for the child, which would otherwise block once
  // the pipe is full. The end is seen because the parent has closed its own write side.
  while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is reported as 128 plus its number, so signal 9 gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Client::~Client() { close(); }

int Client::connect(const std::string& lockMgrName, const std::string& userId) {
  close();
  ZpLink link = nullptr;
  if (zp_lmcSetup(&link, zpTransportByName("TCP")) != 0) return -1;
  // Stored before the attempt, so that close() releases the link even if connecting fails.
  link_ = link;
  int status;
  pollUntil([&] {
    status = zpConnect(lockMgrName.c_str(), userId.c_str(), "", link);
    // Repeats just while nobody answers, as with a service still starting up; any other result, a
    // refusal included, ends the wait at once.
    return status != ZP_CONNECT_NO_ANSWER;
  });
  connected_ = status == 0;
  return status;
}

bool waitUntilListening(const std::string& lockMgrName) {
  Client probe;
  return probe.connect(lockMgrName, "E2EWait") == 0;
}

int Client::transact(int32_t type, const std::vector<unsigned char>& body, int32_t* replyStatus,
                     std::vector<unsigned char>* reply) {
  void* request = nullptr;
  // An empty body travels as a null pointer with length 0.
  if (!body.empty()) {
    request = zpMsgAlloc(static_cast<int32_t>(body.size()));
    if (request == nullptr) return -1;
    std::memcpy(request, body.data(), body.size());
  }
  void* replyBody = nullptr;
  int32_t replyLength = 0;
  int r = zpTransact(type, request, static_cast<int32_t>(body.size()), &replyBody, &replyLength,
                     replyStatus, static_cast<ZpLink>(link_));
  zpMsgFree(request);
  // Cleared before the result is looked at, so a failed call does not leave an older reply in the
  // caller's vector.
  if (reply != nullptr) reply->clear();
  if (r == 0 && replyBody != nullptr) {
    auto* bytes = static_cast<unsigned char*>(replyBody);
    if (reply != nullptr && replyLength > 0) reply->assign(bytes, bytes + replyLength);
  }
  if (replyBody != nullptr) zpMsgFree(replyBody);
  return r;
}

void Client::close() {
  if (link_ == nullptr) return;
  // A link that never connected is released without a disconnect. Resetting both members makes a
  // second call do nothing.
  if (connected_) zpDisconnect(static_cast<ZpLink>(link_));
  zpLinkRelease(static_cast<ZpLink>(link_));
  link_ = nullptr;
  connected_ = false;
}

void LockManagerTest::SetUp() { root.emplace(); }

void LockManagerTest::TearDown() {
  // Services first: they run inside the machine root.
  managers.clear();
  root.reset();
}

// The counter keeps names apart within one test process, and the port follows the colon, as in
// "Echo1:40123".
std::string LockManagerTest::newIdentifier(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(++counter) + ":" + std::to_string(freePort());
}

LockManagerTest::LockManager* LockManagerTest::addLockManager(const LockManagerKey& key,
                                                              const std::string& folder) {
  auto lm = std::make_unique<LockManager>();
  lm->identifier = key.identifier;
  if (!writeLockManagerKey(key)) return nullptr;
  lm->folder = installFileSet(folder);
  if (lm->folder.empty()) return nullptr;
  if (!lm->service.create(key.identifier, imagePath(lm->folder, key.identifier))) return nullptr;
  // The list holds pointers, so a lock manager keeps its address when more are added. On the
  // failures above nothing is listed, and the half-built object is destroyed.
  managers.push_back(std::move(lm));
  return managers.back().get();
}

}  // namespace lme2e
