/* A program outside the project that uses the installed library: it saves a blank image with a
 * red box, opens that file, draws a line and an ellipse into it, saves it again and checks the
 * pixels it reads back. consumer DIR writes start.bmp and drawn.bmp into DIR; exit 0 when the
 * pixels came back as drawn. */
#include <stdio.h>
#include <string.h>

#include <tessoran.h>

enum { width = 64, height = 48 };

static const int red = 0x0000FF, blue = 0xFF0000, white = 0xFFFFFF; /* COLORREF 0x00BBGGRR */

static int fail(const char *what, const char *detail)
{
    fprintf(stderr, "consumer: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

int main(int argc, char **argv)
{
    char start[1024], drawn[1024];
    if (argc != 2 || strlen(argv[1]) > sizeof start - 16)
        return fail("usage: consumer DIR", NULL);
    snprintf(start, sizeof start, "%s/start.bmp", argv[1]);
    snprintf(drawn, sizeof drawn, "%s/drawn.bmp", argv[1]);

    dibst blank = newdib(width, height, 24, NULL, 0);
    if (!blank.pixels)
        return fail("newdib gave no image", NULL);
    recht_filled(blank, 4, 4, 19, 15, red);
    int saved = SaveDib(blank, start, TESSORAN_TYPE_BMP, NULL);
    deldib(blank);
    if (saved != 1)
        return fail("could not save", start);

    dibst image = OpenDib(start, 0, NULL);
    if (!image.pixels)
        return fail("could not open start.bmp", dib_error_text(image));
    line(image, 0, 40, 63, 40, blue);
    FilledEllipse(image, 30, 4, 50, 30, white);
    saved = SaveDib(image, drawn, TESSORAN_TYPE_BMP, NULL);
    deldib(image);
    if (saved != 1)
        return fail("could not save", drawn);

    dibst check = OpenDib(drawn, 0, NULL);
    if (!check.pixels)
        return fail("could not open drawn.bmp", dib_error_text(check));
    int ok = check.info->bmiHeader.biWidth == width && check.info->bmiHeader.biHeight == height &&
             getpixel(check, 10, 10) == red && getpixel(check, 32, 40) == blue &&
             getpixel(check, 40, 17) == white && getpixel(check, 60, 2) == 0;
    deldib(check);
    if (!ok)
        return fail("the pixels read back are not the ones drawn", NULL);
    printf("consumer: drew into %s and read it back\n", drawn);
    return 0;
}
