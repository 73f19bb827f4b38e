// Colour profiles, the lookup for single colours, the transform hook and the
// ICC transforms of bitmaps through Little CMS (with transicc as the oracle).
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/lcms2.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovICCColorProfile.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovColorProfileTest {

namespace {

using testing_imaging::Bytes;
using testing_imaging::TempDir;

// Returned by value, so an EXPECT_EQ on two calls compares the bytes themselves and not the
// addresses of two objects.
Bytes DataOf(TColorProfile* p) { return p->Data(); }

// A bitmap of the format with a reproducible pattern; alpha (32-bit) from
// the position as well.
TRef<TSysBitmap> Pattern(int32_t w, int32_t h, TPixelFormat* format, uint32_t seed = 1) {
  // The size and seed fix every byte, so a test can call this again with the same arguments to get
  // a fresh copy of a picture that it has changed meanwhile.
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, format);
  uint32_t x = seed;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b->ScanLine(y);
    for (int32_t i = 0; i < b->RowBytes(); ++i) {
      // The unsigned product wraps modulo 2^32 by definition, which keeps the sequence equal
      // everywhere. The state runs on from one row to the next, so rows differ from each other.
      x = x * 1103515245u + 12345u;
      // Bits 16 to 23 are taken because the low bits of such a generator repeat after a few steps.
      // With seed 1 the first state is 1103527590, shifted down 16838, and the first byte 198.
      p[i] = static_cast<uint8_t>(x >> 16);
    }
  }
  return b;
}

// Joins RowBytes bytes of each row, top row first, so that a whole picture can be kept before a
// call and compared in one step after it.
Bytes Pixels(const TSysBitmap& b) {
  Bytes out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowBytes());
  return out;
}

// One colour through Little CMS directly (8-bit BGR, perceptual), as the
// bitmap transform does it.
TFColor DirectTransform(const Bytes& from, const Bytes& to, TFColor c) {
  // Both byte vectors must hold profiles that open, since nothing is checked here: a precondition
  // for callers, who pass built-in data or copies of it.
  cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
  cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_BGR_8, b, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  TFColor out{};
  // The last argument counts pixels, not bytes. A TFColor lies in memory as B, G, R, which is why
  // its address can be handed over as one TYPE_BGR_8 pixel.
  cmsDoTransform(t, &c, &out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  return out;
}

// Restores the display profile and the transform hook after a test.
class ColorProfileState : public ::testing::Test {
 protected:
  // Keeps a copy of the provider, not a reference to the hook, since tests assign to the hook
  // itself.
  void SetUp() override { savedHook_ = ColorTransformHook(); }
  void TearDown() override {
    // A test may leave a lambda in the hook that refers to its own local variables. It has to be
    // gone before another test asks for a transform. TearDown also runs when an ASSERT ends the
    // test early.
    ColorTransformHook() = savedHook_;
    // With nil as the default, GetDisplayProfile answers sRGB again, the state the tests of this
    // fixture start from.
    ColorProfileSetDefault(nullptr, false);
  }

 private:
  TColorTransformFunc savedHook_;
};

}  // namespace

// ---- Profiles

TEST(ColorProfile, BuiltInProfilesOpenAsRGBDisplayProfiles) {
  // The name belongs to the profile object, the description to the ICC data inside it. That is why
  // "YUVsRGB" is expected with the description of sRGB.
  struct {
    TColorProfile* profile;
    const char16_t* name;
    const char* description;
  } const cases[] = {
      {SRGBColorProfile(), u"sRGB", "sRGB IEC61966-2.1"},
      {YUVsRGBColorProfile(), u"YUVsRGB", "sRGB IEC61966-2.1"},
      {AdobeRGBColorProfile(), u"AdobeRGB", "Adobe RGB (1998)"},
      {FunkyRGBColorProfile(), u"FunkyRGB", "FunkyRGB"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.profile, nullptr);
    EXPECT_EQ(c.profile->Name(), c.name);
    const Bytes& data = c.profile->Data();
    cmsHPROFILE h = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
    ASSERT_NE(h, nullptr) << ToUTF8(c.name);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigDisplayClass);
    // A matrix shaper describes its space by three primaries and a tone curve for each channel,
    // without lookup tables in the profile.
    EXPECT_TRUE(cmsIsMatrixShaper(h));
    char text[64] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, c.description);
    cmsCloseProfile(h);
  }
  // Two objects over one data: a transform between them is still made.
  EXPECT_NE(SRGBColorProfile(), YUVsRGBColorProfile());
  // Compares contents: the two objects differ, yet a byte in one data set may not differ from the
  // other.
  EXPECT_EQ(DataOf(SRGBColorProfile()), DataOf(YUVsRGBColorProfile()));
}

TEST(ColorProfile, BuiltInSRGBIsTheStandardColourSpace) {
  // The engine's own sRGB and the built-in data describe the same space:
  // every grey and primary ramp comes through within one.
  cmsHPROFILE standard = cmsCreate_sRGBProfile();
  // Little CMS saves in two calls: the first, without a buffer, only reports the size, and the
  // second fills a buffer of that size.
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(standard, nullptr, &size));
  Bytes data(size);
  ASSERT_TRUE(cmsSaveProfileToMem(standard, data.data(), &size));
  cmsCloseProfile(standard);
  TRef<TSysBitmap> ramp = CreateSysBitmap(256, 4, pfR8G8B8);
  // Each column holds one level from 0 to 255. The four rows are grey, red, green and blue, in
  // this order, because the fields of a TFColor are given as B, G, R.
  for (int32_t x = 0; x < 256; ++x) {
    const uint8_t v = static_cast<uint8_t>(x);
    ramp->Rows24(0)[x] = TFColor{v, v, v};
    ramp->Rows24(1)[x] = TFColor{0, 0, v};
    ramp->Rows24(2)[x] = TFColor{0, v, 0};
    ramp->Rows24(3)[x] = TFColor{v, 0, 0};
  }
  const Bytes before = Pixels(*ramp);
  TRef<TColorProfile> engine = NewColorProfile(data, u"engine");
  // Converts in place from the library's sRGB into the built-in one. If both describe the same
  // space this is an identity apart from rounding, so the picture itself serves as the expected
  // answer.
  MakeRef<TICCColorTransform>(engine.Get(), SRGBColorProfile())->Transform(ramp.Get());
  const Bytes after = Pixels(*ramp);
  ASSERT_EQ(after.size(), before.size());
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so a channel that became darker gives a
  // negative difference and does not wrap.
  for (size_t i = 0; i < after.size(); ++i) worst = std::max(worst, std::abs(after[i] - before[i]));
  EXPECT_LE(worst, 1);
}

