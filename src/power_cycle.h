// Power cycle: the C: expression of /S ("C:3", "C:1,3", "C:ALL"). The ports
// of the list are switched off together, held off for the cycle delay, and
// switched on together; a listed port that was off ends on, and the others
// keep their states. Each of the two steps is a /S of its own that takes the
// port lock and gives it up when done, so that the hub serves other callers
// during the pause (their switches of other ports are kept).
//
// From the moment the off request goes out, the cycle ends with the ports on,
// or says that it could not, and until its on step is done it waits on the
// hub, the port lock and the clock alone (HoldUntilPortsOn):
//  - the signals that would end the program are held; one during the pause
//    cuts the pause short. Once the ports are on, the first of them ends the
//    program as it would have. A signal that the caller ignores or blocks is
//    left so, and one before the off request ends the program as it ends any
//    /S;
//  - the signals that would stop it (SIGTSTP, SIGTTIN, SIGTTOU) are held
//    too: a stop asked for during the cycle takes effect once the ports are
//    on, and the pause runs its time;
//  - nothing waits for standard output, standard error or the terminal: the
//    off step's message is kept until the ports are on, and the trace and
//    the progress line write only what goes at once (output_hold.h);
//  - the on step is sent whatever the off request's reply said, since the
//    hub may have applied it; a run whose off reply failed then ends as a
//    failure, with that reply's message;
//  - an on step that fails is tried again, afresh (the states read anew, the
//    port opened anew and its input discarded, so that a late reply to the
//    off request is never taken for an answer): kOnStepTries tries in all,
//    kOnStepRetryPauseMs apart, none begun kOnStepRetrySeconds or more after
//    the first. When the last fails, its message is printed with a line that
//    names the ports that may be off, and the run ends with
//    kExitPortsMayBeOff.
// The trace tells the pause and each try, and at a terminal the progress line
// says the ports are off and when they come back on.
#ifndef NEXLI_POWER_CYCLE_H
#define NEXLI_POWER_CYCLE_H

#include <string>

// The message for a NEXLI_CYCLE_DELAY that is not a delay.
extern const char* const kCycleDelayError;  // "Cycle Delay Error!"
// The beginning of the line that names the ports a cycle may have left off:
// "Power Cycle Error! Port 3 may be off".
extern const char* const kPowerCycleError;  // "Power Cycle Error!"

// The seconds the ports stay off unless NEXLI_CYCLE_DELAY says otherwise,
// and the most it may say.
const int kDefaultCycleDelaySeconds = 2;
const int kMaxCycleDelaySeconds = 3600;

// The cycle delay, in nanoseconds, that NEXLI_CYCLE_DELAY gives: unset or
// empty, the default; otherwise a decimal number of seconds from 0 to 3600,
// digits with at most one decimal point ("0.5", "10", ".25"; decimals past
// the ninth count for nothing, except that they make a delay of 3600 longer).
// Returns "OK" with *pdelay_ns written, or kCycleDelayError (nothing written)
// for any other value. Never prints.
std::string CycleDelay(long long* pdelay_ns);

// True when the upper-cased expression sPS is a power cycle: "C", a
// separator (not examined) and a body. The body is a list as in "0:"
// ("ALL" or port numbers), checked by the steps.
bool IsPowerCycle(const std::string& sPS);

// The tries of an on step, and how they are spaced.
const int kOnStepTries = 3;
const int kOnStepRetryPauseMs = 500;
const int kOnStepRetrySeconds = 30;

// Holds back, until the cycle is done: every signal whose default action
// ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2 and their kin, the real-time signals among them), except
// SIGKILL and the signals of a fault of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS); the signals that stop it (SIGTSTP,
// SIGTTIN, SIGTTOU; not SIGSTOP, which nothing holds); those the caller
// ignores or blocks are left so. Holds output too (HoldOutput). The off step
// calls it just before its request goes out. A second call does nothing.
void HoldUntilPortsOn();

// One step of a cycle: sets the states of expression ("0" or "1", then the
// separator and body of the C: expression) exactly as /S does, under the
// port lock, which it gives up before it returns. Returns "OK", or the
// message of a failure (as /S prints it) with *papplied true when its
// request went out and the hub may have applied it all the same
// (SetStateMayHaveApplied of hub_model.h), and *poutcome the outcome /S
// would end with (kExitFailed, or kExitRejected for a list the hub's port
// count refuses). Never prints nor ends the process.
typedef std::string (*CycleStep)(const std::string& expression, bool* papplied,
                                 int* poutcome);

// Cycles the ports of the power-cycle expression sPS on the control port
// device. First the delay: one that is not a delay ends the process with
// "Cycle Delay Error!" as a rejected argument (RetUsageError) before
// anything is opened or sent. Then step("0" ...), the pause, step("1" ...)
// with its tries. An off step that fails before its request goes out, or
// that the hub refused, ends the process as /S ends; one that fails after
// it, the cycle goes on and prints its message once the ports are on. An on
// step whose tries all fail ends the process with its message, then
// "Power Cycle Error! Port 3 may be off" (with the ports of the list), as
// kExitPortsMayBeOff. Otherwise, the ports on, a held ending signal ends the
// process; with none, a held stop takes effect; then a failed off step ends
// it as a failure; and else PowerCycle returns.
void PowerCycle(const std::string& device, const std::string& sPS,
                CycleStep step);

#endif
