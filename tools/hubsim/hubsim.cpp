// hubsim: runs a command in a private /dev whose /dev/ttyUSBn are virtual
// Managed USB Hub controllers on pseudo-terminals, so that end-to-end tests
// of nexli see only these hubs and never touch a real device.
//
// hubsim prints nothing on stdout (that belongs to the command) and writes to
// stderr only on errors or to greet an interactive shell.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub.h"
#include "line.h"
#include "sandbox.h"

namespace hubsim {
namespace {

// The help text goes to stdout only for --help. Every error goes through BadUsage to stderr, so
// the command's stdout carries nothing of hubsim's otherwise.
const char kUsage[] =
    "Usage: hubsim [global options] [--hub N [hub options]]... "
    "[-- COMMAND [ARGS...]]\n"
    "Runs COMMAND (default: an interactive shell) in a private /dev whose\n"
    "/dev/ttyUSBn are virtual Managed USB Hubs. Without --hub there is one\n"
    "hub on ttyUSB0; hub options before the first --hub apply to it.\n"
    "\n"
    "Global options:\n"
    "  --log FILE             append a line to FILE for every request "
    "received\n"
    "  --dump FILE            at exit, write each hub's final settings and "
    "states and the time the command ended to FILE\n"
    "  --no-hubs              start no hub at all\n"
    "  --watch-opens          note in the --dump file whether each hub's "
    "device was opened\n"
    "  --help                 print this help and exit\n"
    "\n"
    "Hub options (for the most recent --hub):\n"
    "  --hub N                start a hub on /dev/ttyUSBN (N from 0 to 255)\n"
    "  --ports N              port count, -9 to 99 (default 8)\n"
    "  --ports-text XX        exactly two raw characters for the port count\n"
    "  --fw TEXT              three-character firmware text (default 101)\n"
    "  --password TEXT        password, at most 8 bytes, blank-padded "
    "(default \"mora    \")\n"
    "  --states HEX           present states, up to 8 hex digits, low byte "
    "first (default 00000000)\n"
    "  --powerup HEX          power-up states, same form (default 00000000)\n"
    "  --state-file PATH      keep password and power-up states in PATH "
    "(read at start if present)\n"
    "  --identity TEXT        six-character identity (default TORVAN)\n"
    "  --not-tty              make /dev/ttyUSBN an empty regular file, no hub\n"
    "  --usb VVVV:PPPP        show the device in /sys as behind a USB serial "
    "bridge with\n"
    "                         these vendor and product IDs (4 hex digits "
    "each)\n"
    "  --serial TEXT          the bridge's serial number string (needs "
    "--usb)\n"
    "  --maker TEXT           the bridge's manufacturer string (needs --usb)\n"
    "  --model TEXT           the bridge's product string (needs --usb)\n"
    "  --location PORTS       where the bridge is plugged in: its ports from "
    "the root hub,\n"
    "                         as 2.3 (needs --usb; default: the Kth hub "
    "given --usb in port K)\n"
    "                         With --usb, /dev/serial/by-id and by-path hold "
    "udev's links.\n"
    "\n"
    "Fault options (for the most recent --hub; every request, or only CODE):\n"
    "  --fault-on CODE        apply this hub's faults only to requests with "
    "code CODE (e.g. GP)\n"
    "  --fault-nth N          apply this hub's faults only to the Nth request "
    "(of CODE, with --fault-on)\n"
    "  --silent               never answer (the request is not applied)\n"
    "  --late MS              answer MS milliseconds late\n"
    "  --partial N            send only the first N bytes of the reply\n"
    "  --overlong             pad the reply with X before its \\r\\n to 26 "
    "bytes\n"
    "  --e01                  answer E01 and apply nothing\n"
    "  --echo TEXT            answer SP/FP with G TEXT \\r\\n (request "
    "applied)\n"
    "  --garbage-states TEXT  answer GP with TEXT \\r\\n\n"
    "  --reply TEXT           send TEXT as the whole reply (request not "
    "applied)\n"
    "  --hangup N             send the first N bytes of the reply, then hang "
    "up for good\n"
    "  --trailing TEXT        send TEXT after every complete reply\n"
    "  --pace                 take the time a 9600 8N1 line takes\n"
    "  --latency MS           pass reply bytes on as a USB serial bridge "
    "does: in bursts,\n"
    "                         each MS ms after its first byte or once 62 "
    "have gathered\n"
    "                         (an FTDI bridge: 16 by default, 1 when "
    "lowered)\n"
    "  --stop-reading N       answer N requests, then take no more bytes, "
    "like a full buffer; hang up 2 s later\n"
    "\n"
    "TEXT and CODE values understand \\r \\n \\t \\\\ and \\xHH.\n"
    "Exit status: that of COMMAND (128+N if killed by signal N); 2 for bad\n"
    "options; 77 when no private /dev can be made; 127 when COMMAND cannot "
    "run.\n";

// ParseOptions fills this once. After parsing, hubs holds one HubSettings per --hub in
// command-line order, or one default hub when no --hub was given; it is empty only with --no-hubs.
struct Options {
  std::string log_file;
  std::string dump_file;
  bool no_hubs = false;
  bool watch_opens = false;
  std::vector<HubSettings> hubs;
  std::vector<std::string> command;  // empty: interactive shell
};

// Prints "hubsim: message" on stderr and exits with status 2.
[[noreturn]] void BadUsage(const std::string& message) {
  fprintf(stderr, "hubsim: %s\n", message.c_str());
  exit(2);
}

// Parses a whole decimal integer within [low, high] or exits with status 2.
long ParseInt(const std::string& option, const std::string& text, long low,
              long high) {
  // errno is cleared first because strtol sets it only on overflow. A text such as
  // 99999999999999999999 comes back as LONG_MAX with ERANGE and is refused.
  char* end = nullptr;
  errno = 0;
  long value = strtol(text.c_str(), &end, 10);
  // strtol leaves end at the start for "", and there *end is already '\0', so empty text needs its
  // own check. "12x" stops end at 'x' and is refused.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    BadUsage(option + " needs a whole number from " + std::to_string(low) +
             " to " + std::to_string(high) + ", not '" + text + "'");
  return value;
}

// Decodes an escaped TEXT value that must be exactly size bytes long.
std::string FixedText(const std::string& option, const std::string& text,
                      size_t size) {
  // The length is checked after decoding, so an escape counts as the bytes it decodes to, not as
  // the characters typed.
  std::string value = DecodeEscapes(text);
  if (value.size() != size)
    BadUsage(option + " needs exactly " + std::to_string(size) +
             " characters, not '" + text + "'");
  return value;
}

// True for a USB location: ports from 1 to 31 joined by dots, at most 7 (the
// tiers of USB hubs), as "2" or "2.3".
bool IsLocation(const std::string& text) {
  // Trace for "2.3": the first pass takes "2" and counts 1 port; the second pass takes "3" to the
  // end and counts 2, then returns true. "2..3" fails on the empty port, and "07" fails on its
  // leading zero.
  int ports = 0;
  size_t at = 0;
  for (;;) {
    size_t dot = text.find('.', at);
    // With dot == npos the length passed is npos, which takes the rest of the text as the last
    // port.
    std::string port =
        text.substr(at, dot == std::string::npos ? dot : dot - at);
    if (port.empty() || port.size() > 2 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        port[0] == '0' || std::stoi(port) > 31 || ++ports > 7)
      return false;
    if (dot == std::string::npos) return true;
    at = dot + 1;
  }
}

// Parses the command line (see kUsage) or exits: 0 after --help, 2 on error.
Options ParseOptions(int argc, char** argv) {
  Options opts;
  bool implicit_hub = false;  // hub options came before any --hub
  // Hub options always act on the newest hub. When none exists yet, this creates the default hub
  // and records that it was made implicitly, for the --no-hubs message below.
  auto hub = [&]() -> HubSettings& {
    if (opts.hubs.empty()) {
      opts.hubs.emplace_back();
      implicit_hub = true;
    }
    return opts.hubs.back();
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      // The rest of argv is the command, taken word for word, so later words beginning with --
      // belong to it.
      opts.command.assign(argv + i + 1, argv + argc);
      break;
    }
    // A bare word before -- is an error rather than the start of the command.
    if (arg.compare(0, 2, "--") != 0)
      BadUsage("unexpected argument '" + arg + "' (the command goes after --)");
    std::string name = arg;
    std::string inline_value;
    bool has_inline = false;
    // The --name=value form splits at the first '=', so a value may itself contain '='. The value
    // then comes from here and no argument is consumed.
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    auto value = [&]() -> std::string {
      if (has_inline) return inline_value;
      // A following "--" is never taken as a value, so "--log --" reports a missing value instead
      // of swallowing the command separator.
      if (i + 1 >= argc || strcmp(argv[i + 1], "--") == 0)
        BadUsage(name + " needs a value");
      // Consumes the next argument by advancing the loop index.
      return argv[++i];
    };
    // Switch options refuse the --name=value form.
    auto flag = [&]() {
      if (has_inline) BadUsage(name + " takes no value");
    };

    if (name == "--help") {
      flag();
      fputs(kUsage, stdout);
      exit(0);
    } else if (name == "--log") {
      opts.log_file = value();
    } else if (name == "--dump") {
      opts.dump_file = value();
    } else if (name == "--no-hubs") {
      flag();
      opts.no_hubs = true;
    } else if (name == "--watch-opens") {
      flag();
      opts.watch_opens = true;
    } else if (name == "--hub") {
      // Each --hub appends a fresh HubSettings. Because it is now the back of the vector, the
      // following hub options reach it through hub().
      int number = static_cast<int>(ParseInt(name, value(), 0, 255));
      // Compares against every hub so far, including an implicit one made by earlier hub options.
      for (const HubSettings& other : opts.hubs) {
        if (other.number == number)
          BadUsage("ttyUSB" + std::to_string(number) + " is given twice");
      }
      opts.hubs.emplace_back();
      opts.hubs.back().number = number;
    } else if (name == "--ports") {
      char field[8];
      // "%2ld" right-aligns in two columns, so 8 becomes " 8" and -9 stays "-9". The range -9..99
      // keeps every value within two characters, and field leaves room for the terminator.
      snprintf(field, sizeof field, "%2ld", ParseInt(name, value(), -9, 99));
      hub().count_field = field;
    } else if (name == "--ports-text") {
      std::string text = value();
      if (text.size() != 2)
        BadUsage("--ports-text needs exactly 2 characters, not '" + text + "'");
      hub().count_field = text;
    } else if (name == "--fw") {
      hub().firmware = FixedText(name, value(), 3);
    } else if (name == "--password") {
      std::string text = value();
      std::string password = DecodeEscapes(text);
      if (password.size() > 8)
        BadUsage("--password takes at most 8 bytes, not '" + text + "'");
      // Pads to exactly 8 bytes, so "ab" becomes "ab" followed by six blanks. Longer passwords
      // were refused just above.
      hub().password = password + std::string(8 - password.size(), ' ');
    } else if (name == "--states" || name == "--powerup") {
      std::string text = value();
      uint32_t bits;
      if (!ParseHexText(text, &bits))
        BadUsage(name + " needs 1 to 8 hex digits, not '" + text + "'");
      if (name == "--states") {
        hub().present = bits;
        // Marks that present was given explicitly, even when the value equals the default.
        hub().states_given = true;
      } else {
        hub().powerup = bits;
      }
    } else if (name == "--state-file") {
      hub().state_file = value();
    } else if (name == "--identity") {
      hub().identity = FixedText(name, value(), 6);
    } else if (name == "--not-tty") {
      flag();
      hub().not_tty = true;
    } else if (name == "--usb") {
      std::string text = value();
      uint32_t ignored;
      // Checks the VVVV:PPPP shape: nine characters, a colon at index 4, and each half accepted by
      // ParseHexText. The parsed numbers are thrown away; only the text is kept.
      if (text.size() != 9 || text[4] != ':' ||
          !ParseHexText(text.substr(0, 4), &ignored) ||
          !ParseHexText(text.substr(5), &ignored))
        BadUsage("--usb needs VVVV:PPPP, 4 hex digits each, not '" + text +
                 "'");
      // Lowercased, so "ABCD:EF01" is stored as "abcd" and "ef01" and appears that way in the
      // banner and the sysfs attributes.
      for (char& c : text) c = static_cast<char>(tolower(c));
      hub().usb_vendor = text.substr(0, 4);
      hub().usb_product = text.substr(5);
    } else if (name == "--serial") {
      // Assigning makes the field present, so even an empty --serial '' counts as given and then
      // needs --usb.
      hub().usb_serial = DecodeEscapes(value());
    } else if (name == "--maker") {
      hub().usb_maker = DecodeEscapes(value());
    } else if (name == "--model") {
      hub().usb_model = DecodeEscapes(value());
    } else if (name == "--location") {
      std::string text = value();
      if (!IsLocation(text))
        BadUsage(
            "--location needs ports from 1 to 31 joined by dots, at "
            "most 7, as 2.3, not '" +
            text + "'");
      hub().usb_location = text;
    } else if (name == "--fault-on") {
      hub().faults.only_code = FixedText(name, value(), 2);
    } else if (name == "--fault-nth") {
      // Counts from 1, so the first matching request is N = 1.
      hub().faults.only_nth = ParseInt(name, value(), 1, INT_MAX);
    } else if (name == "--silent") {
      flag();
      hub().faults.silent = true;
    } else if (name == "--late") {
      // Delays are capped at one hour.
      hub().faults.late_ms = ParseInt(name, value(), 0, 3600000);
    } else if (name == "--partial") {
      hub().faults.partial = ParseInt(name, value(), 0, INT_MAX);
    } else if (name == "--overlong") {
      flag();
      hub().faults.overlong = true;
    } else if (name == "--e01") {
      flag();
      hub().faults.e01 = true;
    } else if (name == "--echo") {
      hub().faults.echo = DecodeEscapes(value());
    } else if (name == "--garbage-states") {
      hub().faults.garbage_states = DecodeEscapes(value());
    } else if (name == "--reply") {
      hub().faults.reply = DecodeEscapes(value());
    } else if (name == "--hangup") {
      hub().faults.hangup = ParseInt(name, value(), 0, INT_MAX);
    } else if (name == "--trailing") {
      hub().faults.trailing = DecodeEscapes(value());
    } else if (name == "--pace") {
      flag();
      hub().faults.pace = true;
    } else if (name == "--latency") {
      hub().faults.latency_ms = ParseInt(name, value(), 1, 10000);
    } else if (name == "--stop-reading") {
      hub().faults.stop_reading = ParseInt(name, value(), 0, INT_MAX);
    } else {
      BadUsage("unknown option " + name + " (see --help)");
    }
  }
  // --no-hubs conflicts with any hub, whether it came from --hub or implicitly from a hub option.
  // implicit_hub picks the message that names the cause.
  if (opts.no_hubs && !opts.hubs.empty())
    BadUsage(implicit_hub ? "--no-hubs cannot take hub options"
                          : "--no-hubs cannot be used with --hub");
  // With neither --hub nor --no-hubs, one default hub is made here.
  if (opts.hubs.empty() && !opts.no_hubs) opts.hubs.emplace_back();
  // Hubs with --usb but no --location get ports 1, 2, ... in their order among the --usb hubs. If
  // only the first and third hubs give --usb, they get "1" and "2".
  int usb_port = 0;  // where the next hub given --usb is plugged in
  std::set<std::string> locations;
  for (HubSettings& s : opts.hubs) {
    // These bridge attributes describe a USB device, so they are refused on a hub without --usb.
    if ((s.usb_serial || s.usb_maker || s.usb_model ||
         !s.usb_location.empty()) &&
        s.usb_vendor.empty())
      BadUsage("--serial, --maker, --model and --location of ttyUSB" +
               std::to_string(s.number) + " need --usb");
    if (s.usb_vendor.empty()) continue;
    ++usb_port;
    if (s.usb_location.empty()) s.usb_location = std::to_string(usb_port);
    // Explicit and defaulted locations share one set. An explicit --location 2 on one hub clashes
    // with a second --usb hub defaulted to port 2.
    if (!locations.insert(s.usb_location).second)
      BadUsage("two hubs at --location " + s.usb_location);
  }
  return opts;
}

