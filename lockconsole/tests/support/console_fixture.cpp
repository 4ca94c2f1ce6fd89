/*
 * Gives each test an emulated Windows machine and the means to inspect it. The registry helpers go
 * through the Win32 calls, with WriteKey built on SetRaw and ServiceRecord on KeyExists and
 * Values. The service helpers open the service control manager afresh on each call, and
 * RemoveService relies on WaitForState, which polls ServiceState. ConsoleTest brackets a test:
 * SetUp opens the class library session and notes the working directory, and TearDown closes the
 * session, lifts any denial, removes the listed services and goes back to that directory.
 */
#include "console_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "free_port.h"
#include "main_form.h"
#include "program.h"
#include "win32/machine.h"

namespace fs = std::filesystem;

namespace console_test {

const char* const kServicesPath = "SOFTWARE\\Tarnwick\\Zelta Embedded\\Services";

std::string KeyPath(const std::string& n) { return std::string(kServicesPath) + "\\Lock Manager - " + n; }

// Each cast keeps the low 8 bits: 400 (0x190) becomes the bytes 90 01 00 00. The brace list keeps
// the zero bytes, which a C string would lose.
std::string Dword(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// The data is passed byte for byte with its own size, so a text gets no terminating NUL unless the
// caller includes one. A failed assertion leaves only this function; the caller carries on.
void SetRaw(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void CreateKey(const std::string& path) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

// Opens rather than creates, so that asking does not bring the key into being.
bool KeyExists(const std::string& path) {
  HKEY k;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A missing key gives an empty list, just as a key without values does; KeyExists tells them
// apart.
std::vector<RawValue> Values(const std::string& path) {
  std::vector<RawValue> out;
  HKEY k;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[16384];
    // Both sizes are buffer capacities going in and actual lengths coming out, so they must be set
    // again on every pass. The name length returned excludes its NUL.
    DWORD nameChars = sizeof name, type = 0, size = 65536;
    std::string data(size, '\0');
    if (RegEnumValueA(k, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
      break;
    data.resize(size);
    out.push_back({std::string(name, nameChars), type, data});
  }
  RegCloseKey(k);
  return out;
}

std::vector<std::string> Subkeys(const std::string& path) {
  std::vector<std::string> out;
  HKEY k;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD chars = sizeof name;
    if (RegEnumKeyExA(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, chars);
  }
  RegCloseKey(k);
  return out;
}

void WriteKey(const std::string& n, uint32_t files, uint32_t queues, uint32_t users) {
  SetRaw(KeyPath(n), "LockManagerName", REG_SZ, n);
  SetRaw(KeyPath(n), "MAXFILES", REG_DWORD, Dword(files));
  SetRaw(KeyPath(n), "MAXQUEUES", REG_DWORD, Dword(queues));
  SetRaw(KeyPath(n), "MAXUSERS", REG_DWORD, Dword(users));
}

// Reads the registry and not the service manager, so it also works while the manager is denied.
std::optional<std::vector<RawValue>> ServiceRecord(const std::string& serviceName) {
  std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
  if (!KeyExists(path)) return std::nullopt;
  return Values(path);
}

bool ServiceExists(const std::string& serviceName) { return ServiceState(serviceName) != 0; }

// Returns 0 as well when the manager cannot be opened or the query fails. No real state is 0,
// since SERVICE_STOPPED is 1.
DWORD ServiceState(const std::string& serviceName) {
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!m) return 0;
  DWORD state = 0;
  if (SC_HANDLE s = OpenServiceA(m, serviceName.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(s, &status)) state = status.dwCurrentState;
    CloseServiceHandle(s);
  }
  CloseServiceHandle(m);
  return state;
}

// Polls every 20 ms for up to 60 seconds. State 0 waits for the service to disappear.
bool WaitForState(const std::string& serviceName, DWORD state) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ServiceState(serviceName) != state) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void RemoveService(const std::string& serviceName) {
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!m) return;
  if (SC_HANDLE s = OpenServiceA(m, serviceName.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    // A running service that is deleted is only marked and lingers until it stops, so the stop
    // comes first. The wait also covers a stop that was already pending.
    if (QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED) {
      ControlService(s, SERVICE_CONTROL_STOP, &status);
      WaitForState(serviceName, SERVICE_STOPPED);
    }
    DeleteService(s);
    CloseServiceHandle(s);
  }
  CloseServiceHandle(m);
}

std::string BinDir() { return LM_BIN_DIR; }

std::string HostPath(const std::string& windowsPath) { return win32HostPath(windowsPath.c_str()); }

// Existing copies are overwritten, so a folder can be filled twice. A file missing from the build
// throws and fails the test.
void InstallFileSet(const std::string& windowsFolder) {
  fs::path target = HostPath(windowsFolder);
  fs::create_directories(target);
  for (const char* file : {"lockhost.exe", "zeltaplat8.dll", "zeltadb8.dll"})
    fs::copy_file(fs::path(BinDir()) / file, target / file, fs::copy_options::overwrite_existing);
}

int FreePort() { return freeListenPort(); }

void ConsoleTest::SetUp() {
  vt::Begin();
  previousDir = fs::current_path().string();
}

void ConsoleTest::TearDown() {
  vt::End();
  fmMain = nullptr;
  // Must come before the removals: RemoveService returns at once when the manager cannot be
  // opened, which would leave the services behind.
  DenyServiceManager(false);
  for (const std::string& s : services) RemoveService(s);
  killTestServices(root.path());
  fs::current_path(previousDir);
}

void ConsoleTest::RunProgram(std::vector<std::string> args, std::function<void()> action) {
  // The program path takes the first place, as in a real command line: {"/a"} becomes the path
  // followed by "/a".
  args.insert(args.begin(), "C:\\Programs\\lockconsole.exe");
  vt::SetParams(args);
  // Registered before RunConsole, which returns only when the program has ended.
  if (action) vt::WhenRun(std::move(action));
  EXPECT_EQ(RunConsole(), 0);
}

void ConsoleTest::DenyServiceManager(bool deny) {
  fs::path marker = fs::path(root.path()) / "services" / ".deny";
  if (deny) {
    fs::create_directories(marker.parent_path());
    std::ofstream(marker.string()) << "";
  } else {
    std::error_code ec;
    // The error code form does not throw, so TearDown can call this whether or not a marker was
    // ever made.
    fs::remove(marker, ec);
  }
}

vcl::TControl* ExpectGeometry(vcl::TComponent* form, const Geometry& g) {
  SCOPED_TRACE(g.name);
  auto* c = dynamic_cast<vcl::TControl*>(form->FindComponent(g.name));
  // The ASSERT macros need a function returning void, so the check is followed by an explicit
  // return before the pointer is used.
  EXPECT_TRUE(c);
  if (!c) return nullptr;
  EXPECT_EQ(c->Left, g.left);
  EXPECT_EQ(c->Top, g.top);
  if (g.width >= 0) {
    EXPECT_EQ(c->Width, g.width);
  }
  EXPECT_EQ(c->Height, g.height);
  if (*g.caption) {
    EXPECT_EQ(c->Caption.get(), g.caption);
  }
  if (g.tabOrder >= 0) {
    EXPECT_EQ(c->TabOrder, g.tabOrder);
  }
  return c;
}

}  // namespace console_test
