/*
 * Converts, describes and halftones pictures through an image library, with OpenDib to read and
 * SaveDib to write, and turns each failure into a message and an exit status. A conversion settles
 * both types from the arguments, checks the input and tries the writer, reads the picture, turns
 * and adapts it, saves it under the output's temporary name and commits that last. The info
 * command runs the same reading step on several threads, which fill one table of results and print
 * from it in argument order under a mutex. Some helpers hand back a reason for the caller to say,
 * others say the error themselves; a caller that mixes them up reports an error twice or not at
 * all.
 */
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect.h"
#include "exports.h"
#include "facts.h"
#include "files.h"
#include "images.h"
#include "messages.h"
#include "parallel.h"

namespace cli {

// How a file is named in messages.
std::string shown_input(const std::string &name)
{
    return is_standard(name) ? say("standard input") : name;
}

std::string shown_output(const std::string &name)
{
    return is_standard(name) ? say("standard output") : name;
}

void file_error(const std::string &file, const std::string &reason)
{
    error(file + ": " + reason);
}

// The library's own text, after the program's reason: quoted in German, and in other languages
// after its English.
static std::string quoted_text(const char *text)
{
    // A null or empty text gives an empty string, so callers can append the result without a test.
    if (!text || !text[0])
        return std::string();
    // Messages are UTF-8 and the library's text is Windows-1252, so it is converted before it is
    // looked up. When explained() hands the same text back, the text is put in brackets and
    // quotes.
    std::string original = utf8_from_cp1252(text), shown = explained(original);
    return shown == original ? " (\"" + original + "\")" : ": " + shown;
}

// Says its own error, so a caller only has to return. The prefix is taken off `path` in every
// case, and `type` ends as the option's, else the prefix's, else null.
bool split_argument(const std::string &argument, const format *option, const char *option_name,
                    std::string &path, const format *&type)
{
    const format *prefixed = nullptr;
    split_prefix(argument, prefixed, path);
    type = option ? option : prefixed;
    // Families are compared, not formats: an option and a prefix of the same family agree, and the
    // option's format is the one used.
    if (option && prefixed && std::strcmp(option->family, prefixed->family) != 0) {
        error(argument + ": " + say("the prefix names %s and %s names %s", {prefixed->family, option_name, option->family}));
        return false;
    }
    return true;
}

// Picks the type in the order given, content, name, then reads the picture. A failure is left in
// `reason` and not said. When the load fails, `type` stays as the caller set it, so callers start
// it at nullptr; after a failed read it holds the type that was tried, which run_info reports.
bool read_input(session &host, input &in, const format *given, image &result, const format *&type,
                std::string &reason)
{
    std::string shown = shown_input(in.name());
    if (!in.load(reason))
        return false;
    detected content = detect_type(in.head());
    const format *by_name = is_standard(in.name()) ? nullptr : format_for_path(in.name());
    const format *by_content = format_for_type(content.type);
    type = given;
    if (!type && by_content) {
        type = by_content;
        if (by_name && std::strcmp(by_name->family, by_content->family) != 0)
            note(say("%s: looks like %s, not %s as its name says; reading it as %s",
                     {shown, by_content->family, by_name->family, by_content->family}));
    }
    // The name decides only when the bytes tell nothing. Content recognised as some foreign type
    // is refused, even if the file is called x.bmp, so that the message can say what it looks
    // like.
    if (!type && content.foreign.empty())
        type = by_name;
    if (!type) {
        reason = content.foreign.empty() ? say("not a known image format")
                                         : say("not a known image format (looks like %s)", {content.foreign});
        return false;
    }
    host.begin("reading", shown);
    result = image(OpenDib(in.path().c_str(), type->type, host.window()));
    host.end();
    if (result.ok())
        return true;
    const char *text = result.error_text();
    // What the bytes look like, kept for the message below: a given type is not compared with the
    // content before reading, so a wrong one shows up here.
    std::string looks = by_content ? by_content->family : content.foreign;
    file_facts facts;
    if (std::strcmp(type->family, "TIFF") == 0)
        facts = facts_of(in.path(), type->type);
    // The order of these cases matters, from the most particular reason to the most general. An
    // empty text from a failed read is taken as no reader for the type. The TIFF case compares the
    // whole converted text, so any other wording falls through to the two general reasons.
    if (!text[0])
        reason = say("this library has no %s reader yet", {type->family});
    else if (!facts.tiff_variant.empty() && utf8_from_cp1252(text) == "Fehler: Nicht unterst\xC3\xBC" "tztes Unterformat")
        // The reader's one text for every variant it does not decode: the program names it.
        reason = say("a TIFF variant this build cannot read (%s)", {facts.tiff_variant}) + quoted_text(text);
    else if (!looks.empty() && looks != type->family)
        reason = say("not a %s file (looks like %s)", {type->family, looks}) + quoted_text(text);
    else
        reason = say("cannot read it as %s", {type->family}) + quoted_text(text);
    return false;
}

namespace {

// The output's place and writer, checked before the input is read.
bool prepare_output(session &host, output &out, const std::string &name, const format &type)
{
    std::string reason;
    // prepare() has to succeed first, since check_writer() writes to the temporary name of `out`.
    // A missing writer and a failed trial both end here, each with its reason.
    if (!out.prepare(name, reason) || check_writer(host, out, type, reason) != writer::present) {
        file_error(shown_output(name), reason);
        return false;
    }
    return true;
}

// The type of OUT, from the option or prefix, else its name. False (a usage error, said) when
// there is none.
bool output_type(const std::string &path, const format *&type)
{
    // A type from the option or the prefix is final, and the name is not looked at.
    if (type)
        return true;
    if (is_standard(path)) {
        error(say("standard output") + ": " + say("give its type with --type or a prefix such as gif:-"));
        return false;
    }
    type = format_for_path(path);
    // The folder test runs only when the name gives no type, to offer a better hint. An error from
    // it, such as for a path that does not exist, counts as not a folder and leads to the general
    // message.
    std::error_code ignored;
    if (!type && std::filesystem::is_directory(path, ignored)) {
        file_error(path, say("is a folder (--out-dir DIR --to FORMAT converts into a folder)"));
        return false;
    }
    if (!type) {
        error(path + ": " + say("cannot tell the type from its name; give --type or a prefix such as gif:%s", {path}));
        return false;
    }
    return true;
}

// The checks of convert and halftone: the input is there, the output can be written.
int start(session &host, input &in, const std::string &in_path, output &out, const std::string &out_path,
          const format &out_type)
{
    std::string reason;
    // The input goes first, so a missing input is reported before the output is prepared or its
    // writer tried.
    if (!in.check(in_path, reason)) {
        file_error(shown_input(in_path), reason);
        return input_failed;
    }
    if (!prepare_output(host, out, out_path, out_type))
        return output_failed;
    // Callers use the result as a condition, which relies on `done` being zero and the failure
    // codes not.
    return done;
}

} // namespace

// The width and height a BMP or PNG header gives, told from the first bytes; false for other
// types and short heads.
static bool header_size(const std::vector<unsigned char> &head, int type, long long &width, long long &height)
{
    // Each byte is widened to uint32_t before its shift, because a high byte moved up by 24 would
    // overflow an int. The result is then made signed, as a BMP height may be negative.
    auto le32 = [&](size_t at) { return int32_t(uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24); };
    auto be32 = [&](size_t at) { return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3]; };
    // The sizes are the four-byte fields at 18 and 22, hence at least 26 bytes. The field at 14 is
    // the length of the info header; below 40 it is the old short header, whose sizes are 16-bit
    // and would be misread here.
    if (type == 3 && head.size() >= 26 && le32(14) >= 40) {
        width = std::llabs(le32(18));
        height = std::llabs(le32(22)); // negative: rows top-down
        return true;
    }
    // In a PNG the signature takes 8 bytes and the first chunk's length and name 8 more, so width
    // is at 16 and height at 20, both big-endian, ending at byte 24.
    if (type == 15 && head.size() >= 24) {
        width = be32(16);
        height = be32(20);
        return true;
    }
    return false;
}

