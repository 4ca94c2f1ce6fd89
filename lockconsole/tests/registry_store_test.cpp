/*
 * Checks how a lock manager's record goes to the registry and back, and how the list is filled
 * from it. Writing composes an identifier from name and socket, uses it in the key name and as
 * LockManagerName, and stores the three limits as numbers; the install path is not stored. Reading
 * splits the identifier at the first colon. LoadLms enumerates the keys, reads each into a record
 * and hands it to the list's Add, which may write a key itself.
 */
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "lock_managers.h"
#include "registry_store.h"

namespace {

using namespace console_test;

class RegistryStoreTest : public ConsoleTest {};

TEST_F(RegistryStoreTest, WriteCreatesThePathAndStoresTheValuesByteForByte) {
  ASSERT_FALSE(KeyExists("SOFTWARE\\Tarnwick"));
  // A negative limit is stored as its 32-bit pattern: -2 becomes 0xFFFFFFFE. The socket adds :2153
  // to the name, both in the key name and in LockManagerName.
  TLockManager lm("LockManager1", "C:\\LockManager1", "2153", 400, 512, -2);
  EXPECT_TRUE(WriteLmRegistry(&lm));
  std::vector<RawValue> expected = {{"LockManagerName", REG_SZ, "LockManager1:2153"},
                                    {"MAXFILES", REG_DWORD, Dword(400)},
                                    {"MAXQUEUES", REG_DWORD, Dword(512)},
                                    {"MAXUSERS", REG_DWORD, Dword(0xFFFFFFFE)}};
  EXPECT_EQ(Values(KeyPath("LockManager1:2153")), expected);
  EXPECT_EQ(Subkeys(kServicesPath), std::vector<std::string>{"Lock Manager - LockManager1:2153"});
}

TEST_F(RegistryStoreTest, RewriteReplacesItsValuesAndKeepsOthers) {
  SetRaw(KeyPath("LockManager"), "Other", REG_SZ, "kept");
  SetRaw(KeyPath("LockManager"), "MAXUSERS", REG_SZ, "old value");
  TLockManager lm("LockManager", "", "0", 1, 2, 3);
  EXPECT_TRUE(WriteLmRegistry(&lm));
  // Values are listed in the order they were first set: MAXUSERS keeps its place after Other while
  // its type changes from text to number, and the new values follow.
  std::vector<RawValue> expected = {{"Other", REG_SZ, "kept"},
                                    {"MAXUSERS", REG_DWORD, Dword(3)},
                                    {"LockManagerName", REG_SZ, "LockManager"},
                                    {"MAXFILES", REG_DWORD, Dword(1)},
                                    {"MAXQUEUES", REG_DWORD, Dword(2)}};
  EXPECT_EQ(Values(KeyPath("LockManager")), expected);
}

TEST_F(RegistryStoreTest, WriteOfAKeyNameBeyondTheRegistryLimitFailsAndWritesNothing) {
  TLockManager lm(std::string(241, 'n'), "", "0", 1, 2, 3);  // 15 + 241 = 256 characters
  EXPECT_FALSE(WriteLmRegistry(&lm));
  EXPECT_TRUE(KeyExists(kServicesPath));
  EXPECT_TRUE(Subkeys(kServicesPath).empty());
  // 15 + 240 = 255 characters, the longest key name the registry takes. The path above it was
  // created even for the name that failed.
  TLockManager longest(std::string(240, 'n'), "", "0", 1, 2, 3);
  EXPECT_TRUE(WriteLmRegistry(&longest));
}

TEST_F(RegistryStoreTest, WriteRaisesTheConversionErrorAfterCreatingThePath) {
  // The socket text is converted while the identifier is composed, which comes after creating the
  // path and before creating the key. So the path is left behind, but no key.
  TLockManager lm("LockManager", "", "x", 1, 2, 3);
  EXPECT_THROW(WriteLmRegistry(&lm), EConvertError);
  EXPECT_TRUE(KeyExists(kServicesPath));
  EXPECT_TRUE(Subkeys(kServicesPath).empty());
}

struct ReadCase {
  // Also part of the key's name, so titles must differ by more than case and hold no backslash.
  const char* title;
  std::vector<RawValue> values;
  std::string name, socket;
  int32_t files, queues, users;
};

// Defined ahead of kReads, which copies it: within one source file, such globals are initialised
// in the order they are defined.
const std::string k256(256, 'q');

// Where the name is absent, too long or stored under another case, the expected pre and empty
// socket are what the record held before. The lengths 12 and 7 keep the NULs in the data; of ab,
// NUL, cd:1 only ab counts, so the colon is not seen and the socket is 0. The text abcdef read as
// a number gives its first four bytes, 61 62 63 64, lowest first: 0x64636261. The single byte 0x10
// gives 16, not 0xFFFFFF10, so nothing of the preceding number is left over.
const ReadCase kReads[] = {
    {"name with socket", {{"LockManagerName", REG_SZ, "LockManager1:2153"}}, "LockManager1", "2153", 0, 0, 0},
    {"name without colon", {{"LockManagerName", REG_SZ, "LockManager"}}, "LockManager", "0", 0, 0, 0},
    {"split at the first colon", {{"LockManagerName", REG_SZ, "a:b:c"}}, "a", "b:c", 0, 0, 0},
    {"colon at the end", {{"LockManagerName", REG_SZ, "name:"}}, "name", "", 0, 0, 0},
    {"stored with its NUL", {{"LockManagerName", REG_SZ, std::string("LockManager\0", 12)}}, "LockManager", "0", 0,
     0, 0},
    {"text ends at the first NUL", {{"LockManagerName", REG_SZ, std::string("ab\0cd:1", 7)}}, "ab", "0", 0, 0, 0},
    {"256 bytes fit", {{"LockManagerName", REG_SZ, k256}}, k256, "0", 0, 0, 0},
    {"257 bytes are skipped", {{"LockManagerName", REG_SZ, k256 + "q"}, {"MAXUSERS", REG_DWORD, Dword(9)}}, "pre",
     "", 0, 0, 9},
    {"numbers, least significant byte first",
     {{"MAXFILES", REG_DWORD, Dword(400)}, {"MAXQUEUES", REG_DWORD, Dword(0x80000000)}, {"MAXUSERS", REG_DWORD,
                                                                                          Dword(32)}},
     "pre", "", 400, INT32_MIN, 32},
    {"a number's type is not looked at", {{"MAXFILES", REG_SZ, "abcdef"}}, "pre", "", 0x64636261, 0, 0},
    {"names match with case", {{"maxfiles", REG_DWORD, Dword(5)}, {"lockmanagername", REG_SZ, "x"}}, "pre", "", 0, 0,
     0},
    {"other values are passed over", {{"Other", REG_DWORD, Dword(5)}, {"MAXUSERS", REG_DWORD, Dword(7)}}, "pre", "", 0,
     0, 7},
    {"a short number is its own bytes",
     {{"MAXFILES", REG_DWORD, Dword(0xFFFFFFFF)}, {"MAXUSERS", REG_BINARY, std::string("\x10", 1)}}, "pre", "", -1, 0,
     16},
    {"no values", {}, "pre", "", 0, 0, 0},
};

TEST_F(RegistryStoreTest, ReadLmValuesTakesWhatTheKeyHolds) {
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.title);
    std::string path = KeyPath(c.title);
    CreateKey(path);
    for (const RawValue& v : c.values) SetRaw(path, v.name, v.type, v.data);
    TLockManager lm;
    // A preset name tells a name left alone from one read as empty.
    lm.SetManagerName("pre");
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
    ReadLmValues(key, &lm);
    RegCloseKey(key);
    EXPECT_EQ(lm.ManagerName, c.name);
    EXPECT_EQ(lm.SocketText, c.socket);
    EXPECT_EQ(lm.FileLimit, c.files);
    EXPECT_EQ(lm.QueueLimit, c.queues);
    EXPECT_EQ(lm.UserLimit, c.users);
    EXPECT_EQ(lm.InstallPath, "");
  }
}

