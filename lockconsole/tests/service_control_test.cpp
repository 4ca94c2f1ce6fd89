/*
 * Drives the lock manager list's service calls (create, query, start, delete) and checks the
 * results against the service's registry record, its state and the message boxes shown. A test
 * that only registers a service or is refused uses a plain local TLockManager; a test that needs a
 * startable one gets it from Runnable. Names of services a test may create go into the fixture's
 * `services` before the create call, so that tear-down removes them even when an assertion ends
 * the test early.
 */
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "lock_managers.h"
#include "service_control.h"

namespace {

using namespace console_test;

// The byte E5 is å in the single-byte Windows text; the escape ends there because p is no hex
// digit.
const char kScmFailedNo[] = "Service Control Manager kunne ikke \xE5pnes";
const char kScmFailedEn[] = "Error while opening Service Control Manager.";

class ServiceControlTest : public ConsoleTest {
 protected:
  // The list goes first, while the class library session that the base tear-down ends is still
  // open.
  void TearDown() override {
    delete list;
    ConsoleTest::TearDown();
  }
  // Cuts the data at its first NUL, so a stored terminator does not spoil the comparison; data
  // without one is returned whole. The "<missing>" result tells an absent value from an empty one.
  std::string Text(const std::vector<RawValue>& record, const std::string& name) {
    for (const RawValue& v : record)
      if (v.name == name) return v.data.substr(0, v.data.find('\0'));
    return "<missing>";
  }
  // A value that is absent or not exactly 4 bytes long gives 0xDEADBEEF, which matches none of the
  // numbers expected here.
  uint32_t Number(const std::vector<RawValue>& record, const std::string& name) {
    for (const RawValue& v : record)
      if (v.name == name && v.data.size() == 4) {
        uint32_t n;
        memcpy(&n, v.data.data(), 4);
        return n;
      }
    return 0xDEADBEEF;
  }
  // A lock manager that can run: its key, its files in C:\<name> and a free port.
  TLockManager* Runnable(const std::string& name) {
    auto* lm = new TLockManager(name, "C:\\" + name, std::to_string(FreePort()), 40, 50, 10);
    // `records` owns the object, so the returned pointer stays valid until the fixture itself is
    // destroyed, after TearDown.
    records.emplace_back(lm);
    InstallFileSet(lm->InstallPath);
    // The key carries the same three limits as the object above.
    WriteKey(lm->GetNameWithSocket(), 40, 50, 10);
    services.push_back(lm->GetServiceName());
    return lm;
  }
  TLockManagers* list = new TLockManagers(nullptr);
  std::vector<std::unique_ptr<TLockManager>> records;
};

struct ImageCase {
  const char* folder;
  const char* socket;
  const char* image;
};

// The folder is used as it stands, with a backslash and the file name added: "D:\lm\" therefore
// gives two backslashes and an empty folder gives "\lockhost.exe". Socket "0" adds nothing to the
// name, while "2153" adds ":2153".
const ImageCase kImages[] = {
    {"C:\\LockManager", "0", "\"C:\\LockManager\\lockhost.exe\"- LockManager"},
    {"C:\\LockManager1", "2153", "\"C:\\LockManager1\\lockhost.exe\"- LockManager:2153"},
    {"D:\\lm\\", "0", "\"D:\\lm\\\\lockhost.exe\"- LockManager"},
    {"", "0", "\"\\lockhost.exe\"- LockManager"},
};

TEST_F(ServiceControlTest, ServiceCreateRegistersTheServiceAsItIs) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.image);
    TLockManager lm("LockManager", c.folder, c.socket, 1, 2, 3);
    std::string name = lm.GetServiceName();
    services.push_back(name);
    EXPECT_EQ(ServiceImagePath(lm), c.image);
    EXPECT_TRUE(list->ServiceCreate(&lm));
    auto record = ServiceRecord(name);
    ASSERT_TRUE(record);
    EXPECT_EQ(Text(*record, "ImagePath"), c.image);
    EXPECT_EQ(Text(*record, "DisplayName"), name);
    EXPECT_EQ(Number(*record, "Type"), 0x10u);
    EXPECT_EQ(Number(*record, "Start"), 2u);
    EXPECT_EQ(Number(*record, "ErrorControl"), 1u);
    EXPECT_EQ(list->ServiceRunning(name), 1);
    // Three of the cases share name and socket, so each pass must remove its service before the
    // next one registers.
    RemoveService(name);
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServiceControlTest, ARefusedRegistrationShowsTheNorwegianSystemText) {
  TLockManager lm("LockManager", "C:\\LockManager", "0", 1, 2, 3);
  services.push_back(lm.GetServiceName());
  ASSERT_TRUE(list->ServiceCreate(&lm));
  // The name is already registered by the line above, so this call fails and shows the one box.
  EXPECT_FALSE(list->ServiceCreate(&lm));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "Tjenesten finnes allerede.\r\n");
  EXPECT_EQ(Boxes()[0].caption, "Feil");
  EXPECT_EQ(Boxes()[0].flags, 0);
}

