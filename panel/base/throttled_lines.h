// Lines on the terminal, and lines a flood may bring: the first at once, then at most one a period
// with a count.
#pragma once

#include "panel/base/pacing.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace panel {

// One line on stderr, under the program's name.
void warn(const std::string& line);

class ThrottledLines {
public:
    using Line = std::function<std::string(const std::string& detail)>;
    using Summary = std::function<std::string(std::size_t count, const std::string& last)>;
    ThrottledLines(boost::asio::io_context& io, std::ostream& out, Line one, Summary many);

    void note(const std::string& detail);

private:
    void print(const std::string& line);

    LineThrottle throttle;
    boost::asio::steady_timer timer;
    std::ostream& out;
    const Line one;
    const Summary many;
    std::string last;
    bool armed = false;
};

// Refused things, on stderr: "refused <one> DETAIL", then "refused N more <many> ...".
ThrottledLines refusalLog(boost::asio::io_context& io, const std::string& one, const std::string& many);

} // namespace panel
