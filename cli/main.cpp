// tessoran: convert, inspect and halftone raster images, and a demo of the library, as a
// host of the shared library that uses only its public header.
#include <algorithm>
#include <cctype>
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

const char type_help[] = "a type code 3 to 13 or a name: bmp dib gif iff jif jpg lbm pcx rle tga tif";

// Checks a type argument; the option's text is turned into a format after parsing.
const CLI::Validator file_type(
    [](std::string &text) {
        // CLI11 takes an empty string as accepted and other text as the error message. The
        // argument itself stays unchanged, and type_of looks it up again once parsing is over.
        return cli::format_for_argument(text) ? std::string() : "unknown format '" + text + "' (" + type_help + ")";
    },
    "TYPE");

// WxH with both sides 1 to 65535.
bool parse_size(const std::string &text, int &width, int &height)
{
    size_t x = text.find_first_of("xX");
    // The longest valid text, "65535x65535", has 11 characters. The limit also leaves at most 9
    // digits to a side, which fits a 32-bit long in strtol below.
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || text.size() > 11)
        return false;
    std::string w = text.substr(0, x), h = text.substr(x + 1);
    // Testing for digits alone also turns away signs, spaces and a second x: "10x20x30" splits
    // into "10" and "20x30", and the latter fails. strtol by itself would accept "+5" or stop
    // quietly at the x.
    if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long wv = std::strtol(w.c_str(), nullptr, 10), hv = std::strtol(h.c_str(), nullptr, 10);
    if (wv < 1 || wv > 65535 || hv < 1 || hv > 65535)
        return false;
    // Written only once both sides have passed, so a failed call leaves the caller's width and
    // height as they were.
    width = int(wv);
    height = int(hv);
    return true;
}

const CLI::Validator image_size(
    [](std::string &text) {
        // The numbers are dropped here, since a validator only judges the text; main parses it
        // again for the halftone options.
        int w, h;
        return parse_size(text, w, h) ? std::string() : "not a size WxH of 1 to 65535 pixels each: " + text;
    },
    "WxH");

// A whole number from lo to hi: "'x' is not a number" or "is out of range", with the range.
CLI::Validator number_range(int lo, int hi, const std::string &name)
{
    // lo and hi are captured by value because the validator is called long after number_range has
    // returned.
    return CLI::Validator(
        [lo, hi](std::string &text) {
            std::string range = "; give " + std::to_string(lo) + " to " + std::to_string(hi);
            // At most three digits keeps atoi far from overflow, but it also means that a range
            // reaching above 999 would need this limit raised. Leading zeros pass, so "007" is 7.
            if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
                return "'" + text + "' is not a number" + range;
            int n = std::atoi(text.c_str());
            return n >= lo && n <= hi ? std::string() : "'" + text + "' is out of range" + range;
        },
        name);
}

const CLI::Validator jobs_range = number_range(1, cli::max_jobs, "N");
const CLI::Validator quality_range = number_range(0, 100, "0..100");

// Steps from one word to the other (insertions, deletions, changes and swaps of neighbours).
size_t distance(const std::string &a, const std::string &b)
{
    // d[i][j] holds the steps from the first i letters of a to the first j letters of b. Row 0 and
    // column 0 are the distances from and to an empty word, that is, plain insertions or
    // deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three ways in: drop a letter of a, add a letter of b, or pair the two letters,
            // which costs 1 only when they differ.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours in swapped order cost one step instead of two, so "covnert" is 1 away
            // from "convert".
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
    // "-Q" finds "-q" here. When no candidate matches, the limit of 0 lets the loop below accept
    // nothing but an equal name, which the callers have already ruled out.
    if (word.size() <= 2)
        for (const std::string &candidate : known)
            if (cli::lower(candidate) == cli::lower(word))
                return cli::say("; did you mean '%s'?", {candidate});
    for (const std::string &candidate : known) {
        size_t d = distance(word, candidate);
        // For "covnert" the limit is 7 / 3 + 1 = 3, and "convert" at distance 1 is taken. The
        // strict comparison with the best so far keeps the earlier name on a tie.
        if (d <= best_distance && (best.empty() || d < distance(word, best)))
            best = candidate;
    }
    return best.empty() ? std::string() : cli::say("; did you mean '%s'?", {best});
}

