// The tab-control bases: a page never takes the mouse itself (its children
// do, and the control behind the page gets the rest), and a small tab
// control built on the abstract operations serves its pages through them.
#include "forms/ovStdTabControl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "forms/ControlFakes.h"

namespace in_ovStdTabControlTest {

using control_test::TControlFixture;
using control_test::TEventCounter;
using control_test::TPlainControl;

namespace {

class TTestTabControl;

class TTestPage : public TFramePage {
 public:
  TTestPage(TDrawFrame* frame, TTestTabControl* owner) : TFramePage(frame), owner_(owner) {}
  String GetCaption() override { return caption_; }
  void SetCaption(StringView caption) override { caption_ = String(caption); }
  TFrameTabControl* GetTabControl() override;
  int32_t GetPageIndex() override;

 private:
  TTestTabControl* owner_;
  String caption_;
};

// Pages fill the control below a 20-pixel tab row; only the active one is
// shown. The common page lies under the pages.
class TTestTabControl : public TFrameTabControl {
 public:
  using TFrameTabControl::TFrameTabControl;

  int32_t GetPageCount() override { return int32_t(pages_.size()); }
  TFramePage* GetPage(int32_t index) override {
    return index >= 0 && index < GetPageCount() ? pages_[size_t(index)] : nullptr;
  }
  int32_t IndexOfPage(TFramePage* page) override {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : int32_t(it - pages_.begin());
  }
  TFramePage* FindPage(StringView name) override {
    for (TTestPage* p : pages_)
      if (TFrameControl::GetName(p) == name) return p;
    return nullptr;
  }
  TFramePage* GetActivePage() override { return GetPage(active_); }
  void SetActivePage(TFramePage* page) override { SetActivePageIndex(IndexOfPage(page)); }
  int32_t GetActivePageIndex() override { return pages_.empty() ? -1 : active_; }
  void SetActivePageIndex(int32_t index) override {
    if (index < 0 || index >= GetPageCount()) return;
    active_ = index;
    for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->SetShown(int32_t(i) == active_);
  }
  TFramePage* AddPage(StringView caption) override { return InsertPage(GetPageCount(), caption); }
  TFramePage* InsertPage(int32_t index, StringView caption) override {
    auto* page = new TTestPage(CreateChildFrame(), this);
    page->SetCaption(caption);
    page->SetPosition(0, 20);
    page->SetSize(Width, Height - 20);
    pages_.insert(pages_.begin() + std::clamp(index, 0, GetPageCount()), page);
    SetActivePageIndex(std::clamp(active_, 0, GetPageCount() - 1));
    return page;
  }
  void RemovePage(TFramePage* page) override { DeletePage(IndexOfPage(page)); }
  void DeletePage(int32_t index) override {
    TFramePage* page = GetPage(index);
    if (!page) return;
    pages_.erase(pages_.begin() + index);
    page->Release();
    SetActivePageIndex(std::clamp(active_, 0, GetPageCount() - 1));
  }
  void ClearPages() override {
    while (GetPageCount() > 0) DeletePage(GetPageCount() - 1);
  }
  void MovePage(int32_t from, int32_t to) override {
    TTestPage* page = static_cast<TTestPage*>(GetPage(from));
    if (!page) return;
    pages_.erase(pages_.begin() + from);
    pages_.insert(pages_.begin() + std::clamp(to, 0, GetPageCount()), page);
  }
  TFramePage* GetCommonPage() override {
    if (!common_) {
      common_ = new TTestPage(Frame->InsertChild(0), this);
      common_->SetPosition(0, 20);
      common_->SetSize(Width, Height - 20);
    }
    return common_;
  }
  bool HasCommonPage() override { return common_ != nullptr; }

 private:
  std::vector<TTestPage*> pages_;
  TTestPage* common_ = nullptr;
  int32_t active_ = 0;
};

TFrameTabControl* TTestPage::GetTabControl() { return owner_; }
int32_t TTestPage::GetPageIndex() { return owner_ ? owner_->IndexOfPage(this) : -1; }

struct TTabFixture : TControlFixture {
  TTestTabControl* tabs;
  TTabFixture() : TControlFixture(1, 96, 200, 200) {
    tabs = new TTestTabControl(root->CreateChildFrame());
    tabs->SetSize(200, 200);
  }
  TPlainControl* Child(TFrameControl* parent, int32_t x, int32_t y) {
    auto* c = new TPlainControl(parent->CreateChildFrame());
    c->SetPosition(x, y);
    c->SetSize(40, 20);
    return c;
  }
};

}  // namespace

TEST(FramePage, NeverContainsAPoint) {
  TTabFixture f;
  TFramePage* page = f.tabs->AddPage(u"One");
  for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {199, 179}, {-1, 5}, {500, 500}})
    EXPECT_FALSE(page->ContainsPoint(x, y)) << x << "," << y;
}