TEST(ColorProfile, FromICCRecognisesTheStandardSRGBDescription) {
  // Empty data is the one input here that yields no profile at all. Any other bytes give an
  // object, even when they are no ICC profile.
  EXPECT_EQ(ColorProfileFromICC({}, u"none"), nullptr);

  // The built-in profile is shared and others may hold it, so the test looks at the change of its
  // count and not at an absolute number.
  const int32_t before = SRGBColorProfile()->RefCount();
  {
    TRef<TColorProfile> p = ColorProfileFromICC(SRGBColorProfile()->Data(), u"picture.jpg");
    // The recognised data is not wrapped again: the caller gets the built-in object with one more
    // reference, and the name passed in is dropped.
    EXPECT_EQ(p.Get(), SRGBColorProfile());
    EXPECT_EQ(SRGBColorProfile()->RefCount(), before + 1);
  }
  EXPECT_EQ(SRGBColorProfile()->RefCount(), before);

  const std::string text = "sRGB IEC61966-2.1";
  // The result is only blanks around the text and no valid profile, which shows that recognition
  // goes by the text alone. The text has 17 characters, so at position 495 it fills bytes 495 to
  // 511, the last of the first 512. At 496 it reaches byte 512 and must not be found.
  auto withTextAt = [&](size_t pos, size_t size) {
    Bytes b(size, 0x20);
    std::memcpy(b.data() + pos, text.data(), text.size());
    return b;
  };
  struct {
    Bytes data;
    bool isSRGB;
  } const cases[] = {
      {withTextAt(512 - text.size(), 4000), true},  // ends at byte 512
      {withTextAt(512 - text.size() + 1, 4000), false},  // one byte too far
      {withTextAt(0, text.size()), true},            // the whole data is the text
      {Bytes(text.begin(), text.end() - 1), false},  // cut short
  };
  for (const auto& c : cases) {
    TRef<TColorProfile> p = ColorProfileFromICC(c.data, u"name");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p.Get() == SRGBColorProfile(), c.isSRGB);
    if (!c.isSRGB) {
      EXPECT_EQ(p->Name(), u"name");
      EXPECT_EQ(p->Data(), c.data);
    }
  }
  // NewColorProfile does no test.
  TRef<TColorProfile> copy = NewColorProfile(SRGBColorProfile()->Data(), u"copy");
  // Even the exact sRGB bytes give a separate object here, so CreateColorTransform would not treat
  // this copy as sRGB itself.
  EXPECT_NE(copy.Get(), SRGBColorProfile());
  EXPECT_EQ(copy->Data(), SRGBColorProfile()->Data());
}

TEST_F(ColorProfileState, DisplayProfileTakesAndHandsOverReferences) {
  EXPECT_EQ(GetDisplayProfile(), SRGBColorProfile());
  TRef<TColorProfile> p = NewColorProfile(AdobeRGBColorProfile()->Data(), u"mine");
  ColorProfileSetDefault(p.Get(), false);
  EXPECT_EQ(GetDisplayProfile(), p.Get());
  // One reference is held by p and one by the display setting, because false as second argument
  // makes the setting add its own.
  EXPECT_EQ(p->RefCount(), 2);
  // The caller's reference passes over.
  TRef<TColorProfile> q = NewColorProfile(AdobeRGBColorProfile()->Data(), u"other");
  // Detach gives up the reference without releasing it, and true makes the setting take it over
  // without adding another. With false here the count would stay one too high and the object would
  // never be freed.
  ColorProfileSetDefault(q.Detach(), true);
  // Replacing the display profile releases the reference held on the previous one, so only p's own
  // is left.
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(GetDisplayProfile()->Name(), u"other");
  EXPECT_EQ(GetDisplayProfile()->RefCount(), 1);
  ColorProfileSetDefault(nullptr, false);
  EXPECT_EQ(GetDisplayProfile(), SRGBColorProfile());
}

// ---- Transforms and the hook

