// tessoran: convert, inspect and halftone raster images, and a demo of the library, as a
// host of the shared library that uses only its public header.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "files.h"
#include "formats.h"
#include "host.h"
#include "messages.h"

namespace {

// "a type code 3 to 13 or 15 or a name: bmp dib ...", from the program's table.
std::string type_help()
{
    // Spliced into help texts and into the error below, so both list the same names as the
    // program's table.
    return "a type code 3 to 13 or 15 or a name: " + cli::known_extensions();
}

// Checks a type argument; the option's text is turned into a format after parsing.
const CLI::Validator file_type(
    [](std::string &text) {
        // CLI11 takes an empty string as "accepted" and other text as the error to print. The
        // argument itself is left unchanged, so the option still holds what the user typed.
        return cli::format_for_argument(text) ? std::string() : "unknown format '" + text + "' (" + type_help() + ")";
    },
    "TYPE");

// WxH with both sides 1 to 65535, and a "!" after it when the picture is to be stretched to
// that size rather than fitted inside it.
bool parse_size(const std::string &given, int &width, int &height, bool &stretch)
{
    // Works on a copy, because the "!" is cut off before the sides are split and the caller may
    // still need the whole text for its error message.
    std::string text = given;
    stretch = !text.empty() && text.back() == '!';
    if (stretch)
        text.pop_back();
    size_t x = text.find_first_of("xX");
    // The length is tested after the "!" is gone, so "65535x65535", with 11 characters, is the
    // longest size allowed. It also leaves at most 9 digits for one side, which a 32-bit long can
    // hold.
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || text.size() > 11)
        return false;
    std::string w = text.substr(0, x), h = text.substr(x + 1);
    // strtol would take blanks and signs, so both sides must be plain digits. A second "x" is
    // refused here too: "10x20x30" splits into "10" and "20x30".
    if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long wv = std::strtol(w.c_str(), nullptr, 10), hv = std::strtol(h.c_str(), nullptr, 10);
    if (wv < 1 || wv > 65535 || hv < 1 || hv > 65535)
        return false;
    // Width and height are written only after both sides have passed, so a false result leaves
    // them as they were. The stretch flag has been set by then in either case.
    width = int(wv);
    height = int(hv);
    return true;
}

// Only the verdict counts here and the parsed numbers are dropped; start_halftone parses the same
// text again to fill its options.
const CLI::Validator image_size(
    [](std::string &text) {
        int w, h;
        bool stretch;
        return parse_size(text, w, h, stretch) ? std::string()
                                               : "not a size WxH or WxH! of 1 to 65535 pixels each: " + text;
    },
    "WxH");

// A whole number from lo to hi: "'x' is not a number" or "'-1' is out of range", with the range.
CLI::Validator number_range(int lo, int hi, const std::string &name)
{
    // Both limits are captured by value, because the validator lives on after this function
    // returns.
    return CLI::Validator(
        [lo, hi](std::string &text) {
            // A leading minus is stepped over, so that "-1" is reported as out of range and not as
            // no number. Empty text and a lone "-" have no digits left and fail the test below.
            size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
            if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
                return cli::say("'%s' is not a number (%s to %s)", {text, std::to_string(lo), std::to_string(hi)});
            // Long numbers are out of range whatever their digits; no conversion can overflow.
            long n = text.size() - digits > 6 ? (digits ? -1 : 1000000) : std::strtol(text.c_str(), nullptr, 10);
            return n >= lo && n <= hi ? std::string()
                                      : cli::say("'%s' is out of range (%s to %s)", {text, std::to_string(lo), std::to_string(hi)});
        },
        name);
}

// The validators check the text only. The start functions convert it later with atoi, which relies
// on this check for plain digits and a number that fits.
const CLI::Validator jobs_range = number_range(1, cli::max_jobs, "N");
const CLI::Validator quality_range = number_range(0, 100, "0..100");

