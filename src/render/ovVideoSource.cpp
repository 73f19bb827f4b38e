#include "render/ovVideoSource.h"

TVideoSourceFactoryFunc& VideoSourceFactory() {
  static TVideoSourceFactoryFunc hook;
  return hook;
}

TVideoSourceFilterFunc& VideoSourceFilter() {
  static TVideoSourceFilterFunc hook;
  return hook;
}

TRef<TFrameSource> CreateVideoSource(TStream* stream, bool ownsStream, const String& fileName, bool allowHW,
                                     bool multiThreaded) {
  // An owned stream handed to nobody is released here.
  TRef<TStream> owned(ownsStream ? stream : nullptr);
  const TVideoSourceFactoryFunc& factory = VideoSourceFactory();
  if (!factory) return nullptr;
  if (const TVideoSourceFilterFunc& filter = VideoSourceFilter(); filter && !filter(fileName)) return nullptr;
  return factory(stream, ownsStream, fileName, allowHW, multiThreaded);
}
