/*
 * Runs a control's action at once when the pacer lets it, and otherwise from a single timer set to
 * the earliest held control.
 */
#include "panel/base/paced.h"

namespace panel {

PacedActions::PacedActions(boost::asio::io_context& io, Clock::duration gap, Action act)
    : pacer(gap), timer(io), act(std::move(act)) {}

void PacedActions::offer(const std::string& control, const std::vector<std::string>& inputs) {
    if (pacer.offer(control, inputs, Clock::now())) {
        act(control);
    } else {
        schedule();
    }
}

void PacedActions::schedule() {
    const auto due = pacer.nextDue();
    if (!due) return;
    timer.expires_at(*due);
    timer.async_wait([this](const boost::system::error_code& ec) {
        // Setting a new expiry cancels the earlier wait, whose handler arrives here with an error
        // and leaves the work to the newer one.
        if (ec) return;
        for (const std::string& control : pacer.takeDue(Clock::now())) act(control);
        schedule();
    });
}

} // namespace panel
