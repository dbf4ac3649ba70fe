/*
 * Retries a refused logon while the server says it is busy, with a random pause that grows with
 * each try. BusyServerAnswer sorts the refusals, and LogonBackoff gives each pause's upper bound.
 * The hooks supply the clock, the random numbers, the pause and the trace, so the loop runs
 * without a window.
 */
#include "app/LogonWait.h"

#include "db/BusyServer.h"
#include "util/Errors.h"

#include <algorithm>
#include <cstdio>

namespace zem {

// With the defaults, retry 1 gives 500 ms, 2 gives 1000, 3 gives 2000, 4 gives 4000 and 5 onwards
// 5000. Doubling stops once the step reaches the largest, so a high retry cannot overflow.
unsigned LogonBackoff::StepMs(int retry) const {
    unsigned step = firstStepMs;
    for (int i = 1; i < retry && step < largestStepMs; ++i)
        step *= 2;
    return std::min(step, largestStepMs);
}

bool LogonWithBackoff(TOracleSession& session, const LogonBackoff& backoff,
                      const LogonWaitHooks& hooks) {
    const double start = hooks.nowMs();
    double paused = 0;
    for (int retry = 1;; ++retry) {
        try {
            session.SetConnected(true);
            return true;
        } catch (const EOracleError& e) {
            const auto answer = BusyServerAnswer(e);
            if (!answer)
                throw;
            // The clock may stand still or jump; the pauses alone also use the budget.
            const double used = std::max(hooks.nowMs() - start, paused);
            if (used >= backoff.budgetMs) {
                hooks.trace(L"  Server still busy (" + *answer + L") after " +
                            std::to_wstring(backoff.budgetMs / 1000) + L" s; giving up");
                throw;
            }
            const unsigned left = static_cast<unsigned>(backoff.budgetMs - used);
            // The pause is cut to what is left of the budget: with 300 ms left, a 4000 ms draw
            // becomes 300.
            const unsigned pause = std::min(hooks.random(backoff.StepMs(retry)), left);
            wchar_t seconds[32];
            std::swprintf(seconds, 32, L"%.2f", pause / 1000.0);
            // retry counts the refused tries, so the line names the number of the next try.
            hooks.trace(L"  Server busy (" + *answer + L"), logon try " +
                        std::to_wstring(retry + 1) + L" in " + seconds + L" s");
            paused += pause;
            if (!hooks.pause(pause))
                return false;
        }
    }
}

JitterSource::JitterSource(std::uint64_t extraSeed) {
    unsigned system[2] = {0, 0};
    // std::random_device may throw where no source exists; the two system words then stay zero.
    try {
        std::random_device device;
        system[0] = device();
        system[1] = device();
    } catch (const std::exception&) {
        // No random source: the extra seed (time and address) still differs between desks.
    }
    // The 64-bit extra seed goes in as its low and its high 32 bits.
    std::seed_seq seed{system[0], system[1], static_cast<unsigned>(extraSeed),
                       static_cast<unsigned>(extraSeed >> 32)};
    engine.seed(seed);
}

unsigned JitterSource::operator()(unsigned bound) {
    // The range is closed, so the bound itself can be drawn.
    return std::uniform_int_distribution<unsigned>(0, bound)(engine);
}

} // namespace zem
