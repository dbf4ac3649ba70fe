#pragma once
// The administrator's log file: every trace line and every message box of a run, each
// stamped with the local time to the millisecond and the process id, passwords removed.
// Kept beside the trace, for the help desk that did not watch the debug channel.
#include "platform/Platform.h"
#include "ui/MessageBoxes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zem {

// A log that grows past this size is renamed to its ".1" name and a new one begins.
constexpr std::int64_t LogRotateBytes = 1024 * 1024;

// The text with every password replaced by "***": the value after "/DB_PASSWORD:" (up to
// the next blank, or the closing quote of a quoted value), after "PWD=" and "PASSWORD="
// (up to ';', or a value in braces), and every occurrence of each non-empty secret.
// Letter case of the keys is ignored.
std::wstring RedactSecrets(const std::wstring& text, const std::vector<std::wstring>& secrets);

// One log line in UTF-8, ending in CRLF: "YYYY-MM-DD HH:MM:SS.mmm [pid] text". Line breaks
// inside the text become " | ", so that one event stays one line.
std::string FormatLogLine(TDateTime localTime, unsigned processId, const std::wstring& text);

// The name the full log is renamed to: "X.log" gives "X.1.log"; a name without extension
// gets ".1" appended.
std::wstring RotatedLogName(const std::wstring& path);

// What the start window knows at the end of a run.
struct RunFacts {
    bool uninstall = false;
    bool connected = false;    // a database session was logged on
    bool launched = false;     // the application's start went through
    bool aborted = false;      // Esc or a close request
    bool updateOnly = false;   // the UPDATE_ONLY switch
    int messages = 0;          // message boxes shown since the update run began
    bool launchFailed = false; // the system did not start the application
};
// The last line of a run: how it ended.
std::wstring RunEndText(const RunFacts& facts);

class AdminLog {
public:
    // defaultPath: where the log goes unless the settings file names another file.
    AdminLog(ILogFiles& files, IClock& clock, unsigned processId, std::wstring defaultPath);

    const std::wstring& DefaultPath() const { return defaultPath; }
    // The first line of the run: the program's version and its command line.
    void Begin(const std::wstring& version, const std::wstring& commandLine);
    // Sets the file ("" for no log) and writes the lines that waited for it. Until this is
    // called, lines are kept in memory with their time; End opens the default file when
    // nothing was configured. Failures are skipped silently: the log never changes a run.
    void Configure(const std::wstring& path);
    // A text that no line may show (the settings file's password).
    void AddSecret(const std::wstring& secret);
    void Trace(const std::wstring& line);
    // A message box the user was shown.
    void Message(const std::wstring& text);
    int MessageCount() const { return messages; }
    // The last line; later calls write nothing.
    void End(const std::wstring& how);

private:
    void Add(const std::wstring& text);
    void Write(TDateTime time, const std::wstring& text);
    void Open();
    void RotateIfFull();

    ILogFiles& files;
    IClock& clock;
    unsigned processId;
    std::wstring defaultPath;
    std::wstring path;
    bool configured = false, ended = false;
    std::vector<std::pair<TDateTime, std::wstring>> pending;
    std::vector<std::wstring> secrets;
    std::unique_ptr<ILogFile> file;
    std::int64_t size = 0; // the file's size as this process knows it
    int messages = 0;
};

// The trace channel with a copy of every line to the log.
class LoggedDebugOutput : public IDebugOutput {
public:
    explicit LoggedDebugOutput(IDebugOutput& inner) : inner(inner) {}
    void Output(const std::wstring& line) override;
    AdminLog* log = nullptr;

private:
    IDebugOutput& inner;
};

// The message boxes, each text also written to the log before the box is shown.
class LoggedMessageBoxes : public IMessageBoxes {
public:
    explicit LoggedMessageBoxes(IMessageBoxes& inner) : inner(inner) {}
    void ShowPlain(const std::wstring& text) override;
    void ShowTranslated(const std::wstring& text, const std::wstring& buttonCaption) override;
    void ShowError(const std::wstring& text) override;
    AdminLog* log = nullptr;
    std::wstring last; // the text of the last box shown
    int shown = 0;     // boxes shown, with or without a log

private:
    IMessageBoxes& inner;
};

} // namespace zem
