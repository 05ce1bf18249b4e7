#include "sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hubsim {
namespace {

// Sets *why to "what: strerror(errno)" and returns false.
bool Fail(std::string* why, const std::string& what) {
  *why = what + ": " + strerror(errno);
  return false;
}

// Writes text to an existing file such as /proc/self/uid_map.
bool WriteProcFile(const char* path, const std::string& text,
                   std::string* why) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail(why, std::string("open ") + path);
  ssize_t n = write(fd, text.data(), text.size());
  int err = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    errno = n < 0 ? err : EIO;
    return Fail(why, std::string("write ") + path);
  }
  return true;
}

// Enters a new user and mount namespace, mapping our user and group to root.
bool EnterUserNamespace(std::string* why) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return Fail(why, "unshare(user, mount)");
  // Without setgroups denied an unprivileged gid_map write is refused.
  // The file is missing on old kernels; then the gid_map write decides.
  std::string ignored;
  WriteProcFile("/proc/self/setgroups", "deny", &ignored);
  return WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1",
                       why) &&
         WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1",
                       why);
}

// Creates an empty file at path and binds the node source onto it. A missing
// source is skipped.
bool BindNode(const std::string& source, const std::string& path,
              std::string* why) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(why, "create " + path);
  close(fd);
  if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return Fail(why, "bind " + path);
  return true;
}

// Fills the new /dev, with the old one reachable under scratch.
bool PopulateDev(const std::string& scratch, std::string* why) {
  for (const char* node :
       {"null", "zero", "full", "tty", "random", "urandom"}) {
    if (!BindNode(scratch + "/" + node, std::string("/dev/") + node, why))
      return false;
  }
  const char* links[][2] = {{"/proc/self/fd", "/dev/fd"},
                            {"/proc/self/fd/0", "/dev/stdin"},
                            {"/proc/self/fd/1", "/dev/stdout"},
                            {"/proc/self/fd/2", "/dev/stderr"},
                            {"pts/ptmx", "/dev/ptmx"}};
  for (auto& link : links) {
    if (symlink(link[0], link[1]) != 0)
      return Fail(why, std::string("symlink ") + link[1]);
  }
  if (mkdir("/dev/pts", 0755) != 0) return Fail(why, "mkdir /dev/pts");
  const unsigned long flags = MS_NOSUID | MS_NOEXEC;
  // In a user namespace the default tty group may not be mapped, which makes
  // the mode option fail on some kernels; the defaults are good enough then.
  if (mount("devpts", "/dev/pts", "devpts", flags,
            "newinstance,ptmxmode=0666,mode=620") != 0 &&
      mount("devpts", "/dev/pts", "devpts", flags,
            "newinstance,ptmxmode=0666") != 0)
    return Fail(why, "mount devpts on /dev/pts");
  return true;
}

// Gives the sandbox empty lock directories of its own, so that the host's
// UUCP lock files do not reach the command under test and the lock files a
// test makes do not reach the host. A directory that does not exist, and a
// link (Debian's /var/lock -> /run/lock), are left as they are.
bool PrivateLockDirs(std::string* why) {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=1777") != 0)
      return Fail(why, std::string("mount tmpfs on ") + dir);
  }
  return true;
}

// Hides the machine's sysfs behind an empty tmpfs of our own.
bool PrivateSys(std::string* why) {
  if (mount("tmpfs", "/sys", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            "mode=0755") != 0)
    return Fail(why, "mount tmpfs on /sys");
  return true;
}

// Makes the folder path and every missing folder above it.
bool MakeFolders(const std::string& path, std::string* why) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(why, "mkdir " + folder);
    if (slash == std::string::npos) return true;
  }
}

// Writes text and a line end to a new read-only file at path, as sysfs shows
// an attribute.
bool WriteAttribute(const std::string& path, const std::string& text,
                    std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  if (fd < 0) return Fail(why, "create " + path);
  std::string line = text + "\n";
  bool ok =
      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (!ok) Fail(why, "write " + path);
  close(fd);
  return ok;
}

}  // namespace

bool MakePrivateDev(std::string* why) {
  if (geteuid() == 0) {
    // Root without CAP_SYS_ADMIN (some containers) can still go the user
    // namespace way.
    if (unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) return Fail(why, "unshare(mount)");
      if (!EnterUserNamespace(why)) return false;
    }
  } else if (!EnterUserNamespace(why)) {
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "make / private");

  char scratch[] = "/tmp/hubsim-dev.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return Fail(why, "mkdtemp in /tmp");
  bool ok = false;
  if (mount("/dev", scratch, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    Fail(why, "bind /dev");
  } else {
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
      Fail(why, "mount tmpfs on /dev");
    else
      ok = PopulateDev(scratch, why);
    // The nodes we need are bound on their own now; the old /dev goes away.
    umount2(scratch, MNT_DETACH);
  }
  rmdir(scratch);
  return ok && PrivateLockDirs(why) && PrivateSys(why);
}

bool OpenPty(Pty* pty, std::string* why) {
  int master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return Fail(why, "open /dev/ptmx");
  char name[64];
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    Fail(why, "set up pty");
    close(master);
    return false;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    Fail(why, std::string("open ") + name);
    close(master);
    return false;
  }
  struct termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  pty->master = master;
  pty->slave = slave;
  pty->slave_path = name;
  return true;
}