// The port count field without its blank fill, e.g. "8" for " 8".
std::string PortsText(const HubSettings& s) {
  // A field of only blanks has no first non-blank character and is returned unchanged. "-9" also
  // stays as it is.
  size_t first = s.count_field.find_first_not_of(' ');
  return first == std::string::npos ? s.count_field
                                    : s.count_field.substr(first);
}

// The greeting printed on stderr before an interactive shell.
std::string Banner(const Options& opts) {
  std::string text = "hubsim: virtual hubs:";
  if (opts.hubs.empty()) text += " none";
  for (size_t i = 0; i < opts.hubs.size(); ++i) {
    const HubSettings& s = opts.hubs[i];
    // The first hub follows a blank and later hubs follow ", ", giving "ttyUSB0 (...), ttyUSB1
    // (...)".
    text += i == 0 ? " " : ", ";
    text += "ttyUSB" + std::to_string(s.number);
    if (s.not_tty)
      text += " (a plain file)";
    else
      text += " (" + PortsText(s) + " ports, firmware " + s.firmware +
              ", password \"" + s.password + "\"" +
              (s.usb_vendor.empty()
                   ? ""
                   : ", USB " + s.usb_vendor + ":" + s.usb_product) +
              ")";
  }
  return text + ". Type exit to leave.\n";
}

