// The object-text document: the tree and its invariants, lookups, typed
// readers and writers, reading from every encoding and line-end kind,
// writing back (plain and escaped one-line form), and malformed input.
#include <gtest/gtest.h>

#include "common/CollidingNames.h"
#include "common/Iconv.h"
#include "common/IniChains.h"
#include "common/Timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovByteStringUtils.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovStreamUtils.h"

namespace in_ovIniTest {

namespace {

// --- Helpers ---

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Converts text with the iconv program; the oracle for the encodings.
std::string Iconv(const std::string& input, const char* from, const char* to) {
  std::string result;
  EXPECT_TRUE(testing_iconv::RunIconv(input, from, to, result)) << "iconv " << from << " -> " << to;
  return result;
}

std::string ReplaceLineEnds(std::string_view text, std::string_view lineEnd) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += lineEnd;
    else if (c != '\r')
      out += c;
  }
  return out;
}

TRef<TMemoryStream> StreamOf(std::string_view bytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0,
               static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// A stream that announces a size of its choosing and delivers its bytes,
// optionally raising on reads.
struct TFakeStream : TStream {
  TFakeStream(int64_t size, std::string data, bool raises = false)
      : size_(size), data_(std::move(data)), raises_(raises) {}
  int64_t GetPosition() override { return pos_; }
  void SetPosition(int64_t p) override { pos_ = p; }
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t) override {}
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    if (raises_) throw EStreamReadError();
    ++reads;
    const int64_t left = static_cast<int64_t>(data_.size()) - pos_;
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    if (n > 0) std::memcpy(buffer.data() + offset, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int32_t WriteData(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }
  int reads = 0;

 private:
  int64_t size_;
  std::string data_;
  bool raises_;
  int64_t pos_ = 0;
};

// A compact one-line dump of a tree: keys as name=value, text lines quoted,
// objects as object(name,value){children}, sections as [name]{children}, a
// document as doc{children}.
std::string DumpChildren(const TIniList* list);

std::string Dump(const TIniItem* item) {
  const std::string name(item->Name.View()), value(item->Value.View());
  switch (item->Class()) {
    case TIniClass::Item:
      return name.empty() ? "'" + value + "'" : name + "=" + value;
    case TIniClass::List:
      return "list(" + name + "," + value + "){" + DumpChildren(static_cast<const TIniList*>(item)) + "}";
    case TIniClass::Object:
      return "object(" + name + "," + value + "){" + DumpChildren(static_cast<const TIniList*>(item)) + "}";
    case TIniClass::Section:
      return "[" + name + "]{" + DumpChildren(static_cast<const TIniList*>(item)) + "}";
    case TIniClass::File:
      return "doc{" + DumpChildren(static_cast<const TIniList*>(item)) + "}";
  }
  return "?";
}

std::string DumpChildren(const TIniList* list) {
  std::string out;
  for (const TIniItem* child : list->Items) out += (out.empty() ? "" : " ") + Dump(child);
  return out;
}

// Checks every invariant of a list and, recursively, of its child lists.
void CheckInvariants(const TIniList* list) {
  int32_t named = 0;
  std::vector<const TIniList*> objects, sections;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TIniItem* c = list->Item(i);
    ASSERT_EQ(c->Parent, list);
    ASSERT_EQ(c->Index, i);
    if (!c->Name.IsEmpty()) ++named;
    if (c->IsA(TIniClass::Object)) objects.push_back(static_cast<const TIniList*>(c));
    if (c->IsA(TIniClass::Section)) sections.push_back(static_cast<const TIniList*>(c));
    if (c->IsA(TIniClass::List)) CheckInvariants(static_cast<const TIniList*>(c));
  }
  ASSERT_EQ(list->NamedCount, named);
  ASSERT_LE(list->ValueEnd, list->Count());
  ASSERT_GE(list->ValueEnd, 0);
  ASSERT_EQ(TObjectList::GetCount(list->Objects.Get()), static_cast<int32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(list->Objects->Items[i], objects[i]);
    ASSERT_EQ(objects[i]->ListIndex, static_cast<int32_t>(i));
  }
  if (list->IsA(TIniClass::File)) {
    auto* doc = static_cast<const TIniFile*>(list);
    ASSERT_EQ(doc->Sections->Count(), static_cast<int32_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
      ASSERT_EQ(doc->Sections->Items[i], sections[i]);
      ASSERT_EQ(sections[i]->ListIndex, static_cast<int32_t>(i));
    }
  }
  if (!list->Buckets.empty()) {
    int32_t chained = 0;
    for (size_t b = 0; b < list->Buckets.size(); ++b)
      for (const TIniItem* c = list->Buckets[b]; c; c = c->HashNext) {
        ASSERT_EQ(TIniList::BucketOf(TIniList::NameHash(c->Name), list->Buckets.size()), b);
        if (c->HashNext) {
          ASSERT_GT(c->Index, c->HashNext->Index);
        }
        ++chained;
      }
    ASSERT_EQ(chained, named);
  }
}

TRef<TIniFile> Load(std::string_view text) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  CheckInvariants(doc.Get());
  return doc;
}

std::string FixtureText() { return ReadWholeFile(std::filesystem::path(OV_SOURCE_DIR) / "tests/data/ini/show.ini"); }