// Refuses an oversized picture before it is decoded, and says the error itself. Any doubt gives
// true: no limit on the target, an unknown type or a header that does not tell. The decoded
// picture is measured again in size_fits(). For example, a PNG of 70000 x 10 is refused for a
// target whose `largest` is 65535. Both sides have the same limit, so a later quarter turn cannot
// change the answer.
bool header_fits(input &in, const format *given, const format &target, const std::string &shown_out)
{
    std::string ignored;
    if (!target.largest || !in.load(ignored))
        return true; // the reading says why it cannot load
    const format *type = given ? given : format_for_type(detect_type(in.head()).type);
    long long width = 0, height = 0;
    // The null test comes first because the rest reads type->type. Types 4 and 11 are measured
    // with the header layout of type 3.
    if (!type || !header_size(in.head(), type->type == 4 || type->type == 11 ? 3 : type->type, width, height) ||
        (width <= target.largest && height <= target.largest))
        return true;
    std::string largest = std::to_string(target.largest);
    file_error(shown_out, say("%s x %s is too large for %s (at most %s x %s)",
                              {std::to_string(width), std::to_string(height), target.family, largest, largest}));
    return false;
}

// False, with the error said, when the picture is wider or taller than the format's fields hold:
// the writer would refuse it, and the program says the sizes.
static bool size_fits(const dibst &dib, const format &type, const std::string &shown)
{
    // A `largest` of zero means no limit.
    if (!type.largest || (width_of(dib) <= type.largest && height_of(dib) <= type.largest))
        return true;
    std::string largest = std::to_string(type.largest);
    file_error(shown, say("%s x %s is too large for %s (at most %s x %s)",
                          {std::to_string(width_of(dib)), std::to_string(height_of(dib)), type.family, largest,
                           largest}));
    return false;
}

