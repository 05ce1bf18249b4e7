// What a control-port name means. A command names its hub after its switch
// ("/G:ttyUSB0"): main upper-cases the switch and makes the path
// "/dev/ttyUSB0" of the name (its first three letters in lower case, the rest
// in upper case), which may also be a link in /dev of the system's own whose
// name begins with ttyUSB (a udev rule's "ttyUSBHUB"). Besides, a name that
// begins with "serial/by-id/" or "serial/by-path/" names one of the links
// that udev makes in those folders of /dev for every USB serial adapter:
//   serial/by-id/usb-FTDI_FT230X_Basic_UART_DN05WXYZ-if00-port0
//     (the adapter's maker, model and serial number: it follows the hub to
//     any socket)
//   serial/by-path/pci-0000:00:14.0-usb-0:2.3:1.0-port0
//     (the socket: whichever adapter sits there)
// Where such a link leads is read when it is opened, and must be a
// /dev/ttyUSBn then; while the command holds the port's lock (port_lock.h),
// the link stands for the device the lock was taken on (PinDevice), so that
// a hub plugged into the socket meanwhile, or taking the number, never gets
// the rest of a command that began with another.
//
// Nothing here prints or ends the process; it reads /dev only, from any
// thread.
#ifndef NEXLI_DEVICE_NAME_H
#define NEXLI_DEVICE_NAME_H

#include <string>
#include <vector>

// The path of the control port that the first argument names, as typed
// (typed), given the path com_name that main made of it upper-cased. A device
// name (from the switch's fourth character) that begins with "serial/by-id/"
// or "serial/by-path/", in any case, names the entry of that folder of /dev
// whose name is the rest, byte for byte, or failing that the one entry that
// matches it ignoring ASCII case. Returns "OK" with *ppath:
//  - "/dev/serial/by-id/" (or by-path) and the entry's own name, when it
//    leads to a /dev/ttyUSBn;
//  - the same with the rest as typed when no entry matches: the command then
//    fails as with a missing ttyUSBn, since nothing can be opened there;
//  - com_name for any other name.
// Or it returns why the name is refused, for the trace, with *ppath "/dev/"
// (which every command refuses with "Invalid Command!"): several entries
// match it ignoring case, the entry leads to anything else, or the rest
// cannot be a name in the folder ("", ".", "..", or one with a "/").
std::string ControlPortPath(const std::string& typed,
                            const std::string& com_name, std::string* ppath);

// True for a path of a by-id or by-path link, as ControlPortPath gives it:
// one that begins with "/dev/serial/by-id/" or "/dev/serial/by-path/".
bool IsUdevLink(const std::string& path);

// What to open for path, now: path itself, but for a by-id or by-path link
// (IsUdevLink) the path it leads to (relative to its folder, as udev writes
// "../../ttyUSB0"), which must begin with "/dev/ttyUSB": "" with errno ENOENT
// when the link is missing, ENODEV when it leads to anything else (a
// ttyACM0, even one that is a link to a ttyUSB). While the link is pinned,
// the device pinned, or "" with errno ENODEV once the lock's descriptor no
// longer reaches a terminal (the device was unplugged).
std::string DeviceToOpen(const std::string& path);

// The by-id or by-path link path stands for device (what DeviceToOpen gave)
// while lock_fd, the descriptor that holds its lock, stays open; one link at
// a time (a command has one control port). Other paths are not pinned.
void PinDevice(const std::string& path, const std::string& device, int lock_fd);
// Ends the pin that lock_fd holds, if any.
void UnpinDevice(int lock_fd);

// The names under /dev that path goes by, for lock files and sysfs: the last
// component of path, then that of every link it leads through or to that
// lies in /dev itself (ttyUSBHUB, then ttyUSB3), without repeats.
std::vector<std::string> DeviceNames(const std::string& path);

// The name that traces, progress lines and outputs show for path: for a
// by-id or by-path link, the name under /dev of the ttyUSBn it leads to now
// ("ttyUSB0"); otherwise path without "/dev/" ("ttyUSB0", "ttyUSBHUB"), and
// "" for "" or "/dev/".
std::string ShortName(const std::string& path);

// The by-id and by-path links that lead to the same device node as path
// does (the node's device and inode), as "serial/by-id/..." and
// "serial/by-path/...": the first in byte order of each folder's entries
// that DeviceToOpen accepts, or "" where there is none.
void UdevLinks(const std::string& path, std::string* pby_id,
               std::string* pby_path);

#endif
