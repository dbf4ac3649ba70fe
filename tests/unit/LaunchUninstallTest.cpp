// The launch of the application and the uninstall mode.
#include "launch/Launch.h"
#include "launch/Trust.h"
#include "tests/support/World.h"
#include "uninstall/Uninstall.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

using namespace zem;
using namespace zem::test;

// Each case runs a fresh World with the given arguments. trace is the logged program path followed
// by the first two arguments, and commandLine is the quoted bare program name followed by the
// passed arguments.
TEST(Launch, StartCommandAndProgramChoice) {
    const std::wstring F = World::DefaultFolder;
    // Appended in each case that carries a settings-file switch, whether that switch is dropped or
    // passed on; the database name follows the alias, here ZEM.
    const std::wstring dbArgs = L"/DB_SCHEMA:JPX /DB_PASSWORD:JPX /DB_DATABASE:ZEM";
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        bool zemExists;
        // Empty arguments still leave their blanks, so no parameters gives ZEM.exe followed by two
        // blanks. The logged name is ZEM.exe even when the fallback program is the one started.
        std::wstring trace;       // after "CreateProcess    "
        // A start-path switch in second place sets the folder but is left out here. Only the first
        // two arguments are ever passed, and -LUMET in second place picks the touch companion
        // instead of ZEM.exe.
        std::wstring commandLine; // handed to the system
    } cases[] = {
        {"no parameters", {}, true, F + L"\\ZEM.exe  ", L"\"ZEM.exe\" "},
        {"alias",
         {L"@PROD"},
         true,
         L"C:\\Apps\\PROD_JPX_EXE\\ZEM.exe @PROD ",
         L"\"ZEM.exe\" @PROD"},
        {"settings file switch is dropped, database switches passed",
         {L"/inifile:site.ini"},
         true,
         F + L"\\ZEM.exe  ",
         L"\"ZEM.exe\"   " + dbArgs},
        {"'=' form is passed on",
         {L"/INIFILE=x.ini"},
         true,
         F + L"\\ZEM.exe /INIFILE=x.ini ",
         L"\"ZEM.exe\" /INIFILE=x.ini  " + dbArgs},
        {"minus form is passed on and counts",
         {L"-inifile:site.ini"},
         true,
         F + L"\\ZEM.exe -inifile:site.ini ",
         L"\"ZEM.exe\" -inifile:site.ini  " + dbArgs},
        {"start path in second place dropped",
         {L"a", L"/START_PATH:C:\\p"},
         false,
         L"C:\\p\\ZEM.exe a ",
         L"\"Velkor.exe\" a"},
        {"third parameter never passed",
         {L"a", L"b", L"c"},
         true,
         F + L"\\ZEM.exe a b",
         L"\"ZEM.exe\" a b"},
        {"quoted blank",
         {L"two words"},
         true,
         F + L"\\ZEM.exe two words ",
         L"\"ZEM.exe\" two words"},
        {"touch companion",
         {L"x", L"-LUMET"},
         true,
         F + L"\\ZEM.exe x -LUMET",
         L"\"Lumet_Touch.exe\" x -LUMET"},
        {"fallback program", {}, false, F + L"\\ZEM.exe  ", L"\"Velkor.exe\" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.files.AddFolder(World::DefaultFolder);
        w.files.AddFolder(L"C:\\Apps\\PROD_JPX_EXE");
        w.files.AddFolder(L"C:\\p");
        // ZEM.EXE is added in capitals while the command line names ZEM.exe, so finding the
        // program does not depend on letter case. Without the file, the fallback program is
        // started.
        if (c.zemExists) {
            w.files.AddFile(w.Folder(L"ZEM.EXE"), ToBytes("x"), 1);
            w.files.AddFile(L"C:\\Apps\\PROD_JPX_EXE\\ZEM.exe", ToBytes("x"), 1);
        }
        w.Run(c.args);
        EXPECT_EQ(w.debug.lines.back(), L"CreateProcess    " + c.trace);
        ASSERT_EQ(w.processes.started.size(), 1u);
        EXPECT_EQ(w.processes.started[0].first, c.commandLine);
        // The expected folder is the trace up to \ZEM.exe, e.g. C:\p from "C:\p\ZEM.exe a ". The
        // process starts there, and the current directory is the same folder with a trailing
        // backslash.
        std::wstring folder = c.trace.substr(0, c.trace.find(L"\\ZEM.exe"));
        EXPECT_EQ(w.processes.started[0].second, folder);
        EXPECT_EQ(w.files.currentDir, folder + L"\\");
        EXPECT_EQ(w.view.progress.back(), 100);
        EXPECT_EQ(w.view.posted.back(), WM_DOFINISH);
    }
}

