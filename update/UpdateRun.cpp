#include "update/UpdateRun.h"

#include "ui/FixedTexts.h"
#include "update/FileReplacement.h"
#include "update/FlushQueue.h"
#include "update/Manifest.h"
#include "update/TargetPath.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <algorithm>
#include <deque>
#include <future>
#include <cwchar>
#include <set>
#include <unordered_set>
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

// Files written but not yet in place, and their bytes: beyond these the run waits for the
// oldest one's flush. Each costs an open handle and a few names, no content.
constexpr std::size_t MaxWrittenFiles = 16;
constexpr std::uint64_t MaxWrittenBytes = 64 << 20;

// A manifest beyond any real catalogue's size is not read into memory.
constexpr std::size_t MaxManifestBytes = 64 << 20;

// Passes writes on, counting them.
class CountingStream : public IOutputStream {
public:
    explicit CountingStream(IOutputStream& out) : out(out) {}
    void Write(const void* data, std::size_t n) override {
        out.Write(data, n);
        count += n;
    }
    void ExpectSize(std::size_t n) override { out.ExpectSize(n); }
    std::uint64_t count = 0;

private:
    IOutputStream& out;
};

class UpdateRun {
public:
    explicit UpdateRun(UpdateRunContext& c)
        : ctx(c), session(*c.session), files(c.platform.files), windows(c.platform.windows),
          retry(files, [this](const std::wstring& path,
                              unsigned pauseMs) { return WaitForHeldFile(path, pauseMs); }),
          flushes(c.flushThreads) {}
    void Run();

private:
    std::unique_ptr<IProcessLock> WaitForOtherCopies();
    bool WaitForHeldFile(const std::wstring& path, unsigned pauseMs);
    void ShowEntryMessage(const std::wstring& text);
    void ShowNow(const std::wstring& text);
    bool ProgramFolderIsLink();
    void LoadState();
    void SaveState();
    bool CatalogueAccepted(TOracleQuery& catalogue);
    std::optional<SignedManifest> AcceptedCopy();
    std::optional<SignedManifest> ReadManifest();
    void WriteOwnFile(const std::wstring& path, const std::string& bytes);
    void RemoveOrphans();
    void Refused() {
        if (ctx.catalogueRefused)
            *ctx.catalogueRefused = true;
    }
    void Placed(const std::wstring& cfname) {
        if (placedNames.insert(cfname).second) {
            placed.push_back(cfname);
            placedChanged = true;
        }
    }
    void Refuse(const std::wstring& text);
    void ReportUnsignedRows();
    const ManifestRow* RowNamed(const std::wstring& cfname);
    bool IsOwnFile(const std::wstring& target) const;
    void HandleEntry(TOracleQuery& query);
    void HandleFile(TOracleQuery& query, const std::wstring& cfname, const std::wstring& target,
                    const ManifestRow* signedRow);
    void CloseRunningCopy(const std::wstring& cfname);
    void EnsureFolder(const std::wstring& folder);
    // The message for an entry's failure (none for the user's abort), with its effect on the
    // run.
    std::optional<std::wstring> EntryError(const std::wstring& cfname,
                                           const std::function<void()>& step);
    // A file whose content is complete in its temporary file, waiting for its flush.
    struct WrittenFile {
        std::wstring cfname, target, key; // key: the target as compared
        TDateTime cfDate;
        bool stopsTheRun;
        std::uint64_t bytes;
        std::unique_ptr<FileReplacement> replacement;
        std::unique_ptr<IOutputFile> out; // closed before the replacement rolls back
        std::shared_ptr<FlushQueue::Job> job;
    };
    void Place(WrittenFile& file);
    void PlaceWritten(std::size_t keep);
    void DiscardWritten();
    void EndWritten();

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
    // With keys configured: the accepted manifest, its rows by name (made when the catalogue
    // leaves the manifest's order first), the row after the last one found, the names of
    // catalogue rows it does not sign, and the signed rows the catalogue showed.
    std::optional<Manifest> manifest;
    bool serverHashesManifest = false; // the server tells its manifest's digest: a copy helps
    ManifestIndex signedRows;
    std::size_t nextRow = 0;
    std::vector<std::wstring> unsignedRows;
    std::vector<bool> seenRows;  // by the manifest's row
    std::wstring ownFileKeys[2]; // the state and the copy, as compared
    // What the folder keeps between runs; the catalogue names of the files this program
    // placed, and of the file rows the catalogue lists now (compared as stored first: the
    // morning run compares 10,000 names).
    std::wstring statePath, copyPath; // the state, and the accepted manifest's bytes
    FolderState state;
    std::vector<std::wstring> placed;
    std::unordered_set<std::wstring> placedNames, listed;
    bool placedChanged = false;
    TDateTime newestDate = 0;
    // Written files in catalogue order; each takes its name only after its own flush
    // returned. Declared before the queue, which thus ends (its threads joined) first.
    std::deque<WrittenFile> written;
    std::uint64_t writtenBytes = 0;
    bool aborted = false; // the user ended the run: what is not in place goes back
    FlushQueue flushes;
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

