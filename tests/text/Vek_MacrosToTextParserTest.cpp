/*
 * Checks how the macro parser turns markers such as <%SlideIndex%> into text. Parse asks its
 * OnValue callback for the value behind a macro, so a test installs that callback first, then
 * compares the returned text or the questions asked. Slide macros reach the callback whole, while
 * picture macros arrive as the suffix from the dot plus a picture number. Most tests answer from a
 * table that also logs the calls; the last one answers from the metadata of a real JPEG.
 */
#include "text/Vek_MacrosToTextParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

#include "foundation/ovException.h"
#include "imaging/JpegExif.h"
#include "imaging/VodrExifIPTC.h"
#include "imaging/VodrExifJpegUtils.h"

namespace in_Vek_MacrosToTextParserTest {

namespace {

struct TCall {
  String Name;
  // For picture macros this is the number after "MainImg", or -1 when there is none or it can't be
  // read; slide macros pass 1.
  int32_t Index;
};

// A resolver that answers from a table and records what it was asked.
struct TFakeResolver {
  std::map<String, String> Values;
  std::vector<TCall> Calls;

  TRef<TMTParser> MakeParser() {
    TRef<TMTParser> p = MakeRef<TMTParser>();
    p->OnValue = [this](StringView name, int32_t index, String& value) {
      Calls.push_back({String(name), index});
      // The key with the index is tried first, so an entry for one picture wins over the general
      // one: index 2 looks for ".PathNameExt%>#2", then ".PathNameExt%>". With neither present,
      // value stays as the parser passed it.
      auto it = Values.find(String(name) + u"#" + FromASCII(std::to_string(index)));
      if (it == Values.end()) it = Values.find(String(name));
      if (it != Values.end()) value = it->second;
    };
    return p;
  }
};

TEST(MTParser, ReplacesMacrosTable) {
  TFakeResolver r;
  r.Values = {{u"<%SlideIndex%>", u"7"},
              {u"<%SlidesCount%>", u"12"},
              {u".PathNameExt%>", u"C:\\Shows\\Trip\\beach.day.jpg"},
              {u".PathNameExt%>#2", u"/home/u/pics/2021/harbour.jpeg"},
              {u".Width%>", u"1920"},
              {u".Height%>#3", u"1080"},
              {u".Exif.Date%>", u"2021:06:05 14:30:09"},
              {u".Exif.Time%>", u"2021:06:05 14:30:09"},
              {u".IPTC.City%>", u"Lisboa"}};
  TRef<TMTParser> p = r.MakeParser();
  // The path macros are all cut from one .PathNameExt answer: "beach.day.jpg" loses only its last
  // extension, and both slash styles separate folders. Date and Time likewise each take their half
  // of the same "2021:06:05 14:30:09" stamp. A result that would be empty comes back as a single
  // space.
  struct TCase {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"Slide <%SlideIndex%> of <%SlidesCount%>", u"Slide 7 of 12"},
      {u"<%slideindex%>/<%SLIDESCOUNT%>", u"7/12"},  // case ignored
      {u"<%SlideIndex%><%SlideIndex%>", u"77"},
      {u"no macros", u"no macros"},
      {u"", u" "},
      {u"<%MainImg.FileNameExt%>", u"beach.day.jpg"},
      {u"<%MainImg.PathNameExt%>", u"C:\\Shows\\Trip\\beach.day.jpg"},
      {u"<%MainImg.PathName%>", u"C:\\Shows\\Trip\\beach.day"},
      {u"<%MainImg.FileName%>", u"beach.day"},
      {u"<%MainImg.FolderPath%>", u"C:\\Shows\\Trip"},
      {u"<%MainImg.FolderName%>", u"Trip"},
      {u"<%mainimg2.foldername%>", u"2021"},
      {u"<%MainImg2.FileName%>", u"harbour"},
      {u"[<%MainImg.Width%>x<%MainImg3.Height%>]", u"[1920x1080]"},
      {u"<%MainImg.Exif.Date%>", u"2021:06:05"},
      {u"<%MainImg.Exif.Time%>", u"14:30:09"},
      {u"in <%MainImg.IPTC.City%>!", u"in Lisboa!"},
      {u"<%MainImg.Unknown%> rest", u".Unknown%> rest"},  // only the prefix goes
      {u"<%MainImg.Exif.Comment%>", u" "},                 // unanswered: empty, then " "
      {u"<%MainImgx.Width%>", u"1920"},                    // not a number: -1
  };
  for (const TCase& c : cases) EXPECT_EQ(p->Parse(c.text), String(c.expected)) << ToUTF8(c.text);
}

TEST(MTParser, PassesNamesAndIndices) {
  // Names arrive in the parser's own spelling whatever the case in the text, and a derived macro
  // asks for its source: FolderName of picture 4 asks for .PathNameExt with 4. A sign is accepted
  // in the number, a leading space is not.
  struct TCase {
    const char16_t* text;
    std::vector<TCall> calls;
  } cases[] = {
      {u"<%SlideIndex%>", {{u"<%SlideIndex%>", 1}}},
      {u"<%slidescount%>", {{u"<%SlidesCount%>", 1}}},
      {u"<%MainImg.Width%>", {{u".Width%>", -1}}},
      {u"<%MainImg12.Height%>", {{u".Height%>", 12}}},
      {u"<%MainImg-3.Height%>", {{u".Height%>", -3}}},
      {u"<%MainImg 1.Height%>", {{u".Height%>", -1}}},
      {u"<%MainImg4.FolderName%>", {{u".PathNameExt%>", 4}}},
      {u"<%MainImg.iptc.captionwriter%>", {{u".IPTC.CaptionWriter%>", -1}}},
  };
  for (const TCase& c : cases) {
    // A new resolver for each case keeps earlier calls out of the count; its empty table doesn't
    // matter, since only the questions are compared.
    TFakeResolver r;
    TRef<TMTParser> p = r.MakeParser();
    p->Parse(c.text);
    // This must stop the test on a mismatch, because the loop below indexes the recorded calls by
    // the expected count.
    ASSERT_EQ(r.Calls.size(), c.calls.size()) << ToUTF8(c.text);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(r.Calls[i].Name, c.calls[i].Name) << ToUTF8(c.text);
      EXPECT_EQ(r.Calls[i].Index, c.calls[i].Index) << ToUTF8(c.text);
    }
  }
}