TEST_F(ColorProfileState, CreateColorTransformSkipsWhatChangesNothing) {
  TColorProfile* srgb = SRGBColorProfile();
  TColorProfile* adobe = AdobeRGBColorProfile();

  // The ICC provider is installed at start-up.
  TRef<TColorTransform> t = CreateColorTransform(adobe, srgb);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(dynamic_cast<TICCColorTransform*>(t.Get()), nullptr);
  EXPECT_EQ(t->Source(), adobe);
  EXPECT_EQ(t->Dest(), srgb);

  // Source and destination are compared as objects, so equal objects need no transform and nil
  // comes back.
  EXPECT_EQ(CreateColorTransform(srgb, srgb), nullptr);
  EXPECT_EQ(CreateColorTransform(nullptr, nullptr), nullptr);  // sRGB to the sRGB default
  // The bytes are the same as those of sRGB, but the objects differ, and that alone decides.
  EXPECT_NE(CreateColorTransform(YUVsRGBColorProfile(), srgb), nullptr);
  ColorProfileSetDefault(adobe, false);
  // A nil source stands for sRGB and a nil destination for the display profile. The same call that
  // gave nothing above gives a transform now that the display profile is AdobeRGB.
  TRef<TColorTransform> toDisplay = CreateColorTransform(nullptr, nullptr);
  ASSERT_NE(toDisplay, nullptr);
  EXPECT_EQ(toDisplay->Source(), srgb);
  EXPECT_EQ(toDisplay->Dest(), adobe);

  // A newer provider is asked first; its empty transform means "nothing".
  int asked = 0;
  // Has to be a copy taken before the hook is replaced. If the lambda called through the hook
  // instead, it would call itself without end.
  const TColorTransformFunc iccProvider = ColorTransformHook();
  ColorTransformHook() = [&](TColorProfile* s, TColorProfile* d, intptr_t a, intptr_t b) -> TRef<TColorTransform> {
    ++asked;
    // Answering with the empty transform differs from answering nil: it claims the pair and says
    // that no conversion is needed.
    if (s == adobe) return GetEmptyTransform();
    return iccProvider(s, d, a, b);
  };
  const int32_t emptyCount = GetEmptyTransform()->RefCount();
  // The caller sees nil and never the empty transform, so one nil check is enough to know that
  // there is nothing to do.
  EXPECT_EQ(CreateColorTransform(adobe, srgb), nullptr);
  EXPECT_EQ(GetEmptyTransform()->RefCount(), emptyCount);  // released again
  EXPECT_NE(CreateColorTransform(FunkyRGBColorProfile(), srgb), nullptr);
  // One question for AdobeRGB and one for FunkyRGB: each call to CreateColorTransform asks the
  // hook once.
  EXPECT_EQ(asked, 2);

  ColorTransformHook() = nullptr;
  // Without a provider even a pair of different profiles gets no transform, and that is no error.
  EXPECT_EQ(CreateColorTransform(adobe, srgb), nullptr);
}

TEST(ColorProfile, ICCProviderAsksThePreviousProviderFirst) {
  TRef<TColorTransform> mine = MakeRef<TEmptyColorTransform>();
  // Stands for an older provider that answers for a single destination and returns nil for others,
  // which leaves them to the ICC provider.
  TColorTransformFunc previous = [&](TColorProfile*, TColorProfile* d, intptr_t, intptr_t) {
    return d == FunkyRGBColorProfile() ? mine : TRef<TColorTransform>();
  };
  // The older provider's answer is passed on as the same object, before an ICC transform is
  // considered.
  EXPECT_EQ(ICCTransformProvider(previous, SRGBColorProfile(), FunkyRGBColorProfile(), 0, 0), mine);
  TRef<TColorTransform> icc = ICCTransformProvider(previous, SRGBColorProfile(), AdobeRGBColorProfile(), 0, 0);
  EXPECT_NE(dynamic_cast<TICCColorTransform*>(icc.Get()), nullptr);
  // Nil profiles are replaced by defaults in CreateColorTransform, not at this level, where a nil
  // source is a broken precondition and raises an assertion.
  EXPECT_THROW(ICCTransformProvider(nullptr, nullptr, AdobeRGBColorProfile(), 0, 0), EAssertionFailed);
}

TEST(ColorProfile, EmptyTransformIsSharedAndChangesNothing) {
  TRef<TColorTransform> a = GetEmptyTransform();
  TRef<TColorTransform> b = GetEmptyTransform();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Source(), nullptr);
  EXPECT_EQ(a->Dest(), nullptr);
  TRef<TSysBitmap> bitmap = Pattern(5, 4, pfR8G8B8);
  const Bytes before = Pixels(*bitmap);
  a->Transform(bitmap.Get());
  EXPECT_EQ(Pixels(*bitmap), before);
}

// ---- The lookup for single colours

