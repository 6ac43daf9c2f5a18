// Placeholder for the region adjustment until its implementation lands: it does nothing and
// reports success. Delete this file when adjustment.cpp (or its like) defines MuStAdjustRegions.
#include "stasis32v45/pool.h"

extern "C" int32_t STASIS_STDCALL MuStAdjustRegions(HostWord, HostWord, HostWord) { return 0; }