TEST_F(RegistryStoreTest, WrittenRecordsReadBackThroughTheirIdentifier) {
  struct RoundTrip {
    const char* name;
    const char* socket;
    const char* nameRead;
    const char* socketRead;
  };
  const RoundTrip cases[] = {
      {"LockManager", "0", "LockManager", "0"},
      {"LockManager1", "2153", "LockManager1", "2153"},
      {"LockManager1", " 2153", "LockManager1", " 2153"},  // the blank is kept
      {"LockManager1", "-7", "LockManager1", "0"},         // no socket part
      {"a:b", "0", "a", "b"},                               // the colon does not survive
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.socket);
    // The limits 7, 8 and 9 differ, so two swapped values would show.
    TLockManager written(c.name, "C:\\x", c.socket, 7, 8, 9);
    ASSERT_TRUE(WriteLmRegistry(&written));
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, KeyPath(written.GetNameWithSocket()).c_str(), &key), ERROR_SUCCESS);
    TLockManager read;
    ReadLmValues(key, &read);
    RegCloseKey(key);
    EXPECT_EQ(read.ManagerName, c.nameRead);
    EXPECT_EQ(read.SocketText, c.socketRead);
    EXPECT_EQ(read.FileLimit, 7);
    EXPECT_EQ(read.QueueLimit, 8);
    EXPECT_EQ(read.UserLimit, 9);
  }
}

