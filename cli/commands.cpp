#include "commands.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "exports.h"
#include "images.h"
#include "save.h"

namespace cli {

namespace {

const format *input_format(const std::string &path, const format *given)
{
    return given ? given : format_for_path(path);
}

image read_image(session &host, const std::string &path, const format &type)
{
    host.begin("reading", path);
    image result(OpenDib(path.c_str(), type.type, host.window()));
    host.end();
    return result;
}

// Why a read failed: the library's text, or the missing reader (the error form's text is
// empty only when the dispatch found no reader).
std::string read_failure(const image &failed, const format &type)
{
    const char *text = failed.error_text();
    if (!text[0])
        return std::string("this library has no ") + type.family + " reader yet";
    return utf8_from_cp1252(text);
}

bool known_types(const std::string &in, const format *&in_type, const std::string &out, const format *&out_type)
{
    in_type = input_format(in, in_type);
    if (!in_type) {
        error("cannot tell the type of " + in + " from its name; give --in-type");
        return false;
    }
    if (!out_type)
        out_type = format_for_path(out);
    if (!out_type) {
        error("cannot tell the type of " + out + " from its name; give --type");
        return false;
    }
    return true;
}

int write_image(session &host, const dibst &dib, const std::string &path, const format &type, bool exact)
{
    image converted;
    const dibst *use = &dib;
    std::string problem;
    if (!exact && !adapt_for(dib, type, converted, use, problem)) {
        error("cannot write " + path + ": " + problem);
        return output_failed;
    }
    int boxes_before = host.boxes();
    host.begin("writing", path);
    save_result result = save_atomically(*use, path, type.type, host.window(), problem);
    host.end();
    switch (result) {
    case save_result::written:
        return done;
    case save_result::refused:
        // The writer's own message box has said why. Without one, a depth the format does not
        // take means the box was not shown (no display); any other depth, that the writer failed
        // silently (a short write) or that there is none yet.
        if (host.boxes() != boxes_before)
            error("cannot write " + path);
        else if (!(type.depths & depth_bit(bits_of(*use))))
            error("cannot write " + path + ": " + type.family + " takes " + depth_list(type.depths) + ", not " +
                  std::to_string(bits_of(*use)));
        else
            error("cannot write " + path + ": the " + type.family + " writer failed, or this library has no " +
                  type.family + " writer yet");
        return output_failed;
    default:
        error("cannot write " + path + ": " + problem);
        return output_failed;
    }
}

} // namespace

int run_convert(session &host, const convert_options &options)
{
    const format *in_type = options.in_type, *out_type = options.out_type;
    if (!known_types(options.in, in_type, options.out, out_type))
        return usage_error;
    if (options.quality >= 0) {
        if (library().SetJPEGQual)
            library().SetJPEGQual(options.quality);
        else
            note("--quality has no effect: this library has no SetJPEGQual yet");
    }
    image source = read_image(host, options.in, *in_type);
    if (!source.ok()) {
        error("cannot read " + options.in + ": " + read_failure(source, *in_type));
        return input_failed;
    }
    return write_image(host, source.get(), options.out, *out_type, options.exact);
}

int run_info(session &host, const info_options &options)
{
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    int result = done;
    for (const std::string &path : options.files) {
        nlohmann::ordered_json entry = {{"file", path}};
        const format *type = input_format(path, options.in_type);
        std::string line = path + ": ";
        if (!type) {
            entry["reader"] = nullptr;
            entry["error"] = "no reader for this file name";
        } else {
            entry["reader"] = type->family;
            image dib = read_image(host, path, *type);
            if (dib.ok()) {
                const dibst &d = dib.get();
                entry["width"] = width_of(d);
                entry["height"] = height_of(d);
                entry["bits"] = bits_of(d);
                entry["palette_entries"] = d.haspalette ? int(d.palcount) : 0;
                entry["stride"] = d.stride;
            } else {
                entry["error"] = read_failure(dib, *type);
            }
        }
        if (entry.contains("error")) {
            result = input_failed;
            line += entry["error"].get<std::string>();
        } else {
            line += std::string(type->family) + " reader, " + std::to_string(entry["width"].get<int>()) + " x " +
                    std::to_string(entry["height"].get<int>()) + ", " + std::to_string(entry["bits"].get<int>()) +
                    " bits, " + std::to_string(entry["palette_entries"].get<int>()) + " palette entries, stride " +
                    std::to_string(entry["stride"].get<int>());
        }
        if (!options.json)
            std::printf("%s\n", line.c_str());
        entries.push_back(std::move(entry));
    }
    // File names are bytes; any that are not UTF-8 are shown with replacement characters.
    if (options.json)
        std::printf("%s\n", entries.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return result;
}

int run_halftone(session &host, const halftone_options &options)
{
    const format *in_type = options.in_type, *out_type = options.out_type;
    if (!known_types(options.in, in_type, options.out, out_type))
        return usage_error;
    image source = read_image(host, options.in, *in_type);
    if (!source.ok()) {
        error("cannot read " + options.in + ": " + read_failure(source, *in_type));
        return input_failed;
    }
    const optional_exports &lib = library();
    if (options.width ? !lib.DIBHalftoneDIBXY : !lib.DIBHalftoneDIB) {
        error(std::string("cannot halftone: this library has no ") +
              (options.width ? "DIBHalftoneDIBXY" : "DIBHalftoneDIB") + " yet");
        return output_failed;
    }
    // The halftone works on 24-bit images; palette images get there through their colours.
    image wide;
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
    image result(options.width ? lib.DIBHalftoneDIBXY(*from, options.width, options.height) : lib.DIBHalftoneDIB(*from));
    if (!result.ok()) {
        error("cannot halftone " + options.in + (options.width ? " to " + std::to_string(options.width) + "x" +
                                                                     std::to_string(options.height)
                                                               : std::string()));
        return output_failed;
    }
    return write_image(host, result.get(), options.out, *out_type, options.exact);
}

} // namespace cli
