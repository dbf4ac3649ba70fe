#pragma once
// The desk's report of a run: one row per computer, Windows user and alias in the
// catalogue's table zemdesks, written through the stored procedure zemdesk_report, so that
// administrators see in one place which desk holds which catalogue and which run failed
// (zem_catalogue desks). A report never changes the run: it is sent after the window's
// work is done, and a failure is one trace line.
#include "app/AdminLog.h"
#include "db/OracleSession.h"
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace zem {

class TfrmMainUpdate;

// How a run ended. The names are what the catalogue tool reads; "started" and
// "up to date" are the two good ends.
enum class RunOutcome {
    Started,          // the application was started (also after messages)
    UpToDate,         // UPDATE_ONLY, nothing went wrong
    NoSession,        // no database session
    FilesNotUpdated,  // messages were shown and the application was not started
    NotStartable,     // the system did not start the application
    Aborted,          // Esc or a close request
    StoppedByEntry,   // an entry with cfExec 2 ended the run
    CatalogueRefused, // the signed manifest, or a row against it, was refused
};
// The same order of questions as RunEndText, so that outcome and log line agree.
RunOutcome OutcomeOf(const RunFacts& facts);
const wchar_t* OutcomeName(RunOutcome outcome);

// [REPORT] ENABLED=0 sends no report; USER=0 leaves the Windows user name out. Any other
// value, a missing key and a missing settings file keep both on.
struct ReportSettings {
    bool enabled = true;
    bool user = true;
};
ReportSettings ReadReportSettings(IFileSystem& files, const std::wstring& settingsFile);

// What the desk knows of itself, from the system.
struct DeskIdentity {
    std::wstring computer, user, version;
    std::int64_t durationMs = 0; // from the program's start to the end of the run
};

struct DeskReport {
    std::wstring computer, user, alias, version, catalogueVersion, outcome, ended, message;
    std::int64_t files = 0, bytes = 0, durationMs = 0;
};

// The longest last message a report carries, in UTF-16 units.
constexpr std::size_t ReportMessageLength = 500;
// How long the desk waits for the database to take its report.
constexpr unsigned ReportTimeoutSeconds = 5;

// The report of the finished run; nullopt when none goes out: the uninstall mode, no
// database session, or turned off in the settings file. The last message loses its
// passwords and line breaks (as in the log) and is cut to ReportMessageLength. A run in
// which a message was shown reports no catalogue version: the row keeps the one of the
// desk's last complete run.
std::optional<DeskReport> BuildDeskReport(const TfrmMainUpdate& window, IFileSystem& files,
                                          const DeskIdentity& desk);

// The call; its values are bound parameters.
extern const wchar_t* const DeskReportCall;
// Sends the report; "" when the database took it, else the reason. Never throws.
std::wstring SendDeskReport(TOracleSession& session, const DeskReport& report);

// Sends the report of the finished run with send, if one goes out, and writes one trace
// line when it failed.
using DeskReportSender = std::function<std::wstring(TOracleSession&, const DeskReport&)>;
void ReportRun(TfrmMainUpdate& window, IFileSystem& files, const DeskIdentity& desk,
               const DeskReportSender& send);

} // namespace zem
