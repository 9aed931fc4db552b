// The four commands. Each returns the program's exit status.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "formats.h"
#include "host.h"

namespace cli {

enum status { done = 0, input_failed = 1, usage_error = 2, output_failed = 3 };

struct convert_options {
    std::string in, out;
    const format *in_type = nullptr;  // null: from IN's name
    const format *out_type = nullptr; // null: from OUT's name
    int quality = -1;                 // -1: the library's setting
    bool exact = false;
};

struct info_options {
    std::vector<std::string> files;
    const format *in_type = nullptr;
    bool json = false;
};

struct halftone_options {
    std::string in, out;
    const format *in_type = nullptr;
    const format *out_type = nullptr;
    int width = 0, height = 0; // 0: the source's size
    bool exact = false;
};

// Whether the library writes `type`, told by a trial save of a 1 x 1 picture into the prepared
// temporary file: a missing writer leaves the file as it was (one marker byte), a present one
// rewrites it. `failed`: the trial write failed for a reason the program can name (a full disk).
enum class writer { present, missing, failed };
writer check_writer(session &host, const output &out, const format &type, std::string &reason);

int run_convert(session &host, const convert_options &options);
int run_info(session &host, const info_options &options);
int run_halftone(session &host, const halftone_options &options);
int run_demo(session &host, const std::string &folder);

} // namespace cli
