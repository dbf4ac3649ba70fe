#include "launch/Trust.h"

#include "util/PathText.h"

namespace zem {

namespace {
constexpr const wchar_t* Administrators = L"S-1-5-32-544";
constexpr const wchar_t* LocalSystem = L"S-1-5-18";
constexpr const wchar_t* TrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Entries for the owner, whoever it is, and for the placeholder that inheritance replaces.
constexpr const wchar_t* OwnerRights = L"S-1-3-4";
constexpr const wchar_t* CreatorOwner = L"S-1-3-0";
constexpr const wchar_t* Everyone = L"S-1-1-0";
} // namespace

std::wstring ForeignWriter(const FileRights& rights, const std::wstring& userSid) {
    const auto trusted = [&](const std::wstring& sid) {
        return sid == Administrators || sid == LocalSystem || sid == TrustedInstaller ||
               (!userSid.empty() && sid == userSid);
    };
    if (!trusted(rights.owner))
        return rights.owner;
    if (rights.noAccessList)
        return Everyone;
    for (const FileRights::Grant& grant : rights.allowed)
        if ((grant.mask & ChangeRights) && !trusted(grant.sid) && grant.sid != OwnerRights &&
            grant.sid != CreatorOwner)
            return grant.sid;
    return std::wstring();
}

std::wstring ElevatedRefusal(Platform& platform, const std::wstring& path) {
    const auto user = platform.processes.ElevatedUser();
    if (!user)
        return std::wstring();
    IFileSystem& files = platform.files;
    std::wstring judged = path;
    while (judged.size() > 3 && judged.back() == L'\\')
        judged.pop_back();
    while (!files.FileExists(judged) && !files.DirectoryExists(judged)) {
        std::wstring parent = ExtractFilePath(judged);
        if (parent.size() > 3)
            parent.pop_back();
        if (parent.empty() || parent == judged)
            break;
        judged = parent;
    }
    const std::wstring ending = L" Mit Administratorrechten wird von dort nichts aktualisiert "
                                L"und nichts gestartet; starten Sie ZEM ohne "
                                L"Administratorrechte.";
    const auto rights = files.ReadRights(judged);
    if (!rights)
        return L"Das Startprogramm läuft mit Administratorrechten, aber die Rechte von \"" +
               judged + L"\" können nicht gelesen werden." + ending;
    const std::wstring writer = ForeignWriter(*rights, *user);
    if (writer.empty())
        return std::wstring();
    return L"Das Startprogramm läuft mit Administratorrechten, aber \"" + judged +
           L"\" kann auch " + files.AccountName(writer) + L" ändern." + ending;
}

} // namespace zem
