/*
 * Turns an English message into the user's language and fills in its values. The English text is
 * itself the key: say compares it byte for byte with the first column of german_texts, so a
 * caller's wording and that column must change together, or the message stays English. A
 * translation must keep its "%s" places in the English order, because values are filled in by
 * position. A literal is split after \xBC where a "b" follows, since the hex escape would
 * otherwise take that letter in.
 */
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

// The first variable that is set and not empty decides alone: with LC_ALL=en_US and LANG=de_DE the
// answer is false, as LANG is not reached. Only the first two letters are compared, so de_AT.UTF-8
// counts as German.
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

std::string say(const char *english, std::initializer_list<std::string> values)
{
    // Worked out on the first call and kept for the run, so later changes to the environment have
    // no effect; threads that arrive together wait for the one initialisation.
    static const bool german = wants_german();
    const char *text = english;
    if (german)
        for (const auto &pair : german_texts)
            if (std::strcmp(pair[0], english) == 0)
                text = pair[1];
    std::string out;
    // Values are appended to the result and not scanned again, so a file named "a%sb" comes out
    // unchanged.
    auto value = values.begin();
    for (const char *p = text; *p; ++p) {
        // Reading p[1] stays in bounds because p[0] is not the terminator; a "%" before any other
        // character is copied as it is.
        if (p[0] == '%' && p[1] == 's') {
            // With too few values the place is dropped from the text; surplus values are ignored.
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
