#include "app/AdminLog.h"

#include "util/PathText.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace zem {

namespace {

bool StartsWithNoCase(const std::wstring& text, std::size_t at, std::wstring_view key) {
    if (text.size() - at < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::towupper(text[at + i]) != std::towupper(key[i]))
            return false;
    return true;
}

// The end of a value that starts at `at`: a quoted one up to its closing quote, a braced
// one up to its closing brace ("}}" stands for '}'), any other up to one of `stops`.
std::size_t ValueEnd(const std::wstring& text, std::size_t at, const wchar_t* stops) {
    if (at < text.size() && text[at] == L'"') {
        std::size_t close = text.find(L'"', at + 1);
        return close == std::wstring::npos ? text.size() : close + 1;
    }
    if (at < text.size() && text[at] == L'{') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] != L'}')
                continue;
            if (i + 1 < text.size() && text[i + 1] == L'}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return text.size();
    }
    std::size_t end = text.find_first_of(stops, at);
    return end == std::wstring::npos ? text.size() : end;
}

bool IsWordChar(wchar_t c) {
    return std::iswalnum(c) || c == L'_';
}

std::size_t SkipBlanks(const std::wstring& text, std::size_t at) {
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
    return at;
}

// Where the value of a password key that starts at `at` begins: after "/DB_PASSWORD:", or
// after "PWD" or "PASSWORD" as a word of its own, blanks, '=' and blanks; npos when no key
// starts there. stops: the characters that end a plain value.
std::size_t PasswordValueAt(const std::wstring& text, std::size_t at, const wchar_t*& stops) {
    for (std::wstring_view sw :
         {std::wstring_view(L"/DB_PASSWORD:"), std::wstring_view(L"-DB_PASSWORD:")})
        if (StartsWithNoCase(text, at, sw)) {
            stops = L" \t\r\n";
            return at + sw.size();
        }
    if (at > 0 && IsWordChar(text[at - 1]))
        return std::wstring::npos;
    for (std::wstring_view key : {std::wstring_view(L"PASSWORD"), std::wstring_view(L"PWD")}) {
        if (!StartsWithNoCase(text, at, key) ||
            (at + key.size() < text.size() && IsWordChar(text[at + key.size()])))
            continue;
        const std::size_t equals = SkipBlanks(text, at + key.size());
        if (equals < text.size() && text[equals] == L'=') {
            stops = L";\r\n";
            return SkipBlanks(text, equals + 1);
        }
    }
    return std::wstring::npos;
}

} // namespace

std::wstring RedactSecrets(const std::wstring& text, const std::vector<std::wstring>& secrets) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t* stops = nullptr;
        const std::size_t value = PasswordValueAt(text, i, stops);
        if (value == std::wstring::npos) {
            out += text[i++];
            continue;
        }
        std::size_t end = ValueEnd(text, value, stops);
        // A known password may hold what ends a value (a blank): it is taken whole.
        for (const std::wstring& secret : secrets)
            if (!secret.empty() && text.compare(value, secret.size(), secret) == 0)
                end = std::max(end, value + secret.size());
        out.append(text, i, value - i);
        out += L"***";
        i = end;
    }
    return out;
}

std::wstring OneLine(const std::wstring& text) {
    std::wstring flat;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            // "\r\n", "\n\r" and single breaks alike
            if (i + 1 < text.size() && (text[i + 1] == L'\r' || text[i + 1] == L'\n') &&
                text[i + 1] != c)
                ++i;
            flat += L" | ";
        } else {
            flat += c;
        }
    }
    return flat;
}

std::string FormatLogLine(TDateTime localTime, unsigned processId, const std::wstring& text) {
    const DateTimeParts t = DecodeDateTime(localTime);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%u] ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond, processId);
    return stamp + ToUtf8(OneLine(text)) + "\r\n";
}

std::wstring RotatedLogName(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path + L".1";
    return path.substr(0, dot) + L".1" + path.substr(dot);
}

namespace {

std::wstring HowTheRunEnded(const RunFacts& f) {
    const std::wstring messages =
        f.messages == 1 ? L"1 message" : std::to_wstring(f.messages) + L" messages";
    if (f.uninstall)
        return L"uninstall";
    if (f.launched)
        return f.messages ? L"application started (after " + messages + L")"
                          : L"application started";
    if (f.launchFailed)
        return L"error (the application could not be started)";
    if (f.aborted)
        return L"aborted by the user";
    if (!f.connected)
        return L"error (no database session)";
    if (f.catalogueRefused)
        return L"catalogue refused (signature), application not started";
    if (f.messages)
        return L"error (" + messages + L")";
    if (f.updateOnly)
        return L"update only";
    return L"stopped by a catalogue entry, application not started";
}

} // namespace