// Steps from one word to the other (insertions, deletions, changes and swaps of neighbours).
size_t distance(const std::string &a, const std::string &b)
{
    // d[i][j] holds the steps from the first i letters of a to the first j letters of b. The table
    // has an extra row and column for the empty beginnings.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Reaching an empty word from i letters takes i deletions; the next loop sets the matching
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three ways are dropping a letter of a, adding a letter of b, or going on from
            // both, where the comparison adds 1 if the letters differ.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours in reverse order cost one step instead of two changes: "cnovert" is 1
            // away from "convert", found at i = j = 3 as d[1][1] + 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean 'convert'?" for the nearest of `known` within a third of the word, or empty.
std::string suggestion(const std::string &word, const std::vector<std::string> &known)
{
    std::string best;
    // A one-letter option is a near miss of every other: only its other case counts.
    size_t best_distance = word.size() <= 2 ? 0 : word.size() / 3 + 1;
    // "-Q" leads to "-q" this way. Without such a match the limit of 0 lets nothing through below,
    // so a short word gets no suggestion.
    if (word.size() <= 2)
        for (const std::string &candidate : known)
            if (cli::lower(candidate) == cli::lower(word))
                return cli::say("; did you mean '%s'?", {candidate});
    for (const std::string &candidate : known) {
        size_t d = distance(word, candidate);
        // The limit stays fixed while the best so far is measured again, and on a tie the earlier
        // name stays. For the 7 letters of "convret" the limit is 7 / 3 + 1 = 3, and "convert" is
        // found at distance 1.
        if (d <= best_distance && (best.empty() || d < distance(word, best)))
            best = candidate;
    }
    return best.empty() ? std::string() : cli::say("; did you mean '%s'?", {best});
}

// The names of an app's options, "--type" and "-q" alike.
void option_names(const CLI::App &app, std::vector<std::string> &names)
{
    // CLI11 keeps these names without their dashes, so they are put back to compare with the raw
    // arguments. Positional arguments such as FILES have neither kind of name and add nothing.
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
    }
}

// A flag expects no value and so has a minimum of 0. A name this app does not have also gives
// false, which lets the caller ask the command and the program in turn.
bool takes_value(const CLI::App &app, const std::string &name)
{
    for (const CLI::Option *option : app.get_options())
        if (option->check_name(name))
            return option->get_expected_min() > 0;
    return false;
}

// Lets "-5" or "-0.5" count as a plain word in known_words instead of as an unknown option. A lone
// "-" is too short and gives false.
bool looks_like_number(const std::string &text)
{
    return text.size() > 1 && text[0] == '-' && text.find_first_not_of("0123456789.", 1) == std::string::npos;
}

// Unknown commands and options, told with the nearest known name before the parser sees them.
// False after printing the error.
bool known_words(CLI::App &app, int argc, char **argv)
{
    // The walk has to tell options, their values and plain words apart much as the parser will, or
    // a value could be reported as an unknown word. Nothing is stored in the options here; that is
    // left to the parser.
    std::vector<std::string> global;
    option_names(app, global);
    CLI::App *command = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // What follows "--" is positional for the parser, even with a leading dash, so the checks
        // end here.
        if (arg == "--")
            break;
        bool option = arg.size() > 1 && arg[0] == '-' && !looks_like_number(arg);
        if (!option) {
            // Once the command is known, further plain words are its files. A "-" before the
            // command is left for the parser to judge.
            if (command || arg == "-")
                continue;
            std::vector<std::string> names;
            // With an empty filter CLI11 returns all registered subcommands; without an argument
            // it would return only the parsed ones, and nothing has been parsed yet.
            for (const CLI::App *sub : app.get_subcommands({}))
                names.push_back(sub->get_name());
            for (CLI::App *sub : app.get_subcommands({}))
                if (sub->get_name() == arg)
                    command = sub;
            if (!command) {
                cli::error(cli::say("unknown command '%s'", {arg}) + suggestion(arg, names) +
                           " (commands: convert, info, halftone, demo)");
                return false;
            }
            continue;
        }
        // "--type=png" is looked up as "--type", and the error below also shows the name without
        // its value.
        std::string name = arg.substr(0, arg.find('='));
        // A command's options are known only after its name: "--json" before "info" is reported as
        // unknown, while "-q" is accepted in either place.
        std::vector<std::string> names = global;
        if (command)
            option_names(*command, names);
        bool found = std::find(names.begin(), names.end(), name) != names.end();
        // Short flags may come together (-qh), and the last may take its value joined (-j4).
        bool joined_value = false;
        if (!found && name[1] != '-' && name.size() > 2) {
            found = true;
            // Each letter must be a known short option until one takes a value. In "-j4" the walk
            // stops at "j", so "4" is not looked up as an option.
            for (size_t k = 1; k < name.size() && found; ++k) {
                std::string letter = "-" + name.substr(k, 1);
                found = std::find(names.begin(), names.end(), letter) != names.end();
                if (found && ((command && takes_value(*command, letter)) || takes_value(app, letter))) {
                    joined_value = true;
                    break;
                }
            }
        }
        if (!found) {
            cli::error(cli::say("unknown option '%s'", {name}) + suggestion(name, names));
            return false;
        }
        // The next argument is this option's value and is passed over, so a value with a leading
        // dash is not reported as unknown. With "=" or a joined value it is already part of this
        // argument.
        if (!joined_value && arg.find('=') == std::string::npos &&
            ((command && takes_value(*command, name)) || takes_value(app, name)))
            ++i;
    }
    return true;
}

