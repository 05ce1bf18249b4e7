// The private /dev that the command under test runs in: a mount namespace of
// our own (inside a user namespace when we are not root) where /dev is a small
// tmpfs holding the basic devices, a fresh devpts instance and the
// /dev/ttyUSBn entries of the virtual hubs, and /sys a tmpfs showing only the
// USB identities given to them.
#ifndef HUBSIM_SANDBOX_H
#define HUBSIM_SANDBOX_H

#include <string>

namespace hubsim {

// Moves this process into a new mount namespace (as root) or a new user and
// mount namespace with our user mapped to root (otherwise), makes every mount
// private, and replaces /dev with a tmpfs holding null, zero, tty, random,
// urandom (bound from the real ones), fd/stdin/stdout/stderr links, a new
// devpts instance on /dev/pts and /dev/ptmx -> pts/ptmx. /run/lock (and
// /var/lock, where it is a directory of its own) become empty tmpfs of mode
// 1777, for UUCP lock files that only the sandbox sees. /sys becomes an empty
// tmpfs, so that no real device's sysfs entries (its USB IDs among them) can
// be seen; MakeUsbDevice adds the virtual ones. The rest of the file system
// is unchanged. Returns false with a reason in *why on failure; the
// process may then be left half set up and should exit.
bool MakePrivateDev(std::string* why);

// One pseudo-terminal pair. Both descriptors are close-on-exec.
struct Pty {
  int master = -1;         // non-blocking
  int slave = -1;          // kept open so the master never reads EIO
  std::string slave_path;  // e.g. /dev/pts/0
};

// Opens a pty pair through /dev/ptmx (call after MakePrivateDev) and sets the
// slave raw at 9600 baud. Returns false with a reason in *why on failure.
bool OpenPty(Pty* pty, std::string* why);

// Makes /dev/ttyUSB<number> a symlink to target. Returns false with a reason
// in *why on failure.
bool LinkTtyUsb(int number, const std::string& target, std::string* why);

// Creates /dev/ttyUSB<number> as an empty regular file with mode 0666.
// Returns false with a reason in *why on failure.
bool MakePlainTtyUsb(int number, std::string* why);

// What the USB device of a hub's serial bridge shows in sysfs. Strings that
// are null have no attribute.
struct UsbDevice {
  std::string vendor;                   // idVendor, 4 lower-case hex digits
  std::string product;                  // idProduct
  const std::string* maker = nullptr;   // manufacturer
  const std::string* model = nullptr;   // product (the string)
  const std::string* serial = nullptr;  // serial
  std::string location;                 // its ports from the root hub, as "2.3"
};

// Shows /dev/ttyUSB<number> in the private /sys as a USB serial device (call
// after MakePrivateDev): the USB device 1-<location> on the root hub usb1 of
// the PCI controller 0000:00:14.0, below the hubs of the location's ports (for
// "2.3", 1-2.3 below the hub 1-2), holding idVendor, idProduct and the
// strings of usb; below it its interface 1-<location>:1.0, the usb-serial
// port ttyUSB<number> and the tty ttyUSB<number>, whose class entry
// /sys/class/tty/ttyUSB<number> links there and whose link "device" leads back
// to the port, as the kernel lays them out. Returns false with a reason in
// *why on failure.
bool MakeUsbDevice(int number, const UsbDevice& usb, std::string* why);

// The names that udev's 60-serial.rules (systemd 252, Debian 12) gives the
// links to port 0 of the first interface of that USB device, under
// /dev/serial: "by-id/usb-" ID_SERIAL "-if00-port0", where ID_SERIAL is the
// manufacturer string (the vendor ID without one), "_", the product string
// (the product ID without one) and, where the serial number string has
// only bytes from 0x20 to 0x7F and no comma, "_" and it; each string with its
// runs of white space as one "_", the white space at its ends dropped, and
// every byte but letters, digits, "#+-.:=@_", "\x" and UTF-8 sequences as
// "_" (udev's usb_id). And "by-path/pci-0000:00:14.0-usb-0:" location
// ":1.0-port0" (udev's path_id).
std::string UdevByIdName(const UsbDevice& usb);
std::string UdevByPathName(const UsbDevice& usb);

// Makes /dev/serial/by-id/by_id and /dev/serial/by-path/by_path links to
// ../../ttyUSB<number>, as udev makes them; a link already there (of another
// hub with the same name) is replaced, as the later device takes it. Returns
// false with a reason in *why on failure.
bool MakeSerialLinks(int number, const std::string& by_id,
                     const std::string& by_path, std::string* why);

}  // namespace hubsim

#endif
