#include "device_name.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "front_end.h"

// The folders of udev's links, under /dev.
static const char* const kLinkFolders[] = {"serial/by-id/", "serial/by-path/"};
// Links followed at most, for the names a path goes by.
static const int kMaxLinks = 8;

// True when text begins with prefix, ignoring ASCII case.
static bool BeginsIgnoringCase(const std::string& text,
                               const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (to_lower(text[i]) != to_lower(prefix[i])) return false;
  return true;
}

// The folder of path ("/dev" for "/dev/ttyUSB0") and its last component.
static std::string Folder(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string LastName(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// path with "." and ".." taken out and repeated slashes joined, by its text
// alone, as "/dev/serial/by-id/../../ttyUSB0" leads to "/dev/ttyUSB0".
static std::string Normal(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  while (at <= path.size()) {
    std::string::size_type slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Where the link at path leads, as a path of its own; "" (errno from
// readlink) when path is no link or cannot be read.
static std::string Target(const std::string& path) {
  char text[PATH_MAX];
  ssize_t length = readlink(path.c_str(), text, sizeof text - 1);
  if (length <= 0) return "";
  std::string target(text, static_cast<std::size_t>(length));
  return Normal(target[0] == '/' ? target : Folder(path) + "/" + target);
}

// The names in folder (a path ending in "/"), "." and ".." left out, in byte
// order; none when it cannot be read.
static std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ControlPortPath(const std::string& typed,
                            const std::string& com_name, std::string* ppath) {
  *ppath = com_name;
  if (typed.size() < 3) return "OK";
  const std::string name = typed.substr(3);
  for (const char* folder : kLinkFolders) {
    if (!BeginsIgnoringCase(name, folder)) continue;
    const std::string rest = name.substr(std::strlen(folder));
    const std::string dir = std::string("/dev/") + folder;
    *ppath = "/dev/";
    if (rest.empty() || rest == "." || rest == ".." ||
        rest.find('/') != std::string::npos)
      return "not a name in " + dir;
    // The entry of that very name, else the only one of it in another case.
    std::vector<std::string> entries = Entries(dir);
    std::string entry;
    std::string matching;  // the entries that match ignoring case
    if (std::find(entries.begin(), entries.end(), rest) != entries.end()) {
      entry = rest;
    } else {
      for (const std::string& candidate : entries)
        if (candidate.size() == rest.size() &&
            BeginsIgnoringCase(candidate, rest)) {
          matching += (matching.empty() ? "" : ", ") + candidate;
          entry = candidate;
        }
      if (matching.find(", ") != std::string::npos)
        return "several entries of " + dir +
               " match it ignoring case: " + matching;
    }
    if (entry.empty()) {
      *ppath = dir + rest;
      return "OK";
    }
    if (DeviceToOpen(dir + entry).empty()) {
      std::string target = Target(dir + entry);
      return dir + entry + " leads to " +
             (target.empty() ? "no device" : target) + ", not to a ttyUSB";
    }
    *ppath = dir + entry;
    return "OK";
  }
  return "OK";
}

bool IsUdevLink(const std::string& path) {
  for (const char* folder : kLinkFolders)
    if (path.compare(0, 5, "/dev/") == 0 &&
        path.compare(5, std::strlen(folder), folder) == 0)
      return true;
  return false;
}

// The link pinned, the device it stands for and the lock's descriptor.
static std::string g_pinned_link;
static std::string g_pinned_device;
static int g_pin_fd = -1;

void PinDevice(const std::string& path, const std::string& device,
               int lock_fd) {
  if (!IsUdevLink(path) || lock_fd < 0) return;
  g_pinned_link = path;
  g_pinned_device = device;
  g_pin_fd = lock_fd;
}

void UnpinDevice(int lock_fd) {
  if (lock_fd < 0 || lock_fd != g_pin_fd) return;
  g_pinned_link.clear();
  g_pinned_device.clear();
  g_pin_fd = -1;
}

std::string DeviceToOpen(const std::string& path) {
  if (!IsUdevLink(path)) return path;
  if (g_pin_fd >= 0 && path == g_pinned_link) {
    if (isatty(g_pin_fd) == 1) return g_pinned_device;
    errno = ENODEV;  // hung up: the device locked is gone
    return "";
  }
  errno = 0;
  std::string target = Target(path);
  if (target.compare(0, 11, "/dev/ttyUSB") == 0) return target;
  if (!(target.empty() && errno == ENOENT)) errno = ENODEV;  // else no link
  return "";
}

std::vector<std::string> DeviceNames(const std::string& path) {
  std::vector<std::string> names = {LastName(path)};
  std::string at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    at = Target(at);
    if (at.empty()) break;
    if (Folder(at) == "/dev" &&
        std::find(names.begin(), names.end(), LastName(at)) == names.end())
      names.push_back(LastName(at));
  }
  return names;
}

std::string ShortName(const std::string& path) {
  int saved_errno = errno;
  std::string shown = path;
  if (IsUdevLink(path)) {
    std::string device = DeviceToOpen(path);
    if (!device.empty()) shown = device;
  }
  errno = saved_errno;
  return shown.compare(0, 5, "/dev/") == 0 ? shown.substr(5) : shown;
}

void UdevLinks(const std::string& path, std::string* pby_id,
               std::string* pby_path) {
  std::string* found[] = {pby_id, pby_path};
  pby_id->clear();
  pby_path->clear();
  struct stat node;
  if (stat(path.c_str(), &node) != 0) return;
  for (int i = 0; i < 2; ++i) {
    const std::string dir = std::string("/dev/") + kLinkFolders[i];
    for (const std::string& entry : Entries(dir)) {
      struct stat linked;
      if (!DeviceToOpen(dir + entry).empty() &&
          stat((dir + entry).c_str(), &linked) == 0 &&
          linked.st_dev == node.st_dev && linked.st_ino == node.st_ino) {
        *found[i] = kLinkFolders[i] + entry;
        break;
      }
    }
  }
}