// Null stands for a type that was not given. Other text has passed the file_type check during
// parsing.
const cli::format *type_of(const std::string &text)
{
    return text.empty() ? nullptr : cli::format_for_argument(text);
}


// Every option's value, filled by the parser.
struct command_line {
    // The parser writes through references to these fields, so the object must exist before the
    // options are added and stay in place until parsing is over.
    bool quiet = false;
    CLI::App *convert = nullptr, *info = nullptr, *halftone = nullptr, *demo = nullptr;

    cli::convert_options convert_options;
    cli::batch_options batch;
    std::vector<std::string> convert_files;
    // Kept as text, so that empty means "not given"; the start functions turn them into formats
    // and numbers.
    std::string convert_in_type, convert_out_type, convert_to, convert_jobs, convert_quality;
    // These defaults are also named in the help texts of --palette and --dither, and the two must
    // agree.
    std::string palette = "adaptive", dither = "floyd-steinberg";
    bool keep_going = false;

    cli::info_options info_options;
    std::string info_in_type, info_jobs;

    cli::halftone_options halftone_options;
    std::string halftone_in_type, halftone_out_type, halftone_size;

    std::string demo_folder = "tessoran-demo";
};

// Both forms of the command share one set of options. Which of them go together cannot be told
// while they are being registered, so start_convert and start_batch check that after parsing.
void add_convert(CLI::App &app, command_line &c)
{
    CLI::App *cmd = c.convert = app.add_subcommand(
        "convert", "Read IN and save it as OUT, adapting the depth where OUT's format needs another one; with "
                   "--out-dir, convert every IN to --to's format on several threads");
    // The option fills a vector and so takes one or more words. That the single form needs exactly
    // two is checked in start_convert.
    cmd->add_option("FILES", c.convert_files,
                    "IN OUT: the image to read (- for standard input) and the file to write, replaced only when "
                    "the save succeeds (- for standard output); FMT:IN and FMT:OUT name a type. With --out-dir: "
                    "IN..., files or (with --recursive) folders")
        ->required();
    cmd->add_option("--in-type", c.convert_in_type, "Type of IN, else its content, else its extension: " + type_help())
        ->check(file_type);
    cmd->add_option("--type", c.convert_out_type, "Type of OUT, else its extension: " + type_help())->check(file_type);
    cmd->add_option("--quality", c.convert_quality, "JPEG quality 0 to 100")->check(quality_range);
    cli::save_options &save = c.convert_options.save;
    cmd->add_flag("--exact", save.exact,
                  "Save the image at its own depth; the format's writer refuses a depth it cannot store");
    // IsMember admits these exact words only, which lets start_convert compare with one of them
    // and take the other for granted.
    cmd->add_option("--palette", c.palette,
                    "For 24-bit images saved in an 8-bit format: adaptive (the default, 256 colours chosen from "
                    "the image) or halftone (the library's fixed palette)")
        ->check(CLI::IsMember({"adaptive", "halftone"}));
    cmd->add_option("--dither", c.dither,
                    "Error diffusion of the adaptive palette: floyd-steinberg (the default) or none")
        ->check(CLI::IsMember({"floyd-steinberg", "none"}));
    cmd->add_flag("--auto-orient", save.auto_orient,
                  "Turn a JPEG by its EXIF orientation (1 to 8) before saving it; without it the picture is saved as "
                  "stored, with a note");
    cmd->add_option("--out-dir", c.batch.out_dir,
                    "Write each IN into DIR (made when missing) under its base name with --to's extension");
    cmd->add_option("--to", c.convert_to, "Format of the files written into --out-dir: " + type_help())
        ->check(file_type);
    cmd->add_option("-j,--jobs", c.convert_jobs, "Files converted at once with --out-dir (default: the number of cores)")
        ->check(jobs_range);
    // Asks for what happens anyway, so it is not passed on to the batch. It is recorded only to
    // refuse it beside --fail-fast or without --out-dir.
    cmd->add_flag("--keep-going", c.keep_going, "With --out-dir: go on after a file fails (the default)");
    cmd->add_flag("--fail-fast", c.batch.fail_fast, "With --out-dir: begin no further file after the first failure");
    cmd->add_flag("--force", c.batch.force,
                  "With --out-dir: replace outputs that exist (else they are skipped as done)");
    cmd->add_flag("-r,--recursive", c.batch.recursive,
                  "With --out-dir: folders as IN convert the image files below them, the tree mirrored under DIR");
}