// Expects an output that prepare() has accepted. Measures, adapts, saves to the temporary name and
// commits; every failure is said here, so callers just pass the status on.
int write_image(session &host, const dibst &dib, output &out, const format &type, const save_options &save)
{
    std::string shown = shown_output(out.name());
    image converted;
    // Points at the picture to be saved: the caller's, or `converted` once adapt_for() has made
    // one. `converted` therefore has to live until SaveDib is through.
    const dibst *use = &dib;
    std::string problem;
    if (!size_fits(dib, type, shown))
        return output_failed;
    if (!save.exact && !(type.depths & depth_bit(bits_of(dib))))
        host.step("converting"); // a palette, a halftone or a palette expansion: no progress of its own
    // With `exact` adapt_for() is not called and the picture goes to the writer in its own depth;
    // if the format does not take that depth, the failure branch below names it.
    bool adapted = save.exact || adapt_for(dib, type, save, converted, use, problem);
    host.end();
    if (!adapted) {
        file_error(shown, problem);
        return output_failed;
    }
    int boxes_before = host.boxes();
    host.begin("writing", shown);
    int written = SaveDib(*use, out.temporary().c_str(), type.type, host.window());
    host.end();
    if (!written) {
        // The writer's own message box has said why. Without one, a depth the format does not
        // take means the box was not shown (no display); any other depth, a failed write.
        std::string full = out.write_failure();
        // A change in the box count since before the save means the writer has explained itself,
        // and the message points there. The depth is judged on `use`, the picture really handed
        // over, not on the caller's.
        if (host.boxes() != boxes_before)
            file_error(shown, say("not written (the %s writer refused it, see above)", {type.family}));
        else if (!(type.depths & depth_bit(bits_of(*use))))
            file_error(shown, say("%s takes %s, not %s",
                                  {type.family, depth_list(type.depths), std::to_string(bits_of(*use))}));
        else if (!full.empty())
            file_error(shown, full);
        else
            file_error(shown, say("the %s writer failed", {type.family}));
        return output_failed;
    }
    // Each failure above returns before this step, so only a complete save is committed.
    if (!out.commit(problem)) {
        file_error(shown, problem);
        return output_failed;
    }
    return done;
}