// Writes the --dump file: one line per hub on a pty, by tty number, then
// "command exited=<unix seconds>.<microseconds>", when the command ended.
// opened, when not empty, tells for each line whether its device was opened.
void WriteDump(const std::string& path,
               const std::vector<std::unique_ptr<Line>>& lines,
               const std::vector<bool>& opened, const struct timespec& exited) {
  // Indices are sorted instead of lines, so opened[i] stays matched with lines[i] while the output
  // follows tty number.
  std::vector<size_t> order;
  for (size_t i = 0; i < lines.size(); ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return lines[a]->hub().settings().number <
           lines[b]->hub().settings().number;
  });
  std::string text;
  for (size_t i : order) {
    const HubSettings& s = lines[i]->hub().settings();
    text += "ttyUSB" + std::to_string(s.number) + " ports=" + PortsText(s) +
            " fw=" + s.firmware + " password=\"" + s.password +
            "\" present=" + HexText(s.present) +
            " powerup=" + HexText(s.powerup);
    // opened has one entry per line only with --watch-opens. Otherwise it is empty and the field
    // is left out.
    if (!opened.empty()) text += opened[i] ? " opened=yes" : " opened=no";
    text += "\n";
  }
  char when[64];
  // tv_nsec / 1000 gives microseconds, and %06ld pads them: 5 ms after the second prints as
  // .005000.
  snprintf(when, sizeof when, "command exited=%lld.%06ld\n",
           static_cast<long long>(exited.tv_sec), exited.tv_nsec / 1000);
  text += when;
  // "we" truncates the file and opens it close-on-exec. A failed write is reported on stderr but
  // leaves the exit status alone.
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr ||
      fwrite(text.data(), 1, text.size(), file) != text.size() ||
      fclose(file) != 0) {
    fprintf(stderr, "hubsim: cannot write %s: %s\n", path.c_str(),
            strerror(errno));
  }
}

