#pragma once
// Logon refusals that only say the server takes no more sessions right now.
#include "util/Errors.h"

#include <optional>
#include <string>

namespace zem {

// The name of the answer ("ORA-12519", "SQLSTATE 53300") when a refused logon says that the
// server is busy for a moment, so that trying again soon can succeed; nullopt for every
// other refusal (wrong password, unknown alias, a server that is down or shutting down).
//
// Oracle: the native error ORA-00018, 00020 (no more sessions or processes), ORA-12516,
// 12519, 12520 (the listener has no free handler), ORA-12528 (the instance blocks new
// connections while it starts). PostgreSQL: SQLSTATE 53300 (too many connections) and 57P03
// (starting up). The PostgreSQL ODBC driver reports every failed connection as 08001 with
// the server's text, so the server's state is also recognised by that text, in the
// server's English and German wording.
std::optional<std::wstring> BusyServerAnswer(const EOracleError& refusal);

} // namespace zem
