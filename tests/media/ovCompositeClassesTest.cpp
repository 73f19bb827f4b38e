// A soundtrack description written as text reads back to the same items,
// fades, points and main volume, and writes the same text again.
#include <gtest/gtest.h>

#include "foundation/ovIni.h"
#include "media/ovCompositeClasses.h"

namespace in_ovCompositeClassesTest {

namespace {

// The counts are asserted before anything is indexed, since Points is read by position in both
// lists. A failed ASSERT returns only from this helper, so the calling test goes on to its next
// check. Removed flags are not compared.
void ExpectSameFades(TVolumeParamsList* got, TVolumeParamsList* want) {
  ASSERT_EQ(got->Count(), want->Count());
  for (int32_t k = 0; k < want->Count(); ++k) {
    ASSERT_EQ(got->GetFade(k)->Count(), want->GetFade(k)->Count()) << "fade " << k;
    for (int32_t j = 0; j < want->GetFade(k)->Count(); ++j) {
      EXPECT_EQ(got->GetFade(k)->Points[static_cast<size_t>(j)].Time, want->GetFade(k)->Points[static_cast<size_t>(j)].Time);
      EXPECT_EQ(got->GetFade(k)->Points[static_cast<size_t>(j)].Volume,
                want->GetFade(k)->Points[static_cast<size_t>(j)].Volume);
    }
  }
}

}  // namespace

TEST(CompositeDescriptionText, ReadsBackTheSameDescription) {
  // The doubled backslashes put a backslash and the letter n into the name, not line ends, so the
  // nested description stays on one line and its backslashes must survive writing and reading.
  const String nested = String(kCompositeSignature) + u"[Main]\\nDuration=5\\n\\n";
  struct Case {
    const char* name;
    String file;
    int fades;
    bool removed;
    bool mainVolume;
    String readsAs = String();  // the name read back, when not the file's
  };
  const Case cases[] = {
      {"plain", u"a.wav", 0, false, false},
      {"fades, one dropped", u"C:\\music\\b.mp3", 3, true, false},
      {"main volume", u"c.wav", 1, false, true},
      {"non-ASCII", u"y\u00e9\u20ac.wav", 1, false, false},
      {"backslashes and signs", u"\\\\srv\\a=b;[c].wav", 2, false, false},
      // A raw line end ends the document's line: no file name has one.
      {"line ends", u"x\r\ny.wav", 1, false, false, u"x"},
      {"a description as the file", nested, 2, false, true},
      {"LoadFromDisk", u"LoadFromDisk:/tmp/d e.wav", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TCompositeParams> p = MakeRef<TCompositeParams>();
    p->Duration = 123456;
    for (int i = 0; i < 2; ++i) {
      TCompositeItem* item = p->AddItem(c.file, 1000 * i - 5);
      item->BeginTime = 77 * i;
      // The two items get 2147483647 and 2147483646, the top of the int32_t range, while TimeLine
      // starts at -5, so both signs and the largest value must survive the text.
      item->Duration = 2147483647 - i;
      for (int f = 0; f < c.fades; ++f) {
        TVolumeParams* fade = item->AddFade();
        // Fade f gets f + 1 points: fade 2 holds (-1, 1000), (9, 999), (19, 998). The differing
        // point counts show which fade was dropped.
        for (int k = 0; k <= f; ++k) fade->AddPoint(k * 10 - 1, 1000 - k);
        fade->Removed = c.removed && f == 1;
      }
    }
    if (c.mainVolume) {
      p->AddMainVolumeFade()->AddPoint(0, 500);
      p->AddMainVolumeFade()->Removed = true;
    }
    // Saving has to come before the counts below, because it removes the dropped fades from p
    // itself. The later comparisons with p rely on that too.
    const String text = p->SaveToText();
    ASSERT_TRUE(IsCompositeDescription(text));
    // Writing drops the fades marked removed.
    EXPECT_EQ(p->GetItem(1)->Fades->Count(), c.fades - (c.removed ? 1 : 0));
    EXPECT_EQ(p->MainVolume ? p->MainVolume->Count() : 0, c.mainVolume ? 1 : 0);

    TRef<TCompositeParams> back = MakeRef<TCompositeParams>();
    ASSERT_TRUE(back->LoadFromText(text));
    EXPECT_EQ(back->Duration, p->Duration);
    ASSERT_EQ(back->Count(), p->Count());
    for (int32_t i = 0; i < p->Count(); ++i) {
      SCOPED_TRACE(i);
      TCompositeItem* want = p->GetItem(i);
      TCompositeItem* got = back->GetItem(i);
      EXPECT_EQ(got->FileName, c.readsAs.empty() ? want->FileName : c.readsAs);
      EXPECT_EQ(got->TimeLine, want->TimeLine);
      EXPECT_EQ(got->BeginTime, want->BeginTime);
      EXPECT_EQ(got->Duration, want->Duration);
      ExpectSameFades(got->Fades.Get(), want->Fades.Get());
    }
    // Without a main volume the list must read back as null, not as an empty list. The assertion
    // also guards the dereference that follows.
    ASSERT_EQ(static_cast<bool>(back->MainVolume), c.mainVolume);
    if (c.mainVolume) ExpectSameFades(back->MainVolume.Get(), p->MainVolume.Get());
    // What was read writes the same text again.
    if (c.readsAs.empty()) {
      EXPECT_EQ(back->SaveToText(), text);
    }
  }
}

}  // namespace in_ovCompositeClassesTest
