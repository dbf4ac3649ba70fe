// The desks' report: what it adds to a desk's morning run, and the server's time when many
// desks report at the same moment. N processes each fill a program folder, then run again
// (nothing new) and hold their report until all are ready; then all report at once.
//   report_bench N WORKDIR
#include "bench/BenchSupport.h"
#include "tests/support/NativeRun.h"
#include "util/PathText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zem;
using namespace zem::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Calls of zemdesk_report and the server's time in it so far (track_functions = 'pl').
std::pair<std::int64_t, double> ServerTime() {
    auto session = bench::Connect();
    support::Statement q(*session,
                         L"select coalesce(sum(calls), 0), coalesce(sum(total_time), 0) "
                         L"from pg_stat_user_functions where funcname = 'zemdesk_report'");
    q.Execute();
    q.Fetch();
    return {q.Integer(1), std::stod(q.Text(2))};
}

// The first run, which fills the desk's folder, in a process of its own: the program keeps
// its session until it ends.
bool FillFolder(const fs::path& root) {
    const pid_t pid = fork();
    if (pid == 0) {
        NativeRun run(root);
        run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); });
        _exit(run.boxes.boxes.empty() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One desk: a first run fills its folder; the morning run's report waits for the signal.
int Desk(int index, const fs::path& root, int ready, int go) {
    fs::create_directories(root);
    bool signalled = false;
    // Every desk signals once, also one that fails, so that the others are released.
    auto signal = [&] {
        char c = 1;
        signalled = true;
        return write(ready, &c, 1) == 1 && read(go, &c, 1) >= 0;
    };
    NativeRun run(root);
    if (!FillFolder(root)) {
        signal();
        return 1;
    }

    const Clock::time_point start = Clock::now();
    double runMs = 0, reportMs = 0;
    Clock::time_point done{};
    std::wstring failure = L"not sent";
    run.report = DeskIdentity{L"BENCH-" + std::to_wstring(index), L"bench", L"1.0.0.0", 0};
    run.sender = [&](TOracleSession& session, const DeskReport& report) {
        runMs = Ms(Clock::now() - start);
        if (!signal())
            return std::wstring(L"no signal");
        const Clock::time_point t = Clock::now();
        failure = SendDeskReport(session, report);
        done = Clock::now();
        reportMs = Ms(done - t);
        return failure;
    };
    run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); });
    if (!signalled)
        signal();
    if (!failure.empty()) {
        std::fprintf(stderr, "desk %d: %s\n", index, ToUtf8(failure).c_str());
        return 1;
    }
    std::ofstream(root / "result.txt")
        << runMs << ' ' << reportMs << ' ' << done.time_since_epoch().count() << '\n';
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const int n = std::atoi(argv[1]);
    const fs::path work = argv[2];
    fs::remove_all(work);
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return 1;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            _exit(Desk(i, work / ("desk" + std::to_string(i)), ready[1], go[0]));
        }
        children.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    // Every desk holds its report; a desk that failed before closes its end.
    int waiting = 0;
    for (char c; waiting < n && read(ready[0], &c, 1) == 1;)
        ++waiting;
    const auto before = ServerTime();
    const Clock::time_point released = Clock::now();
    close(go[1]); // wakes them all at once
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto after = ServerTime();

    std::vector<double> runs, reports;
    Clock::rep last = released.time_since_epoch().count();
    for (int i = 0; i < n; ++i) {
        std::ifstream in(work / ("desk" + std::to_string(i)) / "result.txt");
        double runMs = 0, reportMs = 0;
        Clock::rep done = 0;
        if (in >> runMs >> reportMs >> done) {
            runs.push_back(runMs);
            reports.push_back(reportMs);
            last = std::max(last, done);
        }
    }
    const double run = Median(runs), report = Median(reports);
    std::printf("%3d desks: morning run %.1f ms, report %.2f ms (%.1f %% of the run); all "
                "reported in %.1f ms, slowest %.1f ms; server time in zemdesk_report %.1f ms "
                "for %lld calls; %d failed\n",
                n, run, report, 100.0 * report / (run + report),
                Ms(Clock::duration(last - released.time_since_epoch().count())),
                reports.empty() ? 0.0 : *std::max_element(reports.begin(), reports.end()),
                after.second - before.second, static_cast<long long>(after.first - before.first),
                failed);
    fs::remove_all(work);
    return failed ? 1 : 0;
}
