#include "messages.h"

#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// English, then German in UTF-8.
const char *const german_texts[][2] = {
    {"no such file", "Datei nicht gefunden"},
    {"permission denied", "keine Berechtigung"},
    {"is a folder", "ist ein Ordner"},
    {"a part of the path is not a folder", "ein Teil des Pfades ist kein Ordner"},
    {"no space left on device", "kein Platz mehr auf dem Ger\xC3\xA4t"},
    {"read-only file system", "Dateisystem nur lesbar"},
    {"file name too long", "Dateiname zu lang"},
    {"disk quota exceeded", "Plattenkontingent \xC3\xBC" "berschritten"},
    {"too many levels of symbolic links", "zu viele Ebenen symbolischer Verkn\xC3\xBCpfungen"},
    {"no reader or device at the other end", "kein Leser oder Ger\xC3\xA4t am anderen Ende"},
    {"broken pipe (the reader has gone)", "Pipe unterbrochen (der Leser ist weg)"},
    {"empty file", "leere Datei"},
    {"empty input", "leere Eingabe"},
    {"read-only file", "schreibgesch\xC3\xBCtzte Datei"},
    {"no such folder: %s", "Ordner nicht gefunden: %s"},
    {"%s is not a folder", "%s ist kein Ordner"},
    {"cannot make a temporary copy: %s", "keine tempor\xC3\xA4re Kopie m\xC3\xB6glich: %s"},
    {"cannot make a temporary file: %s", "keine tempor\xC3\xA4re Datei m\xC3\xB6glich: %s"},
    {"cannot create a file in %s: %s", "kann in %s keine Datei anlegen: %s"},
    {"cannot replace the file: %s", "kann die Datei nicht ersetzen: %s"},
    {"standard input", "Standardeingabe"},
    {"standard output", "Standardausgabe"},
    {"not a known image format", "kein bekanntes Bildformat"},
    {"not a known image format (looks like %s)", "kein bekanntes Bildformat (sieht aus wie %s)"},
    {"not a %s file (looks like %s)", "keine %s-Datei (sieht aus wie %s)"},
    {"cannot read it as %s", "nicht als %s lesbar"},
    {"this library has no %s reader yet", "diese Bibliothek kann %s noch nicht lesen"},
    {"this library has no %s writer yet", "diese Bibliothek kann %s noch nicht schreiben"},
    {"not written (the %s writer refused it, see above)", "nicht geschrieben (der %s-Schreiber lehnte ab, siehe oben)"},
    {"%s takes %s, not %s", "%s nimmt %s, nicht %s"},
    {"the %s writer failed", "der %s-Schreiber ist gescheitert"},
    {"unknown command '%s'", "unbekannter Befehl '%s'"},
    {"unknown option '%s'", "unbekannte Option '%s'"},
    {"; did you mean '%s'?", "; meinten Sie '%s'?"},
    {"%s converted, %s failed, %s skipped", "%s umgewandelt, %s gescheitert, %s \xC3\xBC" "bersprungen"},
    {", %s not started (--fail-fast)", ", %s nicht begonnen (--fail-fast)"},
    {"%s exists; skipped (--force replaces it)", "%s gibt es schon; \xC3\xBC" "bersprungen (--force ersetzt es)"},
    {"is a folder (--recursive converts the images in it)",
     "ist ein Ordner (--recursive wandelt die Bilder darin um)"},
    {"%s is also the output of %s", "%s ist auch die Ausgabe von %s"},
};