TEST_F(RegistryStoreTest, DeleteRemovesOnlyTheRecordsKey) {
  WriteKey("LockManager");
  WriteKey("LockManager1:2153");
  CreateKey(KeyPath("Nested") + "\\Child");
  // Socket 0 makes the identifier plain LockManager, and it must match the whole key name:
  // LockManager1:2153 begins the same way and stays.
  TLockManager lm("LockManager", "", "0", 0, 0, 0);
  DeleteLmRegistry(&lm);
  EXPECT_FALSE(KeyExists(KeyPath("LockManager")));
  EXPECT_TRUE(KeyExists(KeyPath("LockManager1:2153")));
  DeleteLmRegistry(&lm);  // missing: nothing changes
  TLockManager nested("Nested", "", "0", 0, 0, 0);
  DeleteLmRegistry(&nested);  // has a subkey: the registry refuses
  EXPECT_EQ(Subkeys(kServicesPath), (std::vector<std::string>{"Lock Manager - LockManager1:2153", "Lock Manager - Nested"}));
}

TEST_F(RegistryStoreTest, DeleteCreatesAMissingPath) {
  // Deleting creates the path the way writing does, so it leaves an empty path behind where there
  // was none.
  TLockManager lm("LockManager", "", "0", 0, 0, 0);
  DeleteLmRegistry(&lm);
  EXPECT_TRUE(KeyExists(kServicesPath));
  EXPECT_TRUE(Subkeys(kServicesPath).empty());
}

// ---- LoadLms, with the list's Add behind it.

class LoadLmsTest : public ConsoleTest {
 protected:
  void TearDown() override {
    // The names are taken from the records while the list still exists, and handed over before the
    // base TearDown runs.
    if (list) {
      for (int i = 0; i < list->Data->Count; ++i)
        services.push_back(static_cast<TLockManager*>(list->Data->Get(i))->GetServiceName());
      delete list;
    }
    ConsoleTest::TearDown();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < list->Items->Count; ++i) out.push_back(list->Items->Get(i));
    return out;
  }
  TLockManager* At(int i) const { return static_cast<TLockManager*>(list->Data->Get(i)); }
  TLockManagers* list = new TLockManagers(nullptr);
};

