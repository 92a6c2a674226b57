/*
 * Keeps process-wide lists of temporary folders and process groups under one mutex, so that
 * clean_up_now() can deal with whatever is still listed. Callers take an entry off again once its
 * folder or group is gone.
 */
#include "sim/files/cleanup.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

std::mutex mu;
std::vector<std::string> folders;
std::vector<pid_t> groups;
bool closing = false;

void kill_group(pid_t group) {
  ::kill(-group, SIGKILL);
  // The child may not have made its group yet.
  ::kill(group, SIGKILL);
}

std::string try_make(const std::string& base, const std::string& name) {
  std::string tmpl = base + "/" + name + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

}  // namespace

std::string make_temp_folder(const std::string& name, size_t max_length) {
  std::string folder;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The 1 is the slash and the 6 the X's: /tmp with a name of 4 characters needs 15.
  if (base.size() + 1 + name.size() + 6 <= max_length) folder = try_make(base, name);
  if (folder.empty() && base != "/tmp") folder = try_make("/tmp", name);
  if (folder.empty())
    throw std::runtime_error("no temporary folder " + name + "XXXXXX under " + base + ": " +
                             std::strerror(errno));
  std::lock_guard<std::mutex> lock(mu);
  folders.push_back(folder);
  return folder;
}

void remove_temp_folder(const std::string& path) {
  std::error_code ec;
  // Removed before it is delisted, so a clean-up in between still finds the path. Errors are
  // dropped and the entry goes all the same.
  std::filesystem::remove_all(path, ec);
  std::lock_guard<std::mutex> lock(mu);
  folders.erase(std::remove(folders.begin(), folders.end(), path), folders.end());
}

void track_process_group(pid_t group) {
  std::lock_guard<std::mutex> lock(mu);
  // A caller that was waiting for mu during clean_up_now() finds closing set here, so a group
  // started in that moment does not escape.
  if (closing) kill_group(group);
  groups.push_back(group);
}

void untrack_process_group(pid_t group) {
  std::lock_guard<std::mutex> lock(mu);
  groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
}

void clean_up_now() {
  std::lock_guard<std::mutex> lock(mu);
  closing = true;
  for (pid_t g : groups) kill_group(g);
  for (const auto& f : folders) {
    std::error_code ec;
    std::filesystem::remove_all(f, ec);
  }
  folders.clear();
}

}  // namespace sim
