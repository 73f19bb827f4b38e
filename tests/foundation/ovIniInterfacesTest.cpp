// The text savers that object-text documents are written through.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ovIniInterfaces.h"

namespace in_ovIniInterfacesTest {

namespace {

// Checks the in-memory text saver: what each write appends, how its buffer grows, and how Flush
// and TakeBytes end a run. The writer here gives WriteItem a one-line item to call back.
struct TLineWriter : TTextWriter {
  void WriteTo(TTextSaver* saver) override { saver->WriteLine(u"line"); }
};

}  // namespace

TEST(ovIniInterfaces, BytesSaverWritesAndGrows) {
  auto saver = MakeRef<TBytesTextSaver>();
  EXPECT_EQ(saver->Capacity, 0);
  saver->WriteSeparator();
  saver->WriteIndent(3);
  saver->WriteText(u"\u00E9\u20AC\U0001F600", 0, 100);
  saver->WriteNewLine();
  // A negative start becomes 0 and the count stays 3, giving "abc"; start 4 is cut to "ef"; start
  // 9 is past the end and adds nothing.
  saver->WriteBytes("abcdef", -5, 3);
  saver->WriteBytes("abcdef", 4, 100);
  saver->WriteBytes("abcdef", 9, 1);
  saver->WriteText(u"xyz", 1, 1);
  EXPECT_EQ(saver->Capacity, 4096);
  // The supplementary character is written as two 3-byte sequences.
  EXPECT_EQ(saver->Output(), "\xEF\xBB\xBF   \xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80\r\nabcefy");

  saver->WriteIndent(5000);  // pieces of at most 96, growing to 8192
  EXPECT_EQ(saver->Capacity, 8192);
  const int32_t used = saver->Used;
  saver->Flush();
  // Flush trims Buffer to the 25 + 5000 bytes written.
  EXPECT_EQ(saver->Buffer.size(), static_cast<size_t>(used));
  EXPECT_EQ(saver->Used, 0);
  EXPECT_EQ(saver->Capacity, 0);
  // The earlier output ends before offset 30, so only indent blanks remain.
  EXPECT_EQ(saver->Buffer.find_first_not_of(' ', 30), std::string::npos);
}

TEST(ovIniInterfaces, WriteItemAndTakeBytes) {
  auto saver = MakeRef<TBytesTextSaver>();
  auto writer = MakeRef<TLineWriter>();
  saver->WriteItem(writer.Get());
  saver->WriteItem(nullptr);
  EXPECT_EQ(saver->TakeBytes(), "line\r\n");
  // Taking the bytes empties the saver, which stays usable.
  EXPECT_EQ(saver->TakeBytes(), "");
  saver->WriteLine(u"again");
  EXPECT_EQ(saver->TakeBytes(), "again\r\n");
}

}  // namespace in_ovIniInterfacesTest