ExitCode RunExitCode(const RunFacts& f) {
    if (f.uninstall)
        return ExitCode::Done;
    if (f.launchFailed)
        return ExitCode::NotStartable;
    if (f.aborted && !f.launched)
        return ExitCode::Aborted;
    if (!f.connected)
        return ExitCode::NoDatabaseSession;
    if (f.catalogueRefused)
        return ExitCode::CatalogueRefused;
    // A file left behind is a failure also when the application was started after its
    // message: a script must not take the folder for up to date.
    if (f.messages)
        return ExitCode::FilesNotUpdated;
    if (f.launched || f.updateOnly)
        return ExitCode::Done;
    return ExitCode::StoppedByEntry;
}

std::wstring RunEndText(const RunFacts& f) {
    if (f.uninstall) // the installer's removal, when it ran, decides
        return L"run ended: uninstall, exit code " + std::to_wstring(f.uninstallExitCode);
    return RunEndText(HowTheRunEnded(f), RunExitCode(f));
}

std::wstring RunEndText(const std::wstring& how, ExitCode code) {
    return L"run ended: " + how + L", exit code " + std::to_wstring(static_cast<int>(code));
}

AdminLog::AdminLog(ILogFiles& f, IClock& c, unsigned pid, std::wstring defaultLogPath)
    : files(f), clock(c), processId(pid), defaultPath(std::move(defaultLogPath)) {}

void AdminLog::Begin(const std::wstring& version, const std::wstring& commandLine) {
    Add(L"ZEM_Start " + version + L" started: " + commandLine);
}

void AdminLog::Configure(const std::wstring& logPath) {
    if (configured)
        return;
    configured = true;
    path = logPath;
    if (!path.empty())
        Open();
    for (const auto& [time, text] : pending)
        Write(time, text);
    pending.clear();
}

void AdminLog::AddSecret(const std::wstring& secret) {
    if (!secret.empty())
        secrets.push_back(secret);
}

void AdminLog::Trace(const std::wstring& line) {
    Add(line);
}

void AdminLog::Message(const std::wstring& text) {
    ++messages;
    Add(L"MESSAGE: " + text);
}

void AdminLog::End(const std::wstring& how) {
    if (ended)
        return;
    Add(how);
    if (!configured)
        Configure(defaultPath);
    ended = true;
    file.reset();
}

void AdminLog::Add(const std::wstring& text) {
    if (ended)
        return;
    const TDateTime now = clock.Now();
    if (!configured)
        pending.emplace_back(now, text);
    else
        Write(now, text);
}

void AdminLog::Open() {
    const std::wstring folder = ExtractFilePath(path);
    if (!folder.empty())
        files.CreateLogFolder(folder);
    file = files.OpenLog(path);
    size = std::max<std::int64_t>(files.LogSize(path), 0);
    rotateAt = LogRotateBytes;
    RotateIfFull();
}

void AdminLog::RotateIfFull() {
    if (size <= rotateAt)
        return;
    file.reset();
    {
        // Under the log's lock only one start program rotates, and only a file still over the
        // limit: another one's rotation just before must not rename the new, short file over
        // the older history.
        auto lock = files.LockLog(path);
        if (lock->Acquire(200) == IProcessLock::State::Held && files.LogSize(path) > LogRotateBytes)
            files.RenameLog(path, RotatedLogName(path));
        size = std::max<std::int64_t>(files.LogSize(path), 0);
        file = files.OpenLog(path);
    }
    // Not renamed: tried again after another quarter, and at the bound no more lines.
    rotateAt = std::max(LogRotateBytes, size + LogRotateBytes / 4);
    if (size >= LogStopBytes)
        file.reset();
}

void AdminLog::Write(TDateTime time, const std::wstring& text) {
    if (!file)
        return; // no log, or it cannot be opened: skipped
    const std::string line = FormatLogLine(time, processId, RedactSecrets(text, secrets));
    if (file->Append(line))
        size += static_cast<std::int64_t>(line.size());
    RotateIfFull();
}

void QuietMessageBoxes::ShowPlain(const std::wstring& text) {
    trace.Output(L"MESSAGE: " + OneLine(text));
}

void QuietMessageBoxes::ShowTranslated(const std::wstring& text, const std::wstring&) {
    ShowPlain(text);
}

void QuietMessageBoxes::ShowError(const std::wstring& text) {
    ShowPlain(text);
}

void LoggedDebugOutput::Output(const std::wstring& line) {
    inner.Output(line);
    if (log)
        log->Trace(line);
}

void LoggedMessageBoxes::ShowPlain(const std::wstring& text) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowPlain(text);
}

void LoggedMessageBoxes::ShowTranslated(const std::wstring& text,
                                        const std::wstring& buttonCaption) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowTranslated(text, buttonCaption);
}

void LoggedMessageBoxes::ShowError(const std::wstring& text) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowError(text);
}

} // namespace zem
