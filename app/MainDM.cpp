/*
 * Builds the session object's logon values in layers and logs on. The built-in defaults come
 * first, the settings file's [DB] keys override them, and a TNS alias after '@' in the first
 * parameter overrides the database last. VelkorStartDir is derived only after that, from the final
 * database and user. The log gets its file and the password before the logon, so a refused logon
 * is traced there through RefusedLogonText, while LogonFailureId picks the text the user sees.
 * GetConfigData later reads the tenant name through a fresh query.
 */
#include "app/MainDM.h"

#include "ui/FixedTexts.h"
#include "util/Errors.h"
#include "util/PathText.h"

namespace zem {

namespace {

// "C:\..." or "\\server\...": a full path, not one relative to the program's folder.
bool IsAbsolutePath(const std::wstring& path) {
    // Only the first two characters are checked: any character followed by ':' counts, and so does
    // a leading double backslash; forward slashes are not recognised.
    return path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
}

} // namespace

// 1033 and 1034 share one message; every number not listed gives an empty identifier.
const wchar_t* LogonFailureId(int oracleErrorCode) {
    switch (oracleErrorCode) {
    case 12154:
        return L"IDS_7";
    case 12500:
        return L"IDS_8";
    case 12541:
        return L"IDS_9";
    case 1033:
    case 1034:
        return L"IDS_10";
    default:
        return L"";
    }
}

std::wstring RefusedLogonText(const EOracleError& refusal, const std::wstring& target,
                              const std::wstring& user) {
    // An empty SQLSTATE is written as "none"; the password is never part of the text.
    return L"Logon refused: " + refusal.Message() + L" (SQLSTATE " +
           (refusal.SqlState.empty() ? L"none" : refusal.SqlState) + L", native error " +
           std::to_wstring(refusal.ErrorCode) + L"; " + target + L", user " + user + L")";
}

TMainDM::TMainDM(const CommandLine& commandLine, Platform& p, IMessageBoxes& boxes,
                 const TsiLang& siLang1, std::unique_ptr<TOracleSession> session, AdminLog* log,
                 const LogonWaitHooks* wait)
    : ORA_Session(std::move(session)), platform(p) {
    const std::wstring param1 = commandLine.ParamStr(1);
    ORA_Session->LogonUsername = L"JPX";
    ORA_Session->LogonPassword = L"JPX";
    ORA_Session->LogonDatabase = L"ZEM";
    StartedbyIniFile = false;

    const std::wstring programPath = commandLine.ParamStr(0);
    const std::wstring programFolder = ExtractFilePath(programPath);
    // Unlike [LOG] FILE, an INIFILE value is always joined to the program folder, whether it is
    // absolute or not.
    std::wstring iniPath = ChangeFileExt(programPath, L".INI");
    if (auto value = commandLine.ValueSwitch(L"INIFILE")) {
        iniPath = programFolder + *value;
        StartedbyIniFile = true;
    }
    // The usage box does not stop construction; the settings and the logon still follow.
    if (commandLine.HasSwitch(L"HELP"))
        boxes.ShowPlain(UsageText);
    SettingsFile = iniPath;
    SendDebugStr(L"Loading ini file @ " + iniPath);

    const bool iniExists = platform.files.FileExists(iniPath);
    if (iniExists) {
        // Each read passes the current value as its default, so a key missing from the file keeps
        // the built-in value.
        ORA_Session->LogonDatabase = platform.files.ReadProfileString(iniPath, L"DB", L"DATABASE",
                                                                      ORA_Session->LogonDatabase);
        ORA_Session->LogonUsername = platform.files.ReadProfileString(iniPath, L"DB", L"USERNAME",
                                                                      ORA_Session->LogonUsername);
        ORA_Session->LogonPassword = platform.files.ReadProfileString(iniPath, L"DB", L"PASSWORD",
                                                                      ORA_Session->LogonPassword);
        CataloguePublicKeys =
            platform.files.ReadProfileString(iniPath, L"CATALOGUE", L"PUBLICKEY", L"");
    }

    if (log) {
        std::wstring logPath = log->DefaultPath();
        if (iniExists) {
            // A control character cannot stand in a settings file: the key is missing.
            const std::wstring missing(1, L'\x01');
            std::wstring value =
                platform.files.ReadProfileString(iniPath, L"LOG", L"FILE", missing);
            if (value != missing)
                logPath = value.empty() || IsAbsolutePath(value) ? value : programFolder + value;
        }
        // The built-in password is no secret; any other one never reaches the log.
        if (ORA_Session->LogonPassword != L"JPX")
            log->AddSecret(ORA_Session->LogonPassword);
        log->Configure(logPath);
    }

    // Everything after the first '@' becomes the database: "user@PROD" gives "PROD", and the part
    // before the '@' is not used; without an '@' the earlier value stands.
    std::size_t at = param1.find(L'@');
    if (at != std::wstring::npos) {
        std::wstring alias = param1.substr(at + 1);
        SendDebugStr(L"  Working TNS=" + alias);
        ORA_Session->LogonDatabase = alias;
    }

    // With database D and user U this is the program folder followed by D_U_EXE, so an alias
    // changes the folder; a START_PATH switch replaces it entirely.
    VelkorStartDir =
        programFolder + ORA_Session->LogonDatabase + L"_" + ORA_Session->LogonUsername + L"_EXE";
    // Shortcuts pass %LOCALAPPDATA% unexpanded: each user's program folder lies in their
    // own profile.
    if (auto value = commandLine.ValueSwitch(L"START_PATH"))
        VelkorStartDir = platform.processes.ExpandEnvironment(*value);

    std::wstring failure;
    bool aborted = false;
    try {
        // Cleared first so that Connected() afterwards reflects this attempt only.
        ORA_Session->SetConnected(false);
        if (wait)
            aborted = !LogonWithBackoff(*ORA_Session, LogonBackoff{}, *wait);
        else
            ORA_Session->SetConnected(true);
    } catch (const EOracleError& e) {
        // Only Oracle errors are caught here; any other exception leaves the constructor.
        SendDebugStr(L"OracleErrorCode : " + std::to_wstring(e.ErrorCode));
        if (log)
            log->Trace(RefusedLogonText(e, ORA_Session->LogonTarget(), ORA_Session->LogonUsername));
        failure = siLang1.GetTextOrDefault(LogonFailureId(e.ErrorCode));
    }
    // A wait the user ended shows no box; any other unconnected outcome shows the failure text,
    // empty when no Oracle error was caught, above the IDS_11 text.
    if (aborted)
        SendDebugStr(L"  Logon ended by the user while the server was busy");
    else if (!ORA_Session->Connected())
        siLang1.ShowMessage(boxes, failure + L"\n\r" + siLang1.GetTextOrDefault(L"IDS_11"));
}

void TMainDM::SendDebugStr(const std::wstring& S) {
    platform.debug.Output(S);
}

std::unique_ptr<TOracleQuery> TMainDM::GetQuery() {
    return ORA_Session->NewQuery();
}

std::wstring TMainDM::GetConfigData() {
    auto query = GetQuery();
    query->SQL = L"Select MandantName From zemconfig";
    query->Execute();
    // Only the first row is read, however many the table holds.
    if (query->Eof())
        return std::wstring();
    if (query->FieldIsNull(L"Mandantname"))
        return L"unknown";
    return query->Field(L"Mandantname");
}

} // namespace zem
