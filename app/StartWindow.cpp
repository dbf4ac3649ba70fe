/*
 * Runs the start window from logon to launch or close. Create builds the session object in
 * FormCreate, which pauses through WaitForServer while the server is busy. FormShow posts
 * WM_DOUPDATE, and Dispatch routes the custom messages to DoUpdate, DoStart and DoFinish inside
 * Guarded, so a failure becomes an error box. FTerm is the shared abort flag: Esc and close
 * requests set it, and WaitForServer and UpdateProgress read it to end a wait or a transfer. Trace
 * lines and boxes go through loggedDebug and boxes, which copy them to the log once AttachLog has
 * run.
 */
#include "app/StartWindow.h"

#include "launch/Launch.h"
#include "launch/Trust.h"
#include "ui/FixedTexts.h"
#include "uninstall/Uninstall.h"
#include "update/Progress.h"
#include "update/UpdateRun.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <algorithm>

namespace zem {

// loggedDebug is declared before platform, so it is built first and the copied platform can take
// it as its debug channel; keep that member order.
TfrmMainUpdate::TfrmMainUpdate(const CommandLine& c, Platform& p, IStartWindowView& v,
                               IMessageBoxes& b, SessionFactory s)
    : commandLine(c),
      loggedDebug(p.debug), platform{p.files,     p.registry, p.windows, p.processes,
                                     loggedDebug, p.clock,    p.locks,   p.crypto},
      view(v), boxes(b), createSession(std::move(s)) {
    // Seeded from the current milliseconds mixed with this object's address, so two windows
    // started in the same millisecond draw different pauses; the shared_ptr lets every copy of
    // LogonJitter use one generator.
    auto jitter = std::make_shared<JitterSource>(
        static_cast<std::uint64_t>(ToMilliseconds(p.clock.Now())) ^
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)));
    LogonJitter = [jitter](unsigned bound) { return (*jitter)(bound); };
}

void TfrmMainUpdate::AttachLog(AdminLog& adminLog) {
    log = &adminLog;
    loggedDebug.log = log;
    boxes.log = log;
}

RunFacts TfrmMainUpdate::Facts() const {
    RunFacts f;
    f.uninstall = commandLine.IsUninstall();
    // A missing session object counts as not connected.
    f.connected = MainDM && MainDM->ORA_Session->Connected();
    f.launched = launched;
    f.launchFailed = launchFailed;
    f.catalogueRefused = catalogueRefused;
    f.uninstallExitCode = uninstallExitCode;
    f.aborted = FTerm;
    f.updateOnly = commandLine.HasSwitch(L"UPDATE_ONLY");
    // Only boxes shown since DoUpdate began are counted; those of the logon are left out.
    f.messages = boxes.shown - messagesBeforeUpdate;
    return f;
}

std::wstring TfrmMainUpdate::NoticeText(int year) {
    return L"© 2004-" + std::to_wstring(year);
}

template <class F> void TfrmMainUpdate::Guarded(F handler) {
    try {
        handler();
    } catch (const Exception& e) {
        boxes.ShowError(ErrorReportText(e.Message()));
    } catch (const std::exception& e) {
        boxes.ShowError(ErrorReportText(FromUtf8(e.what())));
    }
}

void TfrmMainUpdate::Create() {
    Guarded([this] { FormCreate(); });
}

void TfrmMainUpdate::FormCreate() {
    view.SetCaption(LabelId::Label3, L"");
    view.SetCaption(LabelId::Label2, NoticeText(DecodeDateTime(platform.clock.Now()).year));
    // WaitForServer overwrites lWait with the busy-server text, so the design caption is kept here
    // and put back after the logon.
    const std::wstring status = view.Caption(LabelId::lWait);
    const LogonWaitHooks wait{
        [this] { return static_cast<double>(ToMilliseconds(platform.clock.Now())); }, LogonJitter,
        [this](unsigned ms) { return WaitForServer(ms); },
        [this](const std::wstring& line) { platform.debug.Output(line); }};
    MainDM = std::make_unique<TMainDM>(commandLine, platform, boxes, siLang1, createSession(), log,
                                       &wait);
    view.SetCaption(LabelId::lWait, status);
    if (MainDM->ORA_Session->Connected()) {
        MainDM->SendDebugStr(L"tfrmMainUpdate.FormCreate");
        view.SetCaption(LabelId::Label3, MainDM->GetConfigData());
    }
    view.SetCaption(LabelId::lFertig, L"");
    view.SetCaption(LabelId::lDurchSatz, L"");
}

// For 120 ms the loop sleeps 50, 50 and 20 ms and returns true at waited = 150; messages are
// pumped and the abort flags checked before every slice, so 0 ms still pumps once.
bool TfrmMainUpdate::WaitForServer(unsigned milliseconds) {
    view.Show();
    view.SetCaption(LabelId::lWait, BusyServerText);
    // Short slices, so that the window stays alive and Esc ends the wait at once.
    for (unsigned waited = 0;; waited += 50) {
        view.ProcessMessages();
        if (FTerm || view.Terminated())
            return false;
        if (waited >= milliseconds)
            return true;
        platform.windows.Sleep(std::min(50u, milliseconds - waited));
    }
}

void TfrmMainUpdate::FormShow() {
    view.PostToSelf(WM_DOUPDATE);
}

void TfrmMainUpdate::FormActivate() {
    view.Repaint();
}

void TfrmMainUpdate::FormKeyPress(wchar_t key) {
    if (key == 27)
        FormCloseQuery();
}

void TfrmMainUpdate::FormCloseQuery() {
    // The flag stops a wait or transfer in progress at its next check; WM_DOFINISH is posted to
    // close the window.
    FTerm = true;
    view.PostToSelf(WM_DOFINISH);
}