// `read_as` is the type the input was really read as, which may differ from what its name says;
// the facts are taken from the file again under that type.
int convert_image(session &host, const input &in, const image &source, const format &read_as, output &out,
                  const format &type, const save_options &save)
{
    file_facts facts = facts_of(in.path(), read_as.type);
    for (const std::string &text : losses(facts, save.auto_orient))
        note(text);
    // Orientation 1 is upright and 0 means none was recorded, so only values above 1 need a turn.
    if (save.auto_orient && facts.orientation > 1) {
        image turned = oriented(source.get(), facts.orientation);
        if (turned.ok())
            return write_image(host, turned.get(), out, type, save);
        // At 8 and 24 bits a failed turn is put down to memory and ends the file. At other depths
        // the picture goes on to be written as it was read.
        if (bits_of(source.get()) == 8 || bits_of(source.get()) == 24) {
            file_error(shown_output(out.name()), say("no memory to turn the picture"));
            return output_failed;
        }
    }
    return write_image(host, source.get(), out, type, save);
}

// The quality is a setting inside the library, not an argument of SaveDib, so it has to be set
// before the save it is meant for.
void set_quality(int quality)
{
    if (library().SetJPEGQual)
        library().SetJPEGQual(quality);
    else
        note("--quality has no effect: this library has no SetJPEGQual yet");
}