TEST_F(LoadLmsTest, AMissingPathOrNoSubkeysLoadsNothing) {
  list->LoadLms();
  CreateKey("SOFTWARE\\Tarnwick");
  list->LoadLms();
  CreateKey("SOFTWARE\\Tarnwick\\Zelta Embedded");
  list->LoadLms();
  CreateKey(kServicesPath);
  list->LoadLms();
  EXPECT_EQ(list->Items->Count, 0);
  EXPECT_EQ(list->Data->Count, 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(LoadLmsTest, EveryKeyBecomesAnEntry) {
  WriteKey("LockManager", 400, 512, 32);
  WriteKey("LockManager1:2153", 1, 2, 3);
  list->LoadLms();
  // A line is the name, two blanks and the socket in brackets, with 0 for no socket. Items and
  // Data share their indexes.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"LockManager  (0)", "LockManager1  (2153)"}));
  ASSERT_EQ(list->Data->Count, 2);
  EXPECT_EQ(At(1)->ManagerName, "LockManager1");
  EXPECT_EQ(At(1)->SocketText, "2153");
  EXPECT_EQ(At(1)->InstallPath, "");
  EXPECT_EQ(At(1)->FileLimit, 1);
  EXPECT_EQ(At(1)->QueueLimit, 2);
  EXPECT_EQ(At(1)->UserLimit, 3);
}

TEST_F(LoadLmsTest, TheNameComesFromTheValueAndAMissingNumberIsWrittenAsZero) {
  // The value gives another name than the key, and two limits are absent. Since the old key stays,
  // a second load would find two keys that both name LockManager7.
  SetRaw(KeyPath("Renamed"), "LockManagerName", REG_SZ, "LockManager7");
  SetRaw(KeyPath("Renamed"), "MAXUSERS", REG_DWORD, Dword(32));
  list->LoadLms();
  EXPECT_EQ(Lines(), std::vector<std::string>{"LockManager7  (0)"});
  // Its service does not run: Add writes the key that N names, beside the old one.
  EXPECT_EQ(Subkeys(kServicesPath),
            (std::vector<std::string>{"Lock Manager - LockManager7", "Lock Manager - Renamed"}));
  std::vector<RawValue> written = {{"LockManagerName", REG_SZ, "LockManager7"},
                                   {"MAXFILES", REG_DWORD, Dword(0)},
                                   {"MAXQUEUES", REG_DWORD, Dword(0)},
                                   {"MAXUSERS", REG_DWORD, Dword(32)}};
  EXPECT_EQ(Values(KeyPath("LockManager7")), written);
}

TEST_F(LoadLmsTest, AKeyWithoutItsNameEndsTheLoadWithTheConversionError) {
  WriteKey("A");
  // B lacks LockManagerName, so its socket text stays empty and the conversion fails. The error
  // leaves the loop: A, loaded before, stays in the list, and C is not reached.
  CreateKey(KeyPath("B"));
  WriteKey("C");
  try {
    list->LoadLms();
    ADD_FAILURE() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'' is not a valid integer value");
  }
  EXPECT_EQ(Lines(), std::vector<std::string>{"A  (0)"});
}

TEST_F(LoadLmsTest, LongSubkeyNamesAreSkippedAndShortOnesLeaveNoName) {
  std::string base = std::string(kServicesPath) + "\\";
  // 255 characters do not fit the buffer with their NUL: skipped, no value is read. The
  // rewritten key "Lock Manager - zz" sorts after the keys already enumerated.
  CreateKey(base + "Lock Manager - " + std::string(240, 'y'));
  // 15 + 239 = 254 characters, 255 with the NUL, just fit.
  SetRaw(base + "Lock Manager - " + std::string(239, 'x'), "LockManagerName", REG_SZ, "zz");
  list->LoadLms();
  EXPECT_EQ(Lines(), std::vector<std::string>{"zz  (0)"});

  // Without a name value the record keeps the name cut from the key: none for a short key.
  CreateKey(base + "Short");
  // Needs the first load, which added the key for zz. This one meets the long x key, the zz key
  // and then Short, where the name cut from the key is empty and the conversion fails.
  TLockManagers second(nullptr);
  try {
    second.LoadLms();
    ADD_FAILURE() << "no conversion error";
  } catch (const EConvertError&) {
  }
  EXPECT_EQ(second.Items->Count, 2);  // both keys of zz, listed before the short key
  // TearDown goes only through list, so the service name for the entries of second is added by
  // hand.
  services.push_back("Zelta Embedded (zz)");
}

}  // namespace
