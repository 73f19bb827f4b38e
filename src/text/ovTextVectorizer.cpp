/*
 * Keeps one static maker and returns a reference, so assigning replaces it.
 */
#include "text/ovTextVectorizer.h"

TVectorizerHook& VectorizerHook() {
  static TVectorizerHook hook = [] { return TRef<TVectorizer>(); };
  return hook;
}
