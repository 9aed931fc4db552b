// The program's own error texts, in English or, when LC_ALL, LC_MESSAGES or LANG asks for it
// (the first of them that is set), in German like the library's texts.
#pragma once

#include <initializer_list>
#include <string>

namespace cli {

// The text for `english`, each "%s" replaced by the next of `values`. Texts without a
// translation stay English.
std::string say(const char *english, std::initializer_list<std::string> values = {});

// Whether the program speaks German (the locale asks for it).
bool speaks_german();

// A text of the library (UTF-8), as the user is shown it: as it is in German; in other
// languages its English translation, with the original after it in quotes where the program
// knows the text. `quoted` puts the original in quotes also when there is no translation.
std::string explained(const std::string &text);

} // namespace cli