// The names of an app's options, "--type" and "-q" alike.
void option_names(const CLI::App &app, std::vector<std::string> &names)
{
    // CLI11 returns the names without their dashes; they are put back so that the names compare
    // directly with the words of argv.
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
    }
}

bool takes_value(const CLI::App &app, const std::string &name)
{
    // A flag expects no values, so its minimum is 0. An unknown name gives false, which lets the
    // caller ask the command and the app in turn.
    for (const CLI::Option *option : app.get_options())
        if (option->check_name(name))
            return option->get_expected_min() > 0;
    return false;
}

// Tells "-5" or "-1.5" from an option. A lone "-" is not a number, and known_words treats it
// separately.
bool looks_like_number(const std::string &text)
{
    return text.size() > 1 && text[0] == '-' && text.find_first_not_of("0123456789.", 1) == std::string::npos;
}

// Unknown commands and options, told with the nearest known name before the parser sees them.
// False after printing the error.
bool known_words(CLI::App &app, int argc, char **argv)
{
    // The app's own options are accepted both before and after the command, in line with
    // fallthrough() in main; a command's options count only once its name has been seen.
    std::vector<std::string> global;
    option_names(app, global);
    CLI::App *command = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Everything after "--" is a plain argument, even with a leading dash, so there is nothing
        // left to check.
        if (arg == "--")
            break;
        bool option = arg.size() > 1 && arg[0] == '-' && !looks_like_number(arg);
        if (!option) {
            // Only the first plain word is taken as the command. Later ones are file names or the
            // like and are left to the parser.
            if (command || arg == "-")
                continue;
            std::vector<std::string> names;
            // The overload with an empty filter lists every subcommand; the one without arguments
            // lists those already parsed, and nothing has been parsed at this point.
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
        // "--type=gif" is looked up as "--type". Without an equals sign find gives npos and substr
        // keeps the whole argument.
        std::string name = arg.substr(0, arg.find('='));
        std::vector<std::string> names = global;
        if (command)
            option_names(*command, names);
        bool found = std::find(names.begin(), names.end(), name) != names.end();
        // Short flags may come together (-qh), and the last may take its value joined (-j4).
        bool joined_value = false;
        if (!found && name[1] != '-' && name.size() > 2) {
            found = true;
            // For "-qj4", q is a known flag and the loop goes on; j takes a value, so the loop
            // stops there and the 4 is not looked up as a letter. One unknown letter makes the
            // whole argument unknown.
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
        // Steps over a value that stands in its own argument, so that one starting with a dash is
        // not reported as an unknown option. A value joined to its letter or given after "=" has
        // already been consumed with this argument, and the next word must still be checked.
        if (!joined_value && arg.find('=') == std::string::npos &&
            ((command && takes_value(*command, name)) || takes_value(app, name)))
            ++i;
    }
    return true;
}

const cli::format *type_of(const std::string &text)
{
    // Null stands for an option that was not given. Other texts have passed the file_type check
    // during parsing, which uses the same lookup.
    return text.empty() ? nullptr : cli::format_for_argument(text);
}

} // namespace

// The build passes the project's version; a build outside CMake says only the major one.
#ifndef TESSORAN_VERSION_STRING
#define TESSORAN_VERSION_STRING "1"
#endif

