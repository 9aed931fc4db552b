/* A C host of Tessoran.dll that links its import library, as a WINAPI caller would: the
 * decorated symbols (newdib@20) must reach the plain exports. Exits 0 when the calls work. */
#include <stdio.h>
#include <string.h>

#include "tessoran.h"

int main(void)
{
    dibst dib = newdib(5, 3, 24, NULL, 0);
    if (!dib.pixels || dib.stride != 16 || dib.info->bmiHeader.biWidth != 5) {
        fputs("newdib through the import library gave no 5 x 3 image\n", stderr);
        return 1;
    }
    deldib(dib);
    if (strncmp(GetDIBOpenFilter(), "Alle Grafiken|", 14) != 0) {
        fputs("GetDIBOpenFilter through the import library gave another text\n", stderr);
        return 1;
    }
    return 0;
}
