// The demo: a picture drawn with the library's own functions, written in every format that has
// a writer, read back and compared. It needs no input and works with whatever the library has.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "exports.h"
#include "images.h"
#include "files.h"

namespace cli {

namespace {

// The six cells below are placed by fixed numbers that must fit this size: the last one ends at x
// 185 and y 122, inside 192 x 128.
constexpr int picture_width = 192;
constexpr int picture_height = 128;

// Colours for the library: COLORREF 0x00BBGGRR at 24 bits.
constexpr int colorref(int r, int g, int b)
{
    // Each part must be 0 to 255, or it spills into its neighbour. colorref(32, 96, 192) gives
    // 0xC06020, with red in the low byte.
    return b << 16 | g << 8 | r;
}

// An empty list gives an empty string; callers test for that case first and word it differently.
std::string join(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A white picture with a colour ramp across the top that the program writes itself, so that
// every format has something to carry even before any drawing function exists; then six
// outlined cells: five flood fills (a pattern and the four gradient kinds) and one of shapes.
image draw_picture(std::vector<std::string> &used, std::vector<std::string> &missing)
{
    const optional_exports &lib = library();
    image picture(newdib(picture_width, picture_height, 24, nullptr, 0));
    // The caller sees the failed image and stops; missing drawing functions, in contrast, only
    // leave parts of the picture out.
    if (!picture.ok())
        return picture;
    const dibst &pic = picture.get();
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) {
            // The high byte rises with x while the low byte falls: 0 and 255 at x 0, 128 and 127
            // at x 96, 255 and 0 at x 191. The middle byte grows by 16 a row and reaches 240 at
            // row 15, the last row where the ramp is used; one row more would overflow it.
            uint32_t ramp = uint32_t(x * 255 / (picture_width - 1)) << 16 | uint32_t(y * 16) << 8 |
                            uint32_t(255 - x * 255 / (picture_width - 1));
            put_pixel(pic, x, y, y < 16 ? ramp : 0xFFFFFF);
        }

    // Files the name under used or missing and hands the flag back, so one call serves as both the
    // record and the condition. Calling it twice for a function would list the name twice.
    auto have = [&](bool present, const char *name) {
        (present ? used : missing).push_back(name);
        return present;
    };
    struct cell {
        int x1, y1, x2, y2;
    };
    std::vector<cell> cells;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            // Cells are 55 by 47 with gaps of 7 and 6 between them. The first row starts at y 22,
            // clear of the ramp in rows 0 to 15.
            int x = 6 + column * 62, y = 22 + row * 53;
            cells.push_back({x, y, x + 55, y + 47});
        }

    // Kept in a variable because the fills below depend on it too.
    bool outlined = have(lib.rechteck != nullptr, "rechteck");
    if (outlined)
        for (const cell &c : cells)
            lib.rechteck(pic, c.x1, c.y1, c.x2, c.y2, colorref(0, 0, 0));

    // The fills need the outlines to stop at.
    if (have(lib.filldib != nullptr && outlined, "filldib")) {
        // A checker of 3 x 3 blocks: the top left and bottom right blocks get one colour, the
        // other two the second.
        image pattern(newdib(6, 6, 24, nullptr, 0));
        if (pattern.ok())
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    put_pixel(pattern.get(), x, y, (x < 3) == (y < 3) ? 0x2060C0 : 0xF0D020);
        struct fill {
            int kind, direction, c1, c2;
        };
        // Entry i fills cell i, so there may be no more than five; the sixth cell is kept for the
        // shapes.
        const fill fills[] = {
            {1, 0, colorref(32, 96, 192), 0},                            // pattern
            {2, 0, colorref(220, 40, 40), colorref(250, 230, 40)},      // linear, from the top left
            {3, 0, colorref(30, 140, 60), colorref(230, 250, 200)},     // box
            {4, 0, colorref(250, 250, 120), colorref(160, 40, 140)},    // radial
            {5, 0, colorref(20, 40, 120), colorref(120, 220, 250)},     // angular
        };
        // Each fill call is handed the pattern, so without memory for it all five are skipped and
        // the cells stay white. The demo itself goes on.
        for (int i = 0; i < 5 && pattern.ok(); ++i) {
            // The fill records where it went in a mark image that must start all 0.
            image mark(newdib(picture_width, picture_height, 1, nullptr, 0));
            if (!mark.ok())
                break;
            const cell &c = cells[size_t(i)];
            // Starts from the middle of the cell, for the first one (33, 45), well inside the
            // outline that bounds the fill. The mark image is made anew each time round, so one
            // fill's marks cannot affect the next.
            lib.filldib(pic, (c.x1 + c.x2) / 2, (c.y1 + c.y2) / 2, fills[i].c1, fills[i].c2, 0, mark.get(), 0,
                        mark.get(), fills[i].kind, fills[i].direction, pattern.get());
        }
    }

