/*
 * Checks the log classes from composing a line to the bytes in a file. The typed writers build one
 * line, put the prefixes in front and hand it to Output, which TCaptureLog overrides to keep the
 * text. The file tests go through a real stream instead: LogFileFixture gives each test its own
 * temporary folder and reads the files back without the log's own stream code. Since a log closes
 * its file when its last reference goes, tests that compare the final content release the log in
 * an inner scope first.
 */
#include "foundation/ovLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/udFileStream.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winPaths.h"

namespace in_ovLogTest {

namespace fs = std::filesystem;

namespace {

// Keeps every line it is given, as UTF-8.
class TCaptureLog : public TLog {
 public:
  std::vector<std::string> lines;
  // When set, Output raises before it stores anything, as a sink that fails in the middle of a
  // banner would.
  bool failOutput = false;
  void Output(StringView line) override {
    if (failOutput) throw EStreamWriteError(u"sink gone");
    lines.push_back(ToUTF8(line));
  }
};

// Day, month, year and time down to milliseconds, without anchors or groups, so that it can be
// joined into larger patterns.
const char* const kTimePattern = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3})";

// A start banner is five lines with its leading blank one, a stop banner four. A wrong number ends
// this helper before the indexing below could read past the end, but the calling test goes on.
void ExpectBanner(const std::vector<std::string>& lines, bool start) {
  // The start banner has two lines between its rules, the stop banner one.
  ASSERT_EQ(lines.size(), start ? 5u : 4u) << ::testing::PrintToString(lines);
  const std::string rule(64, start ? '=' : '-');
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], rule);
  EXPECT_EQ(lines.back(), rule);
  if (start) {
    EXPECT_EQ(lines[2], "Program : " + ToUTF8(DisplayPath(ExeFileName())));
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(std::string("started : ") + kTimePattern))) << lines[3];
  } else {
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(std::string("Program stoped : ") + kTimePattern + R"( \(work time : \d+ ms\))")))
        << lines[2];
  }
}

class LogFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovlogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  // The log classes take Windows paths, while Put and Read use the Linux path of the same file
  // directly.
  String W(const std::string& rel) { return win32::LinuxToWinPath(root_ + "/" + rel); }
  void Put(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  // Binary mode keeps CR LF and the mark as they are. A file that cannot be opened reads as empty
  // text.
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

// The UTF-8 byte order mark, three bytes long; size and offset checks below count it as 3.
const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

TEST(Log, TypedWritersComposeOneLine) {
  auto log = MakeRef<TCaptureLog>();
  const double floats[] = {1.5, 2};
  // The third value keeps only its low half, 5, and the fourth has all 32 low bits set, which
  // reads as -1 when signed.
  const int64_t ints[] = {7, -3, 0x100000005LL, 0xFFFFFFFFLL};
  log->WriteBool(u"ok: ", true, u"");
  log->WriteBool(u"b=", false, u"!");
  log->WriteFloatArray(u"v=", floats, u";");
  // An empty array leaves just the text before and after it, with no separator.
  log->WriteFloatArray(u"none", {}, u".");
  log->WriteValue(u"n=", -42, u" px");
  log->WriteFloat(u"f=", 0.1, u"");
  // A double is written with the digits it needs: 0.1 stays 0.1, while a third takes sixteen of
  // them.
  log->WriteFloat(u"g=", 1.0 / 3.0, u"");
  log->WriteIntArray(u"i=", ints, u"");  // the low 32 bits, signed
  log->WriteIntPair(u"p=", TPoint{3, -4}, u")");
  const std::vector<std::string> expected = {
      "ok: True", "b=False!", "v=1.5, 2;", "none.", "n=-42 px", "f=0.1", "g=0.3333333333333333",
      "i=7, -3, 5, -1", "p=3, -4)",
  };
  EXPECT_EQ(log->lines, expected);
}

TEST(Log, PrefixesAndTheOutputMethod) {
  auto log = MakeRef<TCaptureLog>();
  log->Write(u"plain");
  log->Prefix = u"P|";
  log->Write(u"with prefix");
  // Despite its name the switch adds a bare number in square brackets, not a clock time. The order
  // is Prefix, thread id, number, text.
  log->ShowTime = true;
  log->Write(u"timed");
  log->ShowThreadId = true;
  log->Write(u"both");
  ASSERT_EQ(log->lines.size(), 4u);
  EXPECT_EQ(log->lines[0], "plain");
  EXPECT_EQ(log->lines[1], "P|with prefix");
  EXPECT_TRUE(std::regex_match(log->lines[2], std::regex(R"(P\|\[\d+\] timed)"))) << log->lines[2];
  // The thread id in at least four upper-case hexadecimal digits.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log->lines[3], m, std::regex(R"(P\|#([0-9A-F]{4,}) \[\d+\] both)")))
      << log->lines[3];
  // The captured digits are hexadecimal, so they are parsed in base 16 before the comparison with
  // the system's thread id.
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), static_cast<unsigned long>(gettid()));

  // The sink can be redirected; the base log discards.
  std::vector<std::string> redirected;
  // While OnOutput is set the line goes there instead of to Output, which is why the captured
  // lines stay at four.
  log->OnOutput = [&](StringView line) { redirected.push_back(ToUTF8(line)); };
  // Only the two switches go off; Prefix is separate and still stands before the x.
  log->ShowTime = log->ShowThreadId = false;
  log->Write(u"x");
  EXPECT_EQ(redirected, std::vector<std::string>{"P|x"});
  EXPECT_EQ(log->lines.size(), 4u);
  auto dump = MakeRef<TDumpLog>();
  dump->WriteStartBanner();
  dump->Write(u"nothing happens");
}

