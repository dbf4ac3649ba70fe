#include "db/BusyServer.h"

#include <algorithm>
#include <string_view>

namespace zem {

namespace {

struct ServerText {
    std::wstring_view text;
    std::wstring_view state;
};

// The server's own texts of the two states, as its message catalogues word them.
constexpr ServerText PostgresTexts[] = {
    {L"sorry, too many clients already", L"53300"},
    {L"too many connections for role", L"53300"},
    {L"too many connections for database", L"53300"},
    {L"remaining connection slots are reserved", L"53300"},
    {L"schon zu viele Verbindungen", L"53300"},
    {L"zu viele Verbindungen von Rolle", L"53300"},
    {L"zu viele Verbindungen für Datenbank", L"53300"},
    {L"die verbleibenden Verbindungen sind", L"53300"},
    {L"the database system is starting up", L"57P03"},
    {L"the database system is not yet accepting connections", L"57P03"},
    {L"das Datenbanksystem startet", L"57P03"},
    {L"das Datenbanksystem nimmt noch keine Verbindungen an", L"57P03"},
};

} // namespace

std::optional<std::wstring> BusyServerAnswer(const EOracleError& refusal) {
    switch (refusal.ErrorCode) {
    case 18:
    case 20:
    case 12516:
    case 12519:
    case 12520:
    case 12528: {
        std::wstring number = std::to_wstring(refusal.ErrorCode);
        return L"ORA-" + std::wstring(5 - std::min<std::size_t>(5, number.size()), L'0') + number;
    }
    default:
        break;
    }
    if (refusal.SqlState == L"53300" || refusal.SqlState == L"57P03")
        return L"SQLSTATE " + refusal.SqlState;
    for (const ServerText& t : PostgresTexts)
        if (refusal.Message().find(t.text) != std::wstring::npos)
            return L"SQLSTATE " + std::wstring(t.state);
    return std::nullopt;
}

} // namespace zem