TEST_F(ServiceControlTest, ShowSystemErrorWithoutATextShowsAnEmptyBox) {
  ShowSystemError(ERROR_ACCESS_DENIED);
  // No system text belongs to this code; the box still appears, with the usual caption and an
  // empty text.
  ShowSystemError(0x12345678);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].text, "Tilgang nektet.\r\n");
  EXPECT_EQ(Boxes()[1].text, "");
  EXPECT_EQ(Boxes()[1].caption, "Feil");
  EXPECT_EQ(Boxes()[1].flags, 0);
}

// Follows one service through the results of ServiceRunning: 0 when there is none, 1 when
// registered but stopped, 2 when running. The refused start and delete calls on the way return
// false without a box.
TEST_F(ServiceControlTest, StatesOfARealLockManagerService) {
  TLockManager* lm = Runnable("LockManager");
  std::string name = lm->GetServiceName();
  EXPECT_EQ(list->ServiceRunning(name), 0);
  EXPECT_FALSE(list->ServiceStart(name));
  ASSERT_TRUE(list->ServiceCreate(lm));
  EXPECT_EQ(list->ServiceRunning(name), 1);
  ASSERT_TRUE(list->ServiceStart(name));
  ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING));  // reported once its handler is registered
  EXPECT_EQ(list->ServiceRunning(name), 2);
  EXPECT_FALSE(list->ServiceStart(name));  // already running
  EXPECT_TRUE(list->ServiceDelete(name));
  // Deleting a running service takes effect only once it has stopped, hence the wait for state 0,
  // which means no such service.
  EXPECT_TRUE(WaitForState(name, 0));
  EXPECT_EQ(list->ServiceRunning(name), 0);
  EXPECT_FALSE(list->ServiceDelete(name));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServiceControlTest, AStoppedServiceIsDeletedAtOnce) {
  TLockManager* lm = Runnable("LockManager");
  ASSERT_TRUE(list->ServiceCreate(lm));
  EXPECT_TRUE(list->ServiceDelete(lm->GetServiceName()));
  EXPECT_FALSE(ServiceRecord(lm->GetServiceName()));
}

TEST_F(ServiceControlTest, WithoutTheServiceManagerEachOperationShowsItsMessage) {
  TLockManager lm("LockManager", "C:\\LockManager", "0", 1, 2, 3);
  std::string name = lm.GetServiceName();
  DenyServiceManager(true);
  EXPECT_FALSE(list->ServiceCreate(&lm));
  EXPECT_EQ(list->ServiceRunning(name), 0);
  EXPECT_FALSE(list->ServiceStart(name));
  EXPECT_TRUE(list->ServiceDelete(name));
  std::vector<std::tuple<std::string, std::string, int>> seen;
  for (const auto& b : Boxes()) seen.emplace_back(b.text, b.caption, b.flags);
  std::vector<std::tuple<std::string, std::string, int>> expected = {
      {kScmFailedEn, "Hei", 16}, {kScmFailedNo, "Feil", 16}, {kScmFailedNo, "Feil", 16}, {kScmFailedEn, "Hei", 16}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
