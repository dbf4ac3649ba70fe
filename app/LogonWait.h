#pragma once
// Logging on to a server that is busy for a moment: the refusals that say so are tried
// again after a growing, randomised pause, within a fixed budget.
#include "db/OracleSession.h"
#include "platform/Platform.h"

#include <functional>
#include <random>

namespace zem {

// Full jitter: before retry n (from 1) a random pause between 0 and the step, the step
// doubling from the first to the largest; no new try once the budget is used. Hundreds of
// desks that were refused together so do not come back together.
struct LogonBackoff {
    unsigned firstStepMs = 500;
    unsigned largestStepMs = 5000;
    unsigned budgetMs = 60000;
    unsigned StepMs(int retry) const;
};

// What the logon needs of the window while it waits.
struct LogonWaitHooks {
    std::function<double()> nowMs;            // a clock in milliseconds
    std::function<unsigned(unsigned)> random; // uniform in [0, bound]
    // Pauses that long with the window alive; false when the user ended the wait.
    std::function<bool(unsigned)> pause;
    TraceLine trace; // one line per refused try
};

// Logs the session on. A refusal that says the server is busy (BusyServerAnswer) is tried
// again as LogonBackoff says; the last one, and every other failure, is thrown at once.
// False when the user ended the wait (the session stays logged off).
bool LogonWithBackoff(TOracleSession& session, const LogonBackoff& backoff,
                      const LogonWaitHooks& hooks);

// Pauses drawn per process from the system's random source, so that desks started at the
// same moment draw differently.
class JitterSource {
public:
    explicit JitterSource(std::uint64_t extraSeed);
    unsigned operator()(unsigned bound);

private:
    std::mt19937 engine;
};

} // namespace zem