TEST(MTParser, ValuesHoldingMacrosAreNotExpandedAgain) {
  TFakeResolver r;
  r.Values = {{u"<%SlideIndex%>", u"<%SlideIndex%>"}, {u".Width%>", u"<%MainImg.Width%>"}};
  TRef<TMTParser> p = r.MakeParser();
  EXPECT_EQ(p->Parse(u"a<%SlideIndex%>b"), u"a<%SlideIndex%>b");
  EXPECT_EQ(p->Parse(u"<%MainImg.Width%>|<%MainImg.Width%>"), u"<%MainImg.Width%>|<%MainImg.Width%>");
  // One call from the first text and two from the second: each occurrence is asked for once, and
  // an inserted value causes no further call.
  EXPECT_EQ(r.Calls.size(), 3u);
}

TEST(MTParser, WithoutCallbackFailsItsCheck) {
  TRef<TMTParser> p = MakeRef<TMTParser>();
  // The text holds no macro, so the check fires even when no value would be needed.
  EXPECT_THROW(p->Parse(u"x"), EAssertionFailed);
}

TEST(MTParser, ManyMacrosFinishQuickly) {
  // Three shapes that would punish repeated scanning: prefixes sharing one suffix, prefixes with
  // no suffix at all, and macros whose value is the macro itself.
  String nested, prefixes, slides;
  for (int i = 0; i < 10000; ++i) {
    nested += u"<%MainImg";
    prefixes += u"<%MainImg1.";
    slides += u"<%SlideIndex%>";
  }
  nested += u".Width%>";
  TFakeResolver r;
  r.Values = {{u".Width%>", u"W"}, {u"<%SlideIndex%>", u"<%SlideIndex%>"}};
  TRef<TMTParser> p = r.MakeParser();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p->Parse(nested), u"W");  // the first prefix takes the rest as its number
  String bare;
  for (int i = 0; i < 10000; ++i) bare += u"1.";
  EXPECT_EQ(p->Parse(prefixes), bare);  // no suffix anywhere: only the prefixes go
  EXPECT_EQ(p->Parse(slides), slides);
  // Runaway work takes minutes; a loaded sanitizer build needs a few seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Returns an empty vector when the file can't be opened, which the caller has to check.
std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream f(std::string(OV_TESTDATA_DIR) + "/text/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(MTParser, ResolvesExifAndIptcOfAJpeg) {
  // macros.jpg: EXIF date, description and comment and IPTC city, headline,
  // by-line and copyright written by exiftool.
  std::vector<uint8_t> bytes = ReadFixture("macros.jpg");
  ASSERT_FALSE(bytes.empty());
  TRef<TMemoryStream2> stream = MakeRef<TMemoryStream2>();
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  TExif exif;
  exif.ReadFromStream(stream.Get());
  // Reading the EXIF data moved the position, so the stream is rewound for the second reader.
  stream->SetPosition(0);
  TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
  iptc->LoadFromJPEG(stream.Get());

  // Maps the suffix the parser passes to the IPTC dataset number that holds the value.
  const std::map<String, uint8_t> iptcSets = {{u".IPTC.City%>", 90},
                                              {u".IPTC.Headline%>", 105},
                                              {u".IPTC.AuthorByline%>", 80},
                                              {u".IPTC.Copyright%>", 116}};
  TRef<TMTParser> p = MakeRef<TMTParser>();
  p->OnValue = [&](StringView name, int32_t, String& value) {
    // Both names get the full stamp, because the parser does the splitting.
    if (name == u".Exif.Date%>" || name == u".Exif.Time%>") value = exif.DateTimeOriginal;
    else if (name == u".Exif.Comment%>") value = exif.UserComment;
    else if (name == u".Exif.Description%>") value = exif.ImageDescription;
    else if (auto it = iptcSets.find(String(name)); it != iptcSets.end()) iptc->GetStringValue(value, it->second);
  };
  struct TCase {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"<%MainImg.Exif.Date%>", u"2021:06:05"},
      {u"at <%MainImg.Exif.Time%>", u"at 14:30:09"},
      {u"<%MainImg.Exif.Description%>: <%MainImg.Exif.Comment%>", u"Harbour at dusk: Taken from the pier"},
      {u"<%MainImg.IPTC.Headline%>, <%MainImg.IPTC.City%>", u"Evening light, Lisboa"},
      {u"<%MainImg.IPTC.AuthorByline%> / <%MainImg.IPTC.Copyright%>", u"A. Photographer / (c) 2021 A. Photographer"},
  };
  for (const TCase& c : cases) EXPECT_EQ(p->Parse(c.text), String(c.expected)) << ToUTF8(c.text);
}

}  // namespace

}  // namespace in_Vek_MacrosToTextParserTest
