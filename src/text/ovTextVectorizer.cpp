#include "text/ovTextVectorizer.h"

TVectorizerHook& VectorizerHook() {
  static TVectorizerHook hook = [] { return TRef<TVectorizer>(); };
  return hook;
}

int32_t PathAddItem(TPath& path, float x, float y, int32_t kind) {
  if (static_cast<size_t>(path.Count) >= path.Items.size())
    path.Items.resize(path.Items.empty() ? 16 : path.Items.size() * 2);
  path.Items[static_cast<size_t>(path.Count)] = TPathItem{x, y, kind};
  return path.Count++;
}

void PathClear(TPath& path) { path.Count = 0; }