    // The last cell, from (130, 75) to (185, 122). The shapes are drawn in order, so later ones
    // lie over earlier ones where they meet.
    const cell &shapes = cells[5];
    if (have(lib.recht_filled != nullptr, "recht_filled"))
        lib.recht_filled(pic, shapes.x1 + 4, shapes.y1 + 4, shapes.x1 + 20, shapes.y1 + 16, colorref(240, 120, 20));
    if (have(lib.FilledEllipse != nullptr, "FilledEllipse"))
        lib.FilledEllipse(pic, shapes.x1 + 14, shapes.y1 + 12, shapes.x2 - 6, shapes.y2 - 6, colorref(40, 160, 220));
    if (have(lib.ellipse != nullptr, "ellipse"))
        lib.ellipse(pic, shapes.x1 + 8, shapes.y1 + 6, shapes.x2 - 2, shapes.y2 - 2, colorref(200, 0, 100));
    if (have(lib.line != nullptr, "line")) {
        lib.line(pic, shapes.x1 + 2, shapes.y2 - 2, shapes.x2 - 2, shapes.y1 + 2, colorref(0, 0, 0));
        // Runs from the bottom left corner to the right edge at row 16, just below the ramp,
        // across whatever has been drawn so far.
        lib.line(pic, 0, picture_height - 1, picture_width - 1, 16, colorref(90, 90, 90));
    }
    return picture;
}

// Holds finished text rather than numbers, so a cell can be empty or "?" when a value is not
// known.
struct row {
    std::string file, format, bytes, bits, read_back;
};

void print_table(const std::vector<row> &rows)
{
    row head{"file", "format", "bytes", "bits", "read back"};
    // Starts from the headings, so a column is at least as wide as its title. The last column is
    // not measured, because nothing follows it on the line.
    size_t widths[4] = {head.file.size(), head.format.size(), head.bytes.size(), head.bits.size()};
    for (const row &r : rows) {
        widths[0] = std::max(widths[0], r.file.size());
        widths[1] = std::max(widths[1], r.format.size());
        widths[2] = std::max(widths[2], r.bytes.size());
        widths[3] = std::max(widths[3], r.bits.size());
    }
    auto print = [&](const row &r) {
        // The * takes its width from an int argument, hence the casts. The minus sign aligns names
        // to the left, while bytes and bits align to the right.
        std::printf("%-*s  %-*s  %*s  %*s  %s\n", int(widths[0]), r.file.c_str(), int(widths[1]), r.format.c_str(),
                    int(widths[2]), r.bytes.c_str(), int(widths[3]), r.bits.c_str(), r.read_back.c_str());
    };
    print(head);
    for (const row &r : rows)
        print(r);
}

// How the file read back, and the exit status that result calls for.
std::string judge(session &host, const std::string &path, const format &type, const dibst &written, int &result)
{
    host.begin("reading", path);
    image back(OpenDib(path.c_str(), type.type, host.window()));
    host.end();
    if (!back.ok()) {
        // Empty error text means there is no reader, which is not counted as a failure: the status
        // stays as it was.
        if (!back.error_text()[0])
            return "not checked: no reader yet";
        // The maximum keeps the worst status so far, so a read failure (1) cannot hide an earlier
        // write failure (3).
        result = std::max(result, int(input_failed));
        return "failed: " + utf8_from_cp1252(back.error_text());
    }
    // Compares with the picture that was saved, which may be the halftone, so the loss from
    // halftoning is not blamed on the format.
    comparison same = compare(written, back.get());
    if (same.same_size && same.differing == 0)
        return "same";
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.2f", same.mean_error);
    // A lossy format passes when the colours stay close: a mean error of a few levels.
    if (same.same_size && type.lossy && same.mean_error <= 10.0)
        return std::string("close (lossy, mean error ") + mean + ")";
    // Reached by a lossless format with even one differing pixel, by a lossy one with a mean error
    // above 10, and by any change of size or depth.
    result = std::max(result, int(input_failed));
    if (!same.same_size)
        return "different size or depth: " + std::to_string(width_of(back.get())) + " x " +
               std::to_string(height_of(back.get())) + ", " + std::to_string(bits_of(back.get())) + " bits";
    return "different: " + std::to_string(same.differing) + " pixels, mean error " + mean;
}

} // namespace

