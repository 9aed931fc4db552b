#include "files.h"

#include "host.h"
#include "messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef _WIN32
constexpr int binary = O_BINARY;
using stat_record = struct _stat64;
int stat_path(const char *path, stat_record *record)
{
    return _stat64(path, record);
}
#else
constexpr int binary = 0;
using stat_record = struct stat;
int stat_path(const char *path, stat_record *record)
{
    return stat(path, record);
}
#endif

// Temporary files of the run, removed if the program is interrupted: per thread at most the
// private copy of an input and the output being written. Fixed buffers, since the handler may
// not allocate; a slot is free (0), being filled or emptied (1) or names a file (2), so that
// the handler never reads a name that another thread is changing.
constexpr int pending_slots = 2 * max_jobs + 8;
char pending[pending_slots][4096];
std::atomic<int> pending_state[pending_slots];

std::atomic<void (*)()> interrupt_note{nullptr};

extern "C" void remove_pending(int signal_number)
{
    clear_bar_line();
    for (int i = 0; i < pending_slots; ++i)
        if (pending_state[i].load() == 2)
            std::remove(pending[i]);
    if (void (*say)() = interrupt_note.load())
        say();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void guard(const std::string &path)
{
    if (path.size() >= sizeof pending[0])
        return;
    for (int i = 0; i < pending_slots; ++i) {
        int free_slot = 0;
        if (pending_state[i].compare_exchange_strong(free_slot, 1)) {
            std::memcpy(pending[i], path.c_str(), path.size() + 1);
            pending_state[i].store(2);
            return;
        }
    }
}

void unguard(const std::string &path)
{
    for (int i = 0; i < pending_slots; ++i) {
        int named = 2;
        if (pending_state[i].load() == 2 && path == pending[i] && pending_state[i].compare_exchange_strong(named, 1)) {
            pending[i][0] = 0;
            pending_state[i].store(0);
            return;
        }
    }
}

#ifndef _WIN32
// The umask can only be read by setting it, which is not safe while other threads create
// files: it is read once, before any.
mode_t process_umask()
{
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}
#else
int process_umask()
{
    return 0;
}
#endif

// Removes a temporary file and forgets it.
void remove_temporary(std::string &path)
{
    if (path.empty())
        return;
    std::remove(path.c_str());
    unguard(path);
    path.clear();
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new empty file "PREFIX.XXXXXX" made exclusively (never someone else's file or link), its
// name in `path`; false with errno set when none could be made.
bool make_temporary(const std::string &prefix, std::string &path)
{
    std::string pattern = prefix + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    close(fd);
    path = name.data();
    guard(path);
    return true;
}

std::string temporary_folder()
{
    std::error_code failed;
    std::string folder = std::filesystem::temp_directory_path(failed).string();
    return failed || folder.empty() ? std::string(".") : folder;
}

// Writes every byte; false with errno set on failure.
bool write_all(int fd, const char *data, size_t size)
{
    while (size) {
        auto put = write(fd, data, unsigned(size > (1u << 20) ? (1u << 20) : size));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

// Copies `from` to its end into `to`; the first bytes read are kept in `head` when it is given.
// False with the reason of the side that failed.
bool copy_stream(int from, int to, long long &copied, std::vector<unsigned char> *head, bool &read_failed)
{
    char buffer[1 << 16];
    copied = 0;
    read_failed = false;
    for (;;) {
        auto got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read_failed = true;
            return false;
        }
        if (got == 0)
            return true;
        if (head && head->size() < 64)
            head->insert(head->end(), buffer, buffer + (size_t(got) < 64 - head->size() ? size_t(got) : 64 - head->size()));
        if (!write_all(to, buffer, size_t(got)))
            return false;
        copied += got;
    }
}

// The descriptor that a path names: /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and
// /proc/PID/fd/N of this process. -1 for any other path.
int descriptor_named(const std::string &path)
{
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
#ifdef _WIN32
    return -1;
#else
    std::string number;
    for (const std::string &prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      "/proc/" + std::to_string(getpid()) + "/fd/"})
        if (path.compare(0, prefix.size(), prefix) == 0)
            number = path.substr(prefix.size());
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(number.c_str());
#endif
}

} // namespace

void when_interrupted(void (*say)())
{
    interrupt_note.store(say);
}

void handle_interrupts()
{
    process_umask();
    std::signal(SIGINT, remove_pending);
    std::signal(SIGTERM, remove_pending);
#ifndef _WIN32
    std::signal(SIGHUP, remove_pending);
    // A reader that has gone shows as a failed write (EPIPE) with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::string reason_for_error(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return say("no such file");
    case EACCES:
    case EPERM:
        return say("permission denied");
    case EISDIR:
        return say("is a folder");
    case ENOTDIR:
        return say("a part of the path is not a folder");
    case ENOSPC:
        return say("no space left on device");
    case EROFS:
        return say("read-only file system");
    case ENAMETOOLONG:
        return say("file name too long");
#ifndef _WIN32
    case EDQUOT:
        return say("disk quota exceeded");
    case ELOOP:
        return say("too many levels of symbolic links");
    case ENXIO:
        return say("no reader or device at the other end");
#endif
    case EPIPE:
        return say("broken pipe (the reader has gone)");
    default:
        return std::strerror(error_number);
    }
}

// ---- input ----

input::~input()
{
    remove_temporary(spool_);
}

bool input::check(const std::string &name, std::string &reason)
{
    name_ = name;
    if (is_standard(name)) {
        stream_ = true;
        return true;
    }
    stat_record record;
    if (stat_path(name.c_str(), &record) != 0) {
        reason = reason_for_error(errno);
        return false;
    }
    if (S_ISDIR(record.st_mode)) {
        reason = say("is a folder");
        return false;
    }
    if (!S_ISREG(record.st_mode)) {
        // A pipe, a device or a socket: read once from start to end into a private copy.
        stream_ = true;
#ifndef _WIN32
        if (access(name.c_str(), R_OK) != 0) {
            reason = reason_for_error(errno);
            return false;
        }
#endif
        return true;
    }
    int fd = open(name.c_str(), O_RDONLY | binary);
    if (fd < 0) {
        reason = reason_for_error(errno);
        return false;
    }
    unsigned char buffer[64];
    auto got = read(fd, buffer, sizeof buffer);
    int read_error = errno;
    close(fd);
    if (got < 0) {
        reason = reason_for_error(read_error);
        return false;
    }
    if (record.st_size == 0) {
        reason = say("empty file");
        return false;
    }
    head_.assign(buffer, buffer + got);
    size_ = record.st_size;
    path_ = name;
    return true;
}

bool input::load(std::string &reason)
{
    // A regular file is read by its path; a stream is copied once.
    if (!stream_ || !path_.empty())
        return true;
    int from = 0;
    if (is_standard(name_)) {
#ifdef _WIN32
        _setmode(0, _O_BINARY);
#endif
    } else {
        from = open(name_.c_str(), O_RDONLY | binary);
        if (from < 0) {
            reason = reason_for_error(errno);
            return false;
        }
    }
    bool ok = make_temporary(temporary_folder() + "/tessoran-in", spool_);
    int to = ok ? open(spool_.c_str(), O_WRONLY | O_TRUNC | binary) : -1;
    if (to < 0) {
        reason = say("cannot make a temporary copy: %s", {reason_for_error(errno)});
        if (from != 0)
            close(from);
        return false;
    }
    bool read_failed = false;
    ok = copy_stream(from, to, size_, &head_, read_failed);
    int copy_error = errno;
    if (close(to) != 0 && ok) {
        ok = false;
        copy_error = errno;
    }
    if (from != 0)
        close(from);
    if (!ok) {
        reason = read_failed ? reason_for_error(copy_error)
                             : say("cannot make a temporary copy: %s", {reason_for_error(copy_error)});
        return false;
    }
    if (size_ == 0) {
        reason = say("empty input");
        return false;
    }
    path_ = spool_;
    return true;
}

// ---- output ----

output::~output()
{
    discard();
}

void output::discard()
{
    remove_temporary(temporary_);
}

bool output::prepare(const std::string &name, std::string &reason)
{
    name_ = name;
    target_ = name;
    kind_ = kind::replace;
    descriptor_ = is_standard(name) ? 1 : descriptor_named(name);
    if (descriptor_ >= 0) {
        kind_ = kind::stream;
    } else {
#ifndef _WIN32
        // A symbolic link stays: what it points to is written. Relative links count from the
        // link's folder. A link to one of the program's open files (/dev/stdout is one through
        // /proc/self/fd/1) means that file as it is open, at its offset and in its mode.
        struct stat record;
        for (int depth = 0; lstat(target_.c_str(), &record) == 0 && S_ISLNK(record.st_mode); ++depth) {
            std::vector<char> link(4096);
            auto n = readlink(target_.c_str(), link.data(), link.size() - 1);
            if (n < 0 || depth == 40) {
                reason = reason_for_error(n < 0 ? errno : ELOOP);
                return false;
            }
            std::string points_to(link.data(), size_t(n));
            target_ = (!points_to.empty() && points_to[0] == '/') || folder_of(target_) == "." ? points_to : folder_of(target_) + "/" + points_to;
            if ((descriptor_ = descriptor_named(target_)) >= 0)
                break;
        }
#endif
    }
    if (descriptor_ >= 0) {
        kind_ = kind::stream;
    } else {
        stat_record record_of_target;
        if (stat_path(target_.c_str(), &record_of_target) == 0) {
            if (S_ISDIR(record_of_target.st_mode)) {
                reason = say("is a folder");
                return false;
            }
            if (!S_ISREG(record_of_target.st_mode))
                kind_ = kind::stream;
#ifndef _WIN32
            else if (record_of_target.st_nlink > 1)
                kind_ = kind::copy_into;
            if (access(target_.c_str(), W_OK) != 0) {
                reason = errno == EACCES && !(record_of_target.st_mode & 0222) ? say("read-only file")
                                                                              : reason_for_error(errno);
                return false;
            }
#else
            else if (!(record_of_target.st_mode & _S_IWRITE)) {
                reason = say("read-only file");
                return false;
            }
#endif
        } else if (errno != ENOENT) {
            reason = reason_for_error(errno);
            return false;
        } else {
            stat_record folder;
            std::string where = folder_of(target_);
            if (stat_path(where.c_str(), &folder) != 0) {
                reason = errno == ENOENT ? say("no such folder: %s", {where}) : where + ": " + reason_for_error(errno);
                return false;
            }
            if (!S_ISDIR(folder.st_mode)) {
                reason = say("%s is not a folder", {where});
                return false;
            }
        }
    }
    // Replaced files are written beside their target, so that the rename stays on one disk;
    // the others are written to the temporary folder and copied.
    std::string prefix = kind_ == kind::replace ? folder_of(target_) + "/." + base_of(target_)
                                                : temporary_folder() + "/tessoran-out";
    if (!make_temporary(prefix, temporary_)) {
        int error_number = errno;
        reason = kind_ == kind::replace
                     ? say("cannot create a file in %s: %s", {folder_of(target_), reason_for_error(error_number)})
                     : say("cannot make a temporary file: %s", {reason_for_error(error_number)});
        return false;
    }
#ifndef _WIN32
    if (kind_ == kind::replace) {
        // The saved file gets the mode a new file would get, or keeps that of the one it replaces.
        struct stat existing;
        mode_t mode;
        if (stat(target_.c_str(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        } else {
            mode = 0666 & ~process_umask();
        }
        chmod(temporary_.c_str(), mode);
    }
#endif
    return true;
}

bool output::commit(std::string &reason)
{
    if (kind_ == kind::replace) {
#ifdef _WIN32
        bool moved = MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!moved) {
            reason = say("cannot replace the file: %s", {"error " + std::to_string(GetLastError())});
            return false;
        }
#else
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            reason = say("cannot replace the file: %s", {reason_for_error(errno)});
            return false;
        }
#endif
        unguard(temporary_);
        temporary_.clear();
        return true;
    }
    int to = descriptor_;
    if (to >= 0) {
#ifdef _WIN32
        _setmode(to, _O_BINARY);
#endif
        std::fflush(nullptr);
    } else {
        // Written in place: a device or pipe is never replaced (opened by the name given, so
        // that the system follows its links), and a file with other names keeps them.
        to = kind_ == kind::copy_into ? open(target_.c_str(), O_WRONLY | O_TRUNC | binary)
                                      : open(name_.c_str(), O_WRONLY | binary);
        if (to < 0) {
            reason = reason_for_error(errno);
            return false;
        }
    }
    int from = open(temporary_.c_str(), O_RDONLY | binary);
    long long copied = 0;
    bool read_failed = false;
    bool ok = from >= 0 && copy_stream(from, to, copied, nullptr, read_failed);
    int error_number = errno;
    if (from >= 0)
        close(from);
    if (to != descriptor_ && close(to) != 0 && ok) {
        ok = false;
        error_number = errno;
    }
    if (!ok) {
        reason = reason_for_error(error_number);
        return false;
    }
    discard();
    return true;
}

std::string output::write_failure() const
{
    std::string folder = folder_of(temporary_);
#ifdef _WIN32
    ULARGE_INTEGER free_bytes{};
    if (GetDiskFreeSpaceExA(folder.c_str(), &free_bytes, nullptr, nullptr) && free_bytes.QuadPart == 0)
        return reason_for_error(ENOSPC);
#else
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail == 0)
        return reason_for_error(ENOSPC);
#endif
    return std::string();
}

} // namespace cli
