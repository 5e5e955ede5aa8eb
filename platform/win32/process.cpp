// Process services: module handle, version, system metrics, files, debug output, last error and
// the registry, which is answered from the machine profile.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "win32/core.h"

using namespace varnel::win32;

namespace {
// The module handle of the program: any fixed non-null value does.
HMODULE const kModule = reinterpret_cast<HMODULE>(uintptr_t(0x00400000));

// The cast to unsigned char matters: toupper is undefined for a negative value, which a plain char
// above 127 can be.
std::string Upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// -- Debug output --
FILE* DebugStream() {
    static FILE* stream = nullptr;
    static bool opened = false;
    if (!opened) {
        // Set before the file is tried, so a path that cannot be opened is reported once and not
        // tried again at each message.
        opened = true;
        const char* path = std::getenv("VARNEL_DEBUG_LOG");
        if (path && *path) {
            // Append mode keeps what earlier runs wrote to the same file.
            stream = std::fopen(path, "ab");
            if (!stream)
                std::fprintf(stderr, "varnel: cannot open VARNEL_DEBUG_LOG file %s: %s\n", path,
                             std::strerror(errno));
        }
    }
    return stream ? stream : stderr;
}

// -- Registry --
const char* RootName(HKEY key) {
    // Predefined roots are fixed handle values with no entry in the key table, so they are told
    // apart here by comparison; null means the handle has to be looked up there.
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS) return "HKEY_USERS";
    return nullptr;
}

// The full path of an open or predefined key, in capitals; false for an unknown handle.
bool KeyPath(HKEY key, std::string* path) {
    if (const char* root = RootName(key)) {
        *path = root;
        return true;
    }
    // A key opened by RegOpenKeyExA is stored as its full path from the root, so a sub-key can be
    // opened relative to it without walking up any parents.
    const std::string* open = S().keys.Get(Raw(key));
    if (!open) return false;
    *path = *open;
    return true;
}

// Brings a path to the one form in which keys are compared: capitals, single backslashes, none at
// either end. For example `\Software//Demo\` becomes `SOFTWARE\DEMO`.
std::string NormalisePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += char(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// `path` must already be normalised, as only the profile's side is normalised here. Null also
// comes back for a key that exists merely as the parent of a listed one. The result points into
// the machine profile and is not the caller's to free.
const std::map<std::string, std::string>* FindKeyValues(const std::string& path) {
    for (auto& [key, values] : varnel::machine::Current().registry)
        if (NormalisePath(key) == path) return &values;
    return nullptr;
}

bool KeyExists(const std::string& path) {
    if (path.find('\\') == std::string::npos) return true;  // a root
    for (auto& [key, values] : varnel::machine::Current().registry) {
        std::string k = NormalisePath(key);
        // A key also exists when a listed key lies beneath it. The backslash test keeps to whole
        // names: `HKEY_USERS\SOFT` is not a parent of `HKEY_USERS\SOFTWARE`, where the next
        // character is `W`. The length test comes first so that this index is in range.
        if (k == path || (k.size() > path.size() && k.compare(0, path.size(), path) == 0 && k[path.size()] == '\\'))
            return true;
    }
    return false;
}
}  // namespace

// -- kernel32 --

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName == nullptr) return kModule;
    SetLastError(126);  // ERROR_MOD_NOT_FOUND
    return nullptr;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    // The size must match exactly, so a caller has to fill in dwOSVersionInfoSize before the call.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
        return FALSE;
    }
    const auto& v = varnel::machine::Current().version;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    // Clearing the whole array and copying at most one byte less than its size leaves a terminator
    // even when the service pack text is cut.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, v.servicePack.c_str(), sizeof info->szCSDVersion - 1);
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (::unlink(lpFileName) != 0) {
        // Every failure other than a missing file is reported as access denied.
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : 5 /* ERROR_ACCESS_DENIED */);
        return FALSE;
    }
    return TRUE;
}

void WINAPI OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    FILE* out = DebugStream();
    std::fwrite(text, 1, std::strlen(text), out);
    // Flushed at each call so that the text is already out if the program crashes next.
    std::fflush(out);
}

// The successful paths of the calls here leave the code as it was, so it tells something only
// after a call has failed.
DWORD WINAPI GetLastError(void) { return S().lastError; }
void WINAPI SetLastError(DWORD code) { S().lastError = code; }

int WINAPI GetSystemMetrics(int index) {
    State& s = S();
    switch (index) {
    case SM_CXSCREEN: return int(s.desktopWidth);
    case SM_CYSCREEN: return int(s.desktopHeight);
    case SM_CXFULLSCREEN: return int(s.desktopWidth);
    // The height left under the caption of a window that fills the desktop; the width above loses
    // nothing.
    case SM_CYFULLSCREEN: return int(s.desktopHeight) - kCaptionHeight;
    case SM_CXVSCROLL: return 16;
    case SM_CYCAPTION: return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER: return kFrameThin;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kFrameDialog;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrameThick;
    case SM_CYMENU: return kMenuHeight;
    case SM_CXMIN: return kMinTrackWidth;
    case SM_CYMIN: return kMinTrackHeight;
    case SM_CMONITORS: return 1;
    default: return 0;
    }
}

// -- advapi32 --

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return 87;  // ERROR_INVALID_PARAMETER
    *result = nullptr;
    std::string base;
    if (!KeyPath(hKey, &base)) return ERROR_INVALID_HANDLE;
    // A null or empty sub-key opens the base key again under a further handle. Doubled separators,
    // as when `subKey` begins with a backslash, are folded by NormalisePath.
    std::string path = NormalisePath(subKey && *subKey ? base + "\\" + subKey : base);
    if (!KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    *result = As<HKEY>(S().keys.Add(std::make_unique<std::string>(path)));
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    // `data` without `size` is refused because the buffer's length would be unknown; both may be
    // null to test only that the value exists.
    if (reserved || (data && !size)) return 87;
    const auto* values = FindKeyValues(NormalisePath(path));
    if (!values) return ERROR_FILE_NOT_FOUND;
    std::string wanted = Upper(valueName ? valueName : "");
    const std::string* found = nullptr;
    // The search runs to the end, so of names that differ only in case the last one counts.
    for (auto& [name, value] : *values)
        if (Upper(name) == wanted) found = &value;
    if (!found) return ERROR_FILE_NOT_FOUND;
    // The size counts the terminating null: the value `abc` needs 4 bytes.
    DWORD needed = DWORD(found->size() + 1);
    if (type) *type = REG_SZ;
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied when the buffer is short; the caller gets the size needed and can call
    // again.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, found->c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    // Roots were never added to the key table, so closing one succeeds and changes nothing.
    if (RootName(hKey)) return ERROR_SUCCESS;
    if (!S().keys.Take(Raw(hKey))) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
