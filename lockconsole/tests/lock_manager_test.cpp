#include <gtest/gtest.h>

#include "lock_manager.h"

namespace {

struct NamingCase {
  const char* name;
  const char* socket;
  const char* n;  // nullptr: the conversion fails
};

const NamingCase kNaming[] = {
    {"LockManager", "0", "LockManager"},
    {"LockManager1", "2153", "LockManager1:2153"},
    {"LockManager1", "-7", "LockManager1"},
    {"LockManager1", "+2153", "LockManager1:+2153"},
    {"LockManager1", "00", "LockManager1"},
    {"LockManager1", "-0", "LockManager1"},
    {"LockManager1", "-5", "LockManager1"},
    {"LockManager1", "$FFFFFFFF", "LockManager1"},
    {"LockManager1", "0x869", "LockManager1:0x869"},
    {"LockManager1", " 2153", "LockManager1: 2153"},
    {"LockManager1", "-2147483648", "LockManager1"},
    {"LockManager1", "2147483647", "LockManager1:2147483647"},
    {"a:b", "0", "a:b"},
    {"", "5", ":5"},
    {"LockManager1", "", nullptr},
    {"LockManager1", " ", nullptr},
    {"LockManager1", "2153 ", nullptr},
    {"LockManager1", "21a", nullptr},
    {"LockManager1", "0x", nullptr},
    {"LockManager1", "$", nullptr},
    {"LockManager1", "- 5", nullptr},
    {"LockManager1", "2147483648", nullptr},
    {"LockManager1", "2153x", nullptr},
};

TEST(LockManagerNaming, IdentifierAndServiceNameFollowTheSocketText) {
  for (const NamingCase& c : kNaming) {
    SCOPED_TRACE(std::string("name '") + c.name + "' socket '" + c.socket + "'");
    TLockManager lm(c.name, "C:\\x", c.socket, 1, 2, 3);
    if (c.n) {
      EXPECT_EQ(lm.GetNameWithSocket(), c.n);
      EXPECT_EQ(lm.GetServiceName(), std::string("Zelta Embedded (") + c.n + ")");
      EXPECT_EQ(lm.ServiceName, std::string("Zelta Embedded (") + c.n + ")");
    } else {
      lm.ServiceName = "before";
      try {
        lm.GetNameWithSocket();
        ADD_FAILURE() << "GetNameWithSocket converted";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, std::string("'") + c.socket + "' is not a valid integer value");
      }
      EXPECT_THROW(lm.GetServiceName(), EConvertError);
      EXPECT_EQ(lm.ServiceName, "before");
    }
  }
}

TEST(LockManagerNaming, ServiceNameKeepsTheLastCallsText) {
  TLockManager lm("LockManager1", "", "2153", 0, 0, 0);
  lm.GetServiceName();
  lm.SetSocketText("0");
  EXPECT_EQ(lm.ServiceName, "Zelta Embedded (LockManager1:2153)");
  lm.GetServiceName();
  EXPECT_EQ(lm.ServiceName, "Zelta Embedded (LockManager1)");
}

TEST(LockManagerRecord, ConstructorsAndSetters) {
  TLockManager empty;
  EXPECT_EQ(empty.ManagerName, "");
  EXPECT_EQ(empty.SocketText, "");
  EXPECT_FALSE(empty.ServiceInstalled);
  EXPECT_FALSE(empty.ServiceActive);
  EXPECT_EQ(empty.FileLimit + empty.QueueLimit + empty.UserLimit, 0);
  EXPECT_THROW(empty.GetNameWithSocket(), EConvertError);

  TLockManager full("LM", "D:\\lm", "7", 400, 512, -32);
  EXPECT_EQ(full.ManagerName, "LM");
  EXPECT_EQ(full.InstallPath, "D:\\lm");
  EXPECT_EQ(full.SocketText, "7");
  EXPECT_EQ(full.FileLimit, 400);
  EXPECT_EQ(full.QueueLimit, 512);
  EXPECT_EQ(full.UserLimit, -32);
  EXPECT_EQ(full.ServiceName, "");
  EXPECT_FALSE(full.ServiceInstalled || full.ServiceActive);
}

}  // namespace