TEST(Launch, MissingSettingsFileStillPassesTheLogonValuesInForce) {
    World w;
    w.files.AddFolder(L"C:\\Apps\\PROD_JPX_EXE");
    // No ZEM.exe exists in the PROD folder, so the fallback program starts. The missing settings
    // file still leaves the logon values in force, with the database name taken from the alias.
    w.Run({L"@PROD", L"/INIFILE:nothere.ini"});
    ASSERT_EQ(w.processes.started.size(), 1u);
    EXPECT_EQ(w.processes.started[0].first,
              L"\"Velkor.exe\" @PROD  /DB_SCHEMA:JPX /DB_PASSWORD:JPX /DB_DATABASE:PROD");
    // The passed password must not reach any line of the debug trace.
    for (const auto& line : w.debug.lines)
        EXPECT_EQ(line.find(L"DB_PASSWORD"), std::wstring::npos);
}

TEST(Launch, FolderWithSlashesAndEmptyFolder) {
    {
        World w;
        w.files.AddFolder(L"C:\\Apps\\srvinst_JPX_EXE");
        // The slashes of the alias are dropped from the folder name: @//srv/inst gives
        // srvinst_JPX_EXE.
        w.Run({L"@//srv/inst"});
        EXPECT_EQ(w.processes.started.at(0).second, L"C:\\Apps\\srvinst_JPX_EXE");
    }
    {
        World w;
        w.files.AddFolder(L"C:\\p/");
        w.Run({L"/START_PATH:C:\\/p/"}); // a slash in the last position stays
        // The slash right after the drive's backslash is gone while the last one stays, and
        // \ZEM.exe is joined after it.
        EXPECT_EQ(w.debug.lines.back(), L"CreateProcess    C:\\p/\\ZEM.exe  ");
    }
    {
        World w; // empty program folder: the root of the current drive, empty process folder
        w.db.entries.clear();
        w.Run({L"/START_PATH:"});
        EXPECT_EQ(w.debug.lines.back(), L"CreateProcess    \\ZEM.exe  ");
        EXPECT_EQ(w.files.currentDir, L"\\");
        ASSERT_EQ(w.processes.started.size(), 1u);
        EXPECT_EQ(w.processes.started[0].second, L"");
    }
}

TEST(Launch, ProgramThatCannotStartEndsSilently) {
    World w;
    w.files.AddFolder(World::DefaultFolder);
    w.processes.fail = true;
    w.Run();
    // A failed start shows no message box, yet the window is still ended.
    EXPECT_TRUE(w.boxes.boxes.empty());
    EXPECT_TRUE(w.view.terminated);
}