TEST(ColorProfile, IdentityLookupGivesBytesBackWithinOne) {
  // The picture is a cube of 32 x 32 x 32 grid points laid flat: the column is the blue index, the
  // row modulo 32 the green one and the row divided by 32 the red one.
  TRef<TSysBitmap> lut = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillIdentityColorLut(*lut);
  // Grid point n of each axis holds 8n + n div 4.
  EXPECT_EQ(lut->Rows24(0)[0].R, 0);
  // The last point of an axis is 8 * 31 + 31 div 4 = 255, so the grid reaches full white. Plain
  // steps of 8 would stop at 248.
  EXPECT_EQ(lut->Rows24(1023)[31].B, 255);
  // Row 32 * 15 + 16 has green index 16, and 8 * 16 + 16 div 4 = 132. Index 15, which belongs to
  // red in this row, would give 123.
  EXPECT_EQ(lut->Rows24(32 * 15 + 16)[1].G, 132);

  struct {
    uint8_t in, out;
  } const cases[] = {{0, 0}, {255, 255}, {128, 128}, {19, 18}, {197, 198}};
  // The value 19 lies between the grid values 16 and 24, and 197 between 189 and 198, so both
  // answers are interpolated. They pin down that the error of one can go either way: 19 comes back
  // as 18 and 197 as 198.
  for (const auto& c : cases) {
    const TFColor in{c.in, c.in, c.in};
    const TFColor out = LookupColorLut(*lut, in);
    EXPECT_EQ(out.B, c.out) << int(c.in);
    EXPECT_EQ(out.G, c.out) << int(c.in);
    EXPECT_EQ(out.R, c.out) << int(c.in);
  }
  // The three channels run at different speeds and directions, so an exchange of two axes would
  // exceed the tolerance of one almost at once.
  for (int v = 0; v < 256; ++v) {
    const TFColor out = LookupColorLut(*lut, TFColor{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
    EXPECT_LE(std::abs(out.B - v), 1);
    EXPECT_LE(std::abs(out.G - (255 - v)), 1);
    EXPECT_LE(std::abs(out.R - v / 2), 1);
  }
  // Channels stay apart: blue, green and red select their own axes.
  const TFColor mixed = LookupColorLut(*lut, TFColor{255, 0, 128});
  EXPECT_EQ(mixed.B, 255);
  EXPECT_EQ(mixed.G, 0);
  EXPECT_EQ(mixed.R, 128);
}

TEST_F(ColorProfileState, TransformColorUsesTheProfilesLookup) {
  TFColor out{};
  // sRGB into sRGB: no transform, no lookup, the colour is copied.
  TColorProfile::TransformColor(SRGBColorProfile(), out, TFColor{10, 200, 30});
  EXPECT_EQ(out.B, 10);
  EXPECT_EQ(out.R, 30);
  // Ready with a nil lookup means that the question was settled and no table is needed. It differs
  // from a profile whose lookup has not been looked for yet.
  EXPECT_TRUE(SRGBColorProfile()->LutReady());
  EXPECT_EQ(SRGBColorProfile()->Lut(), nullptr);

  // Nil without a display profile: copied, nothing built.
  TColorProfile::TransformColor(nullptr, out, TFColor{1, 2, 3});
  EXPECT_EQ(out.G, 2);

  // A real profile: close to the engine's own answer for the same colour.
  TRef<TColorProfile> target = NewColorProfile(FunkyRGBColorProfile()->Data(), u"target");
  EXPECT_FALSE(target->LutReady());
  const TFColor colours[] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {40, 160, 90}, {200, 30, 120}, {128, 128, 128}};
  for (const TFColor& c : colours) {
    TColorProfile::TransformColor(target.Get(), out, c);
    const TFColor direct = DirectTransform(SRGBColorProfile()->Data(), target->Data(), c);
    // The lookup holds only 32 points for each axis and interpolates between them, so it may stray
    // further from the exact conversion than rounding would. Three levels are allowed for that.
    EXPECT_LE(std::abs(out.B - direct.B), 3) << int(c.B) << " " << int(c.G) << " " << int(c.R);
    EXPECT_LE(std::abs(out.G - direct.G), 3);
    EXPECT_LE(std::abs(out.R - direct.R), 3);
  }
  ASSERT_NE(target->Lut(), nullptr);
  TSysBitmap* lut = target->Lut();
  EXPECT_EQ(lut->Width(), 32);
  EXPECT_EQ(lut->Height(), 1024);
  EXPECT_EQ(lut->PixelFormat(), pfR8G8B8);
  TColorProfile::TransformColor(target.Get(), out, TFColor{1, 2, 3});
  // The same address after another call shows that the table is kept with the profile and not made
  // anew for each colour.
  EXPECT_EQ(target->Lut(), lut);  // built once

  // Nil means the display profile.
  ColorProfileSetDefault(target.Get(), false);
  TFColor viaDisplay{}, viaProfile{};
  TColorProfile::TransformColor(nullptr, viaDisplay, TFColor{40, 160, 90});
  TColorProfile::TransformColor(target.Get(), viaProfile, TFColor{40, 160, 90});
  // Both ways end in the same table, so the results must be equal to the last bit and no tolerance
  // applies.
  EXPECT_EQ(viaDisplay.B, viaProfile.B);
  EXPECT_EQ(viaDisplay.G, viaProfile.G);
  EXPECT_EQ(viaDisplay.R, viaProfile.R);
}

TEST(ColorProfileThreads, LookupIsBuiltOnceForConcurrentCallers) {
  // A new profile again, so that the lookup does not exist yet and the threads may meet while it
  // is being built.
  TRef<TColorProfile> target = NewColorProfile(AdobeRGBColorProfile()->Data(), u"shared");
  constexpr int kThreads = 4;
  // Each thread writes only its own row of this array, so the results need no lock. The profile is
  // the one thing the threads share.
  TFColor results[kThreads][64];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Thread number t is captured by value because the loop goes on changing its variable. The
      // rest is captured by reference and outlives the threads, which are joined below. At i = 63
      // the colour is 252, 66, 126, so nothing leaves the byte range.
      for (int i = 0; i < 64; ++i)
        TColorProfile::TransformColor(target.Get(), results[t][i],
                                      TFColor{uint8_t(i * 4), uint8_t(255 - i * 3), uint8_t(i * 2)});
    });
  // Joining comes first because it makes the threads' writes visible here and lets the lookup be
  // read without a race.
  for (std::thread& th : threads) th.join();
  ASSERT_NE(target->Lut(), nullptr);
  for (int t = 1; t < kThreads; ++t)
    for (int i = 0; i < 64; ++i) {
      // A thread that read a half-filled table would get other values than thread 0. Exact
      // equality is right because all of them interpolate in one finished table.
      EXPECT_EQ(results[t][i].B, results[0][i].B);
      EXPECT_EQ(results[t][i].G, results[0][i].G);
      EXPECT_EQ(results[t][i].R, results[0][i].R);
    }
}

TEST(ColorProfile, TransformColorThroughABrokenProfileCopies) {
  TRef<TColorProfile> broken = NewColorProfile(Bytes(200, 7), u"broken");
  TFColor out{};
  TColorProfile::TransformColor(broken.Get(), out, TFColor{11, 22, 33});
  // The transform ran on the identity lookup and left it unchanged: the
  // colour comes back within one.
  EXPECT_LE(std::abs(out.B - 11), 1);
  EXPECT_LE(std::abs(out.G - 22), 1);
  EXPECT_LE(std::abs(out.R - 33), 1);
}

TEST(ColorProfile, ProfileLoaderRegistryKeepsEntriesInOrder) {
  // The registry is shared by the whole process and may hold entries already, so the positions
  // below are counted from its present size.
  const size_t before = RegisteredProfileLoaders().size();
  RegisterProfileLoader([](TStream&) { return Bytes{1}; }, {u".jpg", u".jpeg"});
  RegisterProfileLoader([](TStream&) { return Bytes{}; }, {u".png"});
  const std::vector<TLoaderItem> all = RegisteredProfileLoaders();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].Extensions, (std::vector<String>{u".jpg", u".jpeg"}));
  EXPECT_EQ(all[before + 1].Extensions, (std::vector<String>{u".png"}));
}

// ---- The binding

