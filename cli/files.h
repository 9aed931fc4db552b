// The program's files as a Unix tool treats them: "-" for standard input and output, pipes and
// devices read through a private copy and written straight through, regular files replaced
// only by a finished save, and plain reasons when a file cannot be used.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The most threads a batch runs on.
constexpr int max_jobs = 64;

// Once at the start, before any thread: an interrupt removes the temporary files and clears the progress bar.
void handle_interrupts();

// A function that the interrupt handler calls once the temporary files are removed, before the
// program ends by the signal (null: none). It may only read lock-free atomics and call
// write_error_bytes.
void when_interrupted(void (*say)());

// The plain reason of a system error number: "no such file", "permission denied", ...
std::string reason_for_error(int error_number);

// A file to read. check() looks at it without reading its content; load() makes it readable by
// path (standard input, pipes and devices are copied to a private temporary file, removed
// when the object goes) and keeps its first bytes for the content detection.
class input {
public:
    input() = default;
    ~input();
    input(const input &) = delete;
    input &operator=(const input &) = delete;

    bool check(const std::string &name, std::string &reason);
    bool load(std::string &reason);

    const std::string &name() const { return name_; }
    // What the library opens: the file itself, or the private copy.
    const std::string &path() const { return path_; }
    const std::vector<unsigned char> &head() const { return head_; }
    long long size() const { return size_; }

private:
    std::string name_, path_, spool_;
    bool stream_ = false; // read once from start to end: standard input, a pipe or a device
    std::vector<unsigned char> head_;
    long long size_ = 0;
};

// A file to write. prepare() checks the place and creates the temporary file that the library
// writes; commit() puts it in place: a regular file (or the target of a symbolic link to one)
// by a rename over it, a file with other hard links by copying into it so that every name sees
// the new content, and standard output, a pipe or a device by copying into it. Without a
// commit the temporary file is removed and OUT stays as it was.
class output {
public:
    output() = default;
    ~output();
    output(const output &) = delete;
    output &operator=(const output &) = delete;

    bool prepare(const std::string &name, std::string &reason);
    bool commit(std::string &reason);
    // Removes the temporary file; OUT is left as it was.
    void discard();

    const std::string &name() const { return name_; }
    const std::string &temporary() const { return temporary_; }
    // The reason a failed write of the temporary file most likely had, or empty: the disk of
    // its folder is full.
    std::string write_failure() const;

private:
    enum class kind { replace, copy_into, stream };
    std::string name_, target_, temporary_;
    kind kind_ = kind::replace;
    int descriptor_ = -1; // written to this open descriptor: standard output, /dev/stdout, ...
};

// Where "-" appears, standard input or output is meant.
inline bool is_standard(const std::string &name)
{
    return name == "-";
}

} // namespace cli
