#include "foundation/udLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace in_udLogTest {

namespace {

class TCaptureLog : public TLog {
 public:
  std::vector<std::string>* sink = nullptr;
  void Output(StringView line) override {
    if (sink) sink->push_back(ToUTF8(line));
  }
};

// Puts a discarding log back after each test, as the program starts.
class CurrentLog : public ::testing::Test {
 protected:
  void TearDown() override { SetCurrentLog(nullptr); }
};

}  // namespace

TEST_F(CurrentLog, ReplacingFreesThePreviousLog) {
  TLog* first = GetCurrentLog();
  ASSERT_NE(first, nullptr);

  // Setting the current log again changes nothing and keeps it alive.
  TRef<TLog> held(first);
  SetCurrentLog(held);
  EXPECT_EQ(GetCurrentLog(), first);
  EXPECT_EQ(held->RefCount(), 2);  // the test's holder and the log itself

  std::vector<std::string> lines;
  auto capture = MakeRef<TCaptureLog>();
  capture->sink = &lines;
  SetCurrentLog(capture);
  EXPECT_EQ(GetCurrentLog(), capture.Get());
  EXPECT_EQ(held->RefCount(), 1);  // the previous log let go of itself
  EXPECT_EQ(capture->RefCount(), 2);

  LogWriteHook(u"through the hook");
  ASSERT_NE(LogWriteHookVar, nullptr);
  LogWriteHookVar(u"through the variable");
  GetCurrentLog()->WriteValue(u"n=", 3, u"");
  EXPECT_EQ(lines, (std::vector<std::string>{"through the hook", "through the variable", "n=3"}));

  // Nil installs a new discarding log.
  SetCurrentLog(nullptr);
  EXPECT_NE(GetCurrentLog(), nullptr);
  EXPECT_NE(GetCurrentLog(), capture.Get());
  EXPECT_NE(dynamic_cast<TDumpLog*>(GetCurrentLog()), nullptr);
  EXPECT_EQ(capture->RefCount(), 1);

  CreateDefaultLog();
  EXPECT_NE(dynamic_cast<TDumpLog*>(GetCurrentLog()), nullptr);
}

TEST_F(CurrentLog, DebugOutputGoesToTheCurrentLogOnly) {
  struct Case {
    const char16_t* text;
    int32_t number;
    const char* expected;
  } cases[] = {
      {u"count=", 12, "count=12"},
      {u"neg ", -5, "neg -5"},
      {u"alone", kNoDebugNumber, "alone"},
      {u"\u00E9t\u00E9 ", 0, "\xC3\xA9t\xC3\xA9 0"},
  };
  std::vector<std::string> lines;
  auto capture = MakeRef<TCaptureLog>();
  capture->sink = &lines;
  SetCurrentLog(capture);
  for (const Case& c : cases) {
    lines.clear();
    ::testing::internal::CaptureStderr();
    DebugOutput(c.text, c.number);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, std::vector<std::string>{c.expected});
  }
  // Without a log asked for, nothing reaches the terminal; a standard-error
  // log shows it.
  SetCurrentLog(nullptr);
  ::testing::internal::CaptureStderr();
  DebugOutput(u"quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto log = MakeRef<TStdLog>();
  log->Prefix = u"std: ";
  SetCurrentLog(log);
  ::testing::internal::CaptureStderr();
  DebugOutput(u"shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "std: shown\n");
}

TEST(DebugOutput, ThreadIdHookIsTheSystemThreadId) {
  ASSERT_NE(LogThreadIdHook, nullptr);
  EXPECT_EQ(LogThreadIdHook(), static_cast<uint32_t>(gettid()));
}

}  // namespace in_udLogTest
