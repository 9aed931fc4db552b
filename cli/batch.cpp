// convert IN... --to FORMAT --out-dir DIR: many files on several threads, one bar, a summary.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "files.h"
#include "messages.h"
#include "parallel.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// One file of the batch: where it is read and written, or why it cannot be tried at all.
struct job {
    std::string in, out;
    const format *in_type = nullptr;
    std::string refused; // set: the file fails with this reason before anything is read
    int refused_status = input_failed;
    bool itself = false; // the output is the input (a batch run again in place): done
};

enum class outcome { converted, skipped, exists, input_failed, output_failed };

// The same file, or the same name where the file is not there.
bool same_file(const std::string &a, const std::string &b)
{
    std::error_code failed;
    bool same = fs::equivalent(a, b, failed);
    return failed ? fs::path(a).lexically_normal() == fs::path(b).lexically_normal() : same;
}

// The output's name: the input's base name with the target format's extension.
fs::path renamed(fs::path name, const format &to)
{
    return name.replace_extension("." + lower(to.name));
}

bool hidden(const fs::path &name)
{
    std::string text = name.filename().string();
    return !text.empty() && text[0] == '.';
}

// The image files below `folder` (those whose name gives a type the program knows; hidden
// files and folders left out, and DIR when it lies inside), in name order, each with its
// path relative to the folder; `others` counts the files left out for their names.
void walk(const fs::path &folder, const fs::path &out_dir, std::vector<std::pair<fs::path, fs::path>> &found,
          size_t &others, std::string &problem)
{
    std::error_code failed;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, failed), end;
    for (; !failed && it != end; it.increment(failed)) {
        const fs::directory_entry &entry = *it;
        std::error_code ignored;
        if (hidden(entry.path())) {
            if (entry.is_directory(ignored))
                it.disable_recursion_pending();
            continue;
        }
        if (entry.is_directory(ignored)) {
            if (fs::equivalent(entry.path(), out_dir, ignored))
                it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(ignored))
            continue;
        if (format_for_path(entry.path().filename().string()))
            found.emplace_back(entry.path(), entry.path().lexically_relative(folder));
        else
            ++others;
    }
    if (failed)
        problem = reason_for_error(failed.value());
    std::sort(found.begin(), found.end());
}

// The jobs of the arguments, in their order; folders as the files below them with --recursive.
bool list_jobs(const batch_options &options, std::vector<job> &jobs, size_t &not_images)
{
    fs::path out_dir(options.out_dir);
    for (const std::string &argument : options.inputs) {
        std::string path;
        const format *given = nullptr;
        if (!split_argument(argument, options.in_type, "--in-type", path, given))
            return false;
        if (is_standard(path)) {
            error(say("standard input has no name to keep under --out-dir; convert it alone with 'convert - OUT'"));
            return false;
        }
        std::error_code ignored;
        if (fs::is_directory(path, ignored)) {
            if (!options.recursive) {
                job j;
                j.in = path;
                j.refused = say("is a folder (--recursive converts the images in it)");
                jobs.push_back(j);
                continue;
            }
            std::vector<std::pair<fs::path, fs::path>> found;
            std::string problem;
            walk(path, out_dir, found, not_images, problem);
            if (!problem.empty()) {
                job j;
                j.in = path;
                j.refused = problem;
                jobs.push_back(j);
            }
            for (const auto &file : found) {
                job j;
                j.in = file.first.string();
                j.in_type = given;
                j.out = renamed(out_dir / file.second, *options.to).string();
                jobs.push_back(j);
            }
            continue;
        }
        job j;
        j.in = path;
        j.in_type = given;
        j.out = renamed(out_dir / fs::path(path).filename(), *options.to).string();
        jobs.push_back(j);
    }
    // An input that is its own output is done; two inputs with one output (a.bmp and a.gif to
    // GIF): the first other one keeps it.
    std::map<std::string, std::string> first;
    for (job &j : jobs) {
        if (!j.refused.empty())
            continue;
        j.itself = same_file(j.in, j.out);
        if (j.itself)
            continue;
        auto known = first.emplace(j.out, j.in);
        if (!known.second) {
            j.refused = say("%s is also the output of %s", {j.out, known.first->second});
            j.refused_status = output_failed;
        }
    }
    return true;
}