// The fixture as the writer gives it back: CR LF, the blanks around "=" gone.
std::string CanonicalFixture() {
  std::string text = ReplaceLineEnds(FixtureText(), "\r\n");
  for (auto [from, to] : {std::pair<std::string, std::string>{"Creator = test", "Creator=test"},
                          {"opt_Width = 1920", "opt_Width=1920"}}) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

void ExpectShowContent(TIniFile* doc) {
  EXPECT_EQ(TIniList::ReadString(doc, u"", u"Creator", u"?"), u"test suite");
  EXPECT_EQ(TIniList::ReadInteger(doc, u"", u"ShowFormat", 0), 7);
  EXPECT_EQ(TIniList::ReadString(doc, u"main", u"OPT_TITLE", u""), u"Caf\u00E9 au lait \u2013 Sommer");
  EXPECT_EQ(TIniList::ReadString(doc, u"Main", u"opt_Title2", u""), u"Gr\u00FC\u00DFe aus \u20AC-Land");
  EXPECT_EQ(TIniList::ReadInteger(doc, u"Main", u"opt_Width", 0), 1920);
  EXPECT_EQ(TIniList::ReadInteger(doc, u"Main", u"opt_Volume", -1), -1);  // malformed
  EXPECT_EQ(TIniList::ReadInteger(doc, u"Main", u"opt_Empty", -2), -2);
  EXPECT_EQ(TIniList::ReadInteger(doc, u"Main", u"opt_Missing", -3), -3);
  EXPECT_EQ(TIniList::ReadInteger(doc, u"NoSuchSection", u"opt_Width", -4), -4);
  EXPECT_DOUBLE_EQ(TIniList::ReadFloat(doc, u"Main", u"opt_Speed", 0), 1.25);
  EXPECT_TRUE(TIniList::ReadBool(doc, u"Main", u"opt_Loop", false));
  EXPECT_FALSE(TIniList::ReadBool(doc, u"Main", u"opt_Shuffle", true));
  EXPECT_TRUE(TIniList::ReadBool(doc, u"Main", u"opt_Volume", true));

  TCommaList times = TIniItem::GetSeparated(TIniList::GetPath(doc, u"Times:Slide3", u':', false), ',');
  EXPECT_EQ(times.Count(), 2);
  EXPECT_EQ(times.GetIntDef(0, -1), 9000);
  EXPECT_EQ(times.GetIntDef(1, -1), 1200);

  TIniList* slide = TIniList::FindSection(doc, u"Slide1");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(TIniList::ReadItemString(slide, u"Name", u""), u"Opening");
  TIniObject* photo = TIniList::FindObjectWithValue(slide, u"layer", u"PHOTO");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(TIniList::ReadItemString(photo, u"File", u""), u"pictures\\beach.jpg");
  std::vector<int32_t> keyTimes;
  for (TIniObject* kp = TIniList::FirstObject(photo); kp; kp = TIniObject::NextObject(kp, photo))
    keyTimes.push_back(TIniItem::AsInteger(TIniList::FindItem(kp, u"Time"), -1));
  EXPECT_EQ(keyTimes, (std::vector<int32_t>{0, 4500}));
  // The last object of a name wins: "Layer" is the text layer.
  EXPECT_EQ(TIniItem::AsInteger(TIniList::GetPath(doc, u"Slide1.Layer.KeyPoint.Time", u'.', false), -1), 1000);
  EXPECT_EQ(TIniItem::GetString(TIniList::GetPath(doc, u"Slide1.Layer.Caption", u'.', false)), u"Hello = world");
  EXPECT_EQ(TObjectList::GetCount(slide->Objects.Get()), 2);
  EXPECT_EQ(doc->Sections->Count(), 3);
}

}  // namespace

// ===================== Reading =====================

TEST(ovIni, ShowFixtureInEveryEncodingAndLineEnd) {
  const std::string utf8 = FixtureText();
  ASSERT_FALSE(utf8.empty());
  auto reference = Load(utf8);
  ExpectShowContent(reference.Get());
  const std::string expected = Dump(reference.Get());

  for (const char* lineEnd : {"\r\n", "\n", "\r", "\n\r"}) {
    const std::string text = ReplaceLineEnds(utf8, lineEnd);
    const std::pair<const char*, std::string> encodings[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
        {"UTF-16LE with mark", "\xFF\xFE" + Iconv(text, "UTF-8", "UTF-16LE")},
        {"Windows-1252", Iconv(text, "UTF-8", "WINDOWS-1252")},
    };
    for (const auto& [name, bytes] : encodings) {
      SCOPED_TRACE(std::string(name) + " line end " + (lineEnd[0] == '\r' ? "CR" : "LF") +
                   std::to_string(std::strlen(lineEnd)));
      ASSERT_GT(bytes.size(), 100u);
      auto doc = MakeRef<TIniFile>();
      ASSERT_TRUE(doc->LoadFromStream(StreamOf(bytes).Get()));
      CheckInvariants(doc.Get());
      EXPECT_EQ(Dump(doc.Get()), expected);
      ExpectShowContent(doc.Get());
    }
  }
}

TEST(ovIni, WritesCanonicalTextAndRoundTrips) {
  auto doc = Load(FixtureText());
  const std::string written = TIniFile::SaveToText(doc.Get());
  EXPECT_EQ(written, CanonicalFixture());
  // parse -> write -> parse gives the same tree, and the canonical text is
  // written back byte for byte.
  auto again = Load(written);
  EXPECT_EQ(Dump(again.Get()), Dump(doc.Get()));
  EXPECT_EQ(TIniFile::SaveToText(again.Get()), written);
}

TEST(ovIni, WritingRegeneratesLayout) {
  auto doc = Load(
      "  key =  value  \n"
      "; comment\n"
      "\t\tobject   Obj  :  v  \n"
      "      inner = 1\n"
      "object\n"
      "END\n"
      "end ; closes Obj\n"
      "[ Sec ]  ignored\n"
      "empty=\n"
      "\n");
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()),
            "key=value\r\n"
            "; comment\r\n"
            "object Obj:v\r\n"
            "  inner=1\r\n"
            "  object\r\n"
            "  end\r\n"
            "end\r\n"
            "[Sec]\r\n"
            "empty=\r\n"
            "\r\n");
  // A single item writes itself too.
  EXPECT_EQ(TIniFile::SaveToText(TIniList::FindItem(doc.Get(), u"key")), "key=value\r\n");
  EXPECT_EQ(TIniFile::SaveToText(nullptr), "");
}

TEST(ovIni, SectionsMergeAndEmptyNamesOpenNewOnes) {
  auto doc = Load("[Main]\na=1\n[Other]\nb=2\n[MAIN]\nc=3\n[]\nd=4\n[]\ne=5\n");
  ASSERT_EQ(doc->Sections->Count(), 4);
  TIniList* main = TIniList::FindSection(doc.Get(), u"main");
  ASSERT_EQ(main->Count(), 2);
  EXPECT_EQ(TIniItem::GetName(main->Item(1)), u"c");
  EXPECT_EQ(TSectionList::GetItem(doc->Sections.Get(), 2)->Count(), 1);
  EXPECT_EQ(TSectionList::GetItem(doc->Sections.Get(), 3)->Count(), 1);
  EXPECT_EQ(TSectionList::GetItem(doc->Sections.Get(), 4), nullptr);
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()),
            "[Main]\r\na=1\r\nc=3\r\n[Other]\r\nb=2\r\n[]\r\nd=4\r\n[]\r\ne=5\r\n");
}

TEST(ovIni, SectionHeaderClosesOpenObjectsAndOpensTheSection) {
  // A block left open by a missing "end" is closed by the next header, and
  // the header still opens its section (keys land where they were written).
  auto doc = Load("[A]\nobject O\n  object P\n    x=1\n[B]\ny=2\n");
  TIniList* b = TIniList::FindSection(doc.Get(), u"B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"B", u"y", 0), 2);
  EXPECT_EQ(TIniItem::AsInteger(TIniList::GetPath(doc.Get(), u"A:O:P:x", u':', false), 0), 1);
  auto* p = static_cast<TIniList*>(TIniList::GetPath(doc.Get(), u"A:O:P:", u':', false));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TIniList::FindItem(p, u"y"), nullptr);
}

