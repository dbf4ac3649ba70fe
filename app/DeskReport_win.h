#pragma once
// The desk's report on Win32: the computer and user names, and the call bounded in time.
#include "app/DeskReport.h"

namespace zem {

// The NetBIOS computer name and the Windows user name of this process ("" when the system
// does not tell), with the program's version and the run's duration.
DeskIdentity ThisDesk(const std::wstring& version, std::int64_t durationMs);

// SendDeskReport on a thread of its own, waited for at most ReportTimeoutSeconds (the
// statement gets the same timeout on the server). A call that has not returned by then,
// because the server or the network stopped answering inside the driver, is left running:
// hung is set, and the caller ends the process without waiting for it.
std::wstring SendDeskReportBounded(TOracleSession& session, const DeskReport& report, bool& hung);

} // namespace zem
