// Every fuzz target starts with the stdio streams of the code under test
// silenced: its diagnostics would flood the run, and the fuzzer's and the
// sanitizers' own reports do not go through them.
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) std::abort();
  stderr = null;
  stdout = null;
  return 0;
}