TEST(LcmsBinding, TableIsFilledOnceAndFlagsFollowTheModes) {
  TLcmsDll* lcms = GetLcms();
  ASSERT_NE(lcms, nullptr);
  EXPECT_EQ(GetLcms(), lcms);
  EXPECT_TRUE(lcms->Loaded());
  struct {
    bool bpc;
    int32_t mode;
    bool null;
    uint32_t flags;
  } const cases[] = {{false, 0, false, 0},     {false, 1, false, 0x100}, {false, 2, false, 0x400},
                     {false, 3, false, 0x800}, {false, 4, false, 0},     {true, 0, false, 0x2000},
                     {false, 0, true, 0x200},  {true, 2, true, 0x2600}};
  // The three settings contribute separate bits that are joined: the last case is 0x2000 for bpc,
  // 0x400 for mode 2 and 0x200 for null, together 0x2600. Mode 4 adds nothing, just like mode 0.
  for (const auto& c : cases) EXPECT_EQ(TransformFlags(c.bpc, c.mode, c.null), c.flags);
}

TEST(LcmsBinding, OpenProfileFromMemCutsTheRange) {
  TLcmsDll* lcms = GetLcms();
  // Sixteen zero bytes in front of the profile, so that it opens only if the offset is really
  // applied.
  Bytes data(16, 0);
  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  data.insert(data.end(), adobe.begin(), adobe.end());
  const int32_t n = static_cast<int32_t>(adobe.size());
  struct {
    int32_t offset, count;
    bool opens;
  } const cases[] = {
      {16, n, true},           // exactly the profile
      {16, n + 1000, true},    // count cut to the bytes after the offset
      {-5, n, false},          // counts from 0: zeros in front
      {16, 100, false},        // shorter than the header
      {16 + n, 10, false},     // nothing left
      {16, 0, false},
  };
  for (const auto& c : cases) {
    cmsHPROFILE h = lcms->OpenProfileFromMem(data, c.offset, c.count);
    EXPECT_EQ(h != nullptr, c.opens) << c.offset << " " << c.count;
    if (h) cmsCloseProfile(h);
  }
  // Without the entry point nothing opens.
  TRef<TLcmsDll> cleared = MakeRef<TLcmsDll>();
  cleared->OpenProfileFromMemEntry = nullptr;
  EXPECT_FALSE(cleared->Loaded());
  EXPECT_EQ(cleared->OpenProfileFromMem(adobe, 0, n), nullptr);
}

TEST(LcmsBinding, BrokenProfilesLeaveThePixelsAlone) {
  const Bytes& good = AdobeRGBColorProfile()->Data();
  Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  Bytes sizeTooSmall = good;  // the header's size field cuts the tag data off
  // Bytes 0 to 3 of an ICC header hold the profile size, high byte first. They become 0, 0, 0,
  // 200, which is less than the data really has.
  sizeTooSmall[0] = sizeTooSmall[1] = sizeTooSmall[2] = 0;
  sizeTooSmall[3] = 200;
  Bytes tagsOutside = good;  // every tag points far past the end
  // After the 128-byte header comes the number of tags, again high byte first, and then the tag
  // table from byte 132 on.
  const uint32_t tagCount = (uint32_t{good[128]} << 24) | (good[129] << 16) | (good[130] << 8) | good[131];
  // Stops the test if the count was misread, before the loop below uses it as a limit for writing.
  ASSERT_LT(tagCount, 40u);
  // A table entry takes 12 bytes: signature, offset and size, 4 bytes each. Byte 4 is the high
  // byte of the offset, so 0x7F there puts every tag beyond two thousand million bytes.
  for (uint32_t i = 0; i < tagCount; ++i) tagsOutside[132 + 12 * i + 4] = 0x7F;
  Bytes headerOnly(good.begin(), good.begin() + 128);
  const Bytes garbage(600, 0xA5);
  const Bytes* broken[] = {&truncated, &sizeTooSmall, &tagsOutside, &headerOnly, &garbage};
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    for (const Bytes* b : broken) {
      TRef<TSysBitmap> bitmap = Pattern(7, 5, format);
      const Bytes before = Pixels(*bitmap);
      // Either way round: the broken profile as source or as destination.
      EXPECT_FALSE(TransformBitmapRect(bitmap.Get(), bitmap.Get(), TRect{0, 0, 7, 5}, TPoint{0, 0}, good, *b, 0));
      EXPECT_FALSE(TransformBitmapRect(bitmap.Get(), bitmap.Get(), TRect{0, 0, 7, 5}, TPoint{0, 0}, *b, good, 0));
      TRef<TColorProfile> p = NewColorProfile(*b, u"broken");
      MakeRef<TICCColorTransform>(p.Get(), SRGBColorProfile())->Transform(bitmap.Get());
      MakeRef<TICCColorTransform>(SRGBColorProfile(), p.Get())->Transform(bitmap.Get());
      // Transform reports no failure, so only the pixels can show it. One comparison after all
      // four attempts is enough, because any of them would have left its mark.
      EXPECT_EQ(Pixels(*bitmap), before);
    }
  }
}

TEST(LcmsBinding, OtherDepthsAndEmptyProfilesAreNotTransformed) {
  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  const Bytes& srgb = SRGBColorProfile()->Data();
  for (TPixelFormat* format : {pfB5G6R5, pfA8, pfA16R16G16B16}) {
    TRef<TSysBitmap> b = Pattern(6, 3, format);
    const Bytes before = Pixels(*b);
    // A rectangle that covers the whole bitmap and two good profiles leave the pixel format as the
    // only reason for the refusal.
    EXPECT_FALSE(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 6, 3}, TPoint{0, 0}, srgb, adobe, 0));
    MakeRef<TICCColorTransform>(AdobeRGBColorProfile(), SRGBColorProfile())->Transform(b.Get());
    EXPECT_EQ(Pixels(*b), before);
  }
  // Different formats: nothing at all.
  TRef<TSysBitmap> a = Pattern(4, 4, pfR8G8B8), c = Pattern(4, 4, pfA8R8G8B8, 9);
  const Bytes cBefore = Pixels(*c);
  EXPECT_FALSE(TransformBitmapRect(c.Get(), a.Get(), TRect{0, 0, 4, 4}, TPoint{0, 0}, srgb, adobe, 0));
  EXPECT_EQ(Pixels(*c), cBefore);
  // Empty profile bytes: the same place stays as it is; another place gets
  // a plain copy.
  TRef<TSysBitmap> b = Pattern(6, 4, pfR8G8B8);
  const Bytes before = Pixels(*b);
  EXPECT_FALSE(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 6, 4}, TPoint{0, 0}, srgb, {}, 0));
  EXPECT_FALSE(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 6, 4}, TPoint{0, 0}, {}, adobe, 0));
  EXPECT_EQ(Pixels(*b), before);
  TRef<TSysBitmap> d = Pattern(6, 4, pfR8G8B8, 5);
  // False means that no colours were converted, not that nothing happened: the pixels of b have
  // been copied into d, as the next check shows.
  EXPECT_FALSE(TransformBitmapRect(d.Get(), b.Get(), TRect{0, 0, 6, 4}, TPoint{0, 0}, {}, {}, 0));
  EXPECT_EQ(Pixels(*d), before);
}

