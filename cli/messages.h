// The program's own error texts, in English or, when LC_ALL, LC_MESSAGES or LANG asks for it
// (the first of them that is set), in German like the library's texts.
#pragma once

#include <initializer_list>
#include <string>

namespace cli {

// The text for `english`, each "%s" replaced by the next of `values`. Texts without a
// translation stay English.
std::string say(const char *english, std::initializer_list<std::string> values = {});

} // namespace cli
