#include "update/UpdateRun.h"

#include "ui/FixedTexts.h"
#include "update/FileReplacement.h"
#include "update/TargetPath.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <new>
#include <stdexcept>

namespace zem {

const wchar_t* const CatalogueQuery =
    L"select cfid, cfname, cfAttr, cfExec, cfDate  from zemfiles   where "
    L"zemvolume.GetPathForId(cfId)='ZEM_HOME\\EXE' order by cfid";

constexpr std::int64_t FolderAttribute = 0x10;

namespace {

// How long a start program waits for another one on the same program folder, in steps of
// 100 ms: a copy that hangs must not block every later one.
constexpr int LockWaitSteps = 300;

class UpdateRun {
public:
    explicit UpdateRun(UpdateRunContext& c)
        : ctx(c), session(*c.session), files(c.platform.files), windows(c.platform.windows),
          retry(files, [this](const std::wstring& path, unsigned pauseMs) {
              return WaitForHeldFile(path, pauseMs);
          }) {}
    void Run();

private:
    std::unique_ptr<IProcessLock> WaitForOtherCopies();
    bool WaitForHeldFile(const std::wstring& path, unsigned pauseMs);
    void ShowEntryMessage(const std::wstring& text);
    bool ProgramFolderIsLink();
    void HandleEntry(TOracleQuery& query);
    void HandleFile(TOracleQuery& query, const std::wstring& cfname, const std::wstring& target);
    void CloseRunningCopy(const std::wstring& cfname);
    void EnsureFolder(const std::wstring& folder);

