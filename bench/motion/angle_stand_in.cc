// Until the heading service is linked, the benchmark owns the heading.
#if !__has_include("heading/test_compass.h")
#include <atomic>
std::atomic<double> angle{0};
#endif
