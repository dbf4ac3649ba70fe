#pragma once
// What an elevated start program may update and start: only a program folder and program
// file that nobody but Administrators, SYSTEM, TrustedInstaller and the running user may
// change. Anyone else who could would get their code run with an administrator's rights,
// whatever named the path (the environment of another user, the command line, the settings
// file).
#include "platform/Platform.h"

#include <string>

namespace zem {

// The access rights that let an account change what is started from a folder or file:
// write or append data (add a file or a folder), delete a child, delete, change the access
// list or the owner, and generic write or all.
constexpr std::uint32_t ChangeRights =
    0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;

// The SID of the first account other than Administrators, SYSTEM, TrustedInstaller and the
// user that owns the object or is allowed any of ChangeRights; empty when there is none.
std::wstring ForeignWriter(const FileRights& rights, const std::wstring& userSid);

// When the process runs elevated: the message that refuses the path (a program folder, or
// a program file), naming who else may change it; empty when the path may be used, and
// always when the process does not run elevated. A folder that is not there yet is judged
// by the nearest one above it that is (whoever may change that one may replace it).
std::wstring ElevatedRefusal(Platform& platform, const std::wstring& path);

} // namespace zem
