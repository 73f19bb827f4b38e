/*
 * Holds the process-wide factory slot, which stays empty until something is assigned to it.
 */
#include "show/ovVideoExtractorHook.h"

TVideoExtractorFactory& VideoExtractorFactory() {
  static TVideoExtractorFactory factory;
  return factory;
}