    UpdateRunContext& ctx;
    TOracleSession& session;
    IFileSystem& files;
    IWindows& windows;
    HeldFileRetry retry;
    std::unique_ptr<IProcessLock> lock; // held while the run changes the folder
    bool withoutLock = false;           // none could be had: not tried again after each message
    std::set<std::wstring> reportedLinks, plainFolders;
    std::wstring ensuredFolder; // the last entry's: most entries share their folder
    bool stop = false;
    TDateTime newestDate = 0;
};

void UpdateRun::Run() {
    ctx.SendDebugStr(L"tfrmMainUpdate.DoUpdate");
    stop = false;
    auto query = session.NewQuery();
    ctx.EXE = L"ZEM.exe";
    ctx.SendDebugStr(L" *Parms");
    ctx.SendDebugStr(L"  ZEMHOME=");
    ctx.SendDebugStr(L"  EXE=" + ctx.EXE);
    ctx.SendDebugStr(L"  LOWBAND=0");
    ctx.SendDebugStr(L"  MemBuffer=65000");

    // Held until the run ends, so that a second start program on the same folder waits.
    lock = WaitForOtherCopies();
    if (!ctx.view.Terminated() && !ProgramFolderIsLink()) {
        query->SQL = CatalogueQuery;
        ctx.view.SetCaption(LabelId::lWait, ctx.siLang1.GetTextOrDefault(L"IDS_2"));
        ctx.view.ProcessMessages();
        query->Execute();
        while (!query->Eof() && !stop) {
            HandleEntry(*query);
            query->Next();
        }
        if (newestDate > 0)
            ctx.tally.catalogueVersion = CatalogueVersionText(newestDate);
    }

    lock.reset();
    ctx.view.SetCaption(LabelId::Label5, L"");
    ctx.view.ProcessMessages();
    if (ctx.view.Terminated() || stop || ctx.updateOnly)
        ctx.view.PostToSelf(WM_DOFINISH);
    else
        ctx.view.PostToSelf(WM_DOSTART);
}

std::unique_ptr<IProcessLock> UpdateRun::WaitForOtherCopies() {
    // One lock per program folder: its full path, case-folded; '\' may not stand in a
    // mutex name after its namespace.
    std::wstring name = UpperCaseLocale(AddBackslash(ctx.programFolder));
    std::replace(name.begin(), name.end(), L'\\', L'/');
    auto lock = ctx.platform.locks.Open(L"Global\\ZEM_Start " + name);
    if (!lock) {
        ctx.SendDebugStr(L"  No lock for the program folder; going on without it");
        withoutLock = true;
        return nullptr;
    }
    if (lock->Acquire(0))
        return lock;
    ctx.SendDebugStr(L"  Waiting for another start program on " + ctx.programFolder);
    const std::wstring caption = ctx.view.Caption(LabelId::lWait);
    ctx.view.SetCaption(LabelId::lWait, L"Warte auf ein anderes Startprogramm ...");
    for (int step = 0; !lock->Acquire(100); ++step) {
        ctx.view.ProcessMessages();
        if (ctx.view.Terminated())
            return nullptr;
        if (step == LockWaitSteps) {
            // Renames never replace an existing file, and a file the other copy holds open
            // ends as that entry's error: going on loses nothing.
            ctx.SendDebugStr(L"  The other start program still holds the folder after 30 s; "
                             L"going on without the lock");
            lock.reset();
            withoutLock = true;
            break;
        }
    }
    ctx.view.SetCaption(LabelId::lWait, caption);
    return lock;
}

bool UpdateRun::WaitForHeldFile(const std::wstring& path, unsigned pauseMs) {
    const std::wstring caption = ctx.view.Caption(LabelId::lWait);
    const std::wstring name = ExtractFileName(path);
    ctx.view.SetCaption(LabelId::lWait,
                        L"Warte auf \"" + name + L"\" (von einem anderen Programm geöffnet) ...");
    ctx.SendDebugStr(L"  Held by another program, trying again: " + path);
    // Short slices, so that the window stays alive and Esc ends the wait at once.
    for (unsigned waited = 0; waited < pauseMs && !ctx.view.Terminated(); waited += 50) {
        windows.Sleep(std::min(50u, pauseMs - waited));
        ctx.view.ProcessMessages();
    }
    ctx.view.SetCaption(LabelId::lWait, caption);
    return !ctx.view.Terminated();
}

// No start program waits for another one while this one waits for a click. A run that
// stops anyway does not take the lock again.
void UpdateRun::ShowEntryMessage(const std::wstring& text) {
    lock.reset();
    ctx.siLang1.ShowMessage(ctx.boxes, text);
    if (!withoutLock && !stop && !ctx.view.Terminated())
        lock = WaitForOtherCopies();
}

bool UpdateRun::ProgramFolderIsLink() {
    std::wstring folder = ctx.programFolder;
    StripSlashes(folder);
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    if (folder.empty() || !files.IsLink(folder))
        return false;
    stop = true;
    ShowEntryMessage(L"Der Programmordner \"" + folder +
                     L"\" ist ein Verweis an einen anderen Ort "
                     L"(Junction, symbolischer Link oder Bereitstellungspunkt). Es wird nichts "
                     L"aktualisiert und nichts gestartet.");
    return true;
}

void UpdateRun::EnsureFolder(const std::wstring& folder) {
    if (folder.empty())
        throw EInOutError(L"Ordner kann nicht angelegt werden: der Ordnerpfad ist leer", 3);
    if (folder == ensuredFolder)
        return;
    // CreateDirectoryW takes at most 247 characters without the long-path form.
    const std::wstring path = LongPathForm(folder, MaxFolderPath);
    if (files.DirectoryExists(path) || files.ForceDirectories(path))
        ensuredFolder = folder;
}

void UpdateRun::HandleEntry(TOracleQuery& query) {
    const std::wstring cfname = query.FieldAsString(L"cfname");
    const std::int64_t attr = query.FieldAsInteger(L"cfAttr");
    const TargetPaths paths = ComposeTarget(ctx.programFolder, cfname);
    ctx.SendDebugStr(L"  FName=" + AddBackslash(ctx.programFolder) + cfname);
    if (!IsInsideProgramFolder(ctx.programFolder, paths.target)) {
        ShowEntryMessage(L"Der Katalogeintrag \"" + cfname +
                         L"\" ist kein Name im Programmordner und wird übersprungen.");
        return;
    }
    // A link would let the run write wherever it points, with this user's rights.
    if (const std::wstring link =
            FirstLinkBelow(files, ctx.programFolder, paths.target, plainFolders);
        !link.empty()) {
        ctx.SendDebugStr(L"  Skipped, link on the way: " + link);
        if (reportedLinks.insert(UpperCaseLocale(link)).second)
            ShowEntryMessage(L"\"" + link +
                             L"\" ist ein Verweis an einen anderen Ort (Junction, "
                             L"symbolischer Link oder Bereitstellungspunkt). Katalogeinträge "
                             L"darunter werden übersprungen, zuerst \"" +
                             cfname + L"\".");
        return;
    }

    EnsureFolder(paths.folder);
    if (attr & FolderAttribute)
        return;
    try {
        HandleFile(query, cfname, paths.target);
    } catch (const EAborted&) {
        stop = true; // the user ended a wait for a held file: rolled back, no message
    } catch (const Exception& e) {
        ShowEntryMessage(e.Message());
    } catch (const std::exception& e) {
        // Not the program's own failure kinds: the entry's error all the same.
        const bool noMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                              dynamic_cast<const std::length_error*>(&e) != nullptr;
        ShowEntryMessage(noMemory ? L"Für \"" + cfname + L"\" reicht der Arbeitsspeicher nicht aus."
                                  : L"\"" + cfname + L"\": " + FromUtf8(e.what()));
    }
}

void UpdateRun::CloseRunningCopy(const std::wstring& cfname) {
    const std::wstring title = RemoveFileExt(cfname);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::uintptr_t window = windows.FindWindowByTitle(title);
        if (window == 0)
            return;
        windows.PostMessageTo(window, attempt < 3 ? WM_CLOSE_MESSAGE : WM_DESTROY_MESSAGE);
        windows.Sleep(1000);
    }
    stop = true;
    throw Exception(ctx.siLang1.GetTextOrDefault(L"IDS_5") + title +
                    ctx.siLang1.GetTextOrDefault(L"IDS_6"));
}

void UpdateRun::HandleFile(TOracleQuery& query, const std::wstring& cfname,
                           const std::wstring& target) {
    const TDateTime cfDate = query.FieldAsDate(L"cfDate");
    newestDate = std::max(newestDate, cfDate);
    if (target.size() >= MaxPath)
        throw EInOutError(L"Der Pfad \"" + target + L"\" ist zu lang", 206);
    RepairAfterCrash(files, retry, target);
    if (const auto created = files.GetCreationTime(target);
        created && SameMillisecond(*created, cfDate))
        return;

    if (ctx.view.AlertCount() == 0)
        ctx.view.ShowAlert(AlertCaption, AlertText, 0);
    ctx.view.SetCaption(LabelId::lWait, ctx.siLang1.GetTextOrDefault(L"IDS_4"));
    ctx.view.ProcessMessages();
    ctx.view.SetCaption(LabelId::lWait, cfname);

    CloseRunningCopy(cfname);

    // The previous version stays untouched until the new one is complete on the disk.
    FileReplacement replacement(files, retry, target);
    {
        const auto out = replacement.CreateTemporary();
        ctx.fStartTime = ctx.platform.clock.Now();
        std::int64_t stored = 0;
        const ProgressCallback counted = [&](const std::wstring& table, std::int32_t soFar,
                                             std::int32_t total, bool& abort) {
            stored = soFar;
            if (ctx.progress)
                ctx.progress(table, soFar, total, abort);
        };
        if (!ReadCompressedBlob(session, *out, L"ZEMFILES", L"CFFILE",
                                L"where cfid = " + std::to_wstring(query.FieldAsInteger(L"cfid")),
                                counted)) {
            stop = true;
            return;
        }
        ++ctx.tally.files;
        ctx.tally.bytes += stored;
        out->Flush();
        out->Close();
    }
    replacement.Swap();
    const bool stopsTheRun = query.FieldAsInteger(L"cfExec") == 2;
    try {
        files.SetCreationTime(target, cfDate);
    } catch (const EInOutError& e) {
        // Some shares refuse creation times. The new version is complete: keep it rather
        // than run the application with old and new files mixed.
        replacement.Commit();
        stop = stop || stopsTheRun;
        throw EInOutError(e.Message() + L". Die neue Fassung bleibt; sie wird beim nächsten "
                                        L"Start noch einmal geladen.",
                          e.Code);
    }
    replacement.Commit();
    if (stopsTheRun)
        stop = true;
}

} // namespace

std::wstring CatalogueVersionText(TDateTime newestDate) {
    const DateTimeParts t = DecodeDateTime(newestDate);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

void RunUpdate(UpdateRunContext& ctx) {
    try {
        if (ctx.session == nullptr || !ctx.session->Connected()) {
            ctx.boxes.ShowPlain(NoDatabaseText);
            ctx.view.PostToSelf(WM_DOFINISH);
            return;
        }
        UpdateRun(ctx).Run();
    } catch (const Exception& e) {
        ctx.boxes.ShowPlain(e.Message());
        ctx.view.PostToSelf(WM_DOFINISH);
    } catch (const std::exception& e) {
        ctx.boxes.ShowPlain(FromUtf8(e.what()));
        ctx.view.PostToSelf(WM_DOFINISH);
    }
}

} // namespace zem
