// Support for the console's tests: a fresh machine root and scripted class
// library per test, raw registry access, service clean-up, and runs of the
// program routine.
#ifndef LOCKCONSOLE_TESTS_CONSOLE_FIXTURE_H
#define LOCKCONSOLE_TESTS_CONSOLE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_root.h"
#include "vcl.h"
#include "vcl/testing.h"
#include "windows.h"

namespace console_test {

namespace vt = vcl::testing;

// "SOFTWARE\Tarnwick\Zelta Embedded\Services"
extern const char* const kServicesPath;
std::string KeyPath(const std::string& n);  // kServicesPath\Lock Manager - n

struct RawValue {
  std::string name;
  DWORD type = 0;
  std::string data;
  bool operator==(const RawValue&) const = default;
};
std::string Dword(uint32_t v);  // 4 bytes, least significant first

void SetRaw(const std::string& path, const std::string& name, DWORD type, const std::string& data);
void CreateKey(const std::string& path);
bool KeyExists(const std::string& path);
std::vector<RawValue> Values(const std::string& path);  // in stored order
std::vector<std::string> Subkeys(const std::string& path);
// A key as the console writes it: name "Lock Manager - n", the four values.
void WriteKey(const std::string& n, uint32_t files = 400, uint32_t queues = 512, uint32_t users = 32);

// The service's registry record (ImagePath, Start, ...), or nullopt when there is none.
std::optional<std::vector<RawValue>> ServiceRecord(const std::string& serviceName);
bool ServiceExists(const std::string& serviceName);
DWORD ServiceState(const std::string& serviceName);  // 0 when there is no such service
bool WaitForState(const std::string& serviceName, DWORD state);
// Stops the service when it runs, waits for the stop, deletes it.
void RemoveService(const std::string& serviceName);

std::string BinDir();
// Copies the installed file set of the build into the Windows folder.
void InstallFileSet(const std::string& windowsFolder);
std::string HostPath(const std::string& windowsPath);
int FreePort();

// A fresh machine root and a reset class library for each test; services the
// test names in `services` are stopped and deleted at the end, the working
// directory restored.
// A control of a form as its resource places it; a width below 0, an empty caption and a tab
// order below 0 are not checked.
struct Geometry {
  const char* name;
  int left, top, width, height;
  const char* caption;
  int tabOrder;
};
// The form's control of that name; null (and a failure) when there is none.
vcl::TControl* ExpectGeometry(vcl::TComponent* form, const Geometry& g);

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the program routine with these arguments after the program path; the
  // action runs once the main window is shown. Expects exit code 0.
  void RunProgram(std::vector<std::string> args, std::function<void()> action = nullptr);
  std::vector<vt::MessageBoxCall> Boxes() const { return vt::MessageBoxCalls(); }
  // Refuses the service control manager (the layer's .deny file).
  void DenyServiceManager(bool deny);

  TempWinRoot root;
  std::vector<std::string> services;
  std::string previousDir;
};

}  // namespace console_test

#endif
