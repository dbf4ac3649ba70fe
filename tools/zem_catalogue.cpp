// Admin tool for the file catalogue on any database the start program reaches over ODBC:
// creates the catalogue objects (PostgreSQL), publishes a program folder in one transaction,
// lists and verifies what is stored, and checks that the desks' account only reads it.
// The usage text below is the one README shows.
#include "tools/Catalogue.h"
#include "tools/Desks.h"
#include "tools/support/Database.h"
#include "util/Errors.h"
#include "util/PathText.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

using namespace zem;
namespace fs = std::filesystem;

namespace {

const char* const Usage =
    R"(zem_catalogue [--database NAME] [--user USER] [--password PASSWORD] COMMAND
  init SQLFILE [--reader ROLE]  create the catalogue objects (PostgreSQL); ROLE, the desks'
                                account, may then only read them
  publish FOLDER [--date "YYYY-MM-DD HH:MM:SS[.mmm]"] [--window-bits 9..15]
  verify [FOLDER] [--reader ROLE]
                                unpack every stored file as a desk does (and compare); with
                                ROLE also ask the database whether ROLE could change anything
  list                          one line per row: id, name, attributes, date, stored bytes
  tenant NAME                   the tenant name shown in the start window
  put ID NAME FILE [--date D]   store a file's bytes unchanged (for tests)
  desks [--failed] [--behind] [--since "YYYY-MM-DD HH:MM"] [--csv]
                                one line per desk: its last run as it reported it, then
                                "N desks, C current, B behind, F failed"
  --help, -h                    this text
)";

struct Options {
    std::wstring database = L"ZEM", user = L"JPX", password = L"JPX";
    std::optional<TDateTime> date;
    std::optional<std::wstring> reader;
    catalogue::DesksOptions desks;
    bool desksOption = false; // one of the options that only desks takes
    int windowBits = 15;
    bool help = false;
    std::vector<std::wstring> args;
};

// Thrown for a command line the tool cannot use; exit code 2. With showUsage the usage text
// follows the message.
class UsageError : public Exception {
public:
    explicit UsageError(const std::wstring& message, bool usage = false)
        : Exception(message), showUsage(usage) {}
    bool showUsage;
};

fs::path ToPath(const std::wstring& text) {
#ifdef _WIN32
    return fs::path(text);
#else
    return fs::path(ToUtf8(text));
#endif
}

Options Parse(const std::vector<std::wstring>& argv) {
    Options o;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::wstring& a = argv[i];
        auto value = [&] {
            if (i + 1 >= argv.size())
                throw UsageError(L"Wert fehlt für " + a);
            return argv[++i];
        };
        if (a == L"--database")
            o.database = value();
        else if (a == L"--user")
            o.user = value();
        else if (a == L"--password")
            o.password = value();
        else if (a == L"--reader")
            o.reader = value();
        else if (a == L"--help" || a == L"-h")
            o.help = true;
        else if (a == L"--failed")
            o.desks.failed = o.desksOption = true;
        else if (a == L"--behind")
            o.desks.behind = o.desksOption = true;
        else if (a == L"--csv")
            o.desks.csv = o.desksOption = true;
        else if (a == L"--since") {
            std::wstring text = value();
            o.desks.since = catalogue::ParseSince(text);
            o.desksOption = true;
            if (!o.desks.since)
                throw UsageError(L"Datum nicht lesbar (JJJJ-MM-TT HH:MM): " + text);
        } else if (a == L"--date") {
            std::wstring text = value();
            o.date = catalogue::ParseDate(text);
            if (!o.date)
                throw UsageError(L"Datum nicht lesbar (JJJJ-MM-TT HH:MM:SS[.mmm]): " + text);
        } else if (a == L"--window-bits") {
            std::wstring text = value();
            o.windowBits = text.size() <= 2 && !text.empty() && std::iswdigit(text[0]) &&
                                   std::iswdigit(text.back())
                               ? std::stoi(text)
                               : 0;
            if (o.windowBits < 9 || o.windowBits > 15)
                throw UsageError(L"--window-bits muss zwischen 9 und 15 liegen: " + text);
        } else if (a.rfind(L"--", 0) == 0)
            throw UsageError(L"Unbekannte Option: " + a);
        else
            o.args.push_back(a);
    }
    if (o.args.empty() && !o.help)
        throw UsageError(L"Befehl fehlt: init, publish, put, tenant, list, verify oder desks",
                         true);
    return o;
}

std::int64_t ParseId(const std::wstring& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        throw UsageError(L"ID muss eine Zahl sein: " + text);
    return std::stoll(text);
}

