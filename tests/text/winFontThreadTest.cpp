// The font enumeration worker: the list it publishes (every installed
// family once, sorted, no vertical "@" faces) read by another thread while
// it is published, each family loaded once at 22 pixels, and a shutdown
// while the worker is busy loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovClock.h"
#include "foundation/udThreads2.h"
#include "platform/win32/winFonts.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace in_winFontThreadTest {

namespace {

constexpr uint32_t kBound = 60000;  // ms: only a hang reaches it

// The installed families as the worker must publish them: case-insensitive
// order, each once.
std::vector<String> ExpectedFamilies() {
  std::vector<String> names = win32::InstalledFontFamilies();
  std::sort(names.begin(), names.end(),
            [](const String& a, const String& b) { return CaseFoldCopy(a) < CaseFoldCopy(b); });
  return names;
}

std::vector<String> Texts(TStringList& list) {
  std::vector<String> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

// Records the fonts it loads. With a gate, the first load waits until the
// stop is requested (Terminate opens the gate), so a shutdown always meets
// a busy worker.
class TRecordingFontThread : public TWinFontThread {
 public:
  explicit TRecordingFontThread(bool gated) : gated_(gated) {}
  void Terminate() override {
    TWinFontThread::Terminate();
    gate->SetEvent();
  }
  std::vector<TFontParams> Loaded() {
    std::lock_guard<std::mutex> g(m_);
    return loaded_;
  }
  TRef<TEvent> gate = MakeRef<TEvent>();
  TRef<TEvent> busy = MakeRef<TEvent>();

 protected:
  void LoadFont(const TFontParams& font) override {
    {
      std::lock_guard<std::mutex> g(m_);
      loaded_.push_back(font);
    }
    if (gated_) {
      busy->SetEvent();
      gate->WaitFor(kBound);
    }
    TWinFontThread::LoadFont(font);
  }

 private:
  bool gated_;
  std::mutex m_;
  std::vector<TFontParams> loaded_;
};

}  // namespace

// A reader waits on the monitor, reads the list whenever the worker is not
// publishing, and sees it appear whole; the list is every installed family
// once, sorted, without "@" faces.
TEST(FontThreadThreads, TheListIsPublishedWhileAReaderReadsIt) {
  const std::vector<String> expected = ExpectedFamilies();
  ASSERT_GE(expected.size(), 2u);
  TRef<TFontThread> thread = FontThreadFactory();
  ASSERT_TRUE(thread);
  std::vector<String> seen;
  int reads = 0;
  std::thread reader([&] {
    const int64_t deadline = ClockNowNs() + int64_t(kBound) * 1000000;
    thread->Lock();
    while (ClockNowNs() < deadline) {
      ++reads;
      if (thread->FontNames && thread->FontNames->GetCount() > 0) {
        seen = Texts(*thread->FontNames);
        break;
      }
      // Woken when the worker next takes the lock to publish.
      thread->Wait(1000);
    }
    thread->Unlock();
  });
  reader.join();
  EXPECT_GE(reads, 1);
  EXPECT_EQ(seen, expected);
  for (const String& name : seen) EXPECT_NE(name[0], u'@');
  thread->Shutdown();
  EXPECT_EQ(thread->GetState(), TActiveMonitor::kFinished);
  // Published once, the list stays after the worker has gone.
  thread->Lock();
  ASSERT_TRUE(thread->FontNames);
  EXPECT_EQ(Texts(*thread->FontNames), expected);
  thread->Unlock();
}

// Left to finish, the worker loads every published family exactly once,
// unstyled, at a size whose height is 22 pixels.
TEST(FontThreadThreads, EveryFamilyIsLoadedOnceAt22Pixels) {
  auto thread = MakeRef<TRecordingFontThread>(false);
  ASSERT_TRUE(thread->StartWorker());
  EXPECT_FALSE(thread->StartWorker());  // one worker only
  ASSERT_TRUE(thread->WaitFinished(int32_t(kBound)));
  const std::vector<TFontParams> loaded = thread->Loaded();
  std::vector<String> names;
  for (const TFontParams& f : loaded) names.push_back(f.Name);
  EXPECT_EQ(names, ExpectedFamilies());
  EXPECT_EQ(thread->FontsLoaded.load(), int32_t(loaded.size()));
  for (const TFontParams& f : loaded) {
    SCOPED_TRACE(ToUTF8(f.Name));
    EXPECT_EQ(f.Style, 0);
    TFontMetrics m;
    GetFontTextMetrics(m, f);
    EXPECT_LE(std::abs(m.Height - 22), 1) << m.Height;
  }
  thread->Shutdown();  // nothing left to stop
}

// Shutdown while the worker loads its first font: the stop is seen before
// the next font, and Shutdown returns only after the worker has left.
TEST(FontThreadThreads, ShutdownWhileItWorks) {
  auto thread = MakeRef<TRecordingFontThread>(true);
  ASSERT_TRUE(thread->StartWorker());
  ASSERT_TRUE(thread->busy->WaitFor(kBound));
  EXPECT_TRUE(thread->WorkerRunning());
  thread->Shutdown();
  EXPECT_FALSE(thread->WorkerRunning());
  EXPECT_EQ(thread->GetState(), TActiveMonitor::kFinished);
  EXPECT_EQ(thread->Loaded().size(), 1u);
  EXPECT_EQ(thread->FontsLoaded.load(), 1);
  EXPECT_GT(ExpectedFamilies().size(), 1u);
}

// The published copy keeps the worker's font records alive on its own:
// publishing again replaces them, and disposal releases them.
TEST(FontThreadThreads, PublishingCopiesTextsAndHoldsTheRecords) {
  auto thread = MakeRef<TRecordingFontThread>(false);
  auto info = MakeRef<TFontInfo>();
  info->Name = u"Alpha";
  {
    auto list = MakeRef<TStringList>();
    list->AddObject(u"Alpha", info.Get());
    list->Add(u"Beta");
    thread->SetFontNames(*list);
  }
  EXPECT_EQ(info->RefCount(), 2);
  ASSERT_TRUE(thread->FontNames);
  EXPECT_EQ(Texts(*thread->FontNames), (std::vector<String>{u"Alpha", u"Beta"}));
  EXPECT_EQ(thread->FontNames->GetObject(0), info.Get());
  auto other = MakeRef<TStringList>();
  other->Add(u"Gamma");
  thread->SetFontNames(*other);
  EXPECT_EQ(info->RefCount(), 1);
  EXPECT_EQ(Texts(*thread->FontNames), std::vector<String>{u"Gamma"});
  other->Clear();
  other->AddObject(u"Alpha", info.Get());
  thread->SetFontNames(*other);
  EXPECT_EQ(info->RefCount(), 2);
  thread = nullptr;  // disposed: its list releases the record
  EXPECT_EQ(info->RefCount(), 1);
}

}  // namespace in_winFontThreadTest