// Reads the open events waiting on watch_fd (from inotify_add_watch calls
// whose descriptors are watches, one per line) and marks the lines whose
// device was opened in *opened; all of them when events were lost.
void NoteOpens(int watch_fd, const std::vector<int>& watches,
               std::vector<bool>* opened) {
  // The buffer is aligned so that records can be read in place as inotify_event.
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    // watch_fd is non-blocking, so once the queue is drained read fails with EAGAIN and the
    // function returns.
    ssize_t n = read(watch_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event =
          reinterpret_cast<const struct inotify_event*>(buf + at);
      for (size_t i = 0; i < watches.size(); ++i) {
        // An overflow event belongs to no watch and means events were lost, so every line is
        // marked as opened.
        if ((event->mask & IN_Q_OVERFLOW) != 0 || event->wd == watches[i])
          (*opened)[i] = true;
      }
      // Each record is the fixed header followed by len name bytes. Stepping over both reaches the
      // next record.
      at += static_cast<ssize_t>(sizeof *event + event->len);
    }
  }
}

// Signal plumbing: handlers only note the signal and wake the poll loop.
int g_wake_write = -1;
// The handler sets this and the poll loop reads and clears it, so only the last SIGTERM or SIGHUP
// since the previous pass is passed on.
volatile sig_atomic_t g_forward_signal = 0;

