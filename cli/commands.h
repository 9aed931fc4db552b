// The four commands. Each returns the program's exit status.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "formats.h"
#include "host.h"
#include "images.h"

namespace cli {

enum status { done = 0, input_failed = 1, usage_error = 2, output_failed = 3, interrupted = 130 };

struct convert_options {
    std::string in, out;
    const format *in_type = nullptr;  // null: from IN's name
    const format *out_type = nullptr; // null: from OUT's name
    int quality = -1;                 // -1: the library's setting
    save_options save;
};

struct info_options {
    std::vector<std::string> files;
    const format *in_type = nullptr;
    bool json = false;
    bool auto_orient = false; // sizes as turned by a JPEG's EXIF orientation
    int jobs = 0; // 0: the number of cores
};

// convert IN... --to FORMAT --out-dir DIR
struct batch_options {
    std::vector<std::string> inputs;
    const format *in_type = nullptr;
    const format *to = nullptr;
    std::string out_dir;
    int jobs = 0; // 0: the number of cores
    bool fail_fast = false;
    bool force = false;     // replace outputs that exist; else they are skipped
    bool recursive = false; // folders convert the image files below them, mirrored under DIR
    save_options save;
};

struct halftone_options {
    std::string in, out;
    const format *in_type = nullptr;
    const format *out_type = nullptr;
    int width = 0, height = 0; // 0: the source's size
    bool stretch = false;      // to width x height exactly; else fitted inside it, keeping the aspect
    bool exact = false;
};

// Whether the library writes `type`, told by a trial save of a 1 x 1 picture into the prepared
// temporary file: a missing writer leaves the file as it was (one marker byte), a present one
// rewrites it. `failed`: the trial write failed for a reason the program can name (a full disk).
enum class writer { present, missing, failed };
writer check_writer(session &host, const output &out, const format &type, std::string &reason);

// The pieces that single conversions and batches share.
std::string shown_input(const std::string &name);
std::string shown_output(const std::string &name);
void file_error(const std::string &file, const std::string &reason);
// An argument with an optional "FMT:" prefix and the type option beside it. False (a usage
// error, said) when both name a type and they differ.
bool split_argument(const std::string &argument, const format *option, const char *option_name, std::string &path,
                    const format *&type);
// Reads IN by its given type, else its content, else its name; `type` is the one used. False
// with the reason when it could not be read.
bool read_input(session &host, input &in, const format *given, image &result, const format *&type,
                std::string &reason);
// Whether the picture's header (BMP, PNG) gives a size that `target` can hold; false, with the
// error said, when it does not, before the picture is read.
bool header_fits(input &in, const format *given, const format &target, const std::string &shown_out);
// Adapts the depth where needed, saves into OUT's temporary file and commits it; an exit
// status, the error said.
int write_image(session &host, const dibst &dib, output &out, const format &type, const save_options &save);
// What convert and batches do with a picture read: say once what the conversion loses (the
// frames, pages, transparency and EXIF data the record cannot hold), turn it by its EXIF
// orientation with --auto-orient, and write it.
int convert_image(session &host, const input &in, const image &source, const format &read_as, output &out,
                  const format &type, const save_options &save);

// The threads a run uses for `count` files: `jobs`, or the number of cores when 0, at most
// max_jobs and never more than the files.
int jobs_for(int jobs, size_t count);

// Sets the library's JPEG quality, or notes that it has no setting.
void set_quality(int quality);

int run_convert(session &host, const convert_options &options);
int run_batch(session &host, const batch_options &options);
int run_info(session &host, const info_options &options);
int run_halftone(session &host, const halftone_options &options);

// The largest size inside `width` x `height` with the aspect of the source, at least 1 x 1.
void fit_inside(int source_width, int source_height, int &width, int &height);
int run_demo(session &host, const std::string &folder);

} // namespace cli