// Clipping and overlap, for the plain copy (no profiles) and the transform
// (the same answer as from a separate copy of the source).
TEST(LcmsBinding, RectanglesAreClippedAndOverlapsReadTheOriginal) {
  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  const Bytes& srgb = SRGBColorProfile()->Data();
  struct Case {
    const char* what;
    TRect rect;
    TPoint from;
  };
  // The rectangle is the destination and the point is the source position of its top left corner.
  // "Partly outside" loses 3 columns on the left and 3 rows below, so source columns 3 to 7 of
  // rows 0 and 1 land in columns 0 to 4 of rows 4 and 5.
  const Case cases[] = {
      {"one row down", {0, 1, 8, 6}, {0, 0}},
      {"one row up", {0, 0, 8, 5}, {0, 1}},
      {"right by two", {2, 0, 8, 6}, {0, 0}},
      {"left and down", {0, 2, 7, 6}, {1, 0}},
      {"partly outside", {-3, 4, 5, 9}, {0, 0}},
      {"source point outside", {0, 0, 8, 6}, {-2, 3}},
      {"entirely outside", {8, 0, 12, 6}, {0, 0}},
  };
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
    for (bool transform : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (transform ? " transformed " : " copied ") + std::string(format->Name.View()));
        // All three start with equal pixels. The pixels outside the rectangle therefore agree as
        // well, and the whole bitmaps can be compared.
        TRef<TSysBitmap> inPlace = Pattern(8, 6, format);
        TRef<TSysBitmap> separate = Pattern(8, 6, format);
        TRef<TSysBitmap> original = Pattern(8, 6, format);
        // Either branch gives a temporary, a copy of the data or an empty vector, and binding it
        // to a const reference keeps it alive to the end of the block.
        const Bytes& dp = transform ? srgb : Bytes();
        const Bytes& sp = transform ? adobe : Bytes();
        const bool a = TransformBitmapRect(inPlace.Get(), inPlace.Get(), c.rect, c.from, dp, sp, 0);
        // Source and destination are different bitmaps here, so no pixel can be overwritten before
        // it is read. That makes this the reference answer. Moving one row down in place, for
        // example, has to start at the bottom row, or row 0 would spread over the whole picture.
        const bool b = TransformBitmapRect(separate.Get(), original.Get(), c.rect, c.from, dp, sp, 0);
        EXPECT_EQ(a, b);
        EXPECT_EQ(Pixels(*inPlace), Pixels(*separate));
        const bool inside = std::strcmp(c.what, "entirely outside") != 0;
        // True needs both: profiles to convert with and at least one pixel left after clipping.
        EXPECT_EQ(a, transform && inside);
        if (!inside) {
          EXPECT_EQ(Pixels(*inPlace), Pixels(*Pattern(8, 6, format)));
        }
      }
    }
  }
  // A copy with clipping, checked by pixel: the rectangle (-1, -1, 2, 2)
  // from (0, 0) takes source (1, 1) and (2, 1)... into (0, 0) onwards.
  TRef<TSysBitmap> src = Pattern(4, 4, pfR8G8B8, 3), dst = CreateSysBitmap(4, 4, pfR8G8B8);
  EXPECT_FALSE(TransformBitmapRect(dst.Get(), src.Get(), TRect{-1, -1, 2, 2}, TPoint{0, 0}, {}, {}, 0));
  // Clipping cuts one column and one row from the rectangle and moves the source point along, from
  // (0, 0) to (1, 1). Adding 3 skips one pixel of 3 bytes, and 6 bytes are the two pixels left in
  // the row.
  for (int32_t y = 0; y < 2; ++y)
    EXPECT_EQ(std::memcmp(dst->ScanLine(y), src->ScanLine(y + 1) + 3, 6), 0);
  EXPECT_EQ(dst->Rows24(2)[0].B, 0);
}

TEST(LcmsBinding, AlphaTravelsWithTheColour) {
  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  const Bytes& srgb = SRGBColorProfile()->Data();
  TRef<TSysBitmap> src = Pattern(5, 3, pfA8R8G8B8), dst = CreateSysBitmap(5, 3, pfA8R8G8B8);
  ASSERT_TRUE(TransformBitmapRect(dst.Get(), src.Get(), TRect{0, 0, 5, 3}, TPoint{0, 0}, srgb, adobe, 0));
  TRef<TSysBitmap> inPlace = Pattern(5, 3, pfA8R8G8B8);
  ASSERT_TRUE(TransformBitmapRect(inPlace.Get(), inPlace.Get(), TRect{0, 0, 5, 3}, TPoint{0, 0}, srgb, adobe, 0));
  // In place the alpha bytes could simply stay where they are, while a separate destination has to
  // receive them. Equal pixels show that both ways are covered.
  EXPECT_EQ(Pixels(*dst), Pixels(*inPlace));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(dst->Rows32(y)[x].A, src->Rows32(y)[x].A);
      const TFColorA s = src->Rows32(y)[x];
      const TFColor colour = DirectTransform(adobe, srgb, TFColor{s.B, s.G, s.R});
      // Exact equality is expected, since the bitmap's colours must come from the same 8-bit
      // conversion with alpha kept out of it.
      EXPECT_EQ(dst->Rows32(y)[x].B, colour.B);
      EXPECT_EQ(dst->Rows32(y)[x].G, colour.G);
      EXPECT_EQ(dst->Rows32(y)[x].R, colour.R);
    }
}