// Files and flags go straight into info_options; the type and the number of jobs pass through text
// fields that start_info converts.
void add_info(CLI::App &app, command_line &c)
{
    CLI::App *cmd = c.info = app.add_subcommand(
        "info", "One line per file: format, width x height, bits per pixel, colours and bytes; errors on standard "
                "error");
    cmd->add_option("FILE", c.info_options.files, "Images to read; - for standard input")->required();
    cmd->add_option("--in-type", c.info_in_type, "Type of every FILE, else each one's content, else its extension: " + type_help())
        ->check(file_type);
    cmd->add_flag("--json", c.info_options.json, "Print a JSON array instead");
    cmd->add_flag("--auto-orient", c.info_options.auto_orient,
                  "Give a JPEG's width and height as turned by its EXIF orientation");
    cmd->add_option("-j,--jobs", c.info_jobs, "Files read at once (default: the number of cores); printed in order")
        ->check(jobs_range);
}

void add_halftone(CLI::App &app, command_line &c)
{
    CLI::App *cmd = c.halftone =
        app.add_subcommand("halftone", "Dither IN onto the 256-colour halftone palette (8 bits) and save it as OUT");
    cli::halftone_options &h = c.halftone_options;
    cmd->add_option("IN", h.in, "Image to read; - for standard input; FMT:IN names its type")->required();
    cmd->add_option("OUT", h.out, "File to write, replaced only when the save succeeds; - for standard output; FMT:OUT")
        ->required();
    // The text is kept and parsed again in start_halftone, since one option here yields two
    // numbers and a flag.
    cmd->add_option("--size", c.halftone_size,
                    "Resample to fit inside W x H pixels, keeping the aspect ratio; WxH! stretches to exactly that")
        ->check(image_size);
    cmd->add_option("--in-type", c.halftone_in_type, "Type of IN: " + type_help())->check(file_type);
    cmd->add_option("--type", c.halftone_out_type, "Type of OUT: " + type_help())->check(file_type);
    cmd->add_flag("--exact", h.exact, "Save the 8-bit result as it is, even where OUT's format needs another depth");
}