TEST(ovIni, StrayEndAndOpenBlocksAtTheEnd) {
  auto doc = Load("end\n[S]\nEND\nobject O\nobject P\nk=1");
  EXPECT_EQ(doc->Item(0)->Value.View(), "end");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  EXPECT_EQ(s->Item(0)->Value.View(), "end");
  EXPECT_EQ(TIniItem::AsInteger(TIniList::GetPath(doc.Get(), u"S:O:P:k", u':', false), 0), 1);
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()),
            "end\r\n[S]\r\nend\r\nobject O\r\n  object P\r\n    k=1\r\n  end\r\nend\r\n");
}

TEST(ovIni, EmptyAndBlankDocuments) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromStream(StreamOf("").Get()));
  EXPECT_EQ(doc->Count(), 0);
  EXPECT_TRUE(doc->LoadFromStream(StreamOf("\xEF\xBB\xBF").Get()));
  EXPECT_EQ(doc->Count(), 0);
  EXPECT_TRUE(doc->LoadFromText("\r\n\r\n"));
  EXPECT_EQ(doc->Count(), 2);
}

// A plain memory stream is read where it lies; what the document holds is
// its own, and a memory stream of a derived class is read as any stream.
TEST(ovIni, MemoryStreamsReadInPlaceIntoOwnedText) {
  const std::string text = "\xEF\xBB\xBF[Main]\r\nopt_Title=Caf\xC3\xA9\r\nobject Layer:Photo\r\n  File=a.jpg\r\nend\r\n";
  const std::string expected = Dump(Load(text.substr(3)).Get());
  struct Case {
    const char* name;
    std::string prefix;  // bytes before the stream's position
    bool derived;
  };
  const Case cases[] = {
      {"at the start", "", false},
      {"after other bytes", "HEAD", false},
      {"derived memory stream", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = StreamOf(c.prefix + text);
    memory->SetPosition(static_cast<int64_t>(c.prefix.size()));
    TRef<TStream> stream = memory;
    if (c.derived) stream = MakeRef<TCachedReadStream>(memory, false, 16);
    auto doc = MakeRef<TIniFile>();
    ASSERT_TRUE(doc->LoadFromStream(stream.Get()));
    EXPECT_EQ(stream->GetPosition(), stream->GetSize());
    // The stream's bytes change and go: the document keeps its text.
    std::vector<uint8_t> junk(memory->Bytes().size(), 'x');
    memory->SetPosition(0);
    memory->WriteData(junk, 0, static_cast<int32_t>(junk.size()));
    memory->Clear();
    stream.Reset();
    memory.Reset();
    CheckInvariants(doc.Get());
    EXPECT_EQ(Dump(doc.Get()), expected);
    EXPECT_EQ(TIniList::ReadString(doc.Get(), u"Main", u"opt_Title", u""), u"Caf\u00E9");
  }
}

// Nodes and texts of a document read on one thread may be released on
// another, in any order, and outlive the document.
TEST(ovIniThreads, NodesReleasedOnOtherThreads) {
  std::string text = "\xEF\xBB\xBF[Main]\r\n";
  for (int i = 0; i < 3000; ++i)
    text += "object KeyPoint\r\n  Time=" + std::to_string(i) + "\r\n  Pos=1,2\r\nend\r\n";
  for (int round = 0; round < 4; ++round) {
    TRef<TIniFile> doc;
    std::thread reader([&] {
      doc = MakeRef<TIniFile>();
      ASSERT_TRUE(doc->LoadFromStream(StreamOf(text).Get()));
    });
    reader.join();
    ASSERT_TRUE(doc);
    TIniList* main = TIniList::FindSection(doc.Get(), u"Main");
    ASSERT_NE(main, nullptr);
    // Every hundredth key point is kept past the document on a thread of its own.
    std::vector<TRef<TIniItem>> kept;
    for (int32_t i = 0; i < main->Count(); i += 100) kept.emplace_back(main->Item(i));
    std::thread releaser([d = std::move(doc)]() mutable { d.Reset(); });
    std::thread holder([k = std::move(kept)]() mutable {
      for (const TRef<TIniItem>& item : k)
        EXPECT_EQ(TIniItem::AsInteger(TIniList::FindItem(static_cast<TIniList*>(item.Get()), u"Time"), -1) % 100, 0);
      k.clear();
    });
    releaser.join();
    holder.join();
  }
}

// A document read by several threads at once: the first lookups of each
// list build its name table while others look names up in it.
TEST(ovIniThreads, ConcurrentReadersOfOneDocument) {
  std::string text = "[Main]\r\n";
  for (int i = 0; i < 500; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  for (int s = 1; s <= 20; ++s) text += "[Slide" + std::to_string(s) + "]\r\nslideid=s" + std::to_string(s) + "\r\n";
  for (int round = 0; round < 8; ++round) {
    TRef<TIniFile> doc = Load(text);
    std::vector<std::thread> readers;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&, t] {
        for (int k = 0; k < 500; ++k) {
          const int i = (k * 7 + t * 131) % 500;
          const String key = FromUTF8("KEY" + std::to_string(i));
          if (TIniList::ReadInteger(doc.Get(), u"main", key, -1) != i) ++wrong;
        }
        for (int s = 20; s >= 1; --s)
          if (TIniList::ReadString(doc.Get(), FromUTF8("slide" + std::to_string(s)), u"SlideID", u"") !=
              FromUTF8("s" + std::to_string(s)))
            ++wrong;
      });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// Names that differ only in a trailing number, as the sections of a show's
// slides and its time keys do, spread over the name table: no long chains.
// The names are placed by a secret key, at random: of about 500 names in a
// table of 512 chains, more than 16 share one with a chance below 1e-12.
TEST(ovIni, NumberedNamesSpreadOverTheNameTable) {
  std::string text;
  for (int s = 1; s <= 500; ++s) text += "[Slide" + std::to_string(s) + "]\r\n";
  text += "[Times]\r\n";
  for (int s = 1; s <= 500; ++s) text += "opt_synchpos" + std::to_string(s) + "=" + std::to_string(s) + "\r\n";
  TRef<TIniFile> doc = Load(text);
  ASSERT_NE(TIniList::FindSection(doc.Get(), u"slide250"), nullptr);
  TIniList* times = TIniList::FindSection(doc.Get(), u"Times");
  ASSERT_EQ(TIniList::ReadInteger(doc.Get(), u"Times", u"OPT_SYNCHPOS77", 0), 77);
  for (const TIniList* list : {static_cast<const TIniList*>(doc.Get()), static_cast<const TIniList*>(times)}) {
    ASSERT_FALSE(list->Buckets.empty());
    size_t longest = 0;
    for (const TIniItem* head : list->Buckets) {
      size_t length = 0;
      for (const TIniItem* c = head; c; c = c->HashNext) ++length;
      longest = std::max(longest, length);
    }
    EXPECT_LE(longest, 16u);
  }
}

// ===================== Malformed input =====================

TEST(ovIni, MalformedInputTable) {
  std::string deep256, deep257, deepTree;
  for (int i = 0; i < 256; ++i) deep256 += "object o\n";
  deep256 += "k=1\n";
  deep257 = "object o\n" + deep256;
  for (int i = 0; i < 256; ++i) deepTree += "object(o,){";
  deepTree = "doc{" + deepTree + "k=1" + std::string(256, '}') + "}";
  struct Case {
    const char* name;
    TRef<TStream> stream;
    bool loads;
    std::string tree;  // what is read; a failed load leaves the document empty
  };
  Case cases[] = {
      {"announces 1 GiB", MakeRef<TFakeStream>(int64_t(1) << 30, "a=1"), false, "doc{}"},
      {"announces exactly 128 MiB", MakeRef<TFakeStream>(kMaxIniTextSize, "a=1"), false, "doc{}"},
      {"announces 100 MiB, holds 3 bytes", MakeRef<TFakeStream>(100 << 20, "a=1"), false, "doc{}"},
      {"announces 100 MiB after a mark", MakeRef<TFakeStream>(100 << 20, "\xEF\xBB\xBF" "a=1"), false, "doc{}"},
      // One byte announced: the half mark is code-page text (y with diaeresis).
      {"announces 1 byte of UTF-16", MakeRef<TFakeStream>(1, "\xFF\xFE"), true, "doc{'\xC3\xBF'}"},
      {"unknown size", MakeRef<TFakeStream>(-1, "\xEF\xBB\xBF" "a=1\nb=2"), true, "doc{a=1 b=2}"},
      {"raises on read", MakeRef<TFakeStream>(10, "0123456789", true), false, "doc{}"},
      {"nested 256 deep", StreamOf(deep256), true, deepTree},
      {"nested 257 deep", StreamOf(deep257), false, "doc{}"},
      {"truncated UTF-8", StreamOf("\xEF\xBB\xBFk=\xE2\x82"), true, "doc{k=\xE2\x82}"},
      // The lone high surrogate is kept (as its 3-byte form), the odd byte dropped.
      {"truncated UTF-16", StreamOf(std::string("\xFF\xFEk\0=\0\x3D\xD8x", 9)), true, "doc{k=\xED\xA0\xBD}"},
      {"stray end", StreamOf("end\nend\n"), true, "doc{'end' 'end'}"},
      {"end inside section", StreamOf("[S]\nend\nobject\nend\nend"), true, "doc{[S]{'end' object(,){} 'end'}}"},
      {"only a header bracket", StreamOf("["), true, "doc{'['}"},
      {"object header without end", StreamOf("object \r\nk=1 "), true, "doc{object(,){k=1}}"},
      {"unbalanced ends in objects", StreamOf("object a\nend\nend\nobject b\n"), true,
       "doc{object(a,){} 'end' object(b,){}}"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = MakeRef<TIniFile>();
    doc->LoadFromText("stale=1");
    EXPECT_EQ(doc->LoadFromStream(c.stream.Get()), c.loads);
    CheckInvariants(doc.Get());
    EXPECT_EQ(Dump(doc.Get()), c.tree);
  }
  // A stream that announces more than it holds is read in pieces: it costs
  // a few reads, not a 100 MiB buffer.
  auto liar = MakeRef<TFakeStream>(100 << 20, "a=1");
  auto doc = MakeRef<TIniFile>();
  EXPECT_FALSE(doc->LoadFromStream(liar.Get()));
  EXPECT_LE(liar->reads, 4);
  EXPECT_FALSE(doc->LoadFromStream(nullptr));
}

// Random input, as bytes in each encoding and as random sequences of the
// grammar's tokens: the document is read, every name and value is a piece of
// one line (their bytes together never exceed the text), and the written
// form is canonical: reading it back and writing again gives the same text,
// and the escaped one-line form gives back the same tree.
TEST(ovIni, GarbageReadsIntoAStableTree) {
  std::mt19937 next(99);  // its output is fixed by the standard: the same input everywhere
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>(next() >> 24));
  // No ":" here: an object named "a:" with an empty value is written
  // "object a:" and reads back as "a", which the written form cannot tell
  // apart (the tokenizer's own tests cover ":").
  static const char* const kTokens[] = {"object", "end", " ", "\t", "=", "[", "]", ";", "a", "b\\",
                                        "\xC3\xA4", "\r", "\n", "\r\n", "\n\r"};
  std::string tokens;
  for (int i = 0; i < 20000; ++i) tokens += kTokens[next() % std::size(kTokens)];
  struct Input {
    const char* name;
    std::string bytes;
    size_t minItems;  // random UTF-16 units are seldom line ends: few lines
  } inputs[] = {
      {"bytes as code-page text", garbage, 100},
      {"bytes as UTF-16", "\xFF\xFE" + garbage, 2},
      {"tokens as UTF-8", "\xEF\xBB\xBF" + tokens, 100},
  };
  for (const auto& [name, bytes, minItems] : inputs) {
    SCOPED_TRACE(name);
    auto doc = MakeRef<TIniFile>();
    ASSERT_TRUE(doc->LoadFromStream(StreamOf(bytes).Get()));
    CheckInvariants(doc.Get());
    std::string text;
    ASSERT_TRUE(ReadStreamText(StreamOf(bytes).Get(), false, text));
    size_t stored = 0, items = 0;
    auto measure = [&](auto&& self, const TIniItem* item) -> void {
      stored += item->Name.View().size() + item->Value.View().size();
      ++items;
      if (item->IsA(TIniClass::List))
        for (const TIniItem* child : static_cast<const TIniList*>(item)->Items) self(self, child);
    };
    measure(measure, doc.Get());
    EXPECT_GE(items, minItems);
    EXPECT_LE(stored, text.size());

    const std::string written = TIniFile::SaveToText(doc.Get());
    auto again = Load(written);
    EXPECT_EQ(TIniFile::SaveToText(again.Get()), written);
    auto packed = MakeRef<TIniFile>();
    ASSERT_TRUE(packed->LoadFromBytes(TIniFile::SaveToBytes(again.Get())));
    EXPECT_EQ(Dump(packed.Get()), Dump(again.Get()));
  }
}

// Hand-edited documents carry trailing blanks on every kind of line; they
// read like the same lines without them, in every line-end convention and
// at the very end of the text, and are written back without them.
TEST(ovIni, TrailingBlanksOnEveryLineKind) {
  struct Case {
    const char* text;  // lines separated by "\n", replaced by each line end
    const char* tree;
    const char* written;  // lines separated by "\n", written with CR LF
  } cases[] = {
      {"object \nk=1\nend", "doc{object(,){k=1}}", "object\n  k=1\nend\n"},
      {"object\t\nend\t\nafter=2", "doc{object(,){} after=2}", "object\nend\nafter=2\n"},
      {"object \t\nobject\t\nend \nend\t \nk=1", "doc{object(,){object(,){}} k=1}",
       "object\n  object\n  end\nend\nk=1\n"},
      {"object Name \t\n  a = 1 \t\nend \t", "doc{object(Name,){a=1}}", "object Name\n  a=1\nend\n"},
      {"object Name : Value \t\nend", "doc{object(Name,Value){}}", "object Name:Value\nend\n"},
      {"object Name: \t\nend", "doc{object(Name,){}}", "object Name\nend\n"},
      {"object \t: \t\nend", "doc{object(,){}}", "object\nend\n"},
      {"a= \nb=\t\n=\n= \t\n; c \t\ntext \t\n\t", "doc{a= b= '=' '=' '; c' 'text' ''}",
       "a=\nb=\n=\n=\n; c\ntext\n\n"},
      {"[ ] \nk= \n[ S ] \t\nobject \n  v = x \t\nend \t", "doc{[]{k=} [S]{object(,){v=x}}}",
       "[]\nk=\n[S]\nobject\n  v=x\nend\n"},
      {"object \t", "doc{object(,){}}", "object\nend\n"},
  };
  for (const Case& c : cases) {
    for (const char* lineEnd : {"\r\n", "\n", "\r", "\n\r"}) {
      const std::string text = ReplaceLineEnds(c.text, lineEnd);
      SCOPED_TRACE(text);
      auto doc = Load(text);
      EXPECT_EQ(Dump(doc.Get()), c.tree);
      EXPECT_EQ(TIniFile::SaveToText(doc.Get()), ReplaceLineEnds(c.written, "\r\n"));
      // The same with a line end after the last line.
      EXPECT_EQ(Dump(Load(text + lineEnd).Get()), c.tree);
    }
  }
}

// Thousands of "object" headers with a trailing blank: each is one empty
// object, and writing the document back gives about the same bytes, not a
// copy of the rest of the document per header (which also made memory and
// time grow with the square of the header count).
TEST(ovIni, ManyObjectHeadersWithTrailingBlanks) {
  constexpr int kObjects = 4000;
  std::string text, expected;
  for (int i = 0; i < kObjects; ++i) {
    text += "object \r\n k=" + std::to_string(i) + " \r\nend \r\n";
    expected += "object\r\n  k=" + std::to_string(i) + "\r\nend\r\n";
  }
  auto doc = Load(text);
  ASSERT_EQ(doc->Count(), kObjects);
  ASSERT_EQ(TObjectList::GetCount(doc->Objects.Get()), kObjects);
  int32_t i = 0;
  for (TIniObject* o = TIniList::FirstObject(doc.Get()); o; o = TIniObject::NextObject(o, doc.Get()), ++i) {
    ASSERT_TRUE(o->Name.IsEmpty()) << i;
    ASSERT_TRUE(o->Value.IsEmpty()) << i;
    ASSERT_EQ(o->Count(), 1) << i;
    ASSERT_EQ(TIniItem::AsInteger(TIniList::FindItem(o, u"k"), -1), i);
  }
  const std::string written = TIniFile::SaveToText(doc.Get());
  EXPECT_LE(written.size(), text.size());
  EXPECT_EQ(written, expected);
}

TEST(ovIni, MalformedValuesReadAsDefaults) {
  auto doc = Load("[S]\nk=\xE2\x82\nbad=\xFF\n");
  EXPECT_EQ(TIniList::ReadString(doc.Get(), u"S", u"k", u"def"), u"def");
  EXPECT_EQ(TIniItem::GetString(TIniList::GetPath(doc.Get(), u"S:bad", u':', false)), u"");
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"S", u"k", 5), 5);
  // The bytes survive a round trip unchanged.
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()), "[S]\r\nk=\xE2\x82\r\nbad=\xFF\r\n");
}

