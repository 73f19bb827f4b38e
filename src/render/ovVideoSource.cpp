#include "render/ovVideoSource.h"

#include <atomic>

namespace in_ovVideoSource {

std::atomic<int32_t> LiveSources{0};

}  // namespace in_ovVideoSource

TFrameSource::TFrameSource() { in_ovVideoSource::LiveSources.fetch_add(1, std::memory_order_relaxed); }

TFrameSource::~TFrameSource() { in_ovVideoSource::LiveSources.fetch_sub(1, std::memory_order_relaxed); }

int32_t TFrameSource::LiveCount() { return in_ovVideoSource::LiveSources.load(std::memory_order_relaxed); }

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
