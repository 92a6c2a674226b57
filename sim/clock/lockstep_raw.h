/* System calls the core makes past the preloaded library's own wrappers:
 * the library sets ls_raw_syscall to the C library's syscall before it
 * interposes its own. */
#ifndef SIM_CLOCK_LOCKSTEP_RAW_H
#define SIM_CLOCK_LOCKSTEP_RAW_H

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel's timespec of the plain system calls (long fields on both
 * builds), whatever width the C library's time_t has. */
struct ls_raw_timespec {
  long tv_sec;
  long tv_nsec;
};

extern long (*ls_raw_syscall)(long number, ...);

/* Real monotonic time in ms, for the real-time limits of waits that must
 * not hang. */
long long ls_real_ms(void);

#ifdef __cplusplus
}
#endif

#endif