TEST(LcmsBinding, RedFirstFormatsKeepTheirChannels) {
  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  const Bytes& srgb = SRGBColorProfile()->Data();
  // Pure red in a blue-first and in a red-first bitmap converts alike.
  TRef<TSysBitmap> bgr = CreateSysBitmap(1, 1, pfR8G8B8), rgb = CreateSysBitmap(1, 1, pfB8G8R8);
  // "R8G8B8" keeps red in byte 2 and "B8G8R8" in byte 0, so both pixels are the same pure red
  // although their bytes differ.
  bgr->ScanLine(0)[2] = 255;
  rgb->ScanLine(0)[0] = 255;
  ASSERT_TRUE(TransformBitmapRect(bgr.Get(), bgr.Get(), TRect{0, 0, 1, 1}, TPoint{0, 0}, adobe, srgb, 0));
  ASSERT_TRUE(TransformBitmapRect(rgb.Get(), rgb.Get(), TRect{0, 0, 1, 1}, TPoint{0, 0}, adobe, srgb, 0));
  // If the red-first bitmap were read as blue-first, its red would be converted as blue, and the
  // two results would not match.
  EXPECT_EQ(bgr->ScanLine(0)[2], rgb->ScanLine(0)[0]);
  EXPECT_EQ(bgr->ScanLine(0)[0], rgb->ScanLine(0)[2]);
}

TEST(ColorProfile, PremultipliedPixelsAreConvertedInStraightForm) {
  TRef<TSysBitmap> premul = CreateSysBitmap(4, 1, pfA8r8g8b8);
  // The values are B, G, R, A with the colours already multiplied by alpha. In the second pixel
  // red 80 at alpha 128 means about 159 in straight form. In the last one 250 at alpha 64 would
  // mean about 996, which no byte can hold.
  const TFColorA pixels[4] = {
      {100, 50, 200, 255},  // opaque
      {40, 20, 80, 128},    // half transparent
      {0, 0, 0, 0},         // fully transparent
      {250, 250, 250, 64},  // colour above alpha: clamps to 255 unpremultiplied
  };
  for (int x = 0; x < 4; ++x) premul->Rows32(0)[x] = pixels[x];
  MakeRef<TICCColorTransform>(SRGBColorProfile(), FunkyRGBColorProfile())->Transform(premul.Get());

  // The expected answer: unpremultiply, convert, premultiply again.
  TRef<TSysBitmap> straight = CreateSysBitmap(4, 1, pfA8R8G8B8);
  for (int x = 0; x < 4; ++x) straight->Rows32(0)[x] = pixels[x];
  TRef<TSysBitmap> tmp = CreateSysBitmap(4, 1, pfA8r8g8b8);
  for (int x = 0; x < 4; ++x) tmp->Rows32(0)[x] = pixels[x];
  // CopyFrom converts between the two formats: here it divides the colours by alpha, and in the
  // opposite direction further down it multiplies them again.
  straight->CopyFrom(tmp.Get());
  EXPECT_EQ(straight->Rows32(0)[3].B, 255);  // clamped, not wrapped
  MakeRef<TICCColorTransform>(SRGBColorProfile(), FunkyRGBColorProfile())->Transform(straight.Get());
  tmp->CopyFrom(straight.Get());
  // The direct way must equal the three separate steps byte for byte, so it has to round and clamp
  // exactly as CopyFrom does.
  EXPECT_EQ(Pixels(*premul), Pixels(*tmp));
  EXPECT_EQ(premul->Rows32(0)[2].A, 0);
  EXPECT_EQ(premul->Rows32(0)[2].B, 0);
  // Every colour byte stays within its alpha.
  for (int x = 0; x < 4; ++x) {
    const TFColorA p = premul->Rows32(0)[x];
    // The expected alpha comes from the input table, so a conversion that changed alpha and colour
    // together would still be noticed.
    EXPECT_EQ(p.A, pixels[x].A);
    EXPECT_LE(p.B, p.A);
    EXPECT_LE(p.G, p.A);
    EXPECT_LE(p.R, p.A);
  }
}

// ---- The display's profile

TEST(LcmsBinding, DisplayProfileNameFallsBackToSRGB) {
  TDisplayICCReader saved = DisplayICCReaderHook();
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
  // pointer is only tested for nil, to tell a variable that was not set from an empty one.
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string folder = dir.File("run");
  // Only the owner may enter this folder, which is the condition for the profile file to be
  // written into it.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);

  String name;
  // A display without a profile still succeeds: the result is true and the standard name is given.
  DisplayICCReaderHook() = [] { return Bytes(); };
  EXPECT_TRUE(GetDisplayColorProfile(name, 0));
  EXPECT_EQ(name, u"sRGB");

  const Bytes& adobe = AdobeRGBColorProfile()->Data();
  DisplayICCReaderHook() = [&] { return adobe; };
  EXPECT_TRUE(GetDisplayColorProfile(name, 0));
  std::string linuxPath = ToUTF8(name);
  // The name comes back as a Windows path on drive Z:, which stands for the root of the Linux file
  // system. Removing the drive and turning the backslashes gives the path to open here.
  ASSERT_EQ(linuxPath.rfind("Z:", 0), 0u) << linuxPath;
  linuxPath.erase(0, 2);
  for (char& ch : linuxPath)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(linuxPath, folder + "/vekplayer-display.icc");
  EXPECT_EQ(testing_imaging::ReadFileBytes(linuxPath), adobe);

  // Another colour space asks for the standard profile only.
  EXPECT_TRUE(GetDisplayColorProfile(name, 1));
  EXPECT_EQ(name, u"sRGB");

  // A runtime folder others may enter is not used.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(GetDisplayColorProfile(name, 0));
  EXPECT_EQ(name, u"sRGB");

  DisplayICCReaderHook() = saved;
  if (oldRuntime)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  // Without SDL video the default reader reads nothing.
  EXPECT_TRUE(DisplayICCReaderHook()().empty());
}