    // Held until the run ends, so that a second start program on the same folder waits. The
    // lock is a file in the folder: never made through a link.
    if (!ProgramFolderIsLink())
        lock = WaitForOtherCopies();
    if (!ctx.view.Terminated() && !stop) {
        ctx.view.SetCaption(LabelId::lWait, ctx.siLang1.GetTextOrDefault(L"IDS_2"));
        ctx.view.ProcessMessages();
        LoadState();
        query->SQL = CatalogueQuery;
        if (CatalogueAccepted(*query)) {
            try {
                while (!query->Eof() && !stop) {
                    HandleEntry(*query);
                    query->Next();
                }
            } catch (...) {
                EndWritten(); // what is complete stays, as the files placed before it
                throw;
            }
            EndWritten();
            if (manifest && !stop && !ctx.view.Terminated())
                ReportUnsignedRows();
            if (!stop && !ctx.view.Terminated())
                RemoveOrphans();
            if (placedChanged)
                SaveState();
        }
        // The version a desk holds: the accepted manifest's sequence, else the newest date.
        if (manifest)
            ctx.tally.catalogueVersion = std::to_wstring(manifest->sequence);
        else if (newestDate > 0)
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
    using State = IProcessLock::State;
    std::wstring folder = ctx.programFolder;
    StripSlashes(folder); // as in the composed targets
    // The lock lives in the folder: a first run makes it first.
    if (!folder.empty() && !files.DirectoryExists(LongPathForm(folder, MaxFolderPath)))
        files.ForceDirectories(LongPathForm(folder, MaxFolderPath));
    auto lock = ctx.platform.locks.Open(folder);
    State state = lock->Acquire(0);
    if (state == State::Held)
        return lock;
    const auto withoutIt = [this] {
        // A copy that only administrators may change: this run can only read it.
        ctx.SendDebugStr(L"  No lock for the program folder (this account may not write it); "
                         L"going on without it");
        withoutLock = true;
        return nullptr;
    };
    if (state == State::Refused)
        return withoutIt();
    ctx.SendDebugStr(L"  Waiting for another start program on " + ctx.programFolder);
    const std::wstring caption = ctx.view.Caption(LabelId::lWait);
    ctx.view.SetCaption(LabelId::lWait, L"Warte auf ein anderes Startprogramm ...");
    for (int step = 0; (state = lock->Acquire(100)) == State::Busy; ++step) {
        ctx.view.ProcessMessages();
        if (ctx.view.Terminated()) {
            stop = true; // Esc: nothing more is changed, nothing started
            return nullptr;
        }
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
    if (state == State::Refused) // the other one has finished: the folder is up to date
        return withoutIt();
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
    if (retry.BudgetLeftMs() == 0)
        ctx.SendDebugStr(L"  The time for waiting on held files is used up; from now on each "
                         L"file is tried once");
    return !ctx.view.Terminated();
}

// Every file written so far takes its name first: while this one waits for a click, another
// start program may work on the folder, and must find no file of this run half done.
void UpdateRun::ShowEntryMessage(const std::wstring& text) {
    EndWritten();
    ShowNow(text);
}

// No start program waits for another one while this one waits for a click. A run that
// stops anyway does not take the lock again.
void UpdateRun::ShowNow(const std::wstring& text) {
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

// What the folder kept from earlier runs: the accepted sequence and the files placed.
void UpdateRun::LoadState() {
    statePath = ComposeTarget(ctx.programFolder, StateFileName).target;
    copyPath = ComposeTarget(ctx.programFolder, ManifestCopyName).target;
    ownFileKeys[0] = UpperCaseLocale(statePath);
    ownFileKeys[1] = UpperCaseLocale(copyPath);
    // What a crash while it was written left: the complete state comes back.
    RepairAfterCrash(files, retry, statePath);
    if (!files.FileExists(statePath))
        return;
    const auto bytes = files.ReadSmallFile(statePath, 64 << 20);
    auto parsed = bytes ? ParseState(*bytes) : std::nullopt;
    // A state that cannot be read protects nothing and places nothing: the manifest is still
    // checked, and no file is removed.
    if (!parsed) {
        ctx.SendDebugStr(L"  The program folder's state cannot be read: " + statePath);
        return;
    }
    state = std::move(*parsed);
    for (const std::wstring& name : state.placed)
        if (placedNames.insert(name).second)
            placed.push_back(name);
}

void UpdateRun::SaveState() {
    state.placed = placed;
    WriteOwnFile(statePath, StateBytes(state));
}

// Written like any program file. A folder this user may not write (a shared copy) keeps what
// its updater wrote.
void UpdateRun::WriteOwnFile(const std::wstring& path, const std::string& bytes) {
    try {
        EnsureFolder(ComposeTarget(ctx.programFolder, StateFileName).folder);
        RepairAfterCrash(files, retry, path);
        FileReplacement replacement(files, retry, path);
        {
            const auto out = replacement.CreateTemporary();
            out->Write(bytes.data(), bytes.size());
            out->Flush();
            out->Close();
        }
        replacement.Swap();
        replacement.Commit();
    } catch (const EAborted&) {
        throw;
    } catch (const Exception& e) {
        ctx.SendDebugStr(L"  " + path + L" cannot be written: " + e.Message());
    }
}

// Executes the catalogue query. Before anything is fetched: with keys configured, the newest
// manifest must verify under one of them and be no older than what this folder accepted.
// Refused: one message, nothing changed, nothing started.
bool UpdateRun::CatalogueAccepted(TOracleQuery& catalogue) {
    if (ctx.publicKeys.empty()) {
        if (ctx.logLine)
            ctx.logLine(L"Catalogue not checked: no public key in the settings file");
        catalogue.Execute();
        return true;
    }
    const TsiLang& texts = ctx.siLang1;
    const auto keys = ParsePublicKeys(ctx.publicKeys);
    if (!keys || keys->empty()) {
        Refuse(texts.GetTextOrDefault(L"IDS_17"));
        return false;
    }
    const std::optional<FolderState> accepted =
        state.sequence != 0 ? std::optional<FolderState>(state) : std::nullopt;
    // The bytes this folder accepted last are used again while the server's newest manifest
    // has the same SHA-256; they are verified all the same, so a server that lies about it
    // gains nothing. They are checked while the server answers the catalogue query.
    std::optional<SignedManifest> stored = AcceptedCopy();
    auto checked = std::async(std::launch::async, [&] {
        return stored ? CheckManifest(ctx.platform.crypto, *keys, stored, accepted)
                      : ManifestCheck{};
    });
    catalogue.Execute();
    ManifestCheck check = checked.get();
    const bool fromCopy = stored && check.verdict == ManifestVerdict::Accepted &&
                          check.manifestSha256 == state.manifestSha256;
    if (stored && !fromCopy)
        ctx.SendDebugStr(L"  The copy of the accepted manifest differs: fetched again");
    if (!fromCopy) {
        stored = ReadManifest();
        check = CheckManifest(ctx.platform.crypto, *keys, stored, accepted);
    }
    const std::wstring sequence = std::to_wstring(check.manifest.sequence);
    const std::wstring held = std::to_wstring(state.sequence);
    switch (check.verdict) {
    case ManifestVerdict::Accepted:
        ctx.SendDebugStr(L"  Catalogue signed, sequence " + sequence);
        manifest = std::move(check.manifest);
        seenRows.assign(manifest->rows.size(), false);
        if (!fromCopy && (serverHashesManifest || state.sequence != manifest->sequence)) {
            // The copy first: the state names the bytes it must hold.
            if (serverHashesManifest)
                WriteOwnFile(copyPath, stored->bytes);
            state.sequence = manifest->sequence;
            state.manifestSha256 = check.manifestSha256;
            SaveState();
        }
        return true;
    case ManifestVerdict::Missing:
        Refuse(texts.GetTextOrDefault(L"IDS_12"));
        break;
    case ManifestVerdict::NotVerified:
        Refuse(texts.GetTextOrDefault(L"IDS_13"));
        break;
    case ManifestVerdict::Malformed:
        Refuse(texts.GetTextOrDefault(L"IDS_14"));
        break;
    case ManifestVerdict::Older:
        Refuse(texts.GetTextOrDefault(L"IDS_15") + L" (" + sequence + L" < " + held + L")");
        break;
    case ManifestVerdict::OtherContent:
        Refuse(texts.GetTextOrDefault(L"IDS_15") + L" (" + sequence + L" = " + held + L", " +
               texts.GetTextOrDefault(L"IDS_16") + L")");
        break;
    }
    return false;
}

// The manifest this folder accepted last, with the signature the server holds now, when the
// server's newest manifest has the accepted SHA-256 and the folder still holds its copy.
std::optional<SignedManifest> UpdateRun::AcceptedCopy() {
    std::optional<ManifestDigest> newest;
    try {
        newest = QueryNewestDigest(session);
        serverHashesManifest = true;
    } catch (const EOracleError& e) {
        ctx.SendDebugStr(L"  The server does not hash the manifest: " + e.Message());
        return std::nullopt;
    }
    if (!newest || state.sequence == 0 || newest->sha256 != state.manifestSha256)
        return std::nullopt;
    auto bytes = files.ReadSmallFile(copyPath, MaxManifestBytes);
    if (!bytes)
        return std::nullopt;
    return SignedManifest{std::move(*bytes), newest->signature};
}

std::optional<SignedManifest> UpdateRun::ReadManifest() {
    try {
        return ReadSignedManifest(*QueryNewestManifest(session), std::int64_t(MaxManifestBytes));
    } catch (const EOracleError& e) {
        // An older catalogue without the table: no manifest.
        ctx.SendDebugStr(L"  No catalogue manifest: " + e.Message());
        return std::nullopt;
    }
}

// Files this program placed that the whole catalogue, read to its end, no longer lists: a
// stale library beside the application would go on being loaded. Only those; never through a
// link; a removal that fails is tried again by the next run, and is no error for the user.
void UpdateRun::RemoveOrphans() {
    const auto log = [this](const std::wstring& line) {
        if (ctx.logLine)
            ctx.logLine(line);
    };
    if (listed.empty()) {
        if (!placed.empty())
            log(L"The catalogue lists no file: nothing placed earlier is removed");
        return;
    }
    // Names listed as stored need no look at the file system; a name listed in another
    // spelling is the same file on Windows.
    std::set<std::wstring> listedTargets;
    const auto key = [this](const std::wstring& name) {
        return UpperCaseLocale(ComposeTarget(ctx.programFolder, name).target);
    };
    std::vector<std::wstring> kept;
    for (const std::wstring& name : placed) {
        if (listed.count(name)) {
            kept.push_back(name);
            continue;
        }
        if (listedTargets.empty())
            for (const std::wstring& l : listed)
                listedTargets.insert(key(l));
        const std::wstring target = ComposeTarget(ctx.programFolder, name).target;
        if (listedTargets.count(key(name)) || !IsInsideProgramFolder(ctx.programFolder, target) ||
            !FirstLinkBelow(files, ctx.programFolder, target, plainFolders).empty()) {
            kept.push_back(name);
            continue;
        }
        const std::wstring path = LongPathForm(target);
        if (files.FileExists(path) && !files.RemoveFile(path)) {
            log(L"No longer in the catalogue, not removed (tried again next time): " + target +
                L": " + files.ErrorText(files.LastError()));
            kept.push_back(name);
            continue;
        }
        log(L"Removed, no longer in the catalogue: " + target);
        placedChanged = true;
    }
    placed = std::move(kept);
}

void UpdateRun::Refuse(const std::wstring& text) {
    stop = true;
    Refused();
    ctx.SendDebugStr(L"  Catalogue refused");
    ShowEntryMessage(text);
}

// Rows the manifest does not sign were skipped, and signed rows the catalogue no longer
// shows would leave their old files beside the new ones: either way the application is not
// started on this catalogue.
void UpdateRun::ReportUnsignedRows() {
    std::vector<std::wstring> missing;
    for (std::size_t i = 0; i < manifest->rows.size(); ++i)
        if (!seenRows[i])
            missing.push_back(manifest->rows[i].name);
    const auto list = [](const std::vector<std::wstring>& names) {
        std::wstring text;
        for (std::size_t i = 0; i < names.size() && i < 10; ++i)
            text += L"\n  " + names[i];
        if (names.size() > 10)
            text += L"\n  ... (" + std::to_wstring(names.size()) + L")";
        return text;
    };
    if (!unsignedRows.empty()) {
        stop = true;
        Refused();
        ShowEntryMessage(ctx.siLang1.GetTextOrDefault(L"IDS_18") + list(unsignedRows));
    }
    if (!missing.empty()) {
        for (const std::wstring& name : missing)
            ctx.SendDebugStr(L"  Signed but not in the catalogue: " + name);
        stop = true;
        Refused();
        ShowEntryMessage(ctx.siLang1.GetTextOrDefault(L"IDS_19") + list(missing));
    }
}

// The manifest lists the rows in the catalogue's order: the row after the last one found is
// looked at first, the index made only when the catalogue leaves that order.
const ManifestRow* UpdateRun::RowNamed(const std::wstring& cfname) {
    std::vector<ManifestRow>& rows = manifest->rows;
    if (nextRow < rows.size() && rows[nextRow].name == cfname)
        return &rows[nextRow++];
    if (signedRows.empty())
        signedRows = IndexRows(*manifest);
    const auto it = signedRows.find(cfname);
    if (it == signedRows.end())
        return nullptr;
    nextRow = static_cast<std::size_t>(it->second - rows.data()) + 1;
    return it->second;
}

// The program's own files beside the application, which no catalogue row may replace.
bool UpdateRun::IsOwnFile(const std::wstring& target) const {
    for (const std::wstring& key : ownFileKeys)
        if (target.size() == key.size() && UpperCaseLocale(target) == key)
            return true;
    return false;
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
    if (!(attr & FolderAttribute))
        listed.insert(cfname);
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

    const ManifestRow* signedRow = nullptr;
    if (manifest) {
        const bool folder = (attr & FolderAttribute) != 0;
        if (const ManifestRow* row = RowNamed(cfname)) {
            // A changed row is reported as not signed, not as missing.
            seenRows[static_cast<std::size_t>(row - manifest->rows.data())] = true;
            if (SignsRow(*row, folder, query.FieldAsDate(L"cfDate")))
                signedRow = row;
        }
        if (!signedRow || (!folder && IsOwnFile(paths.target))) {
            ctx.SendDebugStr(L"  Skipped, not signed: " + cfname);
            unsignedRows.push_back(cfname);
            return;
        }
    }

    EnsureFolder(paths.folder);
    if (attr & FolderAttribute)
        return;
    if (const auto message =
            EntryError(cfname, [&] { HandleFile(query, cfname, paths.target, signedRow); }))
        ShowEntryMessage(*message);
}

std::optional<std::wstring> UpdateRun::EntryError(const std::wstring& cfname,
                                                  const std::function<void()>& step) {
    try {
        step();
        return std::nullopt;
    } catch (const EContentRefused& e) {
        // The previous version stays; the run does not start the application.
        stop = true;
        Refused();
        return ctx.siLang1.GetTextOrDefault(L"IDS_20") + L" \"" + cfname + L"\": " + e.Message();
    } catch (const EAborted&) {
        stop = true; // the user ended a wait for a held file: rolled back, no message
        aborted = true;
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        // Not the program's own failure kinds: the entry's error all the same.
        const bool noMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                              dynamic_cast<const std::length_error*>(&e) != nullptr;
        return noMemory ? L"Für \"" + cfname + L"\" reicht der Arbeitsspeicher nicht aus."
                        : L"\"" + cfname + L"\": " + FromUtf8(e.what());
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
                           const std::wstring& target, const ManifestRow* signedRow) {
    const TDateTime cfDate = query.FieldAsDate(L"cfDate");
    newestDate = std::max(newestDate, cfDate);
    if (target.size() >= MaxPath)
        throw EInOutError(L"Der Pfad \"" + target + L"\" ist zu lang", 206);
    // The same file listed again (in another spelling): the earlier version takes its name
    // first, as if the entries had been handled one after the other.
    const std::wstring key = UpperCaseLocale(target);
    if (std::any_of(written.begin(), written.end(),
                    [&](const WrittenFile& w) { return w.key == key; }))
        PlaceWritten(0);
    if (stop)
        return;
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
    auto replacement = std::make_unique<FileReplacement>(files, retry, target);
    auto out = replacement->CreateTemporary();
    ctx.fStartTime = ctx.platform.clock.Now();
    CountingStream counted(*out);
    {
        // Hashed while it is written: a content that differs from its signed row is refused
        // before the previous version is touched.
        std::optional<VerifyingStream> verifying;
        if (signedRow)
            verifying.emplace(counted, ctx.platform.crypto, *signedRow);
        IOutputStream& sink = verifying ? static_cast<IOutputStream&>(*verifying) : counted;
        std::int64_t stored = 0;
        const ProgressCallback progress = [&](const std::wstring& table, std::int32_t soFar,
                                              std::int32_t total, bool& abort) {
            stored = soFar;
            if (ctx.progress)
                ctx.progress(table, soFar, total, abort);
        };
        if (!ReadCompressedBlob(session, sink, L"ZEMFILES", L"CFFILE",
                                L"where cfid = " + std::to_wstring(query.FieldAsInteger(L"cfid")),
                                progress)) {
            stop = true;
            aborted = true;
            return; // the file is closed, then the temporary file deleted
        }
        if (verifying)
            verifying->Check();
        ++ctx.tally.files;
        ctx.tally.bytes += stored;
    }

    // Flushed while the next files are written, and held open (not shared) meanwhile; it is
    // closed and takes the target's name once its own flush has returned (Place).
    written.push_back(WrittenFile{cfname, target, key, cfDate, query.FieldAsInteger(L"cfExec") == 2,
                                  counted.count, std::move(replacement), std::move(out), nullptr});
    written.back().job = flushes.Start(*written.back().out);
    writtenBytes += counted.count;
    // An entry that ends the run is in place before the next entry is looked at.
    PlaceWritten(written.back().stopsTheRun ? 0 : MaxWrittenFiles);
}

void UpdateRun::Place(WrittenFile& file) {
    flushes.Finish(*file.job);
    file.out->Close();
    file.replacement->Swap();
    try {
        files.SetCreationTime(file.target, file.cfDate);
    } catch (const EInOutError& e) {
        // Some shares refuse creation times. The new version is complete: keep it rather
        // than run the application with old and new files mixed.
        file.replacement->Commit();
        Placed(file.cfname);
        stop = stop || file.stopsTheRun;
        throw EInOutError(e.Message() + L". Die neue Fassung bleibt; sie wird beim nächsten "
                                        L"Start noch einmal geladen.",
                          e.Code);
    }
    file.replacement->Commit();
    Placed(file.cfname);
    if (file.stopsTheRun)
        stop = true;
}

// Puts written files in place, oldest first: those whose flush has returned, and more,
// waiting for their flushes, until at most `keep` files and MaxWrittenBytes bytes wait. A
// failure is its entry's error; its message comes once no file of this run waits any more.
void UpdateRun::PlaceWritten(std::size_t keep) {
    std::vector<std::wstring> messages;
    while (!written.empty() && !aborted) {
        const bool due =
            written.size() > keep || writtenBytes > MaxWrittenBytes || !messages.empty();
        if (!due && !flushes.Done(*written.front().job))
            break;
        WrittenFile file = std::move(written.front());
        written.pop_front();
        writtenBytes -= file.bytes;
        if (auto message = EntryError(file.cfname, [&] { Place(file); }))
            messages.push_back(std::move(*message));
    }
    if (aborted)
        DiscardWritten();
    for (const std::wstring& message : messages)
        ShowNow(message);
}

// The user ended the run: the files not yet in place go back to their previous versions.
void UpdateRun::DiscardWritten() {
    while (!written.empty()) {
        flushes.Cancel(*written.back().job);
        written.pop_back();
    }
    writtenBytes = 0;
}

// Before a message and at the end of the loop: the written files take their names, unless the
// user ended the run.
void UpdateRun::EndWritten() {
    if (aborted || ctx.view.Terminated())
        DiscardWritten();
    else
        PlaceWritten(0);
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
