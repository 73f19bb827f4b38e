/*
 * Checks menu descriptions: how records are added and grow, how a description is copied, and which
 * events it sends. Choosing a record sets the selection, fires the event to the registered handler
 * and then clears the selection, so the chosen command can be read only while the handler runs.
 * The recorder therefore stores it at once, and the tests compare the stored values later.
 */
#include "app/ovMenuServices.h"

#include <gtest/gtest.h>

#include <vector>

namespace in_ovMenuServicesTest {

namespace {

// Records each event it hears: tag, and the chosen command for event 13.
class TRecorder : public TEventHandler {
 public:
  // Both casts rely on the sender and the data being menu descriptions for the events used here.
  // The sender is kept as a bare pointer without a reference, so it serves for comparison only.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override {
    auto* d = static_cast<TMenuDesc*>(data);
    Seen.push_back({tag, d->SelectedCommand(), static_cast<TMenuDesc*>(sender)});
  }
  struct TSeen {
    int32_t Tag;
    int32_t Command;
    TMenuDesc* Sender;
  };
  std::vector<TSeen> Seen;
};

TRef<TMenuDesc> NewDesc(const String& caption) { return TRef<TMenuDesc>::Adopt(new TMenuDesc(caption)); }

TEST(MenuDesc, RecordsAndGrowth) {
  auto d = NewDesc(u"Main");
  EXPECT_EQ(d->SelectedIndex, -1);
  EXPECT_EQ(d->DefaultIndex, -1);
  d->AddItem(u"Key", u"F\u00e9", false)->AddCommand(u"Cmd", 42, true)->AddSeparator();
  ASSERT_EQ(d->Count(), 3);
  EXPECT_EQ(d->Capacity(), 16);
  EXPECT_EQ(d->Items[0].KeyText.View(), "F\xc3\xa9");
  EXPECT_EQ(d->Items[0].Disabled, 1);
  EXPECT_EQ(d->Items[0].Command, 0);
  EXPECT_EQ(d->Items[1].Command, 42);
  EXPECT_EQ(d->Items[1].Disabled, 0);
  EXPECT_EQ(d->Items[2].Caption, u"-");
  // 3 + 14 = 17 records no longer fit into 16, so the capacity doubles to 32.
  for (int i = 0; i < 14; ++i) d->AddCommand(u"x", i, true);
  EXPECT_EQ(d->Capacity(), 32);
  // Outside a handler of event 13 nothing is selected.
  EXPECT_EQ(d->SelectedCommand(), -1);
}

TEST(MenuDesc, AssignMakesADeepCopy) {
  auto src = NewDesc(u"Src");
  auto sub = NewDesc(u"Sub");
  sub->AddCommand(u"Inner", 7, true);
  src->AddCommand(u"Outer", 1, true);
  src->Items[0].SubMenu = sub.Get();
  // The SubMenu field is a bare pointer that owns a reference. Without this call the local
  // variable and the parent would both release the same one.
  sub->AddRef();
  src->Items[0].Flags = midChecked;
  auto copy = NewDesc(u"Copy");
  // Assign must drop this record; the count of 1 below shows that it replaces rather than appends.
  copy->AddCommand(u"old", 99, true);
  copy->Assign(src.Get());
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_EQ(copy->Items[0].Flags, midChecked);
  ASSERT_NE(copy->Items[0].SubMenu, nullptr);
  EXPECT_NE(copy->Items[0].SubMenu, sub.Get());
  EXPECT_EQ(copy->Items[0].SubMenu->Caption, u"Sub");
  EXPECT_EQ(copy->Items[0].SubMenu->Items[0].Command, 7);
}

TEST(MenuDesc, ChooseFiresThirteenWithTheTagAndRestoresTheSelection) {
  auto d = NewDesc(u"Main");
  d->AddCommand(u"A", 10, true)->AddCommand(u"B", 20, true);
  auto sub = NewDesc(u"Sub");
  sub->AddCommand(u"C", 30, true);
  d->Items[1].SubMenu = sub.Get();
  sub->AddRef();
  auto rec = MakeRef<TRecorder>();
  // The 5 arrives as the tag in place of 13. The submenu is already attached at this point, and
  // its choices reach the same recorder with the submenu as sender.
  d->SetHandler(rec.Get(), true, 5);
  d->SetHandler(nullptr, true, 6);  // registers nothing
  d->Choose(1);
  sub->Choose(0);
  d->Choose(7);  // beyond the records: the command reads -1
  ASSERT_EQ(rec->Seen.size(), 3u);
  EXPECT_EQ(rec->Seen[0].Tag, 5);
  EXPECT_EQ(rec->Seen[0].Command, 20);
  EXPECT_EQ(rec->Seen[1].Command, 30);
  EXPECT_EQ(rec->Seen[1].Sender, sub.Get());
  EXPECT_EQ(rec->Seen[2].Command, -1);
  EXPECT_EQ(d->SelectedIndex, -1);
}

// The recorder is created outside the block so that it outlives the description. Leaving the block
// releases the last reference, and the handler still reads the description while the event runs.
TEST(MenuDesc, DisposeFiresEventZeroOnce) {
  auto rec = MakeRef<TRecorder>();
  {
    auto d = NewDesc(u"Gone");
    d->AddHandler(kMenuDescDisposed, rec.Get());
    d->AddCommand(u"A", 1, true);
  }
  ASSERT_EQ(rec->Seen.size(), 1u);
  EXPECT_EQ(rec->Seen[0].Tag, kMenuDescDisposed);
}

TEST(MenuDesc, ShellDescriptionWithoutAFactoryIsNil) {
  TShellMenuDescFactory saved = ShellMenuDescFactory;
  ShellMenuDescFactory = nullptr;
  EXPECT_EQ(MakeShellMenuDesc(u"Z:\\tmp", {u"a"}, 1).Get(), nullptr);
  // The factory is a global shared with other tests, so it is put back.
  ShellMenuDescFactory = saved;
}

}  // namespace

}  // namespace in_ovMenuServicesTest
