/*
 * Turns a freshly forked process into the sandboxed program and follows it from the parent until
 * it ends. The plan is filled before the fork, and run_child works through it in a fixed order,
 * ending in execve. Streams come first so that later failures can be reported on the program's
 * error pipe. In the parent, wait_for_exit polls for the end and moves a traced child on from stop
 * to stop.
 */
#include "sim/sandbox/child.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace sim {

ChildPlan::ChildPlan(std::vector<std::string> argv_s, std::vector<std::string> env_s)
    : argv(std::move(argv_s)), envp(std::move(env_s)) {
  std::snprintf(uid_map, sizeof uid_map, "%u %u 1\n", uid, uid);
  std::snprintf(gid_map, sizeof gid_map, "%u %u 1\n", gid, gid);
}

void ChildPlan::use_dev(const std::string& devdir, bool own_ptmx) {
  dev = devdir;
  pts_dst = devdir + "/pts";
  for (const char* node : kDevNodes) {
    if (own_ptmx && std::strcmp(node, "ptmx") == 0) continue;
    node_src.push_back(std::string("/dev/") + node);
    node_dst.push_back(devdir + "/" + node);
  }
}

namespace {

// After fork only async-signal-safe calls: the test process has threads.
void child_say(const char* what) {
  const char* msg = std::strerror(errno);
  const char prefix[] = "sandbox: ";
  [[maybe_unused]] ssize_t n = ::write(2, prefix, sizeof prefix - 1);
  n = ::write(2, what, std::strlen(what));
  n = ::write(2, ": ", 2);
  n = ::write(2, msg, std::strlen(msg));
  n = ::write(2, "\n", 1);
}

bool write_proc(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text, std::strlen(text));
  ::close(fd);
  // The kernel takes an id map in one write, so a short write is a failure and is not continued.
  return n == static_cast<ssize_t>(std::strlen(text));
}

// A namespace of mounts of its own; without root a user namespace too, in
// which the caller's ids map onto themselves.
bool enter_namespaces(const ChildPlan& plan) {
  if (plan.uid == 0) {
    if (unshare(CLONE_NEWNS) == 0) return true;
    child_say("unshare");
    return false;
  }
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    child_say("unshare (user namespace)");
    return false;
  }
  // The order matters: without privilege, gid_map may be written only once setgroups is denied.
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", plan.uid_map) ||
      !write_proc("/proc/self/gid_map", plan.gid_map)) {
    child_say("user namespace maps");
    return false;
  }
  return true;
}

// Puts the private /dev, with the machine's common nodes and terminals bound
// into it, over /dev, seen by this process only.
bool mount_private_dev(const ChildPlan& plan) {
  // With shared propagation the mounts below would also appear in the machine's own namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    child_say("make mounts private");
    return false;
  }
  // These sources must be bound while /dev is still the machine's, so the mount over /dev comes
  // last. That mount's MS_REC carries the nodes along; without it the program would see the bare
  // files they are bound onto.
  for (size_t i = 0; i < plan.node_src.size(); ++i) {
    if (mount(plan.node_src[i].c_str(), plan.node_dst[i].c_str(), nullptr, MS_BIND, nullptr) != 0) {
      child_say(plan.node_src[i].c_str());
      return false;
    }
  }
  if (mount("/dev/pts", plan.pts_dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
      mount(plan.dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    child_say("mount /dev");
    return false;
  }
  return true;
}

// Called while the child is held at its exit, its descriptors still open. A link that cannot be
// read is left out.
std::vector<std::string> list_fds(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code lec;
    auto target = fs::read_symlink(entry.path(), lec);
    if (!lec) out.push_back(target.string());
  }
  return out;
}

}  // namespace

[[noreturn]] void run_child(const ChildPlan& plan) {
  setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  // execve keeps the signal mask, so the program would start with whatever the forking thread had
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(plan.in_fd, 0) < 0 || dup2(plan.out_fd, 1) < 0 || dup2(plan.err_fd, 2) < 0) _exit(125);
  if (!enter_namespaces(plan) || !mount_private_dev(plan)) _exit(125);
  if (chdir(plan.work.c_str()) != 0) {
    child_say("chdir");
    _exit(125);
  }
  if (plan.uid == 0) {
    // Root would open a file whatever its mode; without these two
    // capabilities an unopenable device file refuses it too.
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    // The bounding set limits what root gains at execve, so the set-up above keeps its rights.
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  }
  // Once traced, the child stops with SIGTRAP at execve, which is the first stop wait_for_exit
  // expects.
  if (plan.trace && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    child_say("ptrace");
    _exit(125);
  }
  execve(plan.argv.ptrs[0], plan.argv.ptrs.data(), plan.envp.ptrs.data());
  child_say(plan.argv.ptrs[0]);
  _exit(127);
}

std::vector<std::string> child_environment(std::map<std::string, std::string> env,
                                           const std::vector<std::string>& path_prefix,
                                           bool traced) {
  std::string path;
  for (const auto& d : path_prefix) path += d + ":";
  env["PATH"] = path + "/usr/local/bin:/usr/bin:/bin";
  if (traced) {
    // The leak checker cannot run in a traced process.
    std::string& asan = env["ASAN_OPTIONS"];
    // Appended because the last setting wins: "detect_leaks=1:exitcode=23" gains
    // ":detect_leaks=0".
    asan += (asan.empty() ? "" : ":") + std::string("detect_leaks=0");
  }
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  return env_s;
}

// For a traced child this must run in the thread that forked it, as ptrace takes requests from the
// tracer thread alone.
bool wait_for_exit(pid_t pid, int* status, const std::atomic<bool>& abandon,
                   std::vector<std::string>* at_exit) {
  bool first_stop = true;
  useconds_t nap = 0;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      if (abandon) return false;
      // Quick to see an end that comes at once, light on a long run.
      nap = std::min<useconds_t>(nap + 250, 5000);
      usleep(nap);
      continue;
    }
    nap = 0;
    if (WIFEXITED(*status) || WIFSIGNALED(*status)) break;
    if (!WIFSTOPPED(*status)) continue;
    // Stops are reported for a traced child alone, as WUNTRACED is not given. An exit stop carries
    // its event above the signal: SIGTRAP 5 and event 6 make 0x605 after the shift.
    int sig = WSTOPSIG(*status);
    if (first_stop && sig == SIGTRAP) {
      // The stop after execve: from here on, stop once more at the exit.
      first_stop = false;
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else if (*status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      *at_exit = list_fds(pid);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else {
      // The stop held the signal back; handing it over here delivers it, where a null would
      // swallow it.
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
    }
  }
  return true;
}

}  // namespace sim
