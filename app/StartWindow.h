#pragma once
// The start window's logic: its fields, its event handlers and the three custom messages
// that drive the run from logon to launch or close.
#include "app/AdminLog.h"
#include "app/CommandLine.h"
#include "app/MainDM.h"
#include "ui/StartWindowView.h"
#include "platform/Platform.h"
#include "ui/MessageBoxes.h"
#include "ui/MessageCatalogue.h"
#include "update/UpdateRun.h"

#include <functional>
#include <memory>

namespace zem {

using SessionFactory = std::function<std::unique_ptr<TOracleSession>()>;

class TfrmMainUpdate {
public:
    TfrmMainUpdate(const CommandLine& commandLine, Platform& platform, IStartWindowView& view,
                   IMessageBoxes& boxes, SessionFactory createSession);

    std::wstring EXE;
    TDateTime fStartTime = 0;
    bool FTerm = false;
    TsiLang siLang1;
    std::unique_ptr<TMainDM> MainDM; // empty until built, and when building it failed
    // The random pause before another logon try on a busy server, in [0, bound].
    std::function<unsigned(unsigned)> LogonJitter;
    unsigned FlushThreads = DefaultFlushThreads; // see UpdateRunContext
    UpdateRunTally tally; // what the update run fetched, for the desk's report

    // Creation: runs FormCreate; a failure is shown by the standard error report and the
    // creation goes on.
    void Create();
    // The window has been shown: posts WM_DOUPDATE.
    void FormShow();
    void FormActivate();
    // Esc aborts: the transfer stops after its chunk, the file is put back, nothing starts.
    void FormKeyPress(wchar_t key);
    // A close request from outside (Alt+F4, the taskbar, another program) aborts like Esc.
    void FormCloseQuery();
    // Handles a custom message; a failure is shown by the standard error report.
    void Dispatch(unsigned message);

    void UpdateProgress(const std::wstring& tableName, std::int32_t bytesSoFar,
                        std::int32_t totalSize, bool& abort);

    // The notice text of Label2, ending with the given year.
    static std::wstring NoticeText(int year);

    // From now on every trace line and message box also goes to the log, which the
    // session object points at its file once it has read the settings file.
    void AttachLog(AdminLog& log);
    // How the run has ended, for the log's last line.
    RunFacts Facts() const;
    // The text of the last message box the user was shown; empty when there was none.
    const std::wstring& LastMessage() const { return boxes.last; }

private:
    void FormCreate();
    // A pause of the logon on a busy server: the window shown with a status line and alive;
    // false once Esc or a close request ended it.
    bool WaitForServer(unsigned milliseconds);
    void DoUpdate();
    void DoStart();
    void DoFinish();
    template <class F> void Guarded(F handler);
    // The session object's trace channel, for the subsystems.
    TraceLine SendDebugStr();
    // VelkorStartDir without its slashes, as the update run and the launch use it.
    std::wstring ProgramFolder() const;
    // Running elevated, a program folder or file that others may change is refused: one
    // message, then WM_DOFINISH. True when refused.
    bool RefusedWhenElevated(const std::wstring& path);

    const CommandLine& commandLine;
    // The platform and the message boxes as given, but with trace lines and boxes copied
    // to the log once one is attached.
    LoggedDebugOutput loggedDebug;
    Platform platform;
    IStartWindowView& view;
    LoggedMessageBoxes boxes;
    SessionFactory createSession;
    AdminLog* log = nullptr;
    bool launched = false, launchFailed = false, catalogueRefused = false;
    int uninstallExitCode = 0;
    int messagesBeforeUpdate = 0;
};

} // namespace zem
