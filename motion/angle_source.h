// The heading the controllers hold, published by the heading service.
// Stand-in declaration until the heading service's own header is in the tree.
#pragma once

#if __has_include("heading/test_compass.h")
#include "heading/test_compass.h"
#else
#include <atomic>
extern std::atomic<double> angle;
#endif
