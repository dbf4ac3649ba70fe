/*
 * Turns the facts of a finished run into one report row and sends it as a call with bound
 * parameters. BuildDeskReport reads the facts from the window, the switches from the settings file
 * and the names from the session and the desk. OutcomeOf and OutcomeName give the outcome's word,
 * and MessageForReport flattens and shortens the last message. ReportRun builds the report and
 * hands it to whatever sender it is given; a non-empty answer from the sender becomes one trace
 * line.
 */
#include "app/DeskReport.h"

#include "app/StartWindow.h"
#include "util/Errors.h"
#include "util/PathText.h"

namespace zem {

// A launched run is "started" even when messages were shown or the user aborted afterwards; only a
// run that did not launch goes on to the later questions, in this order.
RunOutcome OutcomeOf(const RunFacts& f) {
    if (f.launched)
        return RunOutcome::Started;
    if (f.launchFailed)
        return RunOutcome::NotStartable;
    if (f.aborted)
        return RunOutcome::Aborted;
    if (!f.connected)
        return RunOutcome::NoSession;
    if (f.catalogueRefused)
        return RunOutcome::CatalogueRefused;
    if (f.messages)
        return RunOutcome::FilesNotUpdated;
    if (f.updateOnly)
        return RunOutcome::UpToDate;
    return RunOutcome::StoppedByEntry;
}

const wchar_t* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Started:
        return L"started";
    case RunOutcome::UpToDate:
        return L"up to date";
    case RunOutcome::NoSession:
        return L"no session";
    case RunOutcome::FilesNotUpdated:
        return L"files not updated";
    case RunOutcome::NotStartable:
        return L"not startable";
    case RunOutcome::Aborted:
        return L"aborted";
    case RunOutcome::StoppedByEntry:
        return L"stopped by entry";
    case RunOutcome::CatalogueRefused:
        return L"catalogue refused";
    }
    // Reached only for a value outside the enumeration.
    return L"";
}

ReportSettings ReadReportSettings(IFileSystem& files, const std::wstring& settingsFile) {
    ReportSettings settings;
    if (settingsFile.empty() || !files.FileExists(settingsFile))
        return settings;
    // Only the exact text "0" turns a switch off: "no", " 0" or an empty value keep it on.
    settings.enabled = files.ReadProfileString(settingsFile, L"REPORT", L"ENABLED", L"1") != L"0";
    settings.user = files.ReadProfileString(settingsFile, L"REPORT", L"USER", L"1") != L"0";
    return settings;
}

namespace {

// Line breaks as the log shows them, then cut without splitting a surrogate pair.
std::wstring MessageForReport(const std::wstring& text, const std::wstring& password) {
    // Only a password that is not the built-in one is passed as a known secret; the values after
    // PWD, PASSWORD and /DB_PASSWORD are replaced either way.
    std::vector<std::wstring> secrets;
    if (password != L"JPX") // the built-in password is no secret, as in the log
        secrets.push_back(password);
    const std::wstring clean = RedactSecrets(text, secrets);
    std::wstring flat;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const wchar_t c = clean[i];
        if (c != L'\r' && c != L'\n') {
            flat += c;
            continue;
        }
        // A "\r\n" or "\n\r" pair gives one separator, while "\n\n" gives two.
        if (i + 1 < clean.size() && (clean[i + 1] == L'\r' || clean[i + 1] == L'\n') &&
            clean[i + 1] != c)
            ++i;
        flat += L" | ";
    }
    if (flat.size() > ReportMessageLength) {
        flat.resize(ReportMessageLength);
        // A high surrogate left at the cut has lost its partner, so it is dropped too: a 600-unit
        // text whose 500th unit opens a pair ends with 499 units.
        if (flat.back() >= 0xD800 && flat.back() <= 0xDBFF)
            flat.pop_back();
    }
    return flat;
}

} // namespace

std::optional<DeskReport> BuildDeskReport(const TfrmMainUpdate& window, IFileSystem& files,
                                          const DeskIdentity& desk) {
    const RunFacts facts = window.Facts();
    if (facts.uninstall || !facts.connected || !window.MainDM)
        return std::nullopt;
    const ReportSettings settings = ReadReportSettings(files, window.MainDM->SettingsFile);
    if (!settings.enabled)
        return std::nullopt;
    const TOracleSession& session = *window.MainDM->ORA_Session;
    DeskReport r;
    r.computer = desk.computer;
    // With USER=0 the user is still bound, as an empty string.
    r.user = settings.user ? desk.user : std::wstring();
    r.alias = session.LogonDatabase;
    r.version = desk.version;
    r.catalogueVersion = facts.messages ? std::wstring() : window.tally.catalogueVersion;
    r.outcome = OutcomeName(OutcomeOf(facts));
    r.ended = RunEndText(facts);
    r.message = MessageForReport(window.LastMessage(), session.LogonPassword);
    r.files = window.tally.files;
    r.bytes = window.tally.bytes;
    r.durationMs = desk.durationMs;
    return r;
}

const wchar_t* const DeskReportCall = L"{call zemdesk_report(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)}";

std::wstring SendDeskReport(TOracleSession& session, const DeskReport& r) {
    try {
        auto query = session.NewQuery();
        query->SQL = DeskReportCall;
        // The order follows the call's eleven placeholders, not the struct's: the message is bound
        // last, after the counts.
        query->Params = {r.computer, r.user,  r.alias, r.version,    r.catalogueVersion, r.outcome,
                         r.ended,    r.files, r.bytes, r.durationMs, r.message};
        query->Execute();
        return std::wstring();
    } catch (const Exception& e) {
        // An error without text still gives a non-empty result, so ReportRun counts it as a
        // failure.
        return e.Message().empty() ? L"database error" : e.Message();
    } catch (const std::exception& e) {
        return FromUtf8(e.what());
    }
}

void ReportRun(TfrmMainUpdate& window, IFileSystem& files, const DeskIdentity& desk,
               const DeskReportSender& send) {
    const std::optional<DeskReport> report = BuildDeskReport(window, files, desk);
    if (!report)
        return;
    const std::wstring failure = send(*window.MainDM->ORA_Session, *report);
    if (!failure.empty())
        window.MainDM->SendDebugStr(L"  Report not sent: " + failure);
}

} // namespace zem