void add_demo(CLI::App &app, command_line &c)
{
    c.demo = app.add_subcommand("demo", "Draw a picture with the library, write it in every format that has a "
                                        "writer, read each file back and print a table");
    // DIR may be left out; capture_default_str makes the help show the folder used in that case.
    c.demo->add_option("DIR", c.demo_folder, "Folder for the files (created when missing)")->capture_default_str();
}

// Help and version (exit 0, or 1 when standard output cannot take them), or a usage error.
int parse_failure(CLI::App &app, const CLI::ParseError &e)
{
    // CLI11 reports help and version through exceptions too, with exit code 0, so only other codes
    // are usage errors.
    if (e.get_exit_code() != 0) {
        cli::error(e.what());
        std::fprintf(stderr, "%s\n", cli::say("Run 'tessoran --help' or 'tessoran COMMAND --help' for the usage.").c_str());
        return cli::usage_error;
    }
    // Help is wrapped at the terminal's width, at most 80 columns where standard output is none.
    if (dynamic_cast<const CLI::CallForHelp *>(&e) || dynamic_cast<const CLI::CallForAllHelp *>(&e)) {
        // One column is left free at the right edge: a terminal of 100 columns wraps at 99. A
        // result of 0 or 1 falls back to 80.
        int columns = cli::terminal_columns(1);
        size_t width = columns > 1 ? size_t(columns - 1) : 80;
        // CLI11 hands this call on to the subcommand that was given, so "tessoran convert --help"
        // prints the help of convert.
        std::string text = app.help("", dynamic_cast<const CLI::CallForAllHelp *>(&e) ? CLI::AppFormatMode::All
                                                                                      : CLI::AppFormatMode::Normal);
        std::fputs(cli::wrapped(text, width).c_str(), stdout);
    } else {
        app.exit(e);
    }
    // Output is buffered, so a full disk may show up only at the flush; ferror also catches a
    // write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        cli::error(cli::say("standard output") + ": " + cli::reason_for_error(errno));
        return cli::input_failed;
    }
    return cli::done;
}

// The batch form of convert: IN... --to FORMAT --out-dir DIR.
int start_batch(cli::session &host, command_line &c)
{
    cli::batch_options &batch = c.batch;
    // start_convert comes here when just one of the two options is given, so the message names the
    // one that is missing.
    if (batch.out_dir.empty() || c.convert_to.empty()) {
        cli::error(batch.out_dir.empty() ? cli::say("--to needs --out-dir DIR") : cli::say("--out-dir needs --to FORMAT"));
        return cli::usage_error;
    }
    if (!c.convert_out_type.empty()) {
        cli::error(cli::say("--type names the type of OUT; with --out-dir, --to names the format"));
        return cli::usage_error;
    }
    if (c.keep_going && batch.fail_fast) {
        cli::error(cli::say("--keep-going and --fail-fast exclude each other"));
        return cli::usage_error;
    }
    batch.inputs = c.convert_files;
    batch.in_type = type_of(c.convert_in_type);
    batch.to = type_of(c.convert_to);
    // start_convert must have put the palette and dithering into save before this copy is made, or
    // the batch would not get them.
    batch.save = c.convert_options.save;
    // 0 marks -j as not given; it cannot clash with a real value, because the accepted range
    // starts at 1.
    batch.jobs = c.convert_jobs.empty() ? 0 : std::atoi(c.convert_jobs.c_str());
    // The quality is set once, before the batch begins, and not handed over with its options. A
    // negative value means there is none to set.
    if (c.convert_options.quality >= 0)
        cli::set_quality(c.convert_options.quality);
    return cli::run_batch(host, batch);
}

