// A stand-in for one FFmpeg library, for the binding's tests: it exports
// every name the binding resolves from that library (doing nothing) and the
// library's version function. Built per library by FFmpegStubs.cmake; a
// name can be left out by defining it to another name.
#include <libavutil/version.h>
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>

#include "media/udFFLoadNames.inc"

#ifndef OV_STUB_MAJOR_SHIFT
#define OV_STUB_MAJOR_SHIFT 0
#endif

#define OV_STUB(name) \
  extern "C" __attribute__((visibility("default"))) int name() { return 0; }
#define OV_STUB_VERSION(fn, major) \
  extern "C" __attribute__((visibility("default"))) unsigned fn() { return unsigned(major + OV_STUB_MAJOR_SHIFT) << 16; }

#if defined(OV_STUB_avutil)
OV_FF_AVUTIL_FUNCTIONS(OV_STUB)
OV_STUB_VERSION(avutil_version, LIBAVUTIL_VERSION_MAJOR)
#elif defined(OV_STUB_swscale)
OV_FF_SWSCALE_FUNCTIONS(OV_STUB)
OV_STUB_VERSION(swscale_version, LIBSWSCALE_VERSION_MAJOR)
#elif defined(OV_STUB_swresample)
OV_FF_SWRESAMPLE_FUNCTIONS(OV_STUB)
OV_STUB_VERSION(swresample_version, LIBSWRESAMPLE_VERSION_MAJOR)
#elif defined(OV_STUB_avcodec)
OV_FF_AVCODEC_FUNCTIONS(OV_STUB)
OV_STUB_VERSION(avcodec_version, LIBAVCODEC_VERSION_MAJOR)
#elif defined(OV_STUB_avformat)
OV_FF_AVFORMAT_FUNCTIONS(OV_STUB)
OV_STUB_VERSION(avformat_version, LIBAVFORMAT_VERSION_MAJOR)
#endif
