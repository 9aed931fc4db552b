/* loadjpeg: a JPEG file decoded by libjpeg-turbo straight into the 24-bit pixel block that the
 * caller receives, rows bottom-up in blue, green, red. */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <jerror.h>

#include "errors.h"
#include "host.h"
#include "rows.h"

/* More scans than this cannot come from any encoder's plan; a file that has them only makes the
 * decoder walk the whole coefficient buffer once per scan. */
#define MAX_SCANS 500
/* Working memory every file may take: tables, the input buffer and the decoder's fixed state. */
#define FIXED_WORKING_BYTES (256 * 1024)

struct reader {
    struct jpeg_decompress_struct cinfo; /* first: the memory hooks find the reader from it */
    struct quendrix_errors errors;
    struct jpeg_progress_mgr scans;
    struct jpeg_memory_mgr allocate;     /* the decoder's own memory manager, which the hooks call */
    int64_t file_bytes;
    int64_t working, working_budget;     /* bytes the decoder asked for, and what the file allows */
    FILE *file;
    boolean (*file_refill)(j_decompress_ptr); /* the file source's own refill */
    HGLOBAL block;
    BYTE *pixels;
    void *window;
};

/* The decoder's memory, counted as it asks for it: every buffer is sized by the declared image
 * (a progressive file keeps all its coefficients, a wide one long rows), so a short file that
 * declares a big image fails before the decoder takes what its bytes cannot justify. Nothing is
 * freed before the decode ends, so the sum of requests is the peak. */
static void spend(j_common_ptr cinfo, int64_t bytes)
{
    struct reader *r = (struct reader *)cinfo;
    r->working += bytes;
    if (r->working > r->working_budget) {
        char text[160];
        snprintf(text, sizeof text,
                 "Image of %u x %u pixels needs more decoder memory than a file of %lld bytes justifies",
                 (unsigned)r->cinfo.image_width, (unsigned)r->cinfo.image_height, (long long)r->file_bytes);
        quendrix_fail(cinfo, text);
    }
}

static void *counted_small(j_common_ptr cinfo, int pool, size_t bytes)
{
    spend(cinfo, (int64_t)bytes);
    return ((struct reader *)cinfo)->allocate.alloc_small(cinfo, pool, bytes);
}

static void *counted_large(j_common_ptr cinfo, int pool, size_t bytes)
{
    spend(cinfo, (int64_t)bytes);
    return ((struct reader *)cinfo)->allocate.alloc_large(cinfo, pool, bytes);
}

static JSAMPARRAY counted_sarray(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION rows)
{
    spend(cinfo, ((int64_t)samples * sizeof(JSAMPLE) + sizeof(JSAMPROW)) * rows);
    return ((struct reader *)cinfo)->allocate.alloc_sarray(cinfo, pool, samples, rows);
}

static JBLOCKARRAY counted_barray(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION rows)
{
    spend(cinfo, ((int64_t)blocks * sizeof(JBLOCK) + sizeof(JBLOCKROW)) * rows);
    return ((struct reader *)cinfo)->allocate.alloc_barray(cinfo, pool, blocks, rows);
}

static jvirt_sarray_ptr counted_virt_sarray(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION samples,
                                            JDIMENSION rows, JDIMENSION access)
{
    spend(cinfo, ((int64_t)samples * sizeof(JSAMPLE) + sizeof(JSAMPROW)) * rows);
    return ((struct reader *)cinfo)->allocate.request_virt_sarray(cinfo, pool, zero, samples, rows, access);
}

static jvirt_barray_ptr counted_virt_barray(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION blocks,
                                            JDIMENSION rows, JDIMENSION access)
{
    spend(cinfo, ((int64_t)blocks * sizeof(JBLOCK) + sizeof(JBLOCKROW)) * rows);
    return ((struct reader *)cinfo)->allocate.request_virt_barray(cinfo, pool, zero, blocks, rows, access);
}

static void count_decoder_memory(struct reader *r, int64_t budget)
{
    struct jpeg_memory_mgr *mem = r->cinfo.mem;
    r->allocate = *mem;
    r->working_budget = budget;
    mem->alloc_small = counted_small;
    mem->alloc_large = counted_large;
    mem->alloc_sarray = counted_sarray;
    mem->alloc_barray = counted_barray;
    mem->request_virt_sarray = counted_virt_sarray;
    mem->request_virt_barray = counted_virt_barray;
}

static void limit_scans(j_common_ptr cinfo)
{
    j_decompress_ptr dinfo = (j_decompress_ptr)cinfo;
    if (dinfo->input_scan_number > MAX_SCANS) {
        char text[80];
        snprintf(text, sizeof text, "Progressive JPEG image has more than %d scans", MAX_SCANS);
        quendrix_fail(cinfo, text);
    }
}

/* Adobe's CMYK and YCCK files store the inks inverted, so each channel times K over 255 gives
 * red, green and blue: (c * k / 255) rounded, computed exactly in integers. */