int start_convert(cli::session &host, command_line &c)
{
    cli::convert_options &convert = c.convert_options;
    // Converted before the two forms part, because start_batch reads the quality from the same
    // options.
    if (!c.convert_quality.empty())
        convert.quality = std::atoi(c.convert_quality.c_str());
    convert.save.palette = c.palette == "halftone" ? cli::palette_kind::halftone : cli::palette_kind::adaptive;
    convert.save.dither = c.dither == "none" ? cli::dithering::none : cli::dithering::floyd_steinberg;
    // Either option alone selects the batch form, so a forgotten partner gets its own message
    // instead of a complaint about the number of files.
    if (!c.batch.out_dir.empty() || !c.convert_to.empty())
        return start_batch(host, c);
    // These options would have no effect on a single conversion, so they are refused. Only the
    // first one in this order is named, even when several are given.
    const char *batch_only = !c.convert_jobs.empty() ? "-j"
                             : c.keep_going          ? "--keep-going"
                             : c.batch.fail_fast     ? "--fail-fast"
                             : c.batch.force         ? "--force"
                             : c.batch.recursive     ? "--recursive"
                                                     : nullptr;
    if (batch_only) {
        cli::error(cli::say("%s applies to conversions with --out-dir DIR --to FORMAT", {batch_only}));
        return cli::usage_error;
    }
    if (c.convert_files.size() != 2) {
        cli::error(cli::say("convert takes IN OUT, or IN... --to FORMAT --out-dir DIR"));
        std::fprintf(stderr, "%s\n", cli::say("Run 'tessoran convert --help' for the usage.").c_str());
        return cli::usage_error;
    }
    convert.in = c.convert_files[0];
    convert.out = c.convert_files[1];
    convert.in_type = type_of(c.convert_in_type);
    convert.out_type = type_of(c.convert_out_type);
    return cli::run_convert(host, convert);
}

int start_info(cli::session &host, command_line &c)
{
    // The jobs text is empty or checked digits, so 0 arises only when -j was not given.
    c.info_options.in_type = type_of(c.info_in_type);
    c.info_options.jobs = c.info_jobs.empty() ? 0 : std::atoi(c.info_jobs.c_str());
    return cli::run_info(host, c.info_options);
}

int start_halftone(cli::session &host, command_line &c)
{
    cli::halftone_options &h = c.halftone_options;
    h.in_type = type_of(c.halftone_in_type);
    h.out_type = type_of(c.halftone_out_type);
    // The result can be ignored, since image_size accepted the same text during parsing. Without
    // --size the three fields keep their defaults.
    if (!c.halftone_size.empty())
        parse_size(c.halftone_size, h.width, h.height, h.stretch);
    return cli::run_halftone(host, h);
}

} // namespace

// The build passes the project's version; a build outside CMake says only the major one.
#ifndef TESSORAN_VERSION_STRING
#define TESSORAN_VERSION_STRING "1"
#endif

// The order matters: options are registered first, then known_words looks them up, then the parser
// fills the values, and only then does a command start.
int main(int argc, char **argv)
{
    CLI::App app{"Converts, inspects and halftones raster images with the Tessoran library.\n"
                 "Exit status: 0 done, 1 the input could not be read, 2 usage error, 3 the output could not "
                 "be written, 130 interrupted.",
                 "tessoran"};
    app.set_version_flag("--version", "tessoran " TESSORAN_VERSION_STRING);
    app.footer("The manual: man tessoran.");
    app.require_subcommand(1);
    // Lets program options such as -q follow the command's name. Subcommands inherit the setting
    // when they are created, so it must come before the add functions.
    app.fallthrough();
    command_line c;
    app.add_flag("-q,--quiet", c.quiet, "No progress bar and no notes; errors are still shown");
    add_convert(app, c);
    add_info(app, c);
    add_halftone(app, c);
    add_demo(app, c);

    // Runs ahead of the parser so that a misspelt word gets a suggestion instead of CLI11's own
    // message.
    if (!known_words(app, argc, argv))
        return cli::usage_error;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return parse_failure(app, e);
    }
    cli::handle_interrupts();

    cli::session host(c.quiet, !c.quiet && cli::stderr_is_terminal());
    // A subcommand converts to true when it was given on the command line.
    if (*c.convert)
        return start_convert(host, c);
    if (*c.info)
        return start_info(host, c);
    if (*c.halftone)
        return start_halftone(host, c);
    // Exactly one subcommand is required, so with the other three ruled out this must be the demo.
    return cli::run_demo(host, c.demo_folder);
}
