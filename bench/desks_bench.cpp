// Many desks at once: N processes, each its own session and program folder, run the update
// over the same catalogue concurrently; every folder must end byte-identical to the
// published one, and no desk may have shown a message.
//   desks_bench N WORKDIR PUBLISHED_FOLDER [--storm POSTMASTER_PID]
//   desks_bench first-start WORKDIR PUBLISHED_FOLDER [FLUSH_THREADS]
// first-start: one desk's first start in this process; prints the seconds of the run alone
// (logon to end of the update), without the comparison of the folder afterwards.
// With --storm the desks start spread over one second and their logons really wait when the
// server is busy; the line then also gives the server's CPU time (the postmaster and its
// ended backends) and the largest number of logon tries of one desk.
#include "bench/BenchSupport.h"
#include "tests/support/NativeRun.h"
#include "util/PathText.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zem;
using namespace zem::test;
namespace fs = std::filesystem;

static bool SameTree(const fs::path& a, const fs::path& b) {
    for (const auto& e : fs::recursive_directory_iterator(a)) {
        if (!e.is_regular_file())
            continue;
        fs::path other = b / fs::relative(e.path(), a);
        std::ifstream x(e.path(), std::ios::binary), y(other, std::ios::binary);
        if (!y ||
            !std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y)))
            return false;
    }
    return true;
}

// The desk's logon tries: the first one and one per "server busy" line.
static int Tries(const RecordingDebug& debug) {
    int tries = 1;
    for (const auto& line : debug.lines)
        tries += line.rfind(L"  Server busy (", 0) == 0;
    return tries;
}

static int Desk(const fs::path& root, const fs::path& published, bool storm) {
    fs::create_directories(root);
    NativeRun run(root);
    if (storm)
        run.windows.onSleep = [&run](unsigned ms) {
            ::usleep(ms * 1000);
            run.clock.now += ms / 86400000.0;
        };
    run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); });
    std::ofstream(root.string() + ".tries") << Tries(run.debug);
    const RecordingBoxes& boxes = run.boxes;
    for (const auto& b : boxes.boxes)
        std::fprintf(stderr, "desk %s: %s\n", root.c_str(), ToUtf8(b.text).c_str());
    return boxes.boxes.empty() && SameTree(published, root / "ZEM_JPX_EXE") ? 0 : 1;
}

// CPU time of a process and its ended children, in seconds (from /proc).
static double CpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name in parentheses: 14 to 17 are utime, stime, cutime, cstime.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 17 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

static int FirstStart(const fs::path& root, const fs::path& published, unsigned flushThreads) {
    fs::remove_all(root);
    fs::create_directories(root);
    NativeRun run(root);
    run.flushThreads = flushThreads;
    const auto start = std::chrono::steady_clock::now();
    run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); });
    const double seconds = bench::Seconds(start);
    for (const auto& b : run.boxes.boxes)
        std::fprintf(stderr, "first start: %s\n", ToUtf8(b.text).c_str());
    bool leftovers = false;
    for (const auto& e : fs::recursive_directory_iterator(root / "ZEM_JPX_EXE"))
        leftovers =
            leftovers || e.path().extension() == ".zemnew" || e.path().extension() == ".old";
    if (!run.boxes.boxes.empty() || leftovers || !SameTree(published, root / "ZEM_JPX_EXE")) {
        std::fprintf(stderr, "first start: the folder differs from the published one\n");
        return 1;
    }
    std::printf("%.3f\n", seconds);
    fs::remove_all(root);
    return 0;
}

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "first-start") == 0)
        return FirstStart(argv[2], argv[3],
                          argc == 5 ? unsigned(std::atoi(argv[4])) : DefaultFlushThreads);
    const bool storm = argc == 6 && std::strcmp(argv[4], "--storm") == 0;
    if (argc != 4 && !storm)
        return 2;
    int n = std::atoi(argv[1]);
    fs::path work = argv[2], published = argv[3];
    const std::string postmaster = storm ? argv[5] : "";
    fs::remove_all(work);
    fs::create_directories(work);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(published))
        if (e.is_regular_file())
            bytes += e.file_size();
    const double cpuBefore = storm ? CpuSeconds(postmaster) : 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            if (storm)
                ::usleep(static_cast<useconds_t>(i * 1000000LL / n));
            _exit(Desk(work / ("desk" + std::to_string(i)), published, storm));
        }
        children.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    double seconds = bench::Seconds(start);
    if (storm) {
        int tries = 0;
        for (int i = 0; i < n; ++i) {
            int t = 0;
            std::ifstream(work / ("desk" + std::to_string(i) + ".tries")) >> t;
            tries = std::max(tries, t);
        }
        std::printf("%3d desks in one second: %6.2f s wall, server CPU %6.2f s, at most %d "
                    "logon tries, %d failed\n",
                    n, seconds, CpuSeconds(postmaster) - cpuBefore, tries, failed);
    } else {
        std::printf("%3d desks: %6.2f s wall, %7.1f MB/s aggregate, %d failed\n", n, seconds,
                    n * static_cast<double>(bytes) / 1e6 / seconds, failed);
    }
    fs::remove_all(work);
    return failed ? 1 : 0;
}