// SIGCHLD wakes the loop; SIGTERM and SIGHUP are also passed on to the
// command, whose end then ends hubsim.
void OnSignal(int sig) {
  // write() may change errno under whatever code the signal interrupted, so errno is restored
  // before returning.
  int saved = errno;
  if (sig != SIGCHLD) g_forward_signal = sig;
  char byte = 0;
  // The pipe is non-blocking, so the handler can never block here.
  if (write(g_wake_write, &byte, 1) < 0) {
    // The pipe is full, so the loop is awake anyway.
  }
  errno = saved;
}

// Runs command in the child process; never returns.
[[noreturn]] void RunChild(const std::vector<std::string>& command,
                           const std::string& cwd,
                           const struct sigaction& old_int,
                           const struct sigaction& old_quit) {
  // Restores the dispositions saved before SIGINT and SIGQUIT were ignored. Ignored signals stay
  // ignored across exec, so without this the command could not be interrupted from the keyboard.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
    // Stay where we are; the directory is the same one unless it was in /dev.
  }
  std::vector<char*> args;
  for (const std::string& arg : command)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  fprintf(stderr, "hubsim: cannot run %s: %s\n", args[0], strerror(errno));
  // _exit skips stdio flushing and atexit handlers, which belong to the parent's copy of the
  // process.
  _exit(127);
}

