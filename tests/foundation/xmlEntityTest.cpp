// The process-wide table of XML entities: its contents at start, and
// replacing the text of a known name.
#include <gtest/gtest.h>

#include "foundation/xmlEntity.h"

namespace in_xmlEntityTest {

namespace {

TEST(XMLEntityTest, TableHoldsThePredefinedEntities) {
  TEntityStorage* table = XMLEntities();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->BucketCount(), 251);
  EXPECT_EQ(table->EntityCount(), 5);
  const struct {
    const char16_t* Name;
    const char16_t* Text;
  } cases[] = {
      {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&amp;", u"&"}, {u"&apos;", u"'"}, {u"&quot;", u"\""},
  };
  for (const auto& c : cases) {
    TXMLEntity* entity = TEntityStorage::Find(table, c.Name);
    ASSERT_NE(entity, nullptr) << ToUTF8(c.Name);
    EXPECT_EQ(entity->EntityName, c.Name);
    EXPECT_EQ(entity->EntityText, c.Text);
  }
  // Names are exact: case and the ampersand and semicolon count.
  EXPECT_EQ(TEntityStorage::Find(table, u"&LT;"), nullptr);
  EXPECT_EQ(TEntityStorage::Find(table, u"lt"), nullptr);
  EXPECT_EQ(TEntityStorage::Find(nullptr, u"&lt;"), nullptr);
}

TEST(XMLEntityTest, AddingAKnownNameReplacesItsText) {
  const int64_t before = LiveObjectCount();
  {
    auto storage = MakeRef<TEntityStorage>();
    AddPredefinedEntities(storage.Get());
    TXMLEntity* lt = TEntityStorage::Find(storage.Get(), u"&lt;");
    EXPECT_TRUE(storage->Add(u"&lt;", u"LESS"));
    EXPECT_EQ(TEntityStorage::Find(storage.Get(), u"&lt;"), lt);  // the same entity
    EXPECT_EQ(lt->EntityText, u"LESS");
    EXPECT_EQ(storage->EntityCount(), 5);

    EXPECT_TRUE(storage->Add(u"&nbsp;", u"\u00a0"));
    EXPECT_EQ(storage->EntityCount(), 6);
    EXPECT_EQ(TEntityStorage::Find(storage.Get(), u"&nbsp;")->EntityText, u"\u00a0");
  }
  // Releasing the storage releases its entities.
  EXPECT_EQ(LiveObjectCount(), before);
}

}  // namespace

}  // namespace in_xmlEntityTest
