// Socket set-up failures, told in one line with the socket layer's reason.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

// "<what>: <the library's message>: <the system's reason>", for errno as it stood at the failure.
inline std::runtime_error ofxOscSocketError(const std::string& what, const std::exception& e, int reason) {
    std::string library = e.what();
    while (!library.empty() && (library.back() == '\n' || library.back() == ' ')) library.pop_back();
    return std::runtime_error(what + ": " + library + ": " + std::strerror(reason));
}