// ===================== Typed readers and writers =====================

TEST(ovIni, TypedReaders) {
  struct Case {
    const char* value;
    int32_t asInt;
    double asFloat;
    int asBool;  // -1: default
  } cases[] = {
      {"12", 12, 12, -1},     {"+12", 12, 12, -1},   {" -7", -7, -7, -1},  {"12 ", -99, -99, -1},
      {"0x10", -99, -99, -1}, {"1e3", -99, 1000, -1}, {"", -99, -99, -1},   {"1", 1, 1, 1},
      {"0", 0, 0, 0},         {"true", -99, -99, -1}, {"1.5", -99, 1.5, -1}, {"1,5", -99, -99, -1},
      {"2147483648", -99, 2147483648.0, -1},
  };
  auto doc = MakeRef<TIniFile>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TIniItem* item = TIniList::GetOrAddItem(doc.Get(), u"v");
    item->Value = TByteString(c.value);
    EXPECT_EQ(TIniItem::AsInteger(item, -99), c.asInt);
    EXPECT_DOUBLE_EQ(TIniItem::AsFloat(item, -99), c.asFloat);
    EXPECT_EQ(TIniItem::AsBoolean(item, true), c.asBool == -1 ? true : c.asBool == 1);
    EXPECT_EQ(TIniItem::AsBoolean(item, false), c.asBool == -1 ? false : c.asBool == 1);
  }
  TIniItem* item = TIniList::GetOrAddItem(doc.Get(), u"v");
  item->Value = TByteString("-9223372036854775807");
  EXPECT_EQ(TIniItem::AsInt64(item, 0), -9223372036854775807LL);
  // Nil items give the defaults; writers on nil do nothing.
  EXPECT_EQ(TIniItem::AsInteger(nullptr, 4), 4);
  EXPECT_EQ(TIniItem::AsInt64(nullptr, 4), 4);
  EXPECT_EQ(TIniItem::AsFloat(nullptr, 4.5), 4.5);
  EXPECT_TRUE(TIniItem::AsBoolean(nullptr, true));
  EXPECT_EQ(TIniItem::GetString(nullptr), u"");
  EXPECT_EQ(TIniItem::GetSeparated(nullptr, ',').Count(), 0);
  TIniItem::SetInteger(nullptr, 1);
  TIniItem::SetString(nullptr, u"x");
  EXPECT_EQ(TIniList::ReadString(nullptr, u"a", u"b", u"d"), u"d");
  TIniList::WriteString(nullptr, u"a", u"b", u"c");
}