// ForeignWriter returns the account that could change the path besides the given user, or empty
// when there is none; the case names tell which rights each mask grants.
TEST(ElevatedStart, WhoElseMayChangeIt) {
    const std::wstring user = L"S-1-5-21-1-2-3-1001", other = L"S-1-5-21-1-2-3-1002";
    const std::wstring admins = L"S-1-5-32-544", users = L"S-1-5-32-545";
    const FileRights::Grant adminsFull{admins, 0x1f01ff}, systemFull{L"S-1-5-18", 0x1f01ff},
        usersRead{users, 0x1200a9};
    // The rights hold the owner and its grant list, with a third field for a missing list. A
    // missing list makes S-1-1-0 the writer.
    struct Case {
        const char* name;
        FileRights rights;
        std::wstring writer;
    } cases[] = {
        {"administrators only, users read", {admins, {adminsFull, systemFull, usersRead}}, L""},
        {"TrustedInstaller and the user's own folder",
         {user,
          {{L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", 0x1f01ff},
           {user, 0x1f01ff}}},
         L""},
        {"another user owns it", {other, {adminsFull}}, other},
        {"users may modify", {admins, {adminsFull, {users, 0x1301bf}}}, users},
        {"authenticated users may add folders",
         {admins, {adminsFull, {L"S-1-5-11", 0x4}}},
         L"S-1-5-11"},
        {"everyone may delete children", {admins, {{L"S-1-1-0", 0x40}}}, L"S-1-1-0"},
        {"another user may change the rights", {admins, {{other, 0x40000}}}, other},
        {"generic write", {admins, {{users, 0x40000000}}}, users},
        // attributes and extended attributes cannot put code there
        {"users may write attributes only", {admins, {{users, 0x100 | 0x10 | 0x1200a9}}}, L""},
        // the owner's own entries follow the owner, who is trusted already
        {"owner rights and creator owner",
         {admins, {{L"S-1-3-4", 0x1f01ff}, {L"S-1-3-0", 0x1f01ff}}},
         L""},
        {"no access list at all", {admins, {}, true}, L"S-1-1-0"},
    };
    // Full rights for administrators, system or the user itself, read rights, attribute writes and
    // the owner-following entries all yield no writer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ForeignWriter(c.rights, user), c.writer);
    }
}

