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

TEST(DebugOutput, GoesToStandardError) {
  struct Case {
    const char16_t* text;
    int32_t number;
    const char* expected;
  } cases[] = {
      {u"count=", 12, "count=12\n"},
      {u"neg ", -5, "neg -5\n"},
      {u"alone", kNoDebugNumber, "alone\n"},
      {u"\u00E9t\u00E9 ", 0, "\xC3\xA9t\xC3\xA9 0\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    DebugOutput(c.text, c.number);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
  ::testing::internal::CaptureStderr();
  DebugOutput(u"default");
  auto log = MakeRef<TStdLog>();
  log->Prefix = u"std: ";
  log->Write(u"line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "default\nstd: line\n");
}

TEST(DebugOutput, ThreadIdHookIsTheSystemThreadId) {
  ASSERT_NE(LogThreadIdHook, nullptr);
  EXPECT_EQ(LogThreadIdHook(), static_cast<uint32_t>(gettid()));
}

}  // namespace in_udLogTest