TEST(ovIni, TypedWriters) {
  struct Case {
    double value;
    const char* text;
  } floats[] = {{0.1, "0.1"}, {3, "3"}, {1e-20, "0"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {1920, "1920"}};
  TRef<TIniItem> item = TIniItem::Create(u"k", u"");
  for (const Case& c : floats) {
    TIniItem::SetFloat(item.Get(), c.value);
    EXPECT_EQ(item->Value.View(), c.text) << c.value;
  }
  TIniItem::SetInteger(item.Get(), -42);
  EXPECT_EQ(item->Value.View(), "-42");
  TIniItem::SetInt64(item.Get(), -9000000000LL);
  EXPECT_EQ(item->Value.View(), "-9000000000");
  TIniItem::SetBoolean(item.Get(), true);
  EXPECT_EQ(item->Value.View(), "1");
  TIniItem::SetBoolean(item.Get(), false);
  EXPECT_EQ(item->Value.View(), "0");
  TIniItem::SetString(item.Get(), u"a\\b\r\nc");  // stored unchanged
  EXPECT_EQ(item->Value.View(), "a\\b\r\nc");
  const String texts[] = {u"Left", u"Center", u"Right"};
  TIniItem::SetString(item.Get(), u"center");
  EXPECT_EQ(TIniItem::IndexOfValue(item.Get(), texts, false, -1), -1);
  EXPECT_EQ(TIniItem::IndexOfValue(item.Get(), texts, true, -1), 1);
  EXPECT_EQ(TIniItem::IndexOfValue(nullptr, texts, true, -7), -7);
}

// ===================== Lookups =====================

TEST(ovIni, DuplicateKeysAndCaseInsensitiveNames) {
  auto doc = Load("[S]\na=1\nkey=x\na=2\n\xC3\xA4pfel=3\n");
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"S", u"a", 0), 2);
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"s", u"A", 0), 2);
  EXPECT_EQ(TIniList::ReadString(doc.Get(), u"S", u"KEY", u""), u"x");
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"S", u"\u00C4PFEL", 0), 3);
  EXPECT_EQ(TIniList::FindItem(doc.Get(), u""), nullptr);
  // A list is not a key: a section name does not answer FindItem.
  EXPECT_EQ(TIniList::FindItem(doc.Get(), u"S"), nullptr);
  EXPECT_NE(TIniList::FindChild(doc.Get(), u"s", TIniClass::Item), nullptr);
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()), "[S]\r\na=1\r\nkey=x\r\na=2\r\n\xC3\xA4pfel=3\r\n");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  EXPECT_EQ(TIniList::FindItemRange(s, TByteString("xxKEYxx"), 2, 3)->Value.View(), "x");
  EXPECT_EQ(TIniList::FindChildRange(s, u"[a]", 1, 1, TIniClass::Item)->Index, 2);
}