int run_demo(session &host, const std::string &folder)
{
    std::error_code failed;
    // A folder that already exists is no error. The error_code form reports failure through
    // `failed` instead of throwing.
    std::filesystem::create_directories(folder, failed);
    if (failed) {
        error("cannot create " + folder + ": " + failed.message());
        return output_failed;
    }
    std::vector<std::string> used, missing;
    image picture = draw_picture(used, missing);
    if (!picture.ok()) {
        error("cannot create the demo picture: no memory");
        return output_failed;
    }
    std::printf("picture: %d x %d, 24 bits, drawn with %s\n", picture_width, picture_height,
                used.empty() ? "the program's own colour ramp only" : join(used).c_str());
    const optional_exports &lib = library();
    // draw_picture does not use this function, so its absence is added to the list here.
    if (!lib.DIBHalftoneDIB)
        missing.push_back("DIBHalftoneDIB");
    if (!missing.empty())
        std::printf("not in this library yet: %s\n", join(missing).c_str());

    std::vector<row> rows;
    std::vector<std::string> no_writer, skipped;
    // Raised by failures but not lowered again; the loop carries on with the next format after
    // each one.
    int result = done;
    int count = 0;
    // Also sets `count`, which the loop needs.
    const format *const *formats = demo_formats(count);
    for (int i = 0; i < count; ++i) {
        const format &type = *formats[i];
        const dibst &source = picture.get();
        // The 8-bit formats take the halftone of the picture; without one they are left out.
        if (!(type.depths & depth_bit(24)) && !lib.DIBHalftoneDIB) {
            skipped.push_back(type.name);
            continue;
        }
        image converted;
        // Points at the 24-bit picture or at this round's halftone, which is declared outside the
        // if so that it lasts through the save and the comparison.
        const dibst *use = &source;
        if (!(type.depths & depth_bit(24))) {
            converted = image(lib.DIBHalftoneDIB(source));
            if (!converted.ok()) {
                // The file and size columns stay empty, as no output was even named.
                rows.push_back({"", type.name, "", "", "not written: the halftone failed"});
                result = std::max(result, int(output_failed));
                continue;
            }
            use = &converted.get();
        }
        // The type's name doubles as the extension, so a type named GIF is written to demo.gif in
        // the folder.
        std::string path = (std::filesystem::path(folder) / ("demo." + lower(type.name))).string();
        std::string reason;
        output out;
        row r{path, type.family, "", std::to_string(bits_of(*use)), ""};
        // Must come before check_writer, which works on the temporary file. A failure still gets a
        // table row with its reason.
        if (!out.prepare(path, reason)) {
            r.read_back = "not written: " + reason;
            result = std::max(result, int(output_failed));
            rows.push_back(r);
            continue;
        }
        writer present = check_writer(host, out, type, reason);
        // A missing writer gets no table row and leaves the status alone; its name is listed under
        // the table instead.
        if (present == writer::missing) {
            no_writer.push_back(type.name);
            continue;
        }
        bool saved = false;
        // When the trial failed, the save is skipped and `reason` still holds check_writer's text
        // for the row below.
        if (present == writer::present) {
            int boxes_before = host.boxes();
            host.begin("writing", path);
            saved = SaveDib(*use, out.temporary().c_str(), type.type, host.window()) != 0;
            host.end();
            // A new message box has already explained the refusal, so the row just points to it;
            // otherwise the write error is asked for, which may be empty.
            if (!saved)
                reason = host.boxes() != boxes_before ? "the writer refused it, see above" : out.write_failure();
            // The file counts as saved only once the commit has succeeded, since judge reads it
            // back from its final path.
            if (saved && !out.commit(reason))
                saved = false;
        }
        if (!saved) {
            r.read_back = "not written: " + (reason.empty() ? std::string("the writer failed") : reason);
            result = std::max(result, int(output_failed));
        } else {
            std::error_code size_failed;
            uintmax_t size = std::filesystem::file_size(path, size_failed);
            // A size that cannot be read shows as "?" and does not fail the demo.
            r.bytes = size_failed ? "?" : std::to_string(size);
            r.read_back = judge(host, path, type, *use, result);
        }
        rows.push_back(r);
    }
    if (rows.empty())
        std::printf("no format has a writer in this library yet\n");
    else
        print_table(rows);
    // Left out when the table is empty, because the message printed in its place already covers
    // it.
    if (!no_writer.empty() && !rows.empty())
        std::printf("no writer yet: %s\n", join(no_writer).c_str());
    if (!skipped.empty())
        std::printf("left out, needing 8 bits and the halftone: %s\n", join(skipped).c_str());
    // The highest status met: 0 when all went well, 1 for a bad read back, 3 once any write or
    // halftone failed.
    return result;
}

} // namespace cli
