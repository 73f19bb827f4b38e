// The description text written directly equals the document writer's
// one-line form of the same description, and reads back to the same items.
#include <gtest/gtest.h>

#include "foundation/ovIni.h"
#include "media/ovCompositeClasses.h"

namespace in_ovCompositeClassesTest {

namespace {

// The description through a document: what the text must equal.
String ThroughDocument(TCompositeParams* p) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TIniList::WriteInteger(ini.Get(), u"Main", u"Duration", p->Duration);
  for (int32_t i = 0; i < p->Count(); ++i) p->GetItem(i)->Save(ini.Get(), i, 0);
  if (p->MainVolume && p->MainVolume->Count() > 0) p->MainVolume->Save(ini.Get(), u"MainVolume");
  return String(kCompositeSignature) + FromUTF8(TIniFile::SaveToBytes(ini.Get()).View());
}

}  // namespace

TEST(CompositeDescriptionText, EqualsTheDocumentForm) {
  const String nested = String(kCompositeSignature) + u"[Main]\\nDuration=5\\n\\n";
  struct Case {
    const char* name;
    String file;
    int fades;
    bool removed;
    bool mainVolume;
    bool readsBack = true;
  };
  const Case cases[] = {
      {"plain", u"a.wav", 0, false, false},
      {"fades, one dropped", u"C:\\music\\b.mp3", 3, true, false},
      {"main volume", u"c.wav", 1, false, true},
      {"non-ASCII", u"y\u00e9\u20ac.wav", 1, false, false},
      // Raw line ends split the line in both forms: no name has them.
      {"line ends", u"x\r\ny.wav", 1, false, false, false},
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
      item->Duration = 2147483647 - i;
      for (int f = 0; f < c.fades; ++f) {
        TVolumeParams* fade = item->AddFade();
        for (int k = 0; k <= f; ++k) fade->AddPoint(k * 10 - 1, 1000 - k);
        fade->Removed = c.removed && f == 1;
      }
    }
    if (c.mainVolume) {
      p->AddMainVolumeFade()->AddPoint(0, 500);
      p->AddMainVolumeFade()->Removed = true;
    }
    const String direct = p->SaveToText();
    EXPECT_EQ(direct, ThroughDocument(p.Get()));
    if (!c.readsBack) continue;

    TRef<TCompositeParams> back = MakeRef<TCompositeParams>();
    ASSERT_TRUE(back->LoadFromText(direct));
    ASSERT_EQ(back->Count(), 2);
    EXPECT_EQ(back->Duration, 123456);
    EXPECT_EQ(back->GetItem(1)->FileName, c.file);
    EXPECT_EQ(back->GetItem(1)->TimeLine, 995);
    EXPECT_EQ(back->GetItem(1)->BeginTime, 77);
    EXPECT_EQ(back->GetItem(1)->Duration, 2147483646);
    EXPECT_EQ(back->GetItem(1)->Fades->Count(), c.fades - (c.removed ? 1 : 0));
    EXPECT_EQ(back->MainVolume ? back->MainVolume->Count() : 0, c.mainVolume ? 1 : 0);
  }
}

}  // namespace in_ovCompositeClassesTest