outcome convert_one(session &host, const job &j, const batch_options &options, const format &to)
{
    if (!j.refused.empty()) {
        file_error(j.in, j.refused);
        return j.refused_status == output_failed ? outcome::output_failed : outcome::input_failed;
    }
    // An input that is its own output is done already, with --force too: replacing it by
    // itself would change nothing.
    if (j.itself)
        return outcome::skipped;
    // An output that exists is kept; a folder in its place is an error that --force cannot mend.
    std::error_code exists_failed;
    fs::file_type there = fs::symlink_status(j.out, exists_failed).type();
    if (!options.force && !exists_failed && there != fs::file_type::not_found &&
        there != fs::file_type::directory)
        return outcome::exists;
    input in;
    std::string reason;
    if (!in.check(j.in, reason)) {
        file_error(j.in, reason);
        return outcome::input_failed;
    }
    // The mirrored folders are made as their first file needs them.
    std::error_code made;
    fs::path folder = fs::path(j.out).parent_path();
    if (!folder.empty())
        fs::create_directories(folder, made);
    output out;
    if (made || !out.prepare(j.out, reason)) {
        file_error(j.out, made ? reason_for_error(made.value()) : reason);
        return outcome::output_failed;
    }
    if (!header_fits(in, j.in_type, to, j.out))
        return outcome::output_failed;
    image source;
    const format *used = nullptr;
    if (!read_input(host, in, j.in_type, source, used, reason)) {
        file_error(j.in, reason);
        return outcome::input_failed;
    }
    return convert_image(host, in, source, *used, out, to, options.save) == done ? outcome::converted
                                                                                  : outcome::output_failed;
}

// The counts of the batch under way, read by the interrupt handler: lock-free atomics only.
struct batch_counts {
    std::atomic<size_t> started{0}, converted{0}, skipped{0}, existed{0}, inputs_failed{0}, outputs_failed{0};
    size_t total = 0;
    // The summary's text in the pieces between its numbers, translated before the batch begins,
    // so that the handler only copies bytes.
    std::vector<std::string> pieces;
};
batch_counts counts;
static_assert(std::atomic<size_t>::is_always_lock_free);

// Appends `text` or the decimal digits of `n` to the handler's buffer.
void append(char *buffer, size_t &used, size_t room, const char *text, size_t length)
{
    for (size_t i = 0; i < length && used + 1 < room; ++i)
        buffer[used++] = text[i];
}

void append_number(char *buffer, size_t &used, size_t room, size_t n)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    while (count && used + 1 < room)
        buffer[used++] = digits[--count];
}

// From the interrupt handler: "tessoran: interrupted: 3 converted, 1 failed, 0 skipped, 2 cut
// short, 6 not started", with write() alone.
void say_interrupted()
{
    static char buffer[1024];
    size_t used = 0;
    size_t failed = counts.inputs_failed.load() + counts.outputs_failed.load();
    size_t finished = counts.converted.load() + counts.skipped.load() + failed;
    size_t started = counts.started.load();
    size_t numbers[] = {counts.converted.load(), failed, counts.skipped.load(), started > finished ? started - finished : 0,
                        counts.total > started ? counts.total - started : 0};
    append(buffer, used, sizeof buffer, line_prefix, std::strlen(line_prefix));
    for (size_t i = 0; i < counts.pieces.size(); ++i) {
        append(buffer, used, sizeof buffer, counts.pieces[i].data(), counts.pieces[i].size());
        if (i < 5 && i + 1 < counts.pieces.size())
            append_number(buffer, used, sizeof buffer, numbers[i]);
    }
    append(buffer, used, sizeof buffer, "\n", 1);
    write_error_bytes(buffer, used);
}

// The summary's pieces around its four numbers.
std::vector<std::string> pieces_of(const std::string &text)
{
    std::vector<std::string> pieces;
    size_t at = 0;
    for (size_t found; (found = text.find('\x01', at)) != std::string::npos; at = found + 1)
        pieces.push_back(text.substr(at, found - at));
    pieces.push_back(text.substr(at));
    return pieces;
}

} // namespace

