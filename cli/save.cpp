/*
 * Writes an image to a temporary file in the target's folder, then renames it over the target.
 * save_atomically runs the steps in order: make the file, guard it against signals, let SaveDib
 * fill it, replace the target, and drop the guard. The helpers exist in a Windows and a POSIX form
 * with the same signatures, and the guard does nothing on Windows.
 */
#include "save.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

// "out/a.gif" gives "out" and "a.gif" gives "."; "/a.gif" keeps its slash, as an empty name would
// not mean the root.
std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

#ifdef _WIN32
bool make_temporary(const std::string &target, std::string &temporary)
{
    char name[MAX_PATH + 16];
    // Creates a new empty file with a unique name in the target's folder.
    if (!GetTempFileNameA(folder_of(target).c_str(), "tes", 0, name))
        return false;
    temporary = name;
    return true;
}

bool replace(const std::string &from, const std::string &to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string last_error()
{
    return "error " + std::to_string(GetLastError());
}

void guard_temporary(const std::string &) {}
void release_guard() {}
#else
// The temporary file of a save in progress, removed if the program is interrupted.
char pending[4096];

void remove_pending(int signal_number)
{
    if (pending[0])
        unlink(pending);
    // Restores the default action and raises the signal again, so the process still ends by that
    // signal.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void guard_temporary(const std::string &path)
{
    // A path that does not fit with its terminator goes unguarded; the save itself still proceeds.
    if (path.size() >= sizeof pending)
        return;
    std::memcpy(pending, path.c_str(), path.size() + 1);
    std::signal(SIGINT, remove_pending);
    std::signal(SIGTERM, remove_pending);
    std::signal(SIGHUP, remove_pending);
}

void release_guard()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    pending[0] = 0;
}

bool make_temporary(const std::string &target, std::string &temporary)
{
    std::string base = target.substr(target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);
    // The same folder keeps both names on one file system, which rename needs.
    std::string pattern = folder_of(target) + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkstemp creates the file exclusively, so the name cannot be someone else's file or link.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // The saved file gets the mode a new file would get, or keeps that of the one it replaces.
    struct stat existing;
    mode_t mode;
    if (stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put straight back. With 022 a new file
        // gets 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file for its owner alone, and fchmod ignores the mask, hence the mode
    // worked out above.
    fchmod(fd, mode);
    close(fd);
    temporary = name.data();
    return true;
}

bool replace(const std::string &from, const std::string &to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string last_error()
{
    return std::strerror(errno);
}
#endif

} // namespace

save_result save_atomically(const dibst &dib, const std::string &path, int type, HWND window, std::string &reason)
{
    std::string temporary;
    if (!make_temporary(path, temporary)) {
        reason = "cannot create a file in " + folder_of(path) + ": " + last_error();
        return save_result::no_place;
    }
    guard_temporary(temporary);
    save_result result = save_result::written;
    // A refusal leaves reason untouched; the other two failures fill it.
    if (!SaveDib(dib, temporary.c_str(), type, window)) {
        result = save_result::refused;
    } else if (!replace(temporary, path)) {
        // The error is read before the removal below can overwrite it.
        reason = "cannot replace " + path + ": " + last_error();
        result = save_result::not_renamed;
    }
    if (result != save_result::written)
        std::remove(temporary.c_str());
    release_guard();
    return result;
}

} // namespace cli