// Sets up the hubs and the private /dev, runs the command and serves the
// hubs until it ends. Returns hubsim's exit status.
int Main(int argc, char** argv) {
  Options opts = ParseOptions(argc, argv);

  std::vector<Hub> hubs(opts.hubs.size());
  for (size_t i = 0; i < opts.hubs.size(); ++i) {
    std::string why;
    // A Hub that fails to initialise from its settings, such as its state file, ends hubsim with
    // status 2 like any bad option.
    if (!hubs[i].Init(opts.hubs[i], &why)) BadUsage("bad state file " + why);
  }
  int log_fd = -1;
  if (!opts.log_file.empty()) {
    // The log is opened before the private /dev is made, so the path is resolved in the original
    // mount view. O_CLOEXEC keeps the command from inheriting it.
    log_fd = open(opts.log_file.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (log_fd < 0) {
      fprintf(stderr, "hubsim: cannot open %s: %s\n", opts.log_file.c_str(),
              strerror(errno));
      return 1;
    }
  }
  std::string cwd;
  // The directory is remembered before the mounts change, so the child can chdir back to it by
  // path.
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }

  // With --watch-opens, an inotify watch on each hub's pty tells whether the
  // command opened it (even without sending a byte).
  int watch_fd = -1;
  std::vector<int> watches;
  if (opts.watch_opens) {
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0) {
      fprintf(stderr, "hubsim: inotify: %s\n", strerror(errno));
      return 1;
    }
  }

  std::string why;
  std::vector<std::unique_ptr<Line>> lines;
  std::vector<std::string> slave_paths;  // one per line
  // Every /dev and /sys path made after this call lies in the private mount namespace. The loop
  // stops at the first failure because every step is guarded by ok.
  bool ok = MakePrivateDev(&why);
  for (size_t i = 0; ok && i < hubs.size(); ++i) {
    const HubSettings& s = hubs[i].settings();
    if (!s.usb_vendor.empty()) {
      UsbDevice usb;
      usb.vendor = s.usb_vendor;
      usb.product = s.usb_product;
      // These point into the optionals held by hubs[i], which outlive the calls below.
      usb.maker = s.usb_maker ? &*s.usb_maker : nullptr;
      usb.model = s.usb_model ? &*s.usb_model : nullptr;
      usb.serial = s.usb_serial ? &*s.usb_serial : nullptr;
      usb.location = s.usb_location;
      ok = MakeUsbDevice(s.number, usb, &why) &&
           MakeSerialLinks(s.number, UdevByIdName(usb), UdevByPathName(usb),
                           &why);
    }
    // A plain-file hub gets no pty and no Line. lines and slave_paths therefore index only pty
    // hubs, and lines[i] need not belong to hubs[i].
    if (ok && s.not_tty) {
      ok = MakePlainTtyUsb(s.number, &why);
      continue;
    }
    Pty pty;
    ok = ok && OpenPty(&pty, &why);
    if (ok) {
      // The Line is stored before linking, so it holds the pty even if LinkTtyUsb fails.
      lines.push_back(
          std::make_unique<Line>(hubs[i], pty.master, pty.slave, log_fd));
      ok = LinkTtyUsb(s.number, pty.slave_path, &why);
    }
    // Kept in step with lines, so slave_paths[i] is the device of lines[i].
    if (ok) slave_paths.push_back(pty.slave_path);
  }
  if (!ok) {
    fprintf(stderr, "hubsim: cannot make a private /dev: %s\n", why.c_str());
    return 77;
  }
  for (size_t i = 0; watch_fd >= 0 && i < slave_paths.size(); ++i) {
    // Watches are added in line order, so watches[i] and opened[i] belong to lines[i].
    watches.push_back(
        inotify_add_watch(watch_fd, slave_paths[i].c_str(), IN_OPEN));
    if (watches.back() < 0) {
      fprintf(stderr, "hubsim: cannot watch %s: %s\n", slave_paths[i].c_str(),
              strerror(errno));
      return 1;
    }
  }
  std::vector<bool> opened(watches.size(), false);

  if (opts.command.empty()) {
    const char* shell = getenv("SHELL");
    // An unset or empty SHELL falls back to /bin/sh.
    opts.command.push_back(shell != nullptr && *shell ? shell : "/bin/sh");
    fputs(Banner(opts).c_str(), stderr);
  }

  int wake[2];
  // Self-pipe for waking the loop. Non-blocking, so the handler's write never blocks and the drain
  // loop below ends once the pipe is empty.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    fprintf(stderr, "hubsim: pipe: %s\n", strerror(errno));
    return 1;
  }
  g_wake_write = wake[1];
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // SA_NOCLDSTOP keeps a stopped command from waking the loop. ppoll is not restarted by
  // SA_RESTART; it returns EINTR, which the loop accepts.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // Like system(): a keyboard interrupt is for the command, not for us.
  struct sigaction ignore, old_int, old_quit;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The previous dispositions are saved for RunChild to restore in the command.
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  // Flushed before fork so buffered stderr text, such as the banner, is not written twice.
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "hubsim: fork: %s\n", strerror(errno));
    return 1;
  }
  if (child == 0) RunChild(opts.command, cwd, old_int, old_quit);

  int status = 0;
  struct timespec exited = {0, 0};
  for (;;) {
    // fds is rebuilt each pass, since each line's poll events depend on the current time.
    int64_t now = NowNs();
    std::vector<struct pollfd> fds;
    fds.push_back({wake[0], POLLIN, 0});
    int64_t deadline = -1;
    for (const auto& line : lines) {
      // fds[i + 1] belongs to lines[i]. fds[0] is the wake pipe and the last entry is the inotify
      // descriptor.
      fds.push_back({line->fd(), line->PollEvents(now), 0});
      int64_t next = line->NextDeadline(now);
      // Keeps the earliest deadline of all lines, or -1 when none has one.
      if (next >= 0 && (deadline < 0 || next < deadline)) deadline = next;
    }
    fds.push_back({watch_fd, POLLIN, 0});  // ignored when -1
    struct timespec timeout;
    if (deadline >= 0) {
      // A deadline already past clamps to zero and polls without waiting. 1,500,000,000 ns ahead
      // becomes 1 s and 500,000,000 ns.
      int64_t wait = std::max<int64_t>(0, deadline - now);
      timeout.tv_sec = wait / 1000000000LL;
      timeout.tv_nsec = wait % 1000000000LL;
    }
    // A null timeout waits until a descriptor or a signal wakes the loop.
    if (ppoll(fds.data(), fds.size(), deadline >= 0 ? &timeout : nullptr,
              nullptr) < 0 &&
        errno != EINTR) {
      fprintf(stderr, "hubsim: poll: %s\n", strerror(errno));
      // On a real poll error the command is killed, and its end then ends the loop through
      // waitpid.
      kill(child, SIGKILL);
    }
    now = NowNs();
    // Drains every wake byte so the pipe does not stay readable and spin the loop.
    if (fds[0].revents != 0) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (g_forward_signal != 0) {
      kill(child, g_forward_signal);
      g_forward_signal = 0;
    }
    // Checked on every pass. The SIGCHLD wake-up makes the command's end noticed promptly, and the
    // loop stops before serving any more requests.
    if (waitpid(child, &status, WNOHANG) == child) {
      clock_gettime(CLOCK_REALTIME, &exited);
      break;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only lines whose descriptors reported events are read.
      if (fds[i + 1].fd >= 0 && fds[i + 1].revents != 0) lines[i]->Receive(now);
    }
    // Every line is served on every pass, since a line may have timed work due without new input.
    for (const auto& line : lines) line->Serve(now);
    if (fds.back().revents != 0) NoteOpens(watch_fd, watches, &opened);
  }

  // Requests the command sent just before it ended still count.
  int64_t now = NowNs();
  for (const auto& line : lines) {
    line->Receive(now);
    line->LogLeftover();
  }
  // Catches opens that arrived after the last pass of the loop.
  if (watch_fd >= 0) NoteOpens(watch_fd, watches, &opened);
  if (!opts.dump_file.empty()) WriteDump(opts.dump_file, lines, opened, exited);
  // A command killed by signal N yields 128 + N, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace
}  // namespace hubsim

int main(int argc, char** argv) { return hubsim::Main(argc, argv); }
