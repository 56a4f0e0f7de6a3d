// A pacer on the io_context: each control's action runs now when its gap allows, else once when
// it falls due, and later offers meanwhile fold into that one.
#pragma once

#include "panel/base/pacing.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <string>
#include <vector>

namespace panel {

// Everything on the io_context thread.
class PacedActions {
public:
    using Action = std::function<void(const std::string& control)>;
    PacedActions(boost::asio::io_context& io, Clock::duration gap, Action act);

    // inputs are the zefo inputs the control moves, as SendPacer counts them.
    void offer(const std::string& control, const std::vector<std::string>& inputs);
    void offer(const std::string& control) { offer(control, {control}); }
    void keepOnly(const std::vector<std::string>& names) { pacer.keepOnly(names); }

private:
    void schedule();

    SendPacer pacer;
    boost::asio::steady_timer timer;
    const Action act;
};

} // namespace panel