int run_batch(session &host, const batch_options &options)
{
    const format &to = *options.to;
    // DIR and the writer first: nothing is read when nothing could be written.
    std::error_code made;
    fs::create_directories(options.out_dir, made);
    if (made) {
        file_error(options.out_dir, reason_for_error(made.value()));
        return output_failed;
    }
    if (!fs::is_directory(options.out_dir, made)) {
        file_error(options.out_dir, say("is not a folder"));
        return output_failed;
    }
    {
        output probe;
        std::string reason;
        std::string probe_name = (fs::path(options.out_dir) / ("tessoran-check." + lower(to.name))).string();
        if (!probe.prepare(probe_name, reason) || check_writer(host, probe, to, reason) != writer::present) {
            file_error(options.out_dir, reason);
            return output_failed;
        }
    }
    std::vector<job> jobs;
    size_t not_images = 0;
    if (!list_jobs(options, jobs, not_images))
        return usage_error;

    size_t count = jobs.size();
    // Numbers stand in as \x01 while the text is translated.
    counts.pieces = pieces_of(say("interrupted: %s converted, %s failed, %s skipped, %s cut short, %s not started",
                                  {"\x01", "\x01", "\x01", "\x01", "\x01"}));
    std::atomic<size_t> &converted = counts.converted, &skipped = counts.skipped, &existed = counts.existed,
                        &inputs_failed = counts.inputs_failed, &outputs_failed = counts.outputs_failed;
    counts.total = count;
    if (!host.quiet())
        when_interrupted(say_interrupted);
    std::atomic<bool> stop{false};
    // A note that does not name its file (how the depth is adapted) is said once, not per file.
    std::mutex said_mutex;
    std::set<std::string> said;
    host.start_batch(count);
    size_t begun = for_each_file(host, count, jobs_for(options.jobs, count), stop, [&](size_t i) {
        ++counts.started;
        outcome result;
        std::string messages;
        {
            // The messages of one file come out together, between redraws of the bar.
            capture kept;
            result = convert_one(host, jobs[i], options, to);
            messages = kept.text();
        }
        switch (result) {
        case outcome::converted:
            ++converted;
            break;
        case outcome::skipped:
            ++skipped;
            break;
        case outcome::exists:
            ++skipped;
            ++existed;
            break;
        case outcome::input_failed:
            ++inputs_failed;
            break;
        case outcome::output_failed:
            ++outputs_failed;
            break;
        }
        if ((result == outcome::input_failed || result == outcome::output_failed) && options.fail_fast)
            stop = true;
        std::string shown;
        {
            std::lock_guard<std::mutex> lock(said_mutex);
            for (size_t at = 0, end; at < messages.size(); at = end + 1) {
                end = messages.find('\n', at);
                if (end == std::string::npos)
                    end = messages.size() - 1;
                std::string line = messages.substr(at, end - at + 1);
                if (line.rfind(note_prefix, 0) != 0 || line.find(jobs[i].in) != std::string::npos ||
                    said.insert(line).second)
                    shown += line;
            }
        }
        if (!shown.empty())
            host.print_err(shown);
        host.file_done();
    });
    host.end_batch();
    when_interrupted(nullptr);
    // A batch run again: one note for the outputs that were there, not one per file.
    if (existed)
        note(existed == 1 ? say("1 output exists and was skipped (--force replaces it)")
                          : say("%s outputs exist and were skipped (--force replaces them)", {std::to_string(existed.load())}));
    size_t failed = inputs_failed + outputs_failed;
    std::string summary =
        say("%s converted, %s failed, %s skipped",
            {std::to_string(converted.load()), std::to_string(failed), std::to_string(skipped.load())});
    if (not_images)
        summary += say(", %s skipped: not an image", {std::to_string(not_images)});
    if (begun < count)
        summary += say(", %s not started (--fail-fast)", {std::to_string(count - begun)});
    if (!host.quiet())
        host.print_err(line_prefix + summary + "\n");
    if (outputs_failed)
        return output_failed;
    return inputs_failed ? input_failed : done;
}

} // namespace cli
