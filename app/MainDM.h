#pragma once
// The session object: logon values, the local program folder, the database session and
// the program's trace channel.
#include "app/AdminLog.h"
#include "app/CommandLine.h"
#include "app/LogonWait.h"
#include "db/OracleSession.h"
#include "platform/Platform.h"
#include "ui/MessageCatalogue.h"
#include "util/Errors.h"

#include <memory>
#include <string>

namespace zem {

class TMainDM {
public:
    // Decides the logon values from the built-in defaults, the settings file and the
    // command line, works out VelkorStartDir and logs on. A refused logon is shown and
    // leaves the session not connected; a client that cannot be loaded throws. A log, when
    // given, gets its file from the settings file ([LOG] FILE=) before the logon, and the
    // settings file's password as a text it never shows. With wait, a server that is busy
    // for a moment is tried again (LogonWithBackoff); a wait the user ended shows nothing.
    TMainDM(const CommandLine& commandLine, Platform& platform, IMessageBoxes& boxes,
            const TsiLang& siLang1, std::unique_ptr<TOracleSession> session,
            AdminLog* log = nullptr, const LogonWaitHooks* wait = nullptr);

    std::unique_ptr<TOracleSession> ORA_Session;
    bool StartedbyIniFile = false;
    std::wstring VelkorStartDir;
    // [CATALOGUE] PUBLICKEY of the settings file: the keys that sign the catalogue.
    std::wstring CataloguePublicKeys;
    std::wstring SettingsFile; // the settings file's path, whether it exists or not

    void SendDebugStr(const std::wstring& S);
    std::unique_ptr<TOracleQuery> GetQuery();
    // The tenant name: "" without a row, "unknown" for a null name. Failures reach the caller.
    std::wstring GetConfigData();

private:
    Platform& platform;
};

// The administrator's log line of a refused logon: the driver's text, its SQLSTATE and
// native error, what was asked for (data source or TNS alias) and the user; no password.
std::wstring RefusedLogonText(const EOracleError& refusal, const std::wstring& target,
                              const std::wstring& user);

// The message identifier for a refused logon's error number; "" for any other number.
const wchar_t* LogonFailureId(int oracleErrorCode);

} // namespace zem
