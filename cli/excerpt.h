// What an error line quotes of the user's text: a short excerpt with every byte that is not
// printable ASCII escaped, so a line of a megabyte or of control bytes stays one short line.
#pragma once

#include <string>

constexpr std::size_t EXCERPT_BYTES = 40;

// The first EXCERPT_BYTES bytes, "..." after them when there were more.
std::string excerpt(const std::string& text);
// The excerpt in single quotes.
std::string quotedExcerpt(const std::string& text);