// Presses at points of the tab row, of a page's child, of the page beside
// the child, and of the common page's child under the page: the page itself
// never receives one; the tab control gets what no child takes.
TEST(FramePage, OnlyItsChildrenTakeTheMouse) {
  TTabFixture f;
  TFramePage* common = f.tabs->GetCommonPage();
  TFramePage* page = f.tabs->AddPage(u"One");
  TPlainControl* onPage = f.Child(page, 10, 10);
  TPlainControl* onCommon = f.Child(common, 100, 100);
  auto tabsMouse = MakeRef<TEventCounter>(f.tabs, ceMouse);
  auto pageMouse = MakeRef<TEventCounter>(page, ceMouse);
  auto commonMouse = MakeRef<TEventCounter>(common, ceMouse);
  auto onPageMouse = MakeRef<TEventCounter>(onPage, ceMouse);
  auto onCommonMouse = MakeRef<TEventCounter>(onCommon, ceMouse);
  struct TCase {
    int32_t x, y;
    int tabs, onPage, onCommon;
  };
  const TCase cases[] = {
      {50, 5, 1, 0, 0},     // the tab row
      {15, 35, 0, 1, 0},    // the page's child (page at y 20, child at 10, 10)
      {150, 60, 1, 0, 0},   // the page beside its child
      {110, 125, 0, 0, 1},  // the common page's child shows through the page
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const int t0 = tabsMouse->count, p0 = onPageMouse->count, c0 = onCommonMouse->count;
    f.Mouse(mkPress, c.x, c.y);
    f.Mouse(mkRelease, c.x, c.y);
    EXPECT_EQ(tabsMouse->count - t0 > 0, c.tabs > 0);
    EXPECT_EQ(onPageMouse->count - p0 > 0, c.onPage > 0);
    EXPECT_EQ(onCommonMouse->count - c0 > 0, c.onCommon > 0);
  }
  EXPECT_EQ(pageMouse->count, 0);
  EXPECT_EQ(commonMouse->count, 0);
}

// A plain control in the page's place would take the press: the rule is
// the page's own.
TEST(FramePage, APlainControlInItsPlaceTakesThePress) {
  TTabFixture f;
  auto* plain = f.Child(f.tabs, 0, 20);
  plain->SetSize(200, 180);
  auto tabsMouse = MakeRef<TEventCounter>(f.tabs, ceMouse);
  auto plainMouse = MakeRef<TEventCounter>(plain, ceMouse);
  f.Mouse(mkPress, 150, 60);
  f.Mouse(mkRelease, 150, 60);
  EXPECT_GT(plainMouse->count, 0);
  EXPECT_EQ(tabsMouse->count, 0);
}

// The control's operations through the base: pages in order, the active
// page shown alone, moving and removing pages, the common page made once.
TEST(FrameTabControl, ServesItsPagesThroughTheBase) {
  TTabFixture f;
  TFrameTabControl* tabs = f.tabs;
  EXPECT_EQ(tabs->GetActivePage(), nullptr);
  EXPECT_EQ(tabs->GetActivePageIndex(), -1);
  TFramePage* a = tabs->AddPage(u"A");
  TFramePage* c = tabs->AddPage(u"C");
  TFramePage* b = tabs->InsertPage(1, u"B");
  c->SetName(u"third");
  ASSERT_EQ(tabs->GetPageCount(), 3);
  EXPECT_EQ(tabs->GetPage(1), b);
  EXPECT_EQ(tabs->GetPage(3), nullptr);
  EXPECT_EQ(tabs->FindPage(u"third"), c);
  EXPECT_EQ(b->GetTabControl(), tabs);
  EXPECT_EQ(c->GetPageIndex(), 2);
  EXPECT_EQ(b->GetCaption(), u"B");
  EXPECT_EQ(tabs->GetActivePage(), a);
  tabs->SetActivePage(c);
  EXPECT_EQ(tabs->GetActivePageIndex(), 2);
  EXPECT_FALSE(a->IsShown());
  EXPECT_TRUE(c->IsShown());
  tabs->MovePage(2, 0);
  EXPECT_EQ(tabs->IndexOfPage(c), 0);
  EXPECT_EQ(a->GetPageIndex(), 1);
  tabs->RemovePage(b);
  EXPECT_EQ(tabs->GetPageCount(), 2);
  EXPECT_EQ(tabs->GetPage(0), c);
  EXPECT_EQ(tabs->GetPage(1), a);
  EXPECT_FALSE(tabs->HasCommonPage());
  TFramePage* common = tabs->GetCommonPage();
  EXPECT_EQ(tabs->GetCommonPage(), common);
  EXPECT_TRUE(tabs->HasCommonPage());
  EXPECT_EQ(common->GetPageIndex(), -1);
  tabs->ClearPages();
  EXPECT_EQ(tabs->GetPageCount(), 0);
}

}  // namespace in_ovStdTabControlTest
