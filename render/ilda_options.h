// zefo-render's --ilda-* options: the values, and what they ask of the render's length.
#pragma once

#include "render/ilda/ilda.h"

#include <string>

// Sets the option's value in `settings`; the usage line when it is not one.
std::string parseIldaOption(const std::string& name, const std::string& value, IldaSettings& settings);

// The usage line when a render of `seconds` (as given: `secondsText`) makes no ILDA file, or
// one with more frames or points a frame than its 16-bit fields count; empty when it fits.
std::string ildaLengthError(const IldaSettings& settings, double seconds, const std::string& secondsText);
