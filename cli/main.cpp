// tessoran: convert, inspect and halftone raster images, and a demo of the library, as a
// host of the shared library that uses only its public header.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "formats.h"
#include "host.h"

namespace {

const char type_help[] = "a type code 3 to 13 or a name: bmp dib gif iff jif jpg lbm pcx rle tga tif";

// Checks a type argument; the option's text is turned into a format after parsing.
const CLI::Validator file_type(
    [](std::string &text) {
        return cli::format_for_argument(text) ? std::string() : "not a file type: " + text + " (" + type_help + ")";
    },
    "TYPE");

// WxH with both sides 1 to 65535.
bool parse_size(const std::string &text, int &width, int &height)
{
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || text.size() > 11)
        return false;
    std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long wv = std::strtol(w.c_str(), nullptr, 10), hv = std::strtol(h.c_str(), nullptr, 10);
    if (wv < 1 || wv > 65535 || hv < 1 || hv > 65535)
        return false;
    width = int(wv);
    height = int(hv);
    return true;
}

const CLI::Validator image_size(
    [](std::string &text) {
        int w, h;
        return parse_size(text, w, h) ? std::string() : "not a size WxH of 1 to 65535 pixels each: " + text;
    },
    "WxH");

const cli::format *type_of(const std::string &text)
{
    return text.empty() ? nullptr : cli::format_for_argument(text);
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Converts, inspects and halftones raster images with the Tessoran library.\n"
                 "Exit status: 0 done, 1 the input could not be read, 2 usage error, 3 the output could not "
                 "be written.",
                 "tessoran"};
    app.set_version_flag("--version", "tessoran 1.0");
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "No progress bar and no notes; errors are still shown");

    cli::convert_options convert;
    std::string convert_in_type, convert_out_type;
    CLI::App *convert_cmd = app.add_subcommand(
        "convert", "Read IN and save it as OUT, adapting the depth where OUT's format needs another one");
    convert_cmd->add_option("IN", convert.in, "Image to read")->required();
    convert_cmd->add_option("OUT", convert.out, "File to write; replaced only when the save succeeds")->required();
    convert_cmd->add_option("--in-type", convert_in_type, std::string("Type of IN, else its extension: ") + type_help)
        ->check(file_type);
    convert_cmd->add_option("--type", convert_out_type, std::string("Type of OUT, else its extension: ") + type_help)
        ->check(file_type);
    convert_cmd->add_option("--quality", convert.quality, "JPEG quality 0 to 100")->check(CLI::Range(0, 100));
    convert_cmd->add_flag("--exact", convert.exact,
                          "Save the image at its own depth; the format's writer refuses a depth it cannot store");

    cli::info_options info;
    std::string info_in_type;
    CLI::App *info_cmd = app.add_subcommand(
        "info", "One line per file: reader, width, height, bits per pixel, palette entries and stride, or why it did "
                "not open");
    info_cmd->add_option("FILE", info.files, "Images to read")->required();
    info_cmd->add_option("--in-type", info_in_type, std::string("Type of every FILE, else each extension: ") + type_help)
        ->check(file_type);
    info_cmd->add_flag("--json", info.json, "Print a JSON array instead");

    cli::halftone_options halftone;
    std::string halftone_in_type, halftone_out_type, halftone_size;
    CLI::App *halftone_cmd = app.add_subcommand(
        "halftone", "Dither IN onto the 256-colour halftone palette (8 bits) and save it as OUT");
    halftone_cmd->add_option("IN", halftone.in, "Image to read")->required();
    halftone_cmd->add_option("OUT", halftone.out, "File to write; replaced only when the save succeeds")->required();
    halftone_cmd->add_option("--size", halftone_size, "Resample to W x H pixels")->check(image_size);
    halftone_cmd->add_option("--in-type", halftone_in_type, std::string("Type of IN: ") + type_help)->check(file_type);
    halftone_cmd->add_option("--type", halftone_out_type, std::string("Type of OUT: ") + type_help)->check(file_type);
    halftone_cmd->add_flag("--exact", halftone.exact, "Save the 8-bit result as it is, even where OUT's format needs another depth");

    std::string demo_folder = "tessoran-demo";
    CLI::App *demo_cmd = app.add_subcommand(
        "demo", "Draw a picture with the library, write it in every format that has a writer, read each file back "
                "and print a table");
    demo_cmd->add_option("DIR", demo_folder, "Folder for the files (created when missing)")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version end with 0; every other parse failure is a usage error.
        return app.exit(e) == 0 ? cli::done : cli::usage_error;
    }

    cli::session host(quiet, !quiet && cli::stderr_is_terminal());
    if (*convert_cmd) {
        convert.in_type = type_of(convert_in_type);
        convert.out_type = type_of(convert_out_type);
        return cli::run_convert(host, convert);
    }
    if (*info_cmd) {
        info.in_type = type_of(info_in_type);
        return cli::run_info(host, info);
    }
    if (*halftone_cmd) {
        halftone.in_type = type_of(halftone_in_type);
        halftone.out_type = type_of(halftone_out_type);
        if (!halftone_size.empty())
            parse_size(halftone_size, halftone.width, halftone.height);
        return cli::run_halftone(host, halftone);
    }
    return cli::run_demo(host, demo_folder);
}
