// Texts shown to users, in Windows-1252. A literal is split after each escape so that the
// hexadecimal escape cannot swallow the letters that follow it.
#pragma once

namespace tessoran::texts {

// Shared by the readers.
inline constexpr char cannot_open[] = "Konnte Datei nicht \xF6" "ffnen!";
inline constexpr char bad_format[] = "Falsches oder nicht unterst\xFC" "tztes Dateiformat!";
inline constexpr char cannot_read[] = "Konnte nicht von der Datei lesen!";
inline constexpr char no_memory[] = "Fehler: Nicht genug Speicher!";
// The PNG reader's refusal of a damaged file; its refusals name libspng's reason in brackets
// after the sentence.
inline constexpr char png_damaged[] = "Fehler: Die PNG-Datei ist besch\xE4" "digt!";
inline constexpr char png_damaged_before[] = "Fehler: Die PNG-Datei ist besch\xE4" "digt! (";
inline constexpr char bad_format_before[] = "Falsches oder nicht unterst\xFC" "tztes Dateiformat! (";
inline constexpr char cannot_read_before[] = "Konnte nicht von der Datei lesen! (";
inline constexpr char no_memory_before[] = "Fehler: Nicht genug Speicher! (";
// The BMP and GIF readers' one text for every failure.
inline constexpr char load_failed[] = "Die Datei konnte nicht geladen werden.";

// The IFF and PCX readers' refusal of a depth, and the TGA reader's refusal of a colour map.
inline constexpr char unsupported_colour_format[] = "Fehler: Nicht unterst\xFC" "tztes Farbformat.";
inline constexpr char bad_palette_format[] = "Falsches oder nicht unterst\xFC" "tztes Palettenformat!";

// Caption of the writers' refusal of a bit depth (flags 0x2040).
inline constexpr char wrong_colour_format[] = "Falsches Farbformat";
// The GIF writer's refusal.
inline constexpr char gif_needs_4_or_8_bits[] =
    "Das Bild mu\xDF" " f\xFC" "r dieses Datei-Format in das 4 oder 8-Bit pro Pixel Format konvertiert "
    "werden! (Farben/Farbtiefe verkleinern/8-Bit)";
// The IFF writer's refusal: the same words.
inline constexpr const char *iff_needs_4_or_8_bits = gif_needs_4_or_8_bits;
// The JPEG writer's refusal, and its box when the codec could not write the file (flags 0x10).
inline constexpr char jpeg_needs_24_bits[] =
    "Das Bild mu\xDF" " f\xFC" "r dieses Datei-Format in das 24-Bit pro Pixel Format konvertiert "
    "werden! (Farben/Farbtiefe vergr\xF6" "\xDF" "ern/24-Bit)";
inline constexpr char save_failed_caption[] = "Fehler beim Speichern";
inline constexpr char jpeg_not_saved[] = "Die Datei konnte nicht gespeichert werden.";

// The PNG writer's refusal of a depth.
inline constexpr char png_needs_1_4_8_or_24_bits[] =
    "Das Bild mu\xDF" " f\xFC" "r dieses Datei-Format in das 1, 4, 8 oder 24-Bit pro Pixel Format konvertiert "
    "werden!";

// The PCX writer's refusal.
inline constexpr char pcx_no_1_bit[] = "Das 1-Bit pro Pixel wird f\xFC" "r dieses Format nicht unterst\xFC" "tzt.";
// The TGA writer's refusal.
inline constexpr char tga_needs_8_or_24_bits[] =
    "Das Bild mu\xDF" " f\xFC" "r dieses Datei-Format in das 8 oder 24-Bit pro Pixel Format konvertiert "
    "werden! (Farben/Farbtiefe vergr\xF6" "\xDF" "ern/24-Bit)";

// The GIF, IFF, PCX and TGA writers' refusal of a record wider or taller than their 16-bit size
// fields hold, under the save error caption.
inline constexpr char too_large_for_format[] = "Das Bild ist f\xFC" "r dieses Datei-Format zu gro\xDF" "!";

// The TIFF reader's refusals: a variant it does not decode, and a compression it does not know,
// named between the two halves.
inline constexpr char tiff_sub_format[] = "Fehler: Nicht unterst\xFC" "tztes Unterformat";
inline constexpr char tiff_compression_before[] = "Nicht unterst\xFC" "tzte Komprimierung (";
inline constexpr char tiff_compression_after[] = ") ! Bitte konvertieren Sie das Bild mit einem anderen Programm!";
inline constexpr char tiff_ccitt_1d[] = "CCITT/3 1-D";
inline constexpr char tiff_fax_group_3[] = "FAX CCITT Group 3";
inline constexpr char tiff_fax_group_4[] = "FAX CCITT Group 4";
inline constexpr char tiff_unknown_compression[] = "Unbekannte Komprimierung";
// The TIFF writer's refusal of a depth.
inline constexpr char tiff_no_1_bit[] = "Das 1-Bit pro Pixel wird f\xFC" "r dieses Format nicht unterst\xFC" "tzt.";

} // namespace tessoran::texts
