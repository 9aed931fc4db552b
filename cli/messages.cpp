/*
 * Turns messages into the user's language in two separate ways. The program's own texts are
 * written in English and go through say(), which looks them up in a gettext catalogue and then
 * fills in the values. The library's texts are German and go through explained(), which adds the
 * English from a fixed table unless the user reads German. Both depend on the language named by
 * the environment, which is worked out on first use and then kept for the whole run.
 */
#include "messages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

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
// Together with the beginning above, this frames the name of the compression; english_of cuts out
// what lies between them.
constexpr char compression_after[] = ") ! Bitte konvertieren Sie das Bild mit einem anderen Programm!";

// The English of one library text, or empty when it is not one the program knows.
std::string english_of(const std::string &text)
{
    // Texts without a detail must match as a whole, so the order of the table does not matter.
    for (const auto &pair : library_texts) {
        std::string german = pair[0];
        if (text == german)
            return pair[1];
        // The rest of the text, with its closing bracket, is carried over: "Fehler: Nicht genug
        // Speicher! (x)" becomes "not enough memory (x)". At least one character must follow the
        // bracket.
        if (german.back() == '(' && text.size() > german.size() && text.compare(0, german.size(), german) == 0)
            return pair[1] + text.substr(german.size());
    }
    std::string before = compression_before, after = compression_after;
    // The length is tested first, so the subtraction below cannot wrap, the two ends cannot
    // overlap and the name has at least one character.
    if (text.size() > before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
        text.compare(text.size() - after.size(), after.size(), after) == 0) {
        std::string name = text.substr(before.size(), text.size() - before.size() - after.size());
        // The name may itself be a library text, such as "Unbekannte Komprimierung", and is then
        // translated too; other names stay as they are. The text gets shorter with each call, so
        // the recursion ends.
        std::string english_name = english_of(name);
        return "unsupported compression (" + (english_name.empty() ? name : english_name) +
               "); convert the picture with another program";
    }
    return std::string();
}

// The language the environment asks for: the first of LC_ALL, LC_MESSAGES and LANG that is
// set, without its codeset and modifier ("de_DE.UTF-8" gives "de_DE"); empty for C and POSIX.
std::string wanted_language()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        // A variable that is set but empty counts as not set, and the next one is asked.
        if (!value || !value[0])
            continue;
        std::string language = value;
        language = language.substr(0, language.find_first_of(".@"));
        // The first variable with a value decides: LC_ALL=C gives English even when LANG names
        // German. "C.UTF-8" has already been cut to "C" here.
        return language == "C" || language == "POSIX" ? std::string() : language;
    }
    return std::string();
}

// The folder of the running program.
std::string program_folder()
{
#ifdef _WIN32
    char path[MAX_PATH];
    // A result of MAX_PATH means the path was cut off; it is then dropped and the folder becomes
    // ".".
    DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, size < MAX_PATH ? size : 0);
#else
    char path[4096];
    // readlink adds no closing zero, so the text is built from the returned length. On failure
    // that is -1, the text stays empty and the folder becomes ".".
    ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, size > 0 ? size_t(size) : 0);
#endif
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

// A GNU gettext catalogue (.mo): the translation of each English text. The file is read whole
// and checked: a table or string outside it ends the reading with what was found so far.
std::map<std::string, std::string> read_catalogue(const std::string &path)
{
    std::map<std::string, std::string> texts;
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Puts the number together byte by byte, so the byte order of the machine plays no part. Past
    // the end of the file it gives 0, so a missing or empty file fails the check of the first
    // number below.
    auto word = [&](size_t at, bool swapped) -> uint32_t {
        if (at + 4 > file.size())
            return 0;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(file.data()) + at;
        return swapped ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                       : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    // A .mo file may be in either byte order, and its first number tells which. If that number
    // fits neither way, this is no catalogue and the map stays empty.
    bool swapped = word(0, false) != 0x950412DEu;
    if (word(0, swapped) != 0x950412DEu)
        return texts;
    uint32_t count = word(8, swapped), originals = word(12, swapped), translations = word(16, swapped);
    auto string_at = [&](uint32_t table, uint32_t i, std::string &out) {
        // A table entry is 8 bytes: the length of the string, then its offset in the file.
        size_t entry = size_t(table) + 8 * size_t(i);
        uint32_t length = word(entry, swapped), offset = word(entry + 4, swapped);
        // The offset is tested before it is subtracted, so the difference cannot wrap. An entry
        // cut off by the end of the file would read as zeros, that is as an empty string, hence
        // the test of its own end.
        if (entry + 8 > file.size() || offset > file.size() || length > file.size() - offset)
            return false;
        out = file.substr(offset, length);
        return true;
    };
    // The count comes from the file. As an entry takes 8 bytes, the second limit keeps a false
    // count from running the loop longer than the file could justify.
    for (uint32_t i = 0; i < count && i < file.size() / 8; ++i) {
        std::string english, translated;
        if (!string_at(originals, i, english) || !string_at(translations, i, translated))
            break;
        // The empty original holds the catalogue's header and not a message. An empty translation
        // is left out, so say() falls back to the English.
        if (!english.empty() && !translated.empty())
            texts.emplace(english, translated);
    }
    return texts;
}

// The catalogue for the wanted language, beside the program as share/locale/LANG/LC_MESSAGES
// (installed: bin/../share/locale; in the build folder: cli/../share/locale), by the full
// name and then by the language alone ("de_AT", then "de").
const std::map<std::string, std::string> &catalogue()
{
    // Read once, on the first call, and not changed afterwards, so references and pointers into
    // the map stay valid for the whole run.
    static const std::map<std::string, std::string> texts = [] {
        std::string language = wanted_language();
        std::map<std::string, std::string> found;
        // The second name is tried only when the first gave nothing; the two are not merged. For C
        // and POSIX both names are empty, no file is read and the texts stay English.
        for (std::string name : {language, language.substr(0, language.find('_'))}) {
            if (name.empty() || !found.empty())
                continue;
            found = read_catalogue(program_folder() + "/../share/locale/" + name + "/LC_MESSAGES/tessoran.mo");
        }
        return found;
    }();
    return texts;
}

} // namespace

// Only the first two letters count, so "de_AT" is German as well; an empty language is not.
bool speaks_german()
{
    static const bool german = wanted_language().compare(0, 2, "de") == 0;
    return german;
}

// The original stays beside the English in quotes, as in: error while saving ("Fehler beim
// Speichern"). A text the table does not know is returned unchanged.
std::string explained(const std::string &text)
{
    if (speaks_german())
        return text;
    std::string english = english_of(text);
    return english.empty() ? text : english + " (\"" + text + "\")";
}

// The English text is both the key into the catalogue and the fallback, so changing a message in
// the code also means changing its key there.
std::string say(const char *english, std::initializer_list<std::string> values)
{
    const char *text = english;
    const std::map<std::string, std::string> &texts = catalogue();
    auto found = texts.find(english);
    if (found != texts.end())
        text = found->second.c_str();
    std::string out;
    auto value = values.begin();
    for (const char *p = text; *p; ++p) {
        // Values are filled in by position, so a translation must keep their order. They are not
        // scanned again, and a "%s" inside a file name stays as it is. A "%s" without a value
        // vanishes, and other percent signs are copied.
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