// Declares the options, checks the words, parses, and then hands the filled options to the one
// command chosen. Rules that involve several options, such as those of a batch, are checked after
// parsing, and the command's result becomes the exit status.
int main(int argc, char **argv)
{
    CLI::App app{"Converts, inspects and halftones raster images with the Tessoran library.\n"
                 "Exit status: 0 done, 1 the input could not be read, 2 usage error, 3 the output could not "
                 "be written.",
                 "tessoran"};
    app.set_version_flag("--version", "tessoran " TESSORAN_VERSION_STRING);
    app.footer("The manual: man tessoran.");
    app.require_subcommand(1);
    // Lets -q stand after the command as well. Subcommands inherit this setting when they are
    // added, so it has to come before the first add_subcommand.
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "No progress bar and no notes; errors are still shown");

    // The parser keeps references to these variables and fills them in parse(), so they must stay
    // in scope until then.
    cli::convert_options convert;
    cli::batch_options batch;
    std::vector<std::string> convert_files;
    std::string convert_in_type, convert_out_type, convert_to, convert_jobs;
    bool keep_going = false;
    CLI::App *convert_cmd = app.add_subcommand(
        "convert", "Read IN and save it as OUT, adapting the depth where OUT's format needs another one; with "
                   "--out-dir, convert every IN to --to's format on several threads");
    convert_cmd
        ->add_option("FILES", convert_files,
                     "IN OUT: the image to read (- for standard input) and the file to write, replaced only when "
                     "the save succeeds (- for standard output); FMT:IN and FMT:OUT name a type. With --out-dir: "
                     "IN..., files or (with --recursive) folders")
        ->required();
    convert_cmd->add_option("--in-type", convert_in_type, std::string("Type of IN, else its content, else its extension: ") + type_help)
        ->check(file_type);
    convert_cmd->add_option("--type", convert_out_type, std::string("Type of OUT, else its extension: ") + type_help)
        ->check(file_type);
    // Kept as text so that a missing option differs from a given 0: empty leaves convert.quality
    // at its initial value, "0" sets it to 0. The job counts and the size are held as text in the
    // same way.
    std::string convert_quality;
    convert_cmd->add_option("--quality", convert_quality, "JPEG quality 0 to 100")->check(quality_range);
    convert_cmd->add_flag("--exact", convert.exact,
                          "Save the image at its own depth; the format's writer refuses a depth it cannot store");
    convert_cmd->add_option("--out-dir", batch.out_dir,
                            "Write each IN into DIR (made when missing) under its base name with --to's extension");
    convert_cmd->add_option("--to", convert_to, std::string("Format of the files written into --out-dir: ") + type_help)
        ->check(file_type);
    convert_cmd->add_option("-j,--jobs", convert_jobs, "Files converted at once with --out-dir (default: the number of cores)")
        ->check(jobs_range);
    convert_cmd->add_flag("--keep-going", keep_going, "With --out-dir: go on after a file fails (the default)");
    convert_cmd->add_flag("--fail-fast", batch.fail_fast, "With --out-dir: begin no further file after the first failure");
    convert_cmd->add_flag("--force", batch.force, "With --out-dir: replace outputs that exist (else they are skipped)");
    convert_cmd->add_flag("-r,--recursive", batch.recursive,
                          "With --out-dir: folders as IN convert the image files below them, the tree mirrored under DIR");

    cli::info_options info;
    std::string info_in_type;
    CLI::App *info_cmd = app.add_subcommand(
        "info", "One line per file: format, width x height, bits per pixel, colours and bytes; errors on standard "
                "error");
    info_cmd->add_option("FILE", info.files, "Images to read; - for standard input")->required();
    info_cmd->add_option("--in-type", info_in_type, std::string("Type of every FILE, else each one's content, else its extension: ") + type_help)
        ->check(file_type);
    info_cmd->add_flag("--json", info.json, "Print a JSON array instead");
    std::string info_jobs;
    info_cmd->add_option("-j,--jobs", info_jobs, "Files read at once (default: the number of cores); printed in order")
        ->check(jobs_range);

    cli::halftone_options halftone;
    std::string halftone_in_type, halftone_out_type, halftone_size;
    CLI::App *halftone_cmd = app.add_subcommand(
        "halftone", "Dither IN onto the 256-colour halftone palette (8 bits) and save it as OUT");
    halftone_cmd->add_option("IN", halftone.in, "Image to read; - for standard input; FMT:IN names its type")->required();
    halftone_cmd->add_option("OUT", halftone.out,
                             "File to write, replaced only when the save succeeds; - for standard output; FMT:OUT")->required();
    halftone_cmd->add_option("--size", halftone_size, "Resample to W x H pixels")->check(image_size);
    halftone_cmd->add_option("--in-type", halftone_in_type, std::string("Type of IN: ") + type_help)->check(file_type);
    halftone_cmd->add_option("--type", halftone_out_type, std::string("Type of OUT: ") + type_help)->check(file_type);
    halftone_cmd->add_flag("--exact", halftone.exact, "Save the 8-bit result as it is, even where OUT's format needs another depth");

    std::string demo_folder = "tessoran-demo";
    CLI::App *demo_cmd = app.add_subcommand(
        "demo", "Draw a picture with the library, write it in every format that has a writer, read each file back "
                "and print a table");
    // capture_default_str copies the current value into the help text, so demo_folder must already
    // hold its default here.
    demo_cmd->add_option("DIR", demo_folder, "Folder for the files (created when missing)")->capture_default_str();

    // Needs all options and commands declared, since it compares against their names, and must run
    // before parse() so that its messages with a suggestion come first.
    if (!known_words(app, argc, argv))
        return cli::usage_error;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version end with 0; every other parse failure is a usage error.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        // No session exists yet, so error() writes straight to standard error.
        cli::error(e.what());
        std::fprintf(stderr, "Run 'tessoran --help' or 'tessoran COMMAND --help' for the usage.\n");
        return cli::usage_error;
    }
    cli::handle_interrupts();

    // Must exist before the library is called, because it catches the message boxes and owns the
    // progress window. It lives until main returns, so the command's result is computed first and
    // the destructor then clears the bar.
    cli::session host(quiet, !quiet && cli::stderr_is_terminal());
    if (*convert_cmd) {
        if (!convert_quality.empty())
            convert.quality = std::atoi(convert_quality.c_str());
        // Either of the two options selects the batch; the pair is then required in full, and the
        // message names the missing half.
        if (!batch.out_dir.empty() || !convert_to.empty()) {
            if (batch.out_dir.empty() || convert_to.empty()) {
                cli::error(batch.out_dir.empty() ? "--to needs --out-dir DIR" : "--out-dir needs --to FORMAT");
                return cli::usage_error;
            }
            if (!convert_out_type.empty()) {
                cli::error("--type names the type of OUT; with --out-dir, --to names the format");
                return cli::usage_error;
            }
            if (keep_going && batch.fail_fast) {
                cli::error("--keep-going and --fail-fast exclude each other");
                return cli::usage_error;
            }
            batch.inputs = convert_files;
            batch.in_type = type_of(convert_in_type);
            batch.to = type_of(convert_to);
            batch.exact = convert.exact;
            // 0 means that no number was given. It cannot clash with a user's choice, since
            // jobs_range starts at 1.
            batch.jobs = convert_jobs.empty() ? 0 : std::atoi(convert_jobs.c_str());
            // Unlike the other shared options, the quality is not copied into batch but set
            // through set_quality, before the batch begins.
            if (convert.quality >= 0)
                cli::set_quality(convert.quality);
            return cli::run_batch(host, batch);
        }
        // Picks the first batch option present, in this order, for the message: "--force -j 4"
        // without --out-dir complains about -j. Refusing them keeps a single conversion from
        // silently ignoring what was asked.
        const char *batch_only = !convert_jobs.empty() ? "-j"
                                 : keep_going          ? "--keep-going"
                                 : batch.fail_fast     ? "--fail-fast"
                                 : batch.force         ? "--force"
                                 : batch.recursive     ? "--recursive"
                                                       : nullptr;
        if (batch_only) {
            cli::error(std::string(batch_only) + " applies to conversions with --out-dir DIR --to FORMAT");
            return cli::usage_error;
        }
        // The count can be checked only here, because FILES accepts any number of names for the
        // batch.
        if (convert_files.size() != 2) {
            cli::error("convert takes IN OUT, or IN... --to FORMAT --out-dir DIR");
            std::fprintf(stderr, "Run 'tessoran convert --help' for the usage.\n");
            return cli::usage_error;
        }
        convert.in = convert_files[0];
        convert.out = convert_files[1];
        convert.in_type = type_of(convert_in_type);
        convert.out_type = type_of(convert_out_type);
        return cli::run_convert(host, convert);
    }
    if (*info_cmd) {
        info.in_type = type_of(info_in_type);
        info.jobs = info_jobs.empty() ? 0 : std::atoi(info_jobs.c_str());
        return cli::run_info(host, info);
    }
    if (*halftone_cmd) {
        halftone.in_type = type_of(halftone_in_type);
        halftone.out_type = type_of(halftone_out_type);
        // The result needs no test, as image_size has run the same function on this text. Without
        // --size, width and height keep their initial values.
        if (!halftone_size.empty())
            parse_size(halftone_size, halftone.width, halftone.height);
        return cli::run_halftone(host, halftone);
    }
    // Reached only for demo: the parser insists on exactly one command, and the other three have
    // returned above.
    return cli::run_demo(host, demo_folder);
}
