/*
 * Exercises the registry calls through the Windows API: key and value names, buffer sizes,
 * deletion, handle checks and sharing between processes. Each test runs on a new fixture object
 * with a temporary machine root of its own, so no test sees the keys of another. The tests with a
 * second process start registry_child, which writes to the same registry, and then read the result
 * back here. Handles opened through the fixture's helpers are collected and closed after the test
 * body.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/child_program.h"
#include "support/temp_root.h"
#include "windows.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  TempWinRoot root;

  // Creates the key with any missing parents. The handle belongs to the fixture, so a test that
  // uses this must not close it itself.
  HKEY create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS) << path;
    opened.push_back(key);
    return key;
  }
  // Returns the code instead of checking it, since some tests expect the open to fail; only a
  // handle that was really opened is kept for closing.
  LONG open(const char* path, HKEY* key) {
    LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, path, key);
    if (rc == ERROR_SUCCESS) opened.push_back(*key);
    return rc;
  }
  // Runs before the fixture's members are destroyed, so the handles are closed while the temporary
  // root still exists. Results are ignored because some of the keys have been deleted by then.
  void TearDown() override {
    for (HKEY key : opened) RegCloseKey(key);
  }

  // The names an enumeration call gives for index 0, 1, ... until it has no more.
  template <typename Enumerate>
  static std::vector<std::string> enumerate(Enumerate next) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // Set anew in each round: the call takes the buffer's size here and overwrites it with the
      // length of the name, which would be too small for a longer name next time.
      DWORD chars = sizeof name;
      LONG rc = next(i, name, &chars);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      // EXPECT_EQ does not leave the loop, so an error that came back for each index would
      // otherwise keep it running.
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(chars, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }
  static std::vector<std::string> subkeys(HKEY key) {
    return enumerate(
        [key](DWORD i, LPSTR name, LPDWORD chars) {
          return RegEnumKeyExA(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
        });
  }
  static std::vector<std::string> valueNames(HKEY key) {
    return enumerate(
        [key](DWORD i, LPSTR name, LPDWORD chars) {
          return RegEnumValueA(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
        });
  }
  // Stores exactly the bytes of the text. A terminating NUL is written only when the string itself
  // contains one.
  static LONG setText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
  }
  static std::string readBytes(HKEY key, const char* name, DWORD* type = nullptr) {
    BYTE data[512];
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, data, &size), ERROR_SUCCESS) << name;
    // Built from the returned size and not from a terminator, so NUL bytes inside or at the end of
    // a value survive the comparison. Values must fit the 512 bytes above.
    return std::string(reinterpret_cast<char*>(data), size);
  }

  std::vector<HKEY> opened;
};

TEST_F(Registry, FreshMachineHasOnlyTheStandardKeys) {
  EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"SOFTWARE", "SYSTEM"}));
  for (const char* path : {"SOFTWARE", "SYSTEM\\CurrentControlSet\\Services",
                           "SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters",
                           "SYSTEM\\CurrentControlSet\\Services\\MRXSmb\\Parameters"}) {
    HKEY key;
    EXPECT_EQ(open(path, &key), ERROR_SUCCESS) << path;
  }
  HKEY software, services;
  ASSERT_EQ(open("Software", &software), ERROR_SUCCESS);
  EXPECT_TRUE(subkeys(software).empty());
  ASSERT_EQ(open("System\\CurrentControlSet\\Services", &services), ERROR_SUCCESS);
  // The order ignores case: compared byte by byte, the capital M of MRXSmb would come before the
  // small l.
  EXPECT_EQ(subkeys(services), (std::vector<std::string>{"lanmanserver", "MRXSmb"}));
}

TEST_F(Registry, KeyNamesAreCaseBlindAndKeepTheirCase) {
  create("Software\\Tarnwick\\Zelta Embedded\\Services");
  HKEY key;
  EXPECT_EQ(open("SOFTWARE\\TARNWICK\\zelta embedded\\services", &key), ERROR_SUCCESS);
  HKEY software;
  ASSERT_EQ(open("SOFTWARE", &software), ERROR_SUCCESS);
  // Tarnwick was made on the way to the deeper key, and it keeps the case of the call that created
  // it, not that of the later open.
  EXPECT_EQ(subkeys(software), std::vector<std::string>{"Tarnwick"});
  // Creating again under another case opens the same key.
  create("SOFTWARE\\tarnwick");
  EXPECT_EQ(subkeys(software), std::vector<std::string>{"Tarnwick"});
}

TEST_F(Registry, KeyPathRules) {
  struct Case {
    std::string path;
    LONG create;
  } cases[] = {
      {"SOFTWARE\\" + std::string(255, 'k'), ERROR_SUCCESS},
      {"SOFTWARE\\" + std::string(256, 'k'), ERROR_INVALID_NAME},
      {"SOFTWARE\\a\\\\b", ERROR_INVALID_NAME},
      {"SOFTWARE\\trailing\\", ERROR_SUCCESS},
      {"NewTopLevel", ERROR_ACCESS_DENIED},  // HKLM's own keys are fixed
  };
  // The limit of 255 characters holds for one name between backslashes, not for the whole path. An
  // empty name in the middle is refused, but a single backslash at the end is accepted.
  for (const Case& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, c.path.c_str(), &key), c.create) << c.path;
    if (key) RegCloseKey(key);
  }
  HKEY key;
  // The key made with a backslash at its end is found without it.
  EXPECT_EQ(open("SOFTWARE\\trailing", &key), ERROR_SUCCESS);
  EXPECT_EQ(open("SOFTWARE\\missing", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, SubkeysEnumerateInCaseBlindOrder) {
  HKEY parent = create("SOFTWARE\\Order");
  for (const char* name : {"beta", "_under", "Alpha", "gamma", "ALPHA2", "Delta"}) {
    HKEY child;
    ASSERT_EQ(RegCreateKeyA(parent, name, &child), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  // The underscore tells how case is folded: it lies after "Z" but before "a" in ASCII, so it
  // comes last only when names are compared as upper case. Alpha precedes ALPHA2 as its prefix.
  EXPECT_EQ(subkeys(parent),
            (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Delta", "gamma", "_under"}));
}

TEST_F(Registry, ValuesKeepCreationOrderCaseAndRawBytes) {
  HKEY key = create("SOFTWARE\\Values");
  ASSERT_EQ(setText(key, "LockManagerName", "LM1:2153"), ERROR_SUCCESS);  // no NUL stored
  DWORD files = 100;
  ASSERT_EQ(RegSetValueExA(key, "MAXFILES", 0, REG_DWORD, reinterpret_cast<BYTE*>(&files), 4), ERROR_SUCCESS);
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold one byte, not two.
  ASSERT_EQ(setText(key, "maxusers", std::string("0\0", 2)), ERROR_SUCCESS);
  ASSERT_EQ(setText(key, "Alpha", "x", REG_BINARY), ERROR_SUCCESS);
  // Rewriting under another case keeps the stored name and the position.
  ASSERT_EQ(setText(key, "lockmanagername", "LM2"), ERROR_SUCCESS);

  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"LockManagerName", "MAXFILES", "maxusers", "Alpha"}));
  DWORD type = 0;
  EXPECT_EQ(readBytes(key, "LOCKMANAGERNAME", &type), "LM2");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(readBytes(key, "MaxUsers"), std::string("0\0", 2));
  // 100 is 0x64, and a DWORD is stored with its low byte first, hence 64 00 00 00.
  EXPECT_EQ(readBytes(key, "maxfiles", &type), std::string("\x64\0\0\0", 4));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // A null name addresses the key's unnamed default value.
  EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("d"), 1), ERROR_SUCCESS);
  EXPECT_EQ(readBytes(key, ""), "d");
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, BufferSizesFollowWindows) {
  HKEY key = create("SOFTWARE\\Sizes");
  ASSERT_EQ(setText(key, "Name", "0123456789"), ERROR_SUCCESS);

  BYTE data[16];
  // Four bytes cannot take the ten stored, so the call fails but reports the size needed, which
  // lets a caller allocate and try again.
  DWORD size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  // Without a data buffer the call is a plain question for the size, so it succeeds even with a
  // size of 0.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  size = 10;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size), ERROR_SUCCESS);

  // Value names: the size given counts the NUL, the size returned does not.
  char name[8];
  // "Name" needs five characters with its NUL: 4 is refused and 5 is accepted, after which 4 comes
  // back.
  DWORD chars = 4;
  size = sizeof data;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  chars = 5;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(chars, 4u);
  EXPECT_STREQ(name, "Name");
  EXPECT_EQ(size, 10u);
  chars = sizeof name;
  // Now the name fits and the data does not; the size needed is still reported.
  size = 3;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  chars = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY child;
  ASSERT_EQ(RegCreateKeyA(key, "Child", &child), ERROR_SUCCESS);
  RegCloseKey(child);
  // The same rule for subkeys: "Child" takes six characters with its NUL, so 5 fails and 6 returns
  // 5.
  chars = 5;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 6;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QueryInfoKeyCountsAndMaxima) {
  HKEY key = create("SOFTWARE\\Info");
  create("SOFTWARE\\Info\\A");
  create("SOFTWARE\\Info\\Longest");
  ASSERT_EQ(setText(key, "v", "1234567"), ERROR_SUCCESS);
  ASSERT_EQ(setText(key, "longname", "1"), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                             &maxName, &maxData, nullptr, &written),
            ERROR_SUCCESS);
  // The maxima leave out the NUL: 7 for "Longest", 8 for "longname" and 7 bytes for "1234567". The
  // longest name and the largest data belong to different values, so each maximum is taken by
  // itself.
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSub, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 8u);
  EXPECT_EQ(maxData, 7u);
  // A FILETIME counts steps of 100 ns from 1601, so its high half grows by one about every seven
  // minutes and is far from zero for any present-day time.
  EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(Registry, DeleteKeyRules) {
  HKEY parent = create("SOFTWARE\\Del\\Child");
  // Del still has Child below it, and a key with subkeys is not deleted by this call.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Nothing"), ERROR_FILE_NOT_FOUND);
  // This value marks the old key: the key created later under the same name must not have it.
  ASSERT_EQ(setText(parent, "v", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\del\\child"), ERROR_SUCCESS);

  // The open handle names the deleted key, also once a key of that name exists again.
  EXPECT_EQ(setText(parent, "v", "y"), ERROR_KEY_DELETED);
  create("SOFTWARE\\Del\\Child");
  EXPECT_EQ(RegQueryValueExA(parent, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY again;
  ASSERT_EQ(open("SOFTWARE\\Del\\Child", &again), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DeleteValue) {
  HKEY key = create("SOFTWARE\\DelValue");
  ASSERT_EQ(setText(key, "Keep", "1"), ERROR_SUCCESS);
  ASSERT_EQ(setText(key, "Gone", "2"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "GONE"), ERROR_SUCCESS);
  // The delete before matched the name despite its case, so nothing is left to find.
  EXPECT_EQ(RegDeleteValueA(key, "Gone"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(valueNames(key), std::vector<std::string>{"Keep"});
}

TEST_F(Registry, HandlesAreChecked) {
  HKEY key;
  // Opened without the fixture's helper, because the test closes this handle itself and checks
  // what a second close returns.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // An empty subkey gives back the handle passed in.
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "", &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
}

TEST_F(Registry, DeleteTree) {
  HKEY top = create("SOFTWARE\\Tree\\A\\B");
  ASSERT_EQ(setText(top, "v", "x"), ERROR_SUCCESS);
  create("SOFTWARE\\Tree\\C");
  HKEY tree;
  ASSERT_EQ(open("SOFTWARE\\Tree", &tree), ERROR_SUCCESS);
  ASSERT_EQ(setText(tree, "kept", "1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeA(tree, "A"), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(tree), std::vector<std::string>{"C"});
  // The handle names B, two levels below the tree's key. Deleting A takes B with it, so the handle
  // now reports a deleted key.
  EXPECT_EQ(RegQueryValueExA(top, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // Without a subkey only what lies below goes.
  EXPECT_EQ(RegDeleteTreeA(tree, nullptr), ERROR_SUCCESS);
  // The key itself stays, as its handle can still be enumerated, but its own value "kept" is gone
  // along with the subkey C.
  EXPECT_TRUE(subkeys(tree).empty());
  EXPECT_TRUE(valueNames(tree).empty());
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, WritesOfOtherProcessesAreSeen) {
  HKEY key = create("SOFTWARE\\Shared");
  ASSERT_EQ(setText(key, "FromParent", "1"), ERROR_SUCCESS);
  ASSERT_EQ(runTestProgram("registry_child", {"set", "software\\shared", "FromChild", "hello"}), 0);
  // The handle was opened before the child wrote, and the child used another case for the path. A
  // value kept in this process from an earlier read would not show the new one.
  EXPECT_EQ(readBytes(key, "FromChild"), "hello");
  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"FromParent", "FromChild"}));
}

TEST_F(Registry, KilledWriterKeepsWhatItCommitted) {
  int status = waitForExit(startTestProgram("registry_child", {"set-and-kill", "SOFTWARE\\Killed", "Committed", "yes"}));
  // Tells the intended kill from a failed write, after which the child exits normally with 1.
  // SIGKILL cannot be caught, so the value must have been stored by the time the set call
  // returned.
  ASSERT_TRUE(WIFSIGNALED(status));
  HKEY key;
  ASSERT_EQ(open("SOFTWARE\\Killed", &key), ERROR_SUCCESS);
  EXPECT_EQ(readBytes(key, "Committed"), "yes");
}

TEST_F(Registry, TwoWritersAtOnceLoseNothing) {
  const int perWriter = 150;
  // The tags keep the names apart, a0 to a149 and b0 to b149, while both writers create and fill
  // the same five keys, so they compete without replacing each other's values.
  pid_t a = startTestProgram("registry_child", {"fill", "a", std::to_string(perWriter)});
  pid_t b = startTestProgram("registry_child", {"fill", "b", std::to_string(perWriter)});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitForExit(a), 0);
  EXPECT_EQ(waitForExit(b), 0);
  HKEY busy;
  ASSERT_EQ(open("SOFTWARE\\Busy", &busy), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(busy).size(), 5u);
  size_t total = 0;
  for (int s = 0; s < 5; ++s) {
    HKEY sub;
    ASSERT_EQ(RegOpenKeyA(busy, ("Sub" + std::to_string(s)).c_str(), &sub), ERROR_SUCCESS);
    total += valueNames(sub).size();
    RegCloseKey(sub);
  }
  // Each writer puts 30 values into each of the five keys, so 60 per key and 300 in all; a lost
  // write would lower the sum.
  EXPECT_EQ(total, 2u * perWriter);
}

}  // namespace