static void cmyk_row_to_bgr(const JSAMPLE *cmyk, BYTE *bgr, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned k = cmyk[3];
        bgr[0] = (BYTE)((2u * cmyk[2] * k + 255u) / 510u);
        bgr[1] = (BYTE)((2u * cmyk[1] * k + 255u) / 510u);
        bgr[2] = (BYTE)((2u * cmyk[0] * k + 255u) / 510u);
    }
}

/* Whether the input has no more bytes to give: all of it is in memory, or the file has reported
 * its end. */
static int input_ended(const struct reader *r)
{
    return !r->file || feof(r->file);
}

/* Once the file has ended, a refill gives what libjpeg-turbo's file source gives there (a
 * warning and two bytes of end marker) without asking the file again, as the memory source does:
 * some C libraries read the file again at each such call. */
static boolean refill_from_file(j_decompress_ptr cinfo)
{
    static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
    struct reader *r = (struct reader *)cinfo;
    if (!input_ended(r))
        return r->file_refill(cinfo);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = end_marker;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

/* Skips a marker's bytes as libjpeg-turbo's sources do, refilling until the count is used up;
 * but a marker that claims more than the input has left would take up to 32,768 refills past
 * its end, each the same warning and the same two bytes of end marker. Once the input has ended,
 * the skip takes one refill for them all and counts the warnings of the rest, as the error
 * manager counts each warning (errors.c), and ends where the last of them would have ended. */
static void skip_bytes(j_decompress_ptr cinfo, long num_bytes)
{
    struct reader *r = (struct reader *)cinfo;
    struct jpeg_source_mgr *src = cinfo->src;
    if (num_bytes <= 0)
        return;
    while (num_bytes > (long)src->bytes_in_buffer) {
        num_bytes -= (long)src->bytes_in_buffer;
        int ended = input_ended(r);
        (void)src->fill_input_buffer(cinfo);
        if (ended) {
            /* The refills of two bytes that the rest would take, all but the last skipped whole. */
            long whole = (num_bytes - 1) / 2;
            cinfo->err->num_warnings += whole;
            num_bytes -= 2 * whole;
        }
    }
    src->next_input_byte += (size_t)num_bytes;
    src->bytes_in_buffer -= (size_t)num_bytes;
}

/* Where a file's bytes come from: the file at `path`, or else `size` bytes at `data`. */
struct source {
    const char *path;
    const unsigned char *data;
    size_t size;
};

/* The whole decode; 0 with the reason in r->errors.message on failure. Everything it takes is
 * recorded in *r, which the caller releases. */
static int decode(struct reader *r, struct source from)
{
    struct jpeg_decompress_struct *cinfo = &r->cinfo;
    cinfo->err = quendrix_errors_init(&r->errors);
    if (setjmp(r->errors.escape))
        return 0;
    jpeg_create_decompress(cinfo);

    int64_t file_bytes = (int64_t)from.size;
    if (from.path) {
        r->file = fopen(from.path, "rb");
        if (!r->file) {
            snprintf(r->errors.message, sizeof r->errors.message, "Cannot open the file: %s", strerror(errno));
            return 0;
        }
        long end = fseek(r->file, 0, SEEK_END) == 0 ? ftell(r->file) : 0;
        file_bytes = end > 0 ? end : 0;
        rewind(r->file);
    }
    /* 64 times the file's size to begin with; the pixel block is added once the header is read. */
    r->file_bytes = file_bytes;
    count_decoder_memory(r, 64 * file_bytes + FIXED_WORKING_BYTES);
    if (from.path) {
        jpeg_stdio_src(cinfo, r->file);
        r->file_refill = cinfo->src->fill_input_buffer;
        cinfo->src->fill_input_buffer = refill_from_file;
    } else
        jpeg_mem_src(cinfo, from.data, (unsigned long)from.size);
    cinfo->src->skip_input_data = skip_bytes;
    r->scans.progress_monitor = limit_scans;
    cinfo->progress = &r->scans;
    jpeg_read_header(cinfo, TRUE);
    /* The header ends at the first scan's start. A file with not one byte of scan data after it
     * has no image to show, only the decoder's grey: that stays a failure. Cut anywhere later,
     * the file opens with the rows that arrived. */
    int64_t consumed = r->file ? (int64_t)ftell(r->file) : file_bytes;
    if (consumed - (int64_t)cinfo->src->bytes_in_buffer >= file_bytes)
        quendrix_fail((j_common_ptr)cinfo, cinfo->err->jpeg_message_table[JWRN_JPEG_EOF]);

    int cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(cinfo);

    /* The size check comes before the decoder allocates anything for the image. */
    JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
    int64_t stride = ((int64_t)width * 24 + 31) / 32 * 4;
    int64_t bytes = stride * height;
    if (bytes <= 0 || bytes >= INT64_C(0x80000000)) {
        char text[120];
        snprintf(text, sizeof text, "Image of %u x %u pixels is too large (pixel block of 2 GiB or more)",
                 (unsigned)width, (unsigned)height);
        quendrix_fail((j_common_ptr)cinfo, text);
    }
    /* Huffman codes are at least one bit, and every 8 x 8 block of every component spends at
     * least one on its DC value (two in a sequential scan, with its end of block), so no
     * Huffman-coded file holds more than 512 pixels a byte. Arithmetic coding can spell a whole
     * flat image in a few bytes, and the decoder would then work through all of it: such a file
     * may hold 256 pixels a byte beyond a 512 x 512 allowance, a deliberate limit that refuses
     * only nearly flat arithmetic-coded pictures. */
    int64_t pixels_a_byte = cinfo->arith_code ? 256 : 512;
    if ((int64_t)width * height > pixels_a_byte * file_bytes + 512 * 512) {
        char text[160];
        snprintf(text, sizeof text, "Image of %u x %u pixels is larger than a file of %lld bytes can hold",
                 (unsigned)width, (unsigned)height, (long long)file_bytes);
        quendrix_fail((j_common_ptr)cinfo, text);
    }
    /* The decoder's buffers may take what the file's bytes justify, 64 times its size, beside as
     * much as the pixel block: a real file's coefficients take a few times its bytes, and its rows
     * a fraction of the pixel block. */
    r->working_budget += bytes;

    r->block = quendrix_alloc((size_t)bytes);
    if (!r->block) {
        char text[120];
        snprintf(text, sizeof text, "Not enough memory for the pixel block of %u x %u pixels",
                 (unsigned)width, (unsigned)height);
        quendrix_fail((j_common_ptr)cinfo, text);
    }
    r->pixels = quendrix_lock(r->block);
    if (!r->pixels)
        quendrix_fail((j_common_ptr)cinfo, "Cannot lock the pixel block");
    jpeg_start_decompress(cinfo);

    /* Bytes after the last pixel of a row only reach the stride; they are zeroed row by row as
     * the rows arrive, so a file cut short costs no pass over rows it never delivers. */
    size_t used = (size_t)width * 3;
    JSAMPARRAY cmyk_row =
        cmyk ? cinfo->mem->alloc_sarray((j_common_ptr)cinfo, JPOOL_IMAGE, width * 4, 1) : NULL;
    int last = -1;
    while (cinfo->output_scanline < height) {
        JDIMENSION y = cinfo->output_scanline;
        JDIMENSION got;
        if (cmyk) {
            got = jpeg_read_scanlines(cinfo, cmyk_row, 1);
            if (got == 1)
                cmyk_row_to_bgr(cmyk_row[0], quendrix_row(r->pixels, (size_t)stride, height, y), width);
        } else {
            JSAMPROW rows[ROWS_PER_CALL];
            JDIMENSION count = quendrix_rows_from(rows, r->pixels, (size_t)stride, height, y);
            got = jpeg_read_scanlines(cinfo, rows, count);
        }
        if (got == 0)
            quendrix_fail((j_common_ptr)cinfo, "The decoder delivered no rows");
        if ((size_t)stride > used)
            for (JDIMENSION i = 0; i < got; ++i)
                memset(quendrix_row(r->pixels, (size_t)stride, height, y + i) + used, 0, (size_t)stride - used);
        quendrix_send_percent(r->window, cinfo->output_scanline, height, &last);
    }
    /* What follows the last scan (normally just the end marker) is not read: the image is
     * complete, and a file that lacks only its end marker opens as the decoder's tools open it. */
    return 1;
}

/* loadjpeg and loadjpegmem: `missing` is the text for a call that names no source. */
static jpegst load(struct source from, void *window, const char *missing)
{
    jpegst result;
    memset(&result, 0, sizeof result);
    struct reader r;
    memset(&r, 0, sizeof r);
    r.window = window;
    quendrix_progress(window, 0);

    int given = from.path != NULL || from.data != NULL;
    int ok = given && decode(&r, from);
    if (ok) {
        result.width = (int32_t)r.cinfo.output_width;
        result.height = (int32_t)r.cinfo.output_height;
        result.stride = (int32_t)(((int64_t)result.width * 24 + 31) / 32 * 4);
        if (r.cinfo.saw_JFIF_marker) {
            result.density_unit = r.cinfo.density_unit;
            result.x_density = r.cinfo.X_density;
            result.y_density = r.cinfo.Y_density;
        }
        quendrix_unlock(r.block);
        result.hpixels = r.block;
    } else {
        quendrix_set_message(&result, given ? r.errors.message : missing);
        if (r.block) {
            if (r.pixels)
                quendrix_unlock(r.block);
            quendrix_free(r.block);
        }
    }
    jpeg_destroy_decompress(&r.cinfo);
    if (r.file)
        fclose(r.file);
    quendrix_progress(window, 0);
    return result;
}

jpegst QUENDRIX_API loadjpeg(const char *path, void *window)
{
    struct source from = {path, NULL, 0};
    return load(from, window, "No file name");
}

jpegst QUENDRIX_API loadjpegmem(const void *data, size_t size, void *window)
{
    struct source from = {NULL, (const unsigned char *)data, size};
    return load(from, window, "No bytes");
}