TEST(Log, ElapsedTime) {
  auto log = MakeRef<TCaptureLog>();
  uint32_t mark = 0;
  // The start tick is kept in the caller's variable, so the log itself holds no timer and writes
  // nothing yet.
  log->StartTimer(mark);
  EXPECT_TRUE(log->lines.empty());
  SleepMs(20);
  log->WriteElapsed(u"took ", mark, u" ms");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log->lines.at(0), m, std::regex(R"(took (\d+) ms)")));
  EXPECT_GE(std::stoi(m[1].str()), 20);
  // The wide upper bound allows for a slow machine, yet still catches a wrong unit or a difference
  // that wrapped around in 32 bits.
  EXPECT_LT(std::stoi(m[1].str()), 5000);
}

TEST(Log, BannersTurnThePrefixesOffForTheirLines) {
  auto log = MakeRef<TCaptureLog>();
  log->ShowTime = log->ShowThreadId = true;
  log->WriteStartBanner();
  ExpectBanner(log->lines, true);
  EXPECT_TRUE(log->ShowTime && log->ShowThreadId);  // restored
  log->lines.clear();
  log->WriteStopBanner();
  ExpectBanner(log->lines, false);

  // Restored also when a line fails.
  log->failOutput = true;
  // The first line already raises while the switches are off, so they have to be restored on the
  // way out of the exception as well.
  EXPECT_THROW(log->WriteStartBanner(), EStreamWriteError);
  EXPECT_TRUE(log->ShowTime && log->ShowThreadId);
}

TEST(Log, StartTimeIsTheModuleStart) {
  const TLogStart& a = LogStart();
  SleepMs(5);
  // The same address after a pause shows that there is one record, not a new one made for each
  // call.
  EXPECT_EQ(&a, &LogStart());
  EXPECT_LE(a.Tick, static_cast<uint32_t>(TickCount64()));
  EXPECT_GE(a.Time.wYear, 2020);
}

TEST_F(LogFileFixture, NewFileStartsWithTheMarkAndEndsLinesWithCrLf) {
  {
    auto log = MakeRef<TFileLog>(W("app.log"), false);
    ASSERT_NE(dynamic_cast<TFileStream*>(log->Stream()), nullptr);
    EXPECT_TRUE(log->OwnsStream());
    EXPECT_EQ(Read("app.log"), "");  // the write check leaves nothing behind
    log->Write(u"first");
    // Characters of two, three and four UTF-8 bytes. The expected literal below is split after
    // \x9F because the letter e that follows is a hexadecimal digit and would be read into the
    // escape.
    log->Write(u"Gr\u00FC\u00DFe \u20AC \U0001F600");
    // Others may read the log while it is written.
    EXPECT_EQ(Read("app.log").substr(0, 3), kBom);
  }
  // Characters beyond the Basic Multilingual Plane are real 4-byte UTF-8.
  EXPECT_EQ(Read("app.log"), kBom + "first\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\n");
}

TEST_F(LogFileFixture, AppendAndRecreate) {
  // The mark is written only when the file is empty at the first line, so text that was there
  // before keeps its beginning and gets no mark in the middle.
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    bool append;
    std::string after;
  } cases[] = {
      {"append to text", "old\r\n", true, "old\r\nnew\r\n"},
      {"append to empty file", "", true, kBom + "new\r\n"},
      {"append to missing file", nullptr, true, kBom + "new\r\n"},
      {"recreate", "old\r\n", false, kBom + "new\r\n"},
  };
  for (const Case& c : cases) {
    // Each case starts without the file left by the one before; an empty string then creates an
    // empty file, nullptr none.
    fs::remove(root_ + "/x.log");
    if (c.before) Put("x.log", c.before);
    {
      auto log = MakeRef<TFileLog>(W("x.log"), c.append);
      log->Write(u"new");
    }
    EXPECT_EQ(Read("x.log"), c.after) << c.name;
  }
}