TEST(ovIni, IndexedKeys) {
  auto doc = Load("item1=a\nItem12=b\nitem-3=c\nitem=d\n");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItemIndexed(doc.Get(), u"ITEM", 1)), u"a");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItemIndexed(doc.Get(), u"item", 12)), u"b");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItemIndexed(doc.Get(), u"item", -3)), u"c");
  EXPECT_EQ(TIniList::FindItemIndexed(doc.Get(), u"item", 2), nullptr);
  // The digits may continue the name: "item1" and 2 is "item12".
  EXPECT_EQ(TIniList::FindItemIndexed(doc.Get(), u"item1", 2), TIniList::FindItem(doc.Get(), u"item12"));
  EXPECT_EQ(TIniList::FindItemIndexed(doc.Get(), u"item1", 3), nullptr);
  TIniItem* added = TIniList::GetOrAddItemIndexed(doc.Get(), u"item", 7);
  EXPECT_EQ(added->Name.View(), "item7");
  EXPECT_EQ(TIniList::GetOrAddItemIndexed(doc.Get(), u"ITEM", 7), added);
  CheckInvariants(doc.Get());
}

TEST(ovIni, FindSectionAndTopLines) {
  auto doc = Load("top=1\n[S]\nk=2\n");
  EXPECT_EQ(TIniList::FindSection(doc.Get(), u""), doc.Get());
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"", u"top", 0), 1);
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"", u"k", 0), 0);
  EXPECT_EQ(TIniList::FindSection(doc.Get(), u"T"), nullptr);
  EXPECT_EQ(TIniList::FindSection(nullptr, u""), nullptr);
}

TEST(ovIni, Paths) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_EQ(TIniList::GetPath(doc.Get(), u"Sec:key", u':', false), nullptr);
  EXPECT_EQ(doc->Count(), 0);
  TIniItem* key = TIniList::GetOrAddPath(doc.Get(), u"Sec:key");
  ASSERT_NE(key, nullptr);
  TIniItem::SetInteger(key, 5);
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"sec", u"KEY", 0), 5);
  EXPECT_EQ(TIniList::GetOrAddPath(doc.Get(), u"SEC:Key"), key);
  TIniItem* deep = TIniList::GetOrAddPath(doc.Get(), u"Sec:Obj:Sub:x");
  TIniItem::SetString(deep, u"v");
  EXPECT_EQ(TIniFile::SaveToText(doc.Get()),
            "[Sec]\r\nkey=5\r\nobject Obj\r\n  object Sub\r\n    x=v\r\n  end\r\nend\r\n\r\n");
  // An empty name stands for the first object; a trailing separator yields the list.
  EXPECT_EQ(TIniList::GetPath(doc.Get(), u"Sec::Sub:x", u':', false), deep);
  TIniItem* sub = TIniList::GetPath(doc.Get(), u"Sec:Obj:Sub:", u':', false);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->IsA(TIniClass::Object));
  EXPECT_EQ(TIniList::GetPath(doc.Get(), u"Sec.Obj.Sub.x", u'.', false), deep);
  EXPECT_EQ(TIniList::GetPath(doc.Get(), u"Sec:Nope:x", u':', false), nullptr);
  EXPECT_EQ(TIniList::GetPath(nullptr, u"a:b", u':', true), nullptr);
  CheckInvariants(doc.Get());
}

// ===================== Changing the tree =====================

TEST(ovIni, NewSectionAndKeyPlacement) {
  auto doc = MakeRef<TIniFile>();
  TIniList::WriteString(doc.Get(), u"New", u"k", u"v");
  EXPECT_EQ(TIniFile::SaveToText(TIniList::FindSection(doc.Get(), u"New")), "[New]\r\nk=v\r\n\r\n");

  // A new key goes right after the last key, before comments and objects.
  auto doc2 = Load("[S]\na=1\n; comment\nobject O\nend\n");
  TIniList::WriteInteger(doc2.Get(), u"S", u"b", 2);
  EXPECT_EQ(TIniFile::SaveToText(doc2.Get()), "[S]\r\na=1\r\nb=2\r\n; comment\r\nobject O\r\nend\r\n");

  // Created items go after the last object, keys at ValueEnd; the blank
  // item of a new list stays last.
  auto list = MakeRef<TIniList>(true);
  TIniObject::Create(u"O1", u"", list.Get());
  TIniItem::Create(u"after", u"obj", list.Get());
  TIniList::WriteItemString(list.Get(), u"key", u"1");
  std::vector<std::string> names;
  for (TIniItem* c : list->Items) names.emplace_back(c->Name.View());
  EXPECT_EQ(names, (std::vector<std::string>{"O1", "after", "key", ""}));
  CheckInvariants(list.Get());
}