// ---- transicc as the oracle

namespace {

// Runs transicc on the colours (one "R G B" line each, 0..255) and reads
// back its answers.
bool RunTransicc(const std::string& in, const std::string& out, const std::vector<TFColor>& colours,
                 std::vector<std::array<double, 3>>& result) {
  TempDir dir;
  if (!dir.Ok()) return false;
  std::ostringstream text;
  // The tool expects R, G, B while a TFColor starts with blue, so the fields are written out by
  // name.
  for (const TFColor& c : colours) text << int(c.R) << " " << int(c.G) << " " << int(c.B) << "\n";
  const std::string input = dir.File("in.txt"), output = dir.File("out.txt");
  const std::string t = text.str();
  if (!testing_imaging::WriteFileBytes(input, Bytes(t.begin(), t.end()))) return false;
  // transicc reads the colours from standard input: a tiny shell-free
  // redirection through posix_spawn.
  std::vector<std::string> args = {"transicc", "-t0", "-n", "-s", "-i" + in, "-o" + out};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change or go away until the
  // program has been started.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The function returns an error number and not -1, so anything but 0 means that there is no
  // child to wait for.
  const bool started = posix_spawnp(&pid, "transicc", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  // The answers count only if the program ended by itself with status 0. After a signal the output
  // file might hold just part of them.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const Bytes answer = testing_imaging::ReadFileBytes(output);
  std::istringstream lines(std::string(answer.begin(), answer.end()));
  result.clear();
  std::array<double, 3> v{};
  while (lines >> v[0] >> v[1] >> v[2]) result.push_back(v);
  // Reading stops at the first thing that is not a number, so a message or a missing line shows up
  // as a wrong count.
  return result.size() == colours.size();
}

}  // namespace

TEST(ColorProfileOracle, BitmapTransformMatchesTransicc) {
  if (!testing_imaging::HaveProgram("transicc")) GTEST_SKIP() << "transicc (liblcms2-utils) is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // A profile made here, beside the built-in ones.
  cmsCIExyY white = {0.3457, 0.3585, 1.0};  // D50
  cmsCIExyYTRIPLE primaries = {{0.70, 0.29, 1}, {0.17, 0.79, 1}, {0.13, 0.05, 1}};
  // One curve serves all three channels, which is why it is freed only once below.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE made = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(made, nullptr, &size));
  Bytes madeData(size);
  ASSERT_TRUE(cmsSaveProfileToMem(made, madeData.data(), &size));
  cmsCloseProfile(made);
  cmsFreeToneCurve(gamma);

  struct Pair {
    const char* what;
    Bytes from, to;
  };
  const Pair pairs[] = {
      {"AdobeRGB to sRGB", AdobeRGBColorProfile()->Data(), SRGBColorProfile()->Data()},
      {"sRGB to FunkyRGB", SRGBColorProfile()->Data(), FunkyRGBColorProfile()->Data()},
      {"made here to AdobeRGB", madeData, AdobeRGBColorProfile()->Data()},
  };
  std::vector<TFColor> colours;  // B, G, R
  // The steps give 4 * 3 * 4 = 48 colours, and with the two near black and near white there are
  // 50.
  for (int b : {0, 64, 191, 255})
    for (int g : {0, 100, 255})
      for (int r : {0, 30, 128, 255}) colours.push_back(TFColor{uint8_t(b), uint8_t(g), uint8_t(r)});
  colours.push_back(TFColor{1, 2, 3});
  colours.push_back(TFColor{250, 252, 254});

  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    const std::string in = dir.File("in.icc"), out = dir.File("out.icc");
    ASSERT_TRUE(testing_imaging::WriteFileBytes(in, p.from));
    ASSERT_TRUE(testing_imaging::WriteFileBytes(out, p.to));
    std::vector<std::array<double, 3>> expected;
    ASSERT_TRUE(RunTransicc(in, out, colours, expected));

    const int32_t n = static_cast<int32_t>(colours.size());
    for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8}) {
      TRef<TSysBitmap> bitmap = CreateSysBitmap(n, 1, format);
      const int32_t bpp = format->BytesPerPixel;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t* px = bitmap->ScanLine(0) + i * bpp;
        px[0] = colours[i].B;
        px[1] = colours[i].G;
        px[2] = colours[i].R;
        // Gives neighbouring pixels different alpha values. From i = 37 on the product exceeds a
        // byte and wraps, 259 becoming 3, and the check below casts in the same way.
        if (bpp == 4) px[3] = static_cast<uint8_t>(i * 7);
      }
      TRef<TColorProfile> from = NewColorProfile(p.from, u"from"), to = NewColorProfile(p.to, u"to");
      MakeRef<TICCColorTransform>(from.Get(), to.Get())->Transform(bitmap.Get());
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* px = bitmap->ScanLine(0) + i * bpp;
        // The tool's answers are in the order R, G, B and the pixel bytes B, G, R, hence the
        // crossed indices. They are read as fractions while the bitmap holds whole bytes, so a
        // difference of up to one is allowed.
        EXPECT_NEAR(px[2], expected[i][0], 1.0) << "colour " << i;
        EXPECT_NEAR(px[1], expected[i][1], 1.0) << "colour " << i;
        EXPECT_NEAR(px[0], expected[i][2], 1.0) << "colour " << i;
        if (bpp == 4) {
          EXPECT_EQ(px[3], static_cast<uint8_t>(i * 7));
        }
      }
    }
  }
}

}  // namespace in_ovColorProfileTest
