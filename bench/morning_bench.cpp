// The every-morning run: the whole update run natively against the real database with every
// entry current, against the least such a run must do here: the catalogue query fetching
// all rows, plus the file-system checks a current entry needs (its file's existence and
// time, the two names a crash can leave beside it; a folder entry's folder).
//   morning_bench WORKDIR
// The catalogue must be published already (tools/bench.sh does that). The first run fills
// WORKDIR, unmeasured; then rounds of both are timed. Linux keeps no settable creation time:
// the modification time stands in for it (platform/posix), one stat() as on Windows one
// attribute query.
#include "bench/BenchSupport.h"
#include "tests/support/NativeRun.h"
#include "update/UpdateRun.h"
#include "util/PathText.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <sys/stat.h>

using namespace zem;
using namespace zem::test;
namespace fs = std::filesystem;

namespace {

constexpr int Rounds = 5;

struct Figures {
    double seconds = 0;
    long entries = 0;
};

// The product: a start program with /UPDATE_ONLY, from the logon to its end.
Figures ProductRun(NativeRun& run) {
    run.view = FakeView{};
    auto start = std::chrono::steady_clock::now();
    run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); });
    Figures f{bench::Seconds(start), 0};
    for (const auto& line : run.debug.lines)
        f.entries += line.rfind(L"  FName=", 0) == 0;
    if (!run.boxes.boxes.empty() || !run.view.alerts.empty()) {
        std::fprintf(stderr, "morning run: something was fetched or reported\n");
        for (const auto& b : run.boxes.boxes)
            std::fprintf(stderr, "  %s\n", ToUtf8(b.text).c_str());
        std::exit(1);
    }
    return f;
}

// The floor: a logon, the catalogue query with bound columns fetching every row, and the
// checks of each entry with stat().
Figures BareRun(const std::string& folder) {
    auto start = std::chrono::steady_clock::now();
    auto session = CreateOdbcSession();
    session->LogonUsername = L"JPX";
    session->LogonPassword = L"JPX";
    session->LogonDatabase = L"ZEM";
    session->SetConnected(true);
    SQLHDBC dbc = static_cast<SQLHDBC>(OdbcConnectionHandle(*session));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    std::string sql = ToUtf8(CatalogueQuery);
    if (!SQL_SUCCEEDED(SQLExecDirectA(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) {
        std::fprintf(stderr, "catalogue query failed\n");
        std::exit(1);
    }
    char name[1024];
    SQLBIGINT attr = 0;
    SQL_TIMESTAMP_STRUCT date{};
    SQLLEN nameLength = 0, attrLength = 0, dateLength = 0;
    SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
    SQLBindCol(stmt, 3, SQL_C_SBIGINT, &attr, 0, &attrLength);
    SQLBindCol(stmt, 5, SQL_C_TYPE_TIMESTAMP, &date, sizeof date, &dateLength);
    Figures f;
    std::string path;
    struct stat st {};
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        ++f.entries;
        path.assign(folder).append("/").append(name, static_cast<std::size_t>(nameLength));
        std::replace(path.begin() + static_cast<long>(folder.size()), path.end(), '\\', '/');
        if (attr & 0x10) {
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                std::exit(3);
            continue;
        }
        if (::stat(path.c_str(), &st) != 0)
            std::exit(3);
        const std::size_t length = path.size();
        path.append(".zemnew");
        if (::stat(path.c_str(), &st) == 0)
            std::exit(3);
        path.resize(length);
        path.append(".old");
        if (::stat(path.c_str(), &st) == 0)
            std::exit(3);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    f.seconds = bench::Seconds(start);
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: morning_bench WORKDIR [PUBLICKEY]\n");
        return 2;
    }
    const fs::path work = argv[1];
    fs::remove_all(work);
    fs::create_directories(work);
    // With a key, the run checks the catalogue's signed manifest first, as a desk does.
    if (argc == 3)
        std::ofstream(work / "ZEM_Start.INI") << "[CATALOGUE]\r\nPUBLICKEY=" << argv[2] << "\r\n";
    NativeRun run(work);
    run.Run({L"/UPDATE_ONLY"}, [] { return CreateOdbcSession(); }); // brings the folder
    if (!run.boxes.boxes.empty()) {
        std::fprintf(stderr, "first run reported: %s\n", ToUtf8(run.boxes.boxes[0].text).c_str());
        return 1;
    }
    const std::string folder = (work / "ZEM_JPX_EXE").string();

    std::vector<double> product, bare;
    long entries = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Alternating, so that both see the same state of the machine.
        Figures p = ProductRun(run);
        product.push_back(p.seconds);
        Figures b = BareRun(folder);
        if (p.entries != b.entries) {
            std::fprintf(stderr, "the run checked %ld entries, the catalogue has %ld\n", p.entries,
                         b.entries);
            return 1;
        }
        bare.push_back(b.seconds);
        entries = b.entries;
    }
    const double p = *std::min_element(product.begin(), product.end());
    const double b = *std::min_element(bare.begin(), bare.end());
    std::printf("%s%6ld entries, all current (min (median) of %d runs): product %.1f (%.1f) ms, "
                "query and checks %.1f (%.1f) ms, ratio %.2f\n",
                argc == 3 ? "signed " : "", entries, Rounds, p * 1e3, Median(product) * 1e3,
                b * 1e3, Median(bare) * 1e3, p / b);
    fs::remove_all(work);
}
