#pragma once
// What the desks reported about their last runs (table zemdesks, written through the
// procedure zemdesk_report), and the desks' account's rights on those objects.
#include "db/OracleSession.h"
#include "util/DateTime.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zem::catalogue {

struct DesksOptions {
    bool failed = false; // only desks whose last run did not end well
    bool behind = false; // only desks on an older catalogue version than the newest
    bool csv = false;
    std::optional<TDateTime> since; // only desks whose last run was reported from then on
};

struct DesksSummary {
    int desks = 0, current = 0, behind = 0, failed = 0;
};

// The catalogue version a desk that holds the whole catalogue reports: the newest date
// among the rows desks read, as the start program formats it; "" for an empty catalogue.
std::wstring NewestCatalogueVersion(TOracleSession& session);
// True when a desk's version is older than the newest; a desk that never completed a run
// ("") is behind. Versions of digits only are compared as numbers, others as text.
bool IsBehind(const std::wstring& deskVersion, const std::wstring& newest);
// The outcomes that count as a good end: the application started, or the folder up to date.
bool IsFailedOutcome(const std::wstring& outcome);

// Prints one line per desk (aligned columns, or CSV with a header) and a summary line
// "N desks, C current, B behind, F failed" over every desk since options.since, whatever
// --failed and --behind show.
DesksSummary Desks(TOracleSession& session, const DesksOptions& options, std::FILE* out);

// "YYYY-MM-DD HH:MM", also with ":SS" or just the day; nullopt when not such a date.
std::optional<TDateTime> ParseSince(const std::wstring& text);

// A value for a CSV line: quoted where needed, and a leading '=', '+', '-' or '@' guarded
// by a "'" so that a spreadsheet never takes a desk's text for a formula.
std::wstring CsvField(const std::wstring& value);

// Lets the reader role call zemdesk_report, when the catalogue has it (PostgreSQL).
void GrantReport(TOracleSession& session, const std::wstring& reader);
// Adds a problem for each way the reader role could go beyond calling zemdesk_report
// (read or change the desks' rows or the limit, own these objects) and for a procedure
// that does not run with its owner's rights behind a pinned search path. Nothing when the
// catalogue has no desks' report.
void AddReportProblems(TOracleSession& session, const std::wstring& reader, bool oracle,
                       std::vector<std::wstring>& problems);

} // namespace zem::catalogue
