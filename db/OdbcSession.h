#pragma once
// The database session over ODBC 3: Windows' odbc32 in the product, unixODBC natively.
#include "db/OracleSession.h"

namespace zem {

// Logon: an ODBC data source named like the logon database, else the first installed
// driver whose name starts with "Oracle", with the logon database as DBQ.
std::unique_ptr<TOracleSession> CreateOdbcSession();

// The statement timeout of the catalogue query and the content reads, in seconds: a server
// that stops answering a statement (a lock, a hung backend) ends it with a database error
// instead of keeping the desk waiting. Generous, because it bounds each call into the
// driver, and a healthy one returns in well under a second (see the README's guide).
constexpr unsigned DefaultQueryTimeoutSeconds = 60;

// Sets the statement timeout of the session's later queries (0: none); for tests. Sessions
// other than CreateOdbcSession's ignore it.
void SetOdbcQueryTimeout(TOracleSession& session, unsigned seconds);

// The ODBC connection handle (an SQLHDBC) of a logged-on session from CreateOdbcSession, for
// tools that bind parameters or run transactions on it; null for any other session.
void* OdbcConnectionHandle(TOracleSession& session);

} // namespace zem