// An administrator who runs the start program elevated with another user's environment
// (runas /env) must not update or start that user's writable copy.
TEST(ElevatedStart, ForeignWritableFolderOrFileIsRefused) {
    const std::wstring user = L"S-1-5-21-1-2-3-500";
    const std::wstring anna = L"S-1-5-21-1-2-3-1001";
    const std::wstring annaFolder = L"C:\\Users\\anna\\AppData\\Local\\ZEM\\PROD";
    // anna owns the path and holds full rights together with system; nobody else is listed.
    const FileRights annas{anna, {{anna, 0x1f01ff}, {L"S-1-5-18", 0x1f01ff}}};
    const TDateTime stamp = EncodeDateTime(2026, 1, 2, 3, 4, 5, 6);
    struct Case {
        const char* name;
        bool elevated;
        std::wstring rightsOf; // the path with anna's rights; empty: none
        bool folderExists;
        bool refused;
    } cases[] = {
        {"elevated, anna's folder", true, annaFolder, true, true},
        {"elevated, anna's folder not there yet", true, L"C:\\Users\\anna", false, true},
        {"elevated, the program file is anna's", true, annaFolder + L"\\ZEM.exe", true, true},
        {"elevated, administrators' copy", true, L"", true, false},
        {"not elevated, anna's folder", false, annaFolder, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The start path %LOCALAPPDATA%\ZEM\PROD therefore expands to annaFolder, inside anna's
        // profile.
        w.processes.environment[L"LOCALAPPDATA"] = L"C:\\Users\\anna\\AppData\\Local";
        if (c.elevated)
            w.processes.elevatedUser = user;
        // When annaFolder does not exist only C:\Users\anna does, and the second case puts anna's
        // rights there, so the nearest existing folder is the one judged.
        if (c.folderExists)
            w.files.AddFile(annaFolder + L"\\ZEM.exe", ToBytes("anna's"), stamp);
        else
            w.files.AddFolder(L"C:\\Users\\anna");
        if (!c.rightsOf.empty())
            w.files.rights[UpperCaseAscii(c.rightsOf)] = annas;
        // The account name is what the refusal box must show for anna's SID.
        w.files.accounts[anna] = L"DESK\\anna";
        // ZEM.exe carries the same stamp as the copy already in annaFolder while zem.dll is new,
        // so a run that is not refused writes zem.dll.
        w.db.AddFile(1, L"ZEM.exe", ToBytes("published"), stamp);
        w.db.AddFile(2, L"zem.dll", ToBytes("library"), stamp);
        w.Run({L"@PROD", L"/START_PATH:%LOCALAPPDATA%\\ZEM\\PROD"});
        if (c.refused) {
            ASSERT_EQ(w.boxes.boxes.size(), 1u);
            // The box must contain the phrase checked here and the account name from the accounts
            // table.
            EXPECT_NE(w.boxes.boxes[0].text.find(L"Administratorrechten"), std::wstring::npos);
            EXPECT_NE(w.boxes.boxes[0].text.find(L"DESK\\anna"), std::wstring::npos);
            EXPECT_TRUE(w.processes.started.empty());
        } else {
            EXPECT_TRUE(w.boxes.boxes.empty());
            EXPECT_EQ(w.processes.started.size(), 1u);
        }
        // A refused folder gets nothing written; a refused program file is not started.
        const bool folderRefused = c.refused && c.rightsOf != annaFolder + L"\\ZEM.exe";
        EXPECT_EQ(w.files.FileExists(annaFolder + L"\\zem.dll"), !folderRefused);
        // Every run that is not refused at the folder changes at least one file.
        EXPECT_EQ(w.files.mutations == 0, folderRefused);
    }
}

TEST(ProcessStarter, CommandLineAndFolderRules) {
    // An explicit folder wins and loses its trailing backslash. Otherwise the program path's
    // folder is used: E: without a backslash for a file at a drive root, and an empty folder for a
    // bare name.
    EXPECT_EQ(ProcessFolder(L"x.exe", L"C:\\Apps\\DB_EXE\\"), L"C:\\Apps\\DB_EXE");
    EXPECT_EQ(ProcessFolder(L"x.exe", L"C:\\Apps\\DB_EXE"), L"C:\\Apps\\DB_EXE");
    EXPECT_EQ(ProcessFolder(L"D:\\Tools\\x.exe", L""), L"D:\\Tools");
    EXPECT_EQ(ProcessFolder(L"E:\\x.exe", L""), L"E:");
    EXPECT_EQ(ProcessFolder(L"x.exe", L""), L"");
    EXPECT_EQ(ProcessCommandLine(L"x.exe", L"   "), L"\"x.exe\" ");
    // The parameters lose trailing blanks, tabs and line breaks but keep their leading ones behind
    // the one blank after the quoted name, so "  a b \t\r\n" gives three blanks before a.
    EXPECT_EQ(ProcessCommandLine(L"x.exe", L"  a b \t\r\n"), L"\"x.exe\"   a b");
    // The settings-file and start-path switches are dropped in any letter case and even after
    // other text, but only with their colon; /START_PATH alone is kept.
    EXPECT_EQ(FilterPassedParam(L"x/inifile:y"), L"");
    EXPECT_EQ(FilterPassedParam(L"/Start_Path:q"), L"");
    EXPECT_EQ(FilterPassedParam(L"/START_PATH"), L"/START_PATH");
    EXPECT_EQ(FilterPassedParam(L"-quiet"), L"");
    EXPECT_EQ(FilterPassedParam(L"/QUIETLY"), L"/QUIETLY");
}

namespace {

// Entry writes the install location under the upper-cased uninstall key for PROD and always
// creates C:\Zem\PROD, whatever location it is given.
struct UninstallWorld : World {
    const std::wstring key = UninstallKey(L"PROD");
    const std::wstring folder = L"C:\\Zem\\PROD";
    void Entry(const std::wstring& location) {
        registry.keys[UpperCaseAscii(key)].values[L"INSTALLLOCATION"] = {location};
        files.AddFolder(folder);
    }
};

} // namespace

// Only plain files directly in the folder are deleted. Hidden and read-only files and subfolders
// stay, and the folder itself goes only when it held plain files and nothing is left.
TEST(Uninstall, RemovesEntryAndPlainFiles) {
    struct Case {
        const char* name;
        std::function<void(UninstallWorld&)> setup;
        std::vector<std::wstring> remaining;
        bool folderRemoved;
    } cases[] = {
        {"two plain files",
         [](UninstallWorld& w) {
             w.files.AddFile(w.folder + L"\\a.exe", ToBytes("a"));
             w.files.AddFile(w.folder + L"\\b.dll", ToBytes("b"));
         },
         {},
         true},
        {"plain, hidden and a subfolder",
         [](UninstallWorld& w) {
             w.files.AddFile(w.folder + L"\\a.exe", ToBytes("a"));
             w.files.AddFile(w.folder + L"\\h.sys", ToBytes("h"));
             w.files.Find(w.folder + L"\\h.sys")->hidden = true;
             w.files.AddFile(w.folder + L"\\sub\\c.txt", ToBytes("c"));
         },
         {L"C:\\Zem\\PROD\\h.sys", L"C:\\Zem\\PROD\\sub\\c.txt"},
         false},
        {"only a subfolder",
         [](UninstallWorld& w) { w.files.AddFolder(w.folder + L"\\sub"); },
         {},
         false},
        {"empty folder stays", [](UninstallWorld&) {}, {}, false},
        {"read-only file stays",
         [](UninstallWorld& w) {
             w.files.AddFile(w.folder + L"\\a.exe", ToBytes("a"));
             w.files.AddFile(w.folder + L"\\ro.dll", ToBytes("r"));
             w.files.Find(w.folder + L"\\ro.dll")->readOnly = true;
         },
         {L"C:\\Zem\\PROD\\ro.dll"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallWorld w;
        w.Entry(w.folder);
        // A subkey below the entry and another alias's entry: the first must go with the entry,
        // the second must stay.
        w.registry.keys[UpperCaseAscii(w.key + L"\\Sub\\Deeper")] = {};
        w.registry.keys[UpperCaseAscii(UninstallKey(L"OTHER"))] = {};
        c.setup(w);
        w.Run({L"/u", L"prod"}); // the registry ignores letter case
        EXPECT_EQ(w.files.FilesUnder(w.folder), c.remaining);
        EXPECT_EQ(w.files.DirectoryExists(w.folder), !c.folderRemoved);
        EXPECT_EQ(w.registry.keys.size(), 1u); // only the other alias's entry
        EXPECT_TRUE(w.registry.keys.count(UpperCaseAscii(UninstallKey(L"OTHER"))));
        EXPECT_EQ(w.view.posted.back(), WM_DOFINISH);
        EXPECT_TRUE(w.view.terminated);
        EXPECT_TRUE(w.processes.started.empty());
        // Without a quiet-removal string no installer is run, and the exit code stays 0 even when
        // files remain.
        EXPECT_TRUE(w.processes.waitedFor.empty());
        EXPECT_EQ(w.window->Facts().uninstallExitCode, 0);
        // If the uninstall ran any statement, the last one must not name zemfiles.
        EXPECT_TRUE(w.db.executed.empty() ||
                    w.db.executed.back().find(L"zemfiles") == std::wstring::npos);
    }
}

// An alias an installer manages goes with that installer's quiet removal, whose exit code
// becomes the run's; nothing is removed besides.
TEST(Uninstall, InstallerEntryRunsItsQuietRemoval) {
    // Both strings are run as the quiet removal and waited for. The MSI one is also given with
    // blanks around it, and those are trimmed before it runs.
    const std::wstring nsis = L"\"C:\\Zem\\PROD\\uninstall.exe\" /S _?=C:\\Zem\\PROD";
    const std::wstring msi = L"MsiExec.exe /X{6F1C0C55-1D55-4A3B-9C1E-5A0E2B7C0001} /qn";
    struct Case {
        const char* name;
        std::wstring quiet;
        std::optional<std::uint32_t> exitCode;
        int expected;
    } cases[] = {
        {"NSIS, removed", nsis, 0u, 0},
        {"NSIS, something of the installation stayed", nsis, 2u, 2},
        {"MSI, failed", L"  " + msi + L" ", 1603u, 1603},
        {"cannot be started (elevation refused)", msi, std::nullopt, kUninstallerNotStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallWorld w;
        w.Entry(w.folder);
        w.registry.keys[UpperCaseAscii(w.key)].values[L"QUIETUNINSTALLSTRING"] = {c.quiet};
        w.files.AddFile(w.folder + L"\\ZEM_Start.exe", ToBytes("a"));
        // A missing exit code means the process could not be started, which maps to
        // kUninstallerNotStarted; any other code becomes the run's exit code unchanged.
        w.processes.exitCode = c.exitCode;
        w.Run({L"/U", L"PROD"});
        ASSERT_EQ(w.processes.waitedFor.size(), 1u);
        EXPECT_EQ(w.processes.waitedFor[0], c.quiet == nsis ? nsis : msi);
        EXPECT_EQ(w.window->Facts().uninstallExitCode, c.expected);
        // The entry is left for the installer to remove, and ZEM_Start.exe stays in the folder.
        EXPECT_EQ(w.registry.keys.size(), 1u); // the installer's to remove
        EXPECT_EQ(w.files.FilesUnder(w.folder).size(), 1u);
        EXPECT_TRUE(w.view.terminated);
    }
}

TEST(Uninstall, WrongValueTypeIsReportedAndNothingIsDeleted) {
    UninstallWorld w;
    w.Entry(w.folder);
    // A value flagged false in its second field is of the wrong type for the location, so an error
    // box names InstallLocation and neither the entry nor the file is removed.
    w.registry.keys[UpperCaseAscii(w.key)].values[L"INSTALLLOCATION"] = {L"", false};
    w.files.AddFile(w.folder + L"\\a.exe", ToBytes("a"));
    w.Run({L"/U", L"PROD"});
    ASSERT_EQ(w.boxes.boxes.size(), 1u);
    EXPECT_EQ(w.boxes.boxes[0].kind, L"error");
    EXPECT_NE(w.boxes.boxes[0].text.find(L"InstallLocation"), std::wstring::npos);
    EXPECT_EQ(w.registry.keys.size(), 1u);
    EXPECT_EQ(w.files.FilesUnder(w.folder).size(), 1u);
    EXPECT_FALSE(w.view.terminated); // no WM_DOFINISH; the window waits for Esc
}

TEST(Uninstall, EmptyLocationDeletesTheEntryButNoFile) {
    for (bool valuePresent : {false, true}) {
        UninstallWorld w;
        if (valuePresent)
            w.Entry(L"");
        w.files.AddFile(L"\\boot.ini", ToBytes("root file"));
        w.files.currentDir = L"C:\\";
        w.Run({L"/U", L"PROD"});
        EXPECT_TRUE(w.registry.keys.empty());
        EXPECT_EQ(w.files.FilesUnder(L"\\").size(), 1u);
        EXPECT_TRUE(w.view.terminated);
    }
}

TEST(Uninstall, SwitchInSecondPlaceRunsTheUpdate) {
    UninstallWorld w;
    w.Entry(w.folder);
    // /u counts only as the first argument; here the update runs and the entry stays.
    w.Run({L"@PROD", L"/u"});
    EXPECT_EQ(w.registry.keys.size(), 1u);
    EXPECT_NE(std::find(w.debug.lines.begin(), w.debug.lines.end(), L"tfrmMainUpdate.DoUpdate"),
              w.debug.lines.end());
}

// Every location removes the uninstall entry. A refused one leaves all files and logs its reason,
// and an accepted one deletes the single ZEM_Start.exe in the folder it names.
TEST(Uninstall, LocationsAreJudgedAsTheSystemResolvesThem) {
    struct Case {
        const wchar_t* location;
        const wchar_t* reason; // empty: the folder is emptied
    } cases[] = {
        {L"C:", L"drive root"},
        {L"C:\\", L"drive root"},
        {L"c:/", L"drive root"},
        {L"\\\\?\\C:\\", L"drive root"},
        {L"C:\\Zem\\..\\", L"not a plain folder path"},
        {L"\\\\server\\share", L"UNC path"},
        {L"\\\\server", L"UNC path"},
        {L"\\\\server\\share\\Zem", L"UNC path"},
        {L"\\\\localhost\\C$\\Windows", L"UNC path"}, // an administrative share
        {L"//localhost/C$/Zem/PROD", L"UNC path"},
        {L"Zem\\PROD", L"relative path"},
        {L"C:Zem", L"relative path"},
        {L"\\Zem\\PROD", L"relative path"},
        {L"C:\\Windows", L"system folder"},
        {L"c:\\windows\\System32\\", L"system folder"},
        {L"C:\\Windows\\Sysnative", L"system folder"}, // System32 for a 32-bit program
        {L"C:\\Windows.\\System32", L"system folder"}, // Windows drops the dot
        {L"C:\\Windows\\System32. . ", L"system folder"},
        {L"C:\\\\Windows", L"system folder"},
        {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume3", L"device path"},
        {L"\\\\.\\C:\\Windows", L"device path"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", L"device path"},
        {L"\\\\?\\UNC\\server\\share\\Zem", L"device path"},
        {L"C:\\Link\\System32", L"junction or symbolic link"}, // C:\Link -> C:\Windows
        {L"C:\\Zem\\Elsewhere", L"junction or symbolic link"}, // the folder itself
        {L"C:\\WindowsApps\\Zem", L""},                        // not below C:\Windows
        {L"C:\\Zem\\PROD", L""},
        {L"C:/Zem//PROD/", L""},
        {L"C:\\Zem\\PROD. ", L""},
        {L"\\\\?\\C:\\Zem\\PROD", L""},
        {L"C:\\Zem\\Sub\\..\\PROD", L"not a plain folder path"},
    };
    // Paths are judged after the system's own rewriting, which removes doubled or forward slashes
    // and trailing dots and blanks. So C:\Zem\PROD. is accepted while C:\Windows\System32. . is
    // refused, and a link anywhere on the path, the folder itself included, is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.location));
        UninstallWorld w;
        w.Entry(c.location);
        w.files.AddFile(L"C:\\boot.ini", ToBytes("root"));
        w.files.AddFile(L"C:\\Windows\\win.ini", ToBytes("system"));
        w.files.AddFile(L"C:\\Windows\\system32\\kernel32.dll", ToBytes("system"));
        w.files.AddFile(L"C:\\Zem\\PROD\\ZEM_Start.exe", ToBytes("start"));
        w.files.AddFile(L"C:\\WindowsApps\\Zem\\ZEM_Start.exe", ToBytes("start"));
        w.files.AddFile(L"\\\\server\\share\\data.txt", ToBytes("shared"));
        w.files.AddFile(L"\\\\server\\share\\Zem\\ZEM_Start.exe", ToBytes("start"));
        // C:\Link points at C:\Windows and C:\Zem\Elsewhere at system32, so each path through them
        // reaches a system folder.
        w.files.AddLink(L"C:\\Link", L"C:\\Windows");
        w.files.AddLink(L"C:\\Zem\\Elsewhere", L"C:\\Windows\\system32");
        const std::size_t before = w.files.files.size();
        w.Run({L"/U", L"PROD"});
        EXPECT_TRUE(w.registry.keys.empty()); // the entry goes in every case
        const std::wstring reason = c.reason;
        // An accepted location names C:\Zem\PROD or C:\WindowsApps\Zem, each holding one file, so
        // exactly one file is gone.
        EXPECT_EQ(w.files.files.size(), reason.empty() ? before - 1 : before);
        if (reason.empty() && std::wstring(c.location).find(L"PROD") != std::wstring::npos) {
            EXPECT_EQ(w.files.Find(L"C:\\Zem\\PROD\\ZEM_Start.exe"), nullptr);
        }
        // The reason appears in parentheses before the location as given, e.g. "  InstallLocation
        // not emptied (UNC path): \\server"; accepted locations log no such line.
        const std::wstring trace =
            L"  InstallLocation not emptied (" + reason + L"): " + c.location;
        EXPECT_EQ(std::find(w.debug.lines.begin(), w.debug.lines.end(), trace) !=
                      w.debug.lines.end(),
                  !reason.empty());
    }
}