bool LinkTtyUsb(int number, const std::string& target, std::string* why) {
  std::string path = "/dev/ttyUSB" + std::to_string(number);
  if (symlink(target.c_str(), path.c_str()) != 0)
    return Fail(why, "symlink " + path);
  return true;
}

bool MakePlainTtyUsb(int number, std::string* why) {
  std::string path = "/dev/ttyUSB" + std::to_string(number);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(why, "create " + path);
  bool ok = fchmod(fd, 0666) == 0;  // past the umask
  if (!ok) Fail(why, "chmod " + path);
  close(fd);
  return ok;
}

bool MakeUsbDevice(int number, const UsbDevice& usb, std::string* why) {
  const std::string bus = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
  // The hubs on the way, then the device: 1-2/1-2.3 for 2.3.
  std::string nested;
  for (size_t dot = usb.location.find('.'); dot != std::string::npos;
       dot = usb.location.find('.', dot + 1))
    nested += "1-" + usb.location.substr(0, dot) + "/";
  const std::string device = "1-" + usb.location;
  nested += device;
  const std::string tty = "ttyUSB" + std::to_string(number);
  const std::string below = nested + "/" + device + ":1.0/" + tty;
  // The root hub is a USB device too, with IDs of its own: a walk up from the
  // port must stop at the first device above it.
  struct stat st;
  if (stat(bus.c_str(), &st) != 0 &&
      !(MakeFolders(bus, why) &&
        WriteAttribute(bus + "/idVendor", "1d6b", why) &&
        WriteAttribute(bus + "/idProduct", "0002", why)))
    return false;
  const std::string attributes = bus + "/" + nested + "/";
  const std::pair<const char*, const std::string*> strings[] = {
      {"manufacturer", usb.maker},
      {"product", usb.model},
      {"serial", usb.serial}};
  if (!MakeFolders(bus + "/" + below + "/tty/" + tty, why) ||
      !WriteAttribute(attributes + "idVendor", usb.vendor, why) ||
      !WriteAttribute(attributes + "idProduct", usb.product, why) ||
      !MakeFolders("/sys/class/tty", why))
    return false;
  for (const auto& string : strings)
    if (string.second != nullptr &&
        !WriteAttribute(attributes + string.first, *string.second, why))
      return false;
  const std::string links[][2] = {
      {"../../../" + tty, bus + "/" + below + "/tty/" + tty + "/device"},
      {"../../devices/pci0000:00/0000:00:14.0/usb1/" + below + "/tty/" + tty,
       "/sys/class/tty/" + tty}};
  for (auto& link : links) {
    if (symlink(link[0].c_str(), link[1].c_str()) != 0)
      return Fail(why, "symlink " + link[1]);
  }
  return true;
}

namespace {

// The length of the UTF-8 sequence of one character at text[at], 0 when
// none begins there (a stray byte, an overlong form, a surrogate, or beyond
// U+10FFFF), as udev's utf8_encoded_valid_unichar tells it.
size_t Utf8Length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80    ? 1
                  : lead >= 0xF0 ? 4
                  : lead >= 0xE0 ? 3
                  : lead >= 0xC0 ? 2
                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// A USB string as usb_id puts it into ID_SERIAL: udev_replace_whitespace
// (runs of white space as one "_", none at the ends), then
// udev_replace_chars (every byte but letters, digits, "#+-.:=@_", a "\x"
// and the bytes of a UTF-8 sequence of two bytes or more as "_").
std::string UdevString(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  std::string joined;
  bool space = false;
  for (size_t i = begin; i < end; ++i) {
    if (isspace(static_cast<unsigned char>(text[i]))) {
      space = true;
      continue;
    }
    if (space) joined += '_';
    space = false;
    joined += text[i];
  }
  for (size_t i = 0; i < joined.size();) {
    unsigned char ch = static_cast<unsigned char>(joined[i]);
    if (isalnum(ch) || (ch != 0 && strchr("#+-.:=@_", ch) != nullptr)) {
      ++i;
    } else if (ch == '\\' && i + 1 < joined.size() && joined[i + 1] == 'x') {
      i += 2;
    } else if (size_t length = Utf8Length(joined, i); length > 1) {
      i += length;
    } else {
      joined[i++] = '_';
    }
  }
  return joined;
}

}  // namespace

std::string UdevByIdName(const UsbDevice& usb) {
  std::string id = UdevString(usb.maker ? *usb.maker : usb.vendor) + "_" +
                   UdevString(usb.model ? *usb.model : usb.product);
  if (usb.serial != nullptr) {
    bool usable = true;
    for (unsigned char ch : *usb.serial)
      if (ch < 0x20 || ch > 0x7F || ch == ',') usable = false;
    std::string serial = UdevString(*usb.serial);
    if (usable && !serial.empty()) id += "_" + serial;
  }
  return "usb-" + id + "-if00-port0";
}

std::string UdevByPathName(const UsbDevice& usb) {
  return "pci-0000:00:14.0-usb-0:" + usb.location + ":1.0-port0";
}

bool MakeSerialLinks(int number, const std::string& by_id,
                     const std::string& by_path, std::string* why) {
  const std::string target = "../../ttyUSB" + std::to_string(number);
  const std::string links[] = {"/dev/serial/by-id/" + by_id,
                               "/dev/serial/by-path/" + by_path};
  for (const std::string& link : links) {
    if (!MakeFolders(link.substr(0, link.rfind('/')), why)) return false;
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
      return Fail(why, "symlink " + link);
  }
  return true;
}

}  // namespace hubsim