TEST(ovIni, InsertRefusalsAndMoves) {
  auto doc = Load("[S]\nobject A\n  object B\n  end\nend\nk=1\n");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  TIniObject* a = TIniList::FindObject(s, u"A");
  TIniObject* b = TIniList::FindObject(a, u"B");
  EXPECT_FALSE(TIniList::InsertChild(a, 0, a));  // into itself
  auto empty = MakeRef<TIniList>();
  EXPECT_FALSE(TIniList::InsertChild(empty.Get(), 0, empty.Get()));  // also when it has no children
  EXPECT_FALSE(TIniList::InsertChild(b, 0, a));  // into its descendant
  EXPECT_FALSE(TIniList::InsertChild(a, 5, b));  // beyond the end
  EXPECT_FALSE(TIniList::InsertChild(a, -1, b));
  EXPECT_FALSE(TIniList::InsertChild(a, 0, nullptr));
  EXPECT_EQ(TIniList::AddChild(nullptr, b), -1);
  auto loose = MakeRef<TIniSection>();
  EXPECT_THROW(TIniList::InsertChild(a, 0, loose.Get()), EInvalidCast);  // sections live in documents only

  // Moving B up into S (before A), then back: Objects lists follow.
  EXPECT_TRUE(TIniList::InsertChild(s, 0, b));
  EXPECT_EQ(b->Parent, s);
  EXPECT_EQ(TIniList::FirstObject(s), b);
  EXPECT_EQ(TIniObject::NextObject(b, s), a);
  EXPECT_EQ(TObjectList::GetCount(a->Objects.Get()), 0);
  CheckInvariants(doc.Get());
  // Within one list: to its own index or one above changes nothing.
  EXPECT_TRUE(TIniList::InsertChild(s, 1, b));
  EXPECT_EQ(b->Index, 0);
  EXPECT_TRUE(TIniList::InsertChild(s, 3, b));  // after k: index 3 means "before the old end"
  EXPECT_EQ(b->Index, 2);
  EXPECT_EQ(TIniList::FirstObject(s), a);
  CheckInvariants(doc.Get());
  EXPECT_THROW(TIniObject::NextObject(a, doc.Get()), EAssertionFailed);

  TRef<TIniItem> taken = TIniItem::Detach(b);
  EXPECT_EQ(taken.Get(), b);
  EXPECT_EQ(b->Parent, nullptr);
  EXPECT_EQ(TIniItem::Detach(b), nullptr);
  EXPECT_EQ(TIniList::ExtractAt(s, 99), nullptr);
  CheckInvariants(doc.Get());
}

TEST(ovIni, RenamingKeepsPositionsAndInsertionPoint) {
  auto doc = Load("[S]\na=1\nb=2\n; note\nobject O\nend\n");
  TIniList* s = TIniList::FindSection(doc.Get(), u"S");
  EXPECT_EQ(s->ValueEnd, 2);
  TIniItem* a = TIniList::FindItem(s, u"a");
  TIniItem::SetName(a, u"A");  // other case: just the bytes
  EXPECT_EQ(a->Index, 0);
  for (int i = 0; i < 3; ++i) {
    TIniItem::SetName(a, i % 2 ? u"first" : u"renamed");
    EXPECT_EQ(a->Index, 0);
    EXPECT_EQ(s->ValueEnd, 2);
  }
  EXPECT_EQ(TIniList::FindItem(s, u"renamed"), a);
  EXPECT_EQ(TIniList::FindItem(s, u"a"), nullptr);
  // Taking out a key moves the insertion point back with it.
  TIniItem::Detach(TIniList::FindItem(s, u"b"));
  EXPECT_EQ(s->ValueEnd, 1);
  TIniList::WriteItemString(s, u"c", u"3");
  EXPECT_EQ(TIniFile::SaveToText(s), "[S]\r\nrenamed=1\r\nc=3\r\n; note\r\nobject O\r\nend\r\n");
  // Renaming a section keeps the Sections list in order.
  auto doc2 = Load("[X]\n[Y]\n[Z]\n");
  TIniItem::SetName(TIniList::FindSection(doc2.Get(), u"Y"), u"W");
  EXPECT_EQ(TSectionList::GetItem(doc2->Sections.Get(), 1)->Name.View(), "W");
  CheckInvariants(doc.Get());
  CheckInvariants(doc2.Get());
}

// The most names that one hash chain may hold: with the names placed by a
// secret key, a table as long as its names holds more than this with a
// chance below 1e-15.
constexpr int32_t kMostNamesInAChain = 24;

// MostNamesInAChain of list and of every list below it.
int32_t MostNamesInAnyChain(const TIniList* list) {
  int32_t most = testing_ini::MostNamesInAChain(list, kMostNamesInAChain);
  for (const TIniItem* c : list->Items)
    if (c->IsA(TIniClass::List)) most = std::max(most, MostNamesInAnyChain(static_cast<const TIniList*>(c)));
  return most;
}

