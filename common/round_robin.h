// Thread attributes of the programs' worker threads, shared by both
// generations.
#pragma once

#include <pthread.h>
#include <sched.h>

// Round-robin real-time policy at `priority`; everything else, the
// inheritance of scheduling included, as it comes.
inline void round_robin_attributes(pthread_attr_t* attr, int priority) {
  pthread_attr_init(attr);
  pthread_attr_setschedpolicy(attr, SCHED_RR);
  sched_param param{};
  param.sched_priority = priority;
  pthread_attr_setschedparam(attr, &param);
}
