// The FFmpeg binding: file names, loading in order from a folder, the major
// version check, missing functions, and the load gate's retry rules. Stub
// libraries stand in for FFmpeg; each test binds into its own table, so the
// process-wide one stays free for the system's libraries.
#include <gtest/gtest.h>

#include "foundation/ovException.h"
#include "media/MediaTestUtils.h"
#include "media/FFMpegDll2.h"
#include "media/_MyUtils.h"
#include "media/udFFLoad.h"
#include "platform/win32/winPaths.h"

namespace in_udFFLoadTest {

namespace {

using testing_media::TCapturedLog;

String StubFolder(const char* name) { return win32::LinuxToWinPath(std::string(OV_FF_STUB_DIR) + "/" + name); }

bool Loaded(const TFFLoader& l, TLibrary lib) { return l.Libs[int32_t(lib)].Handle != 0; }

TEST(FFLoad, LibraryFileNamesCarryTheHeadersMajors) {
  EXPECT_EQ(LibraryFileName(u"avcodec", 59), u"libavcodec.so.59");
  EXPECT_EQ(LibraryFileName(u"", 59), u"");
  TFFEntryPoints table;
  const TRef<TFFLoader> l = MakeRef<TFFLoader>(&table);
  EXPECT_EQ(l->Libs[int32_t(TLibrary::avUtil)].Version, LIBAVUTIL_VERSION_MAJOR);
  EXPECT_EQ(l->Libs[int32_t(TLibrary::avFormat)].Name, u"avformat");
  // Rows the player never loads have no file name.
  EXPECT_TRUE(l->Libs[int32_t(TLibrary::avFilter)].Name.empty());
  EXPECT_TRUE(l->Libs[int32_t(TLibrary::avDevice)].Name.empty());
}

TEST(FFLoad, AFolderMissingALibraryFailsAndTheNextFolderLoadsOnlyTheRest) {
  TFFEntryPoints table;
  const TRef<TFFLoader> l = MakeRef<TFFLoader>(&table);
  l->Folder = StubFolder("one");
  EXPECT_FALSE(l->Load(FFLoadMask));
  EXPECT_TRUE(Loaded(*l, TLibrary::avUtil));
  EXPECT_FALSE(Loaded(*l, TLibrary::swScale));
  ASSERT_NE(table.av_frame_alloc, nullptr);  // avutil stays bound
  EXPECT_EQ(table.sws_scale, nullptr);
  const win32::HMODULE avutil = l->Libs[int32_t(TLibrary::avUtil)].Handle;

  l->Folder = StubFolder("rest");
  EXPECT_TRUE(l->Load(FFLoadMask));
  EXPECT_EQ(l->Libs[int32_t(TLibrary::avUtil)].Handle, avutil);
  for (TLibrary lib : {TLibrary::swScale, TLibrary::swResample, TLibrary::avCodec, TLibrary::avFormat})
    EXPECT_TRUE(Loaded(*l, lib)) << int32_t(lib);
  EXPECT_NE(table.av_read_frame, nullptr);
  EXPECT_NE(table.swr_alloc_set_opts2, nullptr);
  EXPECT_FALSE(Loaded(*l, TLibrary::avFilter));
}

TEST(FFLoad, AMissingFunctionRaisesItsName) {
  TFFEntryPoints table;
  const TRef<TFFLoader> l = MakeRef<TFFLoader>(&table);
  l->Folder = StubFolder("broken");
  try {
    l->Load(LibraryBit(TLibrary::avFormat));
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Load function av_read_frame error"), std::string::npos) << e.what();
  }
  // The library stays loaded with what was resolved before the gap.
  EXPECT_TRUE(Loaded(*l, TLibrary::avFormat));
  EXPECT_EQ(table.av_read_frame, nullptr);
}

TEST(FFLoad, ALibraryOfAnotherMajorIsRefused) {
  TFFEntryPoints table;
  const TRef<TFFLoader> l = MakeRef<TFFLoader>(&table);
  l->Folder = StubFolder("later");
  EXPECT_FALSE(l->Load(FFLoadMask));
  EXPECT_FALSE(Loaded(*l, TLibrary::avUtil));
}

TEST(FFLoad, TheGateTriesAFailedFolderOnceAndStaysLoaded) {
  TFFEntryPoints table;
  const TRef<TFFLoader> l = MakeRef<TFFLoader>(&table);
  TFFLoadGate gate;
  const String one = StubFolder("one"), rest = StubFolder("rest");
  EXPECT_FALSE(FFMpegLoadedThrough(gate, *l, one));
  EXPECT_EQ(gate.TriedFolder, one);
  // The same folder again: answered from the gate, the loader's folder is
  // not even set again.
  l->Folder = u"untouched";
  EXPECT_FALSE(FFMpegLoadedThrough(gate, *l, one));
  EXPECT_EQ(l->Folder, u"untouched");
  EXPECT_TRUE(FFMpegLoadedThrough(gate, *l, rest));
  // Once loaded, any folder answers true.
  EXPECT_TRUE(FFMpegLoadedThrough(gate, *l, u"Z:\\nowhere"));
}

TEST(FFLoad, TheSystemLibrariesLoadByName) {
  const bool first = FF.avutil_version == nullptr;  // no other test of this process loaded them
  TCapturedLog log;
  ASSERT_TRUE(FFMpegLoaded());
  // No VA-API device here: the hardware path says so once, and decoders
  // then decode in software.
  if (first && !HWOK) {
    EXPECT_TRUE(log.Log->Has("ffmpeg: Failed to create specified HW device."));
  }
  EXPECT_EQ(int32_t(FF.avutil_version() >> 16), LIBAVUTIL_VERSION_MAJOR);
  EXPECT_EQ(int32_t(FF.avformat_version() >> 16), LIBAVFORMAT_VERSION_MAJOR);
  // Provisioning finds them there and remembers it.
  ProvideFFmpegLibraries(nullptr);
  EXPECT_TRUE(FFmpegProvided);
  EXPECT_TRUE(FFmpegDllFolder.empty());
  // A named folder that does not exist is not tried.
  EXPECT_FALSE(TryFFmpegFolder(u"Z:\\no\\such\\folder", u"Nowhere"));
}

TEST(FFLoad, RationalsAsDoubles) {
  EXPECT_DOUBLE_EQ(AVRationalToDouble({30000, 1001}), 30000.0 / 1001.0);
  EXPECT_TRUE(std::isinf(AVRationalToDouble({1, 0})));
}

}  // namespace

}  // namespace in_udFFLoadTest
