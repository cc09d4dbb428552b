/*
 * Turns signal numbers and signal codes into their constants' names by scanning two constant
 * tables from the front. signalName() needs the number alone, while signalCodeName() needs the
 * signal too, since a code has a meaning only within its signal. The names are string literals, so
 * callers may keep the pointers and must not free them.
 */
#include "platform/crashtime/SignalNames.h"

#include <csignal>

namespace pf {

namespace {

// The scan needs no sorted order, but where two constants share a number the earlier row hides the
// later one.
struct Named {
    int number;
    const char* name;
};

// The first match wins: SIGIOT is SIGABRT on Linux and reads "SIGABRT".
constexpr Named kSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},     {SIGIOT, "SIGIOT"},     {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},       {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"},   {SIGSEGV, "SIGSEGV"},
    {SIGUSR2, "SIGUSR2"},     {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGCHLD, "SIGCHLD"},     {SIGCONT, "SIGCONT"},   {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},   {SIGURG, "SIGURG"},
    {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},   {SIGIO, "SIGIO"},         {SIGPWR, "SIGPWR"},     {SIGSYS, "SIGSYS"},
};

// The signal is part of the key because code numbers repeat: on Linux, code 1 is ILL_ILLOPC for
// SIGILL, FPE_INTDIV for SIGFPE and SEGV_MAPERR for SIGSEGV.
struct NamedCode {
    int signo;
    int code;
    const char* name;
};

// Holds codes tied to one signal. General ones such as SI_USER, which can come with different
// signals, have no row and so get nullptr.
constexpr NamedCode kCodes[] = {
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"}, {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"}, {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"}, {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"}, {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"}, {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"}, {SIGFPE, FPE_INTOVF, "FPE_INTOVF"}, {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"}, {SIGFPE, FPE_FLTUND, "FPE_FLTUND"}, {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"}, {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"}, {SIGBUS, BUS_ADRERR, "BUS_ADRERR"}, {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"}, {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
};

} // namespace

const char* signalName(int signo) {
    for (const auto& s : kSignals)
        if (s.number == signo) return s.name;
    return nullptr;
}

// Both parts must match: code 2 gives SEGV_ACCERR with SIGSEGV but BUS_ADRERR with SIGBUS.
const char* signalCodeName(int signo, int code) {
    for (const auto& c : kCodes)
        if (c.signo == signo && c.code == code) return c.name;
    return nullptr;
}

} // namespace pf