TEST_F(LogFileFixture, BannersInTheFile) {
  {
    auto log = MakeRef<TFileLog>(W("b.log"), false);
    log->WriteStartBanner();
    log->Write(u"TPlayer: hello");
    log->WriteStopBanner();
  }
  const std::string text = Read("b.log");
  ASSERT_EQ(text.substr(0, 3), kBom);
  const std::string rule(64, '='), stop(64, '-');
  // The program path is matched loosely here, since a path may hold characters with a meaning in a
  // pattern; the check at the end looks for it as plain text.
  const std::regex expected(kBom + "\r\n" + rule + "\r\nProgram : [^\r\n]+\r\nstarted : " + kTimePattern + "\r\n" +
                            rule + "\r\nTPlayer: hello\r\n\r\n" + stop + "\r\nProgram stoped : " + kTimePattern +
                            R"( \(work time : \d+ ms\))" + "\r\n" + stop + "\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_NE(text.find("Program : " + ToUTF8(DisplayPath(ExeFileName())) + "\r\n"), std::string::npos);
}

TEST_F(LogFileFixture, UnwritableFileFallsBackToBoundedMemory) {
  auto log = MakeRef<TFileLog>(W("no\\such\\folder\\x.log"), false);
  auto* memory = dynamic_cast<TMemoryStream*>(log->Stream());
  ASSERT_NE(memory, nullptr);
  log->Write(u"kept in memory");
  // The mark takes 3 bytes, the text 14 and the line end 2.
  EXPECT_EQ(memory->GetSize(), 3 + 16);
  const String line(1000, u'x');
  // 2000 lines of 1002 bytes make about two million bytes, more than the limit lets in.
  for (int i = 0; i < 2000; ++i) log->Write(line);
  EXPECT_LE(memory->GetSize(), TFileLog::kMemoryLimit);
  // The memory must be filled to within about one line of the limit, so the log may not stop long
  // before it.
  EXPECT_GT(memory->GetSize(), TFileLog::kMemoryLimit - 1100);
  EXPECT_FALSE(fs::exists(root_ + "/no"));
}

TEST_F(LogFileFixture, OpenLogFileChecksWritingAndKeepsTheContent) {
  Put("c.log", "abc");
  TRef<TStream> s = OpenLogFile(W("c.log"), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), 3);
  // Opened for appending, the stream already stands at the end, and the trial write has left the
  // three bytes as they were.
  EXPECT_EQ(s->GetPosition(), 3);
  s.Reset();
  EXPECT_EQ(Read("c.log"), "abc");
  // A missing folder gives an empty reference, not an exception.
  EXPECT_FALSE(OpenLogFile(W("missing\\c.log"), true));
  EXPECT_EQ(DefaultLogFileName(), ChangeFileExt(ExeFileName(), u".log"));
  EXPECT_EQ(ExtractFileExt(DefaultLogFileName()), u".log");
}

TEST_F(LogFileFixture, StreamLogWithoutStreamOrWithAForeignOne) {
  auto log = MakeRef<TStreamLog>();
  log->Write(u"nowhere");  // no stream: nothing happens
  auto mem = MakeRef<TMemoryStream>();
  // The log keeps a reference even to a stream it does not own; the count of 1 checked further
  // down shows that it was given back.
  log->SetStream(mem, false);
  log->Write(u"a");
  log->SetStream(mem, true);  // the same stream: only the ownership changes
  EXPECT_TRUE(log->OwnsStream());
  EXPECT_EQ(log->Stream(), mem.Get());
  log->SetStream(nullptr, false);
  EXPECT_EQ(log->Stream(), nullptr);
  EXPECT_EQ(mem->RefCount(), 1);  // the log let go of it
  const std::string expected = kBom + "a\r\n";
  EXPECT_EQ(std::string(mem->Bytes().begin(), mem->Bytes().end()), expected);
}

// Lines written from several threads arrive whole, one after another.
class LogFileThreads : public LogFileFixture {};

TEST_F(LogFileThreads, LinesNeverInterleave) {
  // 3200 lines in all, enough for the threads to meet often in the same file.
  constexpr int kThreads = 8, kLines = 400;
  {
    auto log = MakeRef<TFileLog>(W("t.log"), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop variable moves on, while the log is shared by
      // reference and so must outlive the threads.
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i)
          log->Write(u"T" + IntToStrW(t) + u" line " + IntToStrW(i) + u" " + String(static_cast<size_t>(i % 97), u'.'));
      });
    }
    // Joined inside the scope, before the log is released and its file closed.
    for (auto& th : threads) th.join();
  }
  const std::string text = Read("t.log");
  ASSERT_EQ(text.substr(0, 3), kBom);
  std::set<std::pair<int, int>> seen;
  std::vector<int> next(kThreads, 0);
  // Starts behind the three bytes of the mark.
  size_t pos = 3;
  const std::regex pattern(R"(T(\d+) line (\d+) (\.*))");
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    const int t = std::stoi(m[1].str()), i = std::stoi(m[2].str());
    // The number of dots follows from the line number, 0 to 96 of them, so a line cut short or
    // mixed with another shows up as a wrong length.
    EXPECT_EQ(m[3].length(), i % 97);
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    seen.insert({t, i});
    pos = end + 2;
  }
  // A pair seen twice counts once in the set, so the full number means that no line was lost.
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace in_ovLogTest