void TfrmMainUpdate::Dispatch(unsigned message) {
    Guarded([&] {
        switch (message) {
        case WM_DOUPDATE:
            DoUpdate();
            break;
        case WM_DOSTART:
            DoStart();
            break;
        case WM_DOFINISH:
            DoFinish();
            break;
        default:
            break;
        }
    });
}

void TfrmMainUpdate::DoUpdate() {
    messagesBeforeUpdate = boxes.shown;
    if (commandLine.IsUninstall()) {
        // An uninstall run skips the update entirely; the second parameter goes to RunUninstall
        // and its exit code is kept for Facts.
        uninstallExitCode = RunUninstall(commandLine.ParamStr(2), platform);
        view.PostToSelf(WM_DOFINISH);
        return;
    }
    // The elevation check needs VelkorStartDir, so it runs only with a connected session; a
    // refusal has already posted WM_DOFINISH.
    if (MainDM && MainDM->ORA_Session->Connected() && RefusedWhenElevated(ProgramFolder()))
        return;
    // Without a session object the run gets a null session, an empty start folder and empty
    // catalogue keys.
    UpdateRunContext context{MainDM ? MainDM->ORA_Session.get() : nullptr,
                             MainDM ? MainDM->VelkorStartDir : std::wstring(),
                             commandLine.HasSwitch(L"UPDATE_ONLY"),
                             SendDebugStr(),
                             platform,
                             view,
                             boxes,
                             siLang1,
                             EXE,
                             fStartTime,
                             [this](const std::wstring& table, std::int32_t soFar,
                                    std::int32_t total,
                                    bool& abort) { UpdateProgress(table, soFar, total, abort); },
                             MainDM ? MainDM->CataloguePublicKeys : std::wstring(),
                             [this](const std::wstring& line) {
                                 if (log)
                                     log->Trace(line);
                             },
                             &catalogueRefused};
    context.flushThreads = FlushThreads;
    RunUpdate(context);
    // The tally is copied out so the report can read it after the context is gone.
    tally = context.tally;
}

void TfrmMainUpdate::DoStart() {
    // Thrown so that Guarded shows it as an error report.
    if (!MainDM)
        throw Exception(NoDatabaseText);
    const std::wstring folder = ProgramFolder();
    // The folder is checked first, then the program file ChooseProgram picks in it; either refusal
    // stops the start.
    if (RefusedWhenElevated(folder) ||
        RefusedWhenElevated(folder + L"\\" +
                            ChooseProgram(platform.files, folder, commandLine.HasSwitch(L"Lumet"))))
        return;
    LaunchInput input{MainDM->VelkorStartDir, commandLine.ParamStr(1), commandLine.ParamStr(2),
                      commandLine.HasSwitch(L"Lumet"), std::wstring()};
    // Only a start through INIFILE passes the logon values on to the program; otherwise
    // databaseArgs stays empty.
    if (MainDM->StartedbyIniFile) {
        const TOracleSession& s = *MainDM->ORA_Session;
        input.databaseArgs = L"/DB_SCHEMA:" + s.LogonUsername + L" /DB_PASSWORD:" +
                             s.LogonPassword + L" /DB_DATABASE:" + s.LogonDatabase;
    }
    (DoStartLaunch(input, platform, view, SendDebugStr(), EXE) ? launched : launchFailed) = true;
    if (launchFailed && log) {
        // The trace's lines stay as they are; the log names where the program looked.
        std::wstring folder = input.programFolder;
        StripSlashes(folder);
        log->Trace(input.touchCompanion
                       ? L"The application cannot be started: no " + folder + L"\\Lumet_Touch.exe"
                       : L"The application cannot be started: looked for " + folder +
                             L"\\ZEM.exe and " + folder + L"\\Velkor.exe");
    }
}

std::wstring TfrmMainUpdate::ProgramFolder() const {
    // Called only when MainDM exists: DoStart checks it first, and DoUpdate only reaches it with a
    // connected session.
    std::wstring folder = MainDM->VelkorStartDir;
    StripSlashes(folder);
    return folder;
}

bool TfrmMainUpdate::RefusedWhenElevated(const std::wstring& path) {
    const std::wstring refusal = ElevatedRefusal(platform, path);
    // An empty refusal text means the path passed the elevation check.
    if (refusal.empty())
        return false;
    MainDM->SendDebugStr(L"  Elevated, and others may change " + path + L"; nothing is started");
    boxes.ShowPlain(refusal);
    view.PostToSelf(WM_DOFINISH);
    return true;
}

TraceLine TfrmMainUpdate::SendDebugStr() {
    return [this](const std::wstring& line) { MainDM->SendDebugStr(line); };
}

void TfrmMainUpdate::DoFinish() {
    // Waits 500 ms, then Close posts the quit request that ends the message loop.
    platform.windows.Sleep(500);
    view.Close();
}

// Each chunk updates the bar, rate and remaining time, pumps messages so Esc is seen, and hands
// FTerm back as abort so the transfer stops after this chunk.
void TfrmMainUpdate::UpdateProgress(const std::wstring&, std::int32_t bytesSoFar,
                                    std::int32_t totalSize, bool& abort) {
    view.SetProgress(ProgressPercent(bytesSoFar, totalSize));
    double rate = TransferRate(bytesSoFar, fStartTime, platform.clock.Now());
    view.SetCaption(LabelId::lDurchSatz, FormatRate(rate, platform.clock.DecimalSeparator()));
    view.SetCaption(LabelId::lFertig,
                    FormatRemaining(bytesSoFar, totalSize, rate, platform.clock.TimeSeparator()));
    view.ProcessMessages();
    abort = FTerm;
}

} // namespace zem