String Upper(const std::string& name) {
  String s = FromUTF8(name);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// Names that share one value of the unkeyed name hash (anyone can make
// them: tests/common/CollidingNames.h) cost what ordinary names of the same
// length cost, as sections of a document, keys of a section and objects of
// a list: 65,535 of each read, and every one looked up in other letter
// case. Processor time, with a bound generous enough for the sanitizer
// build (they once took minutes).
TEST(ovIniHashFlood, NamesThatShareOneHashCostWhatOrdinaryNamesCost) {
  constexpr size_t kNames = 65535;
  const std::vector<std::string> colliding = testing_collisions::CollidingDocumentNames(kNames);
  ASSERT_EQ(colliding.size(), kNames);
  for (const std::string& name : colliding) ASSERT_EQ(ByteStringHash(TByteString(name)), ByteStringHash(TByteString(colliding[0])));
  const std::vector<std::string> plain = testing_collisions::OrdinaryDocumentNames(kNames);

  struct Shape {
    const char* what;
    std::string (*line)(const std::string& name, size_t i);
    // Finds the name's line in the document; false when it is wrong.
    bool (*find)(TIniFile* doc, const String& name, size_t i);
  };
  const Shape shapes[] = {
      {"sections", [](const std::string& n, size_t i) { return "[" + n + "]\r\nk=" + std::to_string(i) + "\r\n"; },
       [](TIniFile* doc, const String& n, size_t i) {
         return TIniList::ReadInteger(doc, n, u"k", -1) == static_cast<int32_t>(i);
       }},
      {"keys", [](const std::string& n, size_t i) { return n + "=" + std::to_string(i) + "\r\n"; },
       [](TIniFile* doc, const String& n, size_t i) {
         return TIniItem::AsInteger(TIniList::FindItem(TIniList::FindSection(doc, u"S"), n), -1) ==
                static_cast<int32_t>(i);
       }},
      {"objects", [](const std::string& n, size_t i) { return "object " + n + ":" + std::to_string(i) + "\r\nend\r\n"; },
       [](TIniFile* doc, const String& n, size_t i) {
         TIniObject* o = TIniList::FindObject(TIniList::FindSection(doc, u"S"), n);
         return o != nullptr && o->Value.View() == std::to_string(i);
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    double seconds[2] = {0, 0};
    for (int kind = 0; kind < 2; ++kind) {
      const std::vector<std::string>& names = kind == 0 ? plain : colliding;
      std::string text = std::string(shape.what) == "sections" ? "" : "[S]\r\n";
      for (size_t i = 0; i < kNames; ++i) text += shape.line(names[i], i);
      std::vector<String> asked(kNames);
      for (size_t i = 0; i < kNames; ++i) asked[i] = Upper(names[i]);
      const double start = testing_timing::ThreadCpuSeconds();
      auto doc = MakeRef<TIniFile>();
      ASSERT_TRUE(doc->LoadFromText(text));
      size_t found = 0;
      for (size_t i = 0; i < kNames; ++i) found += shape.find(doc.Get(), asked[i], i) ? 1 : 0;
      seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
      EXPECT_EQ(found, kNames);
      EXPECT_LE(MostNamesInAnyChain(doc.Get()), kMostNamesInAChain);
    }
    EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
  }
}

TEST(ovIni, HashTableGrowsByRebuilding) {
  auto list = MakeRef<TIniList>();
  for (int i = 0; i < 16; ++i) TIniList::GetOrAddItemIndexed(list.Get(), u"k", i);
  EXPECT_NE(TIniList::FindItem(list.Get(), u"k3"), nullptr);
  EXPECT_EQ(list->Buckets.size(), 16u);
  TIniList::GetOrAddItem(list.Get(), u"k16");  // the table is full: dropped
  EXPECT_TRUE(list->Buckets.empty());
  EXPECT_NE(TIniList::FindItem(list.Get(), u"k16"), nullptr);
  EXPECT_EQ(list->Buckets.size(), 32u);
  CheckInvariants(list.Get());
}

TEST(ovIni, CloneAndAssign) {
  auto doc = Load(FixtureText());
  TRef<TIniItem> copy = doc->Clone();
  ASSERT_TRUE(copy->IsA(TIniClass::File));
  EXPECT_EQ(Dump(copy.Get()), Dump(doc.Get()));
  CheckInvariants(static_cast<TIniList*>(copy.Get()));

  // A list from a list: clones of its children.
  TIniObject* photo = TIniList::FindObjectWithValue(TIniList::FindSection(doc.Get(), u"Slide1"), u"Layer", u"Photo");
  auto target = MakeRef<TIniObject>();
  target->Assign(photo);
  EXPECT_EQ(TIniFile::SaveToText(target.Get()).substr(0, 9), "object\r\n ");
  EXPECT_EQ(DumpChildren(target.Get()), DumpChildren(photo));
  // From its own parent (the source lies around the target), and itself.
  TIniObject* firstKey = TIniList::FirstObject(photo);
  firstKey->Assign(photo);
  EXPECT_EQ(TIniList::ReadItemString(firstKey, u"File", u""), u"pictures\\beach.jpg");
  const std::string before = Dump(photo);
  photo->Assign(photo);
  EXPECT_EQ(Dump(photo), before);
  CheckInvariants(doc.Get());

  // From a non-list writer: its text form is read.
  TRef<TIniItem> key = TIniItem::Create(u"a", u"1");
  auto list = MakeRef<TIniList>();
  list->Assign(key.Get());
  EXPECT_EQ(TIniList::ReadItemString(list.Get(), u"a", u""), u"1");
  auto fromDoc = MakeRef<TIniFile>();
  fromDoc->Assign(key.Get());
  EXPECT_EQ(TIniList::ReadInteger(fromDoc.Get(), u"", u"a", 0), 1);
  list->Assign(nullptr);
  EXPECT_EQ(list->Count(), 0);
}

// ===================== Escaped one-line form =====================

TEST(ovIni, EscapedFormRoundTrip) {
  auto doc = Load(FixtureText() + "[Paths]\nshare=\\\\server\\share\\\nback=\\\n");
  const TByteString packed = TIniFile::SaveToBytes(doc.Get());
  EXPECT_EQ(packed.View().find_first_of("\r\n"), std::string_view::npos);
  EXPECT_NE(packed.View().find("pictures\\\\beach.jpg\\n"), std::string_view::npos);
  auto back = MakeRef<TIniFile>();
  ASSERT_TRUE(back->LoadFromBytes(packed));
  EXPECT_EQ(Dump(back.Get()), Dump(doc.Get()));
  EXPECT_EQ(TIniList::ReadString(back.Get(), u"Paths", u"share", u""), u"\\\\server\\share\\");
  EXPECT_EQ(TIniFile::SaveToBytes(back.Get()), packed);

  for (const char* bad : {"a=1\\", "a=\\t", "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(back->LoadFromBytes(TByteString(bad)));
    EXPECT_EQ(back->Count(), 0);
  }
  EXPECT_TRUE(back->LoadFromBytes(TByteString("")));
}

TEST(ovIni, ValueEscaping) {
  struct Case {
    String text;
    const char* escaped;
  } cases[] = {
      {u"a\r\nb\nc\td\\e", "a\\nb\\ncd\\\\e"},
      {u"x\n\ry\r\rz", "x\\ny\\n\\nz"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeIniValue(c.text).View(), c.escaped);
  }
  EXPECT_EQ(UnescapeIniValue(TByteString("a\\nb\\\\c")), u"a\r\nb\\c");
  EXPECT_EQ(UnescapeIniValue(TByteString("a\\x")), u"");
  EXPECT_EQ(UnescapeIniValue(TByteString("a\\")), u"");
}

// ===================== Files through the stream hook =====================

TEST(ovIni, LoadFromFileThroughTheHook) {
  ovStream::TReadFileFunc saved = ovStream::ReadFileHook();
  ovStream::ReadFileHook() = [](const String& name) -> TRef<TStream> {
    if (name == u"Z:\\shows\\a.ini") return StreamOf("\xEF\xBB\xBF[S]\r\nk=1\r\n");
    return nullptr;
  };
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromFile(u"Z:\\shows\\a.ini"));
  EXPECT_EQ(TIniList::ReadInteger(doc.Get(), u"S", u"k", 0), 1);
  EXPECT_FALSE(doc->LoadFromFile(u"Z:\\shows\\missing.ini"));
  EXPECT_EQ(doc->Count(), 0);
  ovStream::ReadFileHook() = saved;
}

}  // namespace in_ovIniTest