// Prints what the reader role could change or cannot read; the exit code, 1 when that or
// earlier checks found anything.
int ReportReader(TOracleSession& session, const std::wstring& reader, int bad) {
    const std::vector<std::wstring> problems = catalogue::ReaderProblems(session, reader);
    for (const std::wstring& p : problems)
        std::printf("BAD rights: %s\n", ToUtf8(p).c_str());
    if (problems.empty())
        std::printf("rights of %s: reads the catalogue, cannot change it\n",
                    ToUtf8(reader).c_str());
    else
        std::printf("rights of %s: %zu %s\n", ToUtf8(reader).c_str(), problems.size(),
                    problems.size() == 1 ? "problem" : "problems");
    return bad == 0 && problems.empty() ? 0 : 1;
}

int Run(const Options& o) {
    if (o.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const std::wstring& cmd = o.args[0];
    const std::size_t n = o.args.size();
    if (!((cmd == L"init" && n == 2) || (cmd == L"publish" && n == 2) ||
          (cmd == L"put" && n == 4) || (cmd == L"tenant" && n == 2) || (cmd == L"list" && n == 1) ||
          (cmd == L"verify" && n <= 2) || (cmd == L"desks" && n == 1)))
        throw UsageError(L"Unbekannter Befehl oder falsche Argumente: " + cmd, true);
    if (o.reader && cmd != L"init" && cmd != L"verify")
        throw UsageError(L"--reader gilt nur für init und verify");
    if (o.desksOption && cmd != L"desks")
        throw UsageError(L"--failed, --behind, --since und --csv gelten nur für desks");
    const std::int64_t putId = cmd == L"put" ? ParseId(o.args[1]) : 0;
    auto session = support::Connect(o.database, o.user, o.password);
    if (cmd == L"init") {
        catalogue::Init(*session, ToPath(o.args[1]), o.reader);
        std::printf("catalogue objects created\n");
        if (!o.reader) {
            std::printf(
                "Desks should log on with an account of their own that may only read the "
                "catalogue:\n  create it, then run init with --reader ACCOUNT on a new database, "
                "or grant by hand:\n  grant select on zemfiles, zemconfig to ACCOUNT;\n  grant "
                "usage on schema zemvolume to ACCOUNT;\n  grant execute on function "
                "zemvolume.getpathforid(integer) to ACCOUNT;\n  grant execute on function "
                "zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, "
                "bigint, text) to ACCOUNT;\n  check with: zem_catalogue ... "
                "verify --reader ACCOUNT (README: Two accounts)\n");
            return 0;
        }
        return ReportReader(*session, *o.reader, 0);
    } else if (cmd == L"publish") {
        catalogue::PublishOptions options;
        options.date = o.date;
        options.windowBits = o.windowBits;
        options.written = [](const std::wstring& name, std::int64_t stored) {
            std::printf("published %s (%lld bytes stored)\n", ToUtf8(name).c_str(),
                        static_cast<long long>(stored));
            std::fflush(stdout);
        };
        catalogue::PublishCounts c = catalogue::Publish(*session, ToPath(o.args[1]), options);
        std::printf("%d published, %d unchanged, %d removed\n", c.published, c.unchanged,
                    c.removed);
    } else if (cmd == L"put") {
        catalogue::Put(*session, putId, o.args[2], ToPath(o.args[3]),
                       o.date ? *o.date : EncodeDateTime(2026, 1, 1, 0, 0, 0, 0));
    } else if (cmd == L"tenant") {
        catalogue::SetTenant(*session, o.args[1]);
    } else if (cmd == L"list") {
        catalogue::List(*session, stdout);
    } else if (cmd == L"desks") {
        catalogue::Desks(*session, o.desks, stdout);
    } else {
        std::optional<fs::path> folder;
        if (n == 2)
            folder = ToPath(o.args[1]);
        const int bad = catalogue::Verify(*session, folder, stdout);
        return o.reader ? ReportReader(*session, *o.reader, bad) : bad == 0 ? 0 : 1;
    }
    return 0;
}

int Main(const std::vector<std::wstring>& argv) {
    Options o;
    try {
        o = Parse(argv);
        return Run(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zem_catalogue: %s\n", e.what());
        if (e.showUsage)
            std::fputs(Usage, stderr);
        return 2;
    } catch (const std::exception& e) {
        // One prefixed line per line of the message (a refusal lists every file).
        std::string message = e.what();
        for (std::size_t start = 0; start <= message.size();) {
            std::size_t end = message.find('\n', start);
            if (end == std::string::npos)
                end = message.size();
            std::fprintf(stderr, "zem_catalogue: %s\n", message.substr(start, end - start).c_str());
            start = end + 1;
        }
        const std::wstring& cmd = o.args.empty() ? L"" : o.args[0];
        if (cmd == L"publish" || cmd == L"put" || cmd == L"tenant" || cmd == L"init")
            std::fprintf(stderr,
                         "zem_catalogue: nothing was changed; the catalogue is as before\n");
        return 1;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Names are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return Main(std::vector<std::wstring>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(FromUtf8(argv[i]));
    return Main(args);
}
#endif
