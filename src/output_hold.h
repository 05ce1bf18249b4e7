// Writing to standard error without waiting for it. From a power cycle's off
// request until its on step is done, the program may wait on the hub, the
// port lock and the clock, and on nothing else: not on a full pipe, a
// terminal whose output is stopped (Ctrl-S), a log reader that lags, or job
// control. The cycle holds output for that span (HoldOutput): standard error
// then takes only the bytes it takes at once, and the rest is kept, in
// order, and written when the span ends (ReleaseOutput), waiting as long as
// that takes. (The cycle keeps its own line for standard output until its
// ports are on: nothing else writes there meanwhile.)
//
// "At once" is a write on an open file description of our own that does not
// block: opened anew through /proc/self/fd/2 for a pipe or a terminal, so
// that the flags of the description the caller shares with other processes
// never change; send() with MSG_DONTWAIT for a socket; a plain write for a
// regular file, which never waits for a reader. (Where no such description
// can be had, a write follows a poll that found room.) A reader that went
// away is no error and raises no SIGPIPE. Every function may be called from
// any thread.
#ifndef NEXLI_OUTPUT_HOLD_H
#define NEXLI_OUTPUT_HOLD_H

#include <cstddef>
#include <string>

// Standard error keeps at most this many bytes for later; beyond them a
// write is dropped, as a trace line that cannot be written is.
const std::size_t kMaxKeptBytes = 64 * 1024;

// True from HoldOutput until ReleaseOutput.
bool OutputHeld();
// From now on, WriteStandardError does not wait. A second call does nothing.
void HoldOutput();
// Writes what standard error kept, waiting as long as that takes, and ends
// the hold. Without a hold, writes only what a redraw left unfinished.
void ReleaseOutput();

// Writes text to standard error, after the bytes kept for it before (bytes
// never overtake each other), in one write where it can:
//  - transient (a redraw of the progress line, which the next one replaces):
//    never waits; when none of it can go at once, it is dropped and false
//    returned; the rest of a part that went is kept;
//  - otherwise, while output is held: what cannot go at once is kept;
//    otherwise it waits until all of it is written.
// Returns true when the text was written or kept.
bool WriteStandardError(const std::string& text, bool transient);

// One write of length bytes to fd with SIGPIPE held: a reader that went away
// gives -1 with errno EPIPE and no signal (one that was already pending
// stays). Returns what write returns.
long WriteWithoutSigpipe(int fd, const char* data, std::size_t length);

#endif