// Finds out whether the library can write a format by saving a 1 x 1 picture over a marker. If the
// save fails and the file still holds just "?", the writer did not touch it and counts as missing.
// If the content changed, a writer is there, and write_failure() may give a reason why it failed.
writer check_writer(session &host, const output &out, const format &type, std::string &reason)
{
    {
        // The inner block closes the stream, so the marker is on disk before SaveDib opens the
        // same file.
        std::ofstream marker(out.temporary(), std::ios::binary | std::ios::trunc);
        marker.put('?');
    }
    // 8 bits where the format's mask has them, else 24, so that a refused depth is not mistaken
    // for a missing writer.
    int bits = (type.depths & depth_bit(8)) ? 8 : 24;
    image tiny(newdib(1, 1, bits, nullptr, 0));
    if (!tiny.ok())
        return writer::present; // no memory for the trial: the real save will tell
    // Muting covers the trial alone and is lifted before any of the returns below.
    host.mute(true);
    int written = SaveDib(tiny.get(), out.temporary().c_str(), type.type, nullptr);
    host.mute(false);
    if (written)
        return writer::present;
    std::ifstream back(out.temporary(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    if (content == "?") {
        reason = say("this library has no %s writer yet", {type.family});
        return writer::missing;
    }
    reason = out.write_failure();
    // A failure without a reason counts as present: the real save will meet it again and report
    // it.
    return reason.empty() ? writer::present : writer::failed;
}

int run_convert(session &host, const convert_options &options)
{
    std::string in_path, out_path;
    const format *in_type = nullptr, *out_type = nullptr;
    if (!split_argument(options.in, options.in_type, "--in-type", in_path, in_type) ||
        !split_argument(options.out, options.out_type, "--type", out_path, out_type) || !output_type(out_path, out_type))
        return usage_error;
    // A negative quality means none was asked for, and the library keeps its own setting.
    if (options.quality >= 0)
        set_quality(options.quality);
    input in;
    output out;
    // All the cheap checks come before the reading: the input, the output and its writer here,
    // then the size from the header.
    if (int status = start(host, in, in_path, out, out_path, *out_type))
        return status;
    if (!header_fits(in, in_type, *out_type, shown_output(out_path)))
        return output_failed;
    image source;
    const format *used = nullptr;
    std::string reason;
    if (!read_input(host, in, in_type, source, used, reason)) {
        file_error(shown_input(in_path), reason);
        return input_failed;
    }
    return convert_image(host, in, source, *used, out, *out_type, options.save);
}

// Settles the number of threads, from 1 to max_jobs and no more than there are files. With 8 asked
// for and 3 files it gives 3, if max_jobs allows that many; with no files it gives 1.
int jobs_for(int jobs, size_t count)
{
    // hardware_concurrency() may return 0 when the number is not known, hence the second test.
    if (jobs <= 0)
        jobs = int(std::thread::hardware_concurrency());
    if (jobs <= 0)
        jobs = 1;
    if (jobs > max_jobs)
        jobs = max_jobs;
    // `count` is below `jobs` here, so it fits an int.
    if (size_t(jobs) > count)
        jobs = count ? int(count) : 1;
    return jobs;
}

int run_info(session &host, const info_options &options)
{
    // Files are read on several threads; what each one prints is kept until every file before
    // it has been printed, so the lines come in the order of the arguments.
    struct result {
        // The ordered kind keeps fields in the order they are set, so that order is the order in
        // the JSON output.
        nlohmann::ordered_json entry;
        std::string line, messages;
        bool failed = false, finished = false;
    };
    size_t count = options.files.size();
    // Sized once and not resized afterwards: each worker fills its own element without a lock, and
    // references to elements stay valid.
    std::vector<result> results(count);
    // Guards `printed`, `out_failed`, the `finished` flags and the printing itself.
    std::mutex order;
    size_t printed = 0;
    bool out_failed = false;
    int jobs = jobs_for(options.jobs, count);
    bool batch = count > 1;
    if (batch)
        host.start_batch(count);
    // The stop flag for_each_file() asks for; nothing sets it, so one failed file does not keep
    // the others from being read.
    std::atomic<bool> never{false};
    for_each_file(host, count, jobs, never, [&](size_t i) {
        result &r = results[i];
        {
            // The capture ends with this block, before the printing further down.
            capture kept;
            std::string path;
            const format *given = nullptr;
            split_argument(options.files[i], options.in_type, "--in-type", path, given);
            r.entry = {{"file", path}};
            input in;
            image dib;
            const format *type = nullptr;
            std::string reason;
            if (!in.check(path, reason) || !read_input(host, in, given, dib, type, reason)) {
                file_error(shown_input(path), reason);
                // `type` is still null when the failure came before a type was chosen, and the
                // reader is then null in the JSON.
                r.entry["reader"] = type ? nlohmann::ordered_json(type->family) : nlohmann::ordered_json(nullptr);
                r.entry["error"] = reason;
                r.failed = true;
            } else {
                const dibst &d = dib.get();
                int colours = d.haspalette ? int(d.palcount) : 0, bits = bits_of(d);
                file_facts facts = facts_of(in.path(), type->type);
                // Orientations 5 to 8 include a quarter turn, so width and height change places:
                // 400 x 300 with orientation 6 is shown as 300 x 400. The stride below remains
                // that of the picture as read.
                bool turned = options.auto_orient && facts.orientation >= 5;
                int width = turned ? height_of(d) : width_of(d), height = turned ? width_of(d) : height_of(d);
                r.entry["reader"] = type->family;
                r.entry["width"] = width;
                r.entry["height"] = height;
                r.entry["bits"] = bits;
                r.entry["palette_entries"] = colours;
                r.entry["stride"] = d.stride;
                r.entry["bytes"] = in.size();
                // Frames and pages are given only when there is more than one, and the orientation
                // only when one is recorded, so a reader of the JSON must allow for missing
                // fields.
                if (facts.frames > 1)
                    r.entry["frames"] = facts.frames;
                if (facts.pages > 1)
                    r.entry["pages"] = facts.pages;
                if (facts.orientation)
                    r.entry["orientation"] = facts.orientation;
                r.line = path + ": " + type->family + " " + std::to_string(width) + "x" +
                         std::to_string(height) + ", " + std::to_string(bits) +
                         (bits == 1 ? " bit, " : " bits, ") +
                         (colours ? std::to_string(colours) + (colours == 1 ? " colour, " : " colours, ")
                                  : std::string("true colour, ")) +
                         std::to_string(in.size()) + " bytes\n";
            }
            r.messages = kept.text();
        }
        if (batch)
            host.file_done();
        std::lock_guard<std::mutex> lock(order);
        r.finished = true;
        // Whoever finishes prints every result that is next in line. If file 2 is ready first,
        // nothing is printed; file 0 then prints itself and stops at 1; file 1 prints itself and
        // 2.
        for (; printed < count && results[printed].finished; ++printed) {
            result &next = results[printed];
            if (!next.messages.empty())
                host.print_err(next.messages);
            // With JSON the lines are left out, but the messages above are still printed. A failed
            // print is remembered and the loop goes on, so later messages are not lost.
            if (!options.json && !next.line.empty() && !host.print_out(next.line))
                out_failed = true;
        }
    });
    if (batch)
        host.end_batch();
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    int status = done;
    // Reads the table without the lock, which needs every worker to have finished. Only the entry
    // is moved from, so `failed` can still be read after it.
    for (result &r : results) {
        entries.push_back(std::move(r.entry));
        if (r.failed)
            status = input_failed;
    }
    // File names are bytes; any that are not UTF-8 are shown with replacement characters.
    if (options.json)
        std::printf("%s\n", entries.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    // Output is buffered, so a full disk may show only when it is flushed; ferror() catches what
    // failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || out_failed) {
        file_error(say("standard output"), reason_for_error(errno));
        return input_failed;
    }
    return status;
}

// `width` and `height` come in as the box and go out as the size. 1000 x 500 in a box of 300 x 300
// has scales 0.3 and 0.6, takes 0.3 and gives 300 x 150. 1000 x 1 in 10 x 10 would round to a
// height of 0 and is raised to 1. The source sizes must be above zero, as they divide.
void fit_inside(int source_width, int source_height, int &width, int &height)
{
    // The larger of the two scales that keep the aspect and stay inside the box, rounded to
    // the nearest pixel and never below 1.
    double scale = std::min(double(width) / source_width, double(height) / source_height);
    width = std::max(1, std::min(width, int(source_width * scale + 0.5)));
    height = std::max(1, std::min(height, int(source_height * scale + 0.5)));
}

int run_halftone(session &host, const halftone_options &options)
{
    std::string in_path, out_path;
    const format *in_type = nullptr, *out_type = nullptr;
    if (!split_argument(options.in, options.in_type, "--in-type", in_path, in_type) ||
        !split_argument(options.out, options.out_type, "--type", out_path, out_type) || !output_type(out_path, out_type))
        return usage_error;
    const optional_exports &lib = library();
    // A width of zero means no resizing, which needs a different export. The one needed is looked
    // for before the input is read.
    if (options.width ? !lib.DIBHalftoneDIBXY : !lib.DIBHalftoneDIB) {
        error(std::string("cannot halftone: this library has no ") +
              (options.width ? "DIBHalftoneDIBXY" : "DIBHalftoneDIB") + " yet");
        return output_failed;
    }
    input in;
    output out;
    if (int status = start(host, in, in_path, out, out_path, *out_type))
        return status;
    image source;
    const format *used = nullptr;
    std::string reason;
    if (!read_input(host, in, in_type, source, used, reason)) {
        file_error(shown_input(in_path), reason);
        return input_failed;
    }
    // The halftone works on 24-bit images; palette images get there through their colours.
    image wide;
    // Points at the source or at its 24-bit copy; both live to the end of the function.
    const dibst *from = &source.get();
    int bits = bits_of(*from);
    if (bits != 24) {
        note("converting the " + std::to_string(bits) + "-bit image to 24 bits through its palette for the halftone");
        wide = expand(*from, 24);
        if (!wide.ok()) {
            error("cannot halftone: no memory for the 24-bit copy");
            return output_failed;
        }
        from = &wide.get();
    }
    // Copies, because fit_inside() overwrites the box with the size. With --stretch the box is
    // used as it is and the aspect may change.
    int width = options.width, height = options.height;
    if (width && !options.stretch)
        fit_inside(width_of(*from), height_of(*from), width, height);
    host.step("halftoning");
    // fit_inside() does not return 0, so `width` picks the same export that was checked above.
    image result(width ? lib.DIBHalftoneDIBXY(*from, width, height) : lib.DIBHalftoneDIB(*from));
    host.end();
    if (!result.ok()) {
        error("cannot halftone " + shown_input(in_path) +
              (width ? " to " + std::to_string(width) + "x" + std::to_string(height)
                             : std::string()));
        return output_failed;
    }
    // Unless `exact` is set, write_image() may still adapt the halftone's depth to the output
    // format.
    save_options save;
    save.exact = options.exact;
    return write_image(host, result.get(), out, *out_type, save);
}

} // namespace cli