// The library's texts (a fixed list) and their English, in UTF-8. Texts that end in " (" take
// the library's detail after them and its closing bracket.
const char *const library_texts[][2] = {
    {"Konnte Datei nicht \xC3\xB6" "ffnen!", "could not open the file"},
    {"Falsches oder nicht unterst\xC3\xBC" "tztes Dateiformat!", "wrong or unsupported file format"},
    {"Konnte nicht von der Datei lesen!", "could not read from the file"},
    {"Fehler: Nicht genug Speicher!", "not enough memory"},
    {"Fehler: Die PNG-Datei ist besch\xC3\xA4" "digt!", "the PNG file is damaged"},
    {"Die Datei konnte nicht geladen werden.", "the file could not be loaded"},
    {"Fehler: Nicht unterst\xC3\xBC" "tztes Farbformat.", "unsupported colour format"},
    {"Falsches oder nicht unterst\xC3\xBC" "tztes Palettenformat!", "wrong or unsupported palette format"},
    {"Falsches Farbformat", "wrong colour format"},
    {"Das Bild mu\xC3\x9F" " f\xC3\xBC" "r dieses Datei-Format in das 4 oder 8-Bit pro Pixel Format konvertiert "
     "werden! (Farben/Farbtiefe verkleinern/8-Bit)",
     "for this file format the picture must be converted to 4 or 8 bits per pixel (fewer colours, 8 bits)"},
    {"Das Bild mu\xC3\x9F" " f\xC3\xBC" "r dieses Datei-Format in das 24-Bit pro Pixel Format konvertiert "
     "werden! (Farben/Farbtiefe vergr\xC3\xB6\xC3\x9F" "ern/24-Bit)",
     "for this file format the picture must be converted to 24 bits per pixel (more colours, 24 bits)"},
    {"Fehler beim Speichern", "error while saving"},
    {"Die Datei konnte nicht gespeichert werden.", "the file could not be saved"},
    {"Das Bild mu\xC3\x9F" " f\xC3\xBC" "r dieses Datei-Format in das 1, 4, 8 oder 24-Bit pro Pixel Format "
     "konvertiert werden!",
     "for this file format the picture must be converted to 1, 4, 8 or 24 bits per pixel"},
    {"Das 1-Bit pro Pixel wird f\xC3\xBC" "r dieses Format nicht unterst\xC3\xBC" "tzt.",
     "1 bit per pixel is not supported for this format"},
    {"Das Bild mu\xC3\x9F" " f\xC3\xBC" "r dieses Datei-Format in das 8 oder 24-Bit pro Pixel Format konvertiert "
     "werden! (Farben/Farbtiefe vergr\xC3\xB6\xC3\x9F" "ern/24-Bit)",
     "for this file format the picture must be converted to 8 or 24 bits per pixel (more colours, 24 bits)"},
    {"Das Bild ist f\xC3\xBC" "r dieses Datei-Format zu gro\xC3\x9F" "!", "the picture is too large for this file format"},
    {"Fehler: Nicht unterst\xC3\xBC" "tztes Unterformat", "unsupported sub-format"},
    {"Unbekannte Komprimierung", "unknown compression"},
    // With a detail in brackets.
    {"Fehler: Die PNG-Datei ist besch\xC3\xA4" "digt! (", "the PNG file is damaged ("},
    {"Falsches oder nicht unterst\xC3\xBC" "tztes Dateiformat! (", "wrong or unsupported file format ("},
    {"Konnte nicht von der Datei lesen! (", "could not read from the file ("},
    {"Fehler: Nicht genug Speicher! (", "not enough memory ("},
};

// The TIFF reader's unknown compression: "Nicht unterstützte Komprimierung (NAME) ! Bitte ...".
constexpr char compression_before[] = "Nicht unterst\xC3\xBC" "tzte Komprimierung (";
constexpr char compression_after[] = ") ! Bitte konvertieren Sie das Bild mit einem anderen Programm!";

// The English of one library text, or empty when it is not one the program knows.
std::string english_of(const std::string &text)
{
    for (const auto &pair : library_texts) {
        std::string german = pair[0];
        if (text == german)
            return pair[1];
        if (german.back() == '(' && text.size() > german.size() && text.compare(0, german.size(), german) == 0)
            return pair[1] + text.substr(german.size());
    }
    std::string before = compression_before, after = compression_after;
    if (text.size() > before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
        text.compare(text.size() - after.size(), after.size(), after) == 0) {
        std::string name = text.substr(before.size(), text.size() - before.size() - after.size());
        std::string english_name = english_of(name);
        return "unsupported compression (" + (english_name.empty() ? name : english_name) +
               "); convert the picture with another program";
    }
    return std::string();
}

bool wants_german()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && value[0])
            return std::strncmp(value, "de", 2) == 0;
    }
    return false;
}

} // namespace

bool speaks_german()
{
    static const bool german = wants_german();
    return german;
}

std::string explained(const std::string &text)
{
    if (speaks_german())
        return text;
    std::string english = english_of(text);
    return english.empty() ? text : english + " (\"" + text + "\")";
}

std::string say(const char *english, std::initializer_list<std::string> values)
{
    const bool german = speaks_german();
    const char *text = english;
    if (german)
        for (const auto &pair : german_texts)
            if (std::strcmp(pair[0], english) == 0)
                text = pair[1];
    std::string out;
    auto value = values.begin();
    for (const char *p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (value != values.end())
                out += *value++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace cli
