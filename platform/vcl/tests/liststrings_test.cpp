// A list box's lines keep their objects through inserts and deletes.
#include <gtest/gtest.h>

#include "vcl.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

TEST(ListStrings, ObjectsStayWithTheirLines) {
  vt::Session session;
  TListBox list(nullptr);
  // The objects live on the stack, so the list may hold their addresses but must not delete them,
  // not even in Clear.
  TObject a, b, c;
  TStrings* items = list.Items;
  items->AddObject("LockManager  (0)", &a);
  items->AddObject("LockManager1  (2153)", &b);
  items->Insert(0, "first");
  items->PutObject(0, &c);
  EXPECT_EQ(items->GetObject(0), &c);
  EXPECT_EQ(items->GetObject(1), &a);
  EXPECT_EQ(items->GetObject(2), &b);
  // Removing the line of a moves b from index 2 to 1, and its object has to move along with the
  // text.
  items->Delete(1);
  EXPECT_EQ(items->GetObject(1), &b);
  EXPECT_EQ(items->Get(1), "LockManager1  (2153)");
  items->Add("plain");
  EXPECT_EQ(items->GetObject(2), nullptr);

  TStringList copy;
  copy.Assign(*items);
  EXPECT_EQ(copy.GetObject(0), &c);
  EXPECT_EQ(copy.GetObject(1), &b);
  EXPECT_THROW(items->GetObject(3), EListError);
  items->Clear();
  EXPECT_EQ(items->Count.get(), 0);
}
