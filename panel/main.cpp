// zefo-panel: steers zefo from any browser, with controls built from zefo's announcement.
#include "panel/page/access_key.h"
#include "cli/cli.h"
#include "panel/cues/cues_file.h"
#include "panel/panel_options.h"
#include "panel/zefo/record.h"
#include "panel/server.h"
#include "panel/page/terminal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    const auto parsed = panel::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) return cli::usageError("zefo-panel", parsed.error);
    const panel::Options& options = *parsed.options;
    if (options.help || options.version) {
        std::cout << (options.help ? panel::usageText() : cli::versionText("zefo-panel"));
        return 0;
    }
    const std::string cuesPath = options.cues.empty() ? panel::defaultCuesPath() : options.cues;
    if (cuesPath.empty()) {
        std::cerr << "zefo-panel: no place for the cues file: give --cues FILE, or set HOME" << std::endl;
        return 1;
    }
    std::string cuesError;
    // Held until the panel ends: a second panel on the same file would lose this one's cues.
    if (panel::lockCuesFile(cuesPath, cuesError) < 0) {
        std::cerr << "zefo-panel: " << cuesError << std::endl;
        return 1;
    }
    auto book = panel::loadCueBook(cuesPath, cuesError);
    if (!book) {
        std::cerr << "zefo-panel: " << cuesError << std::endl;
        return 1;
    }
    panel::Recorder recorder;
    if (!options.record.empty()) {
        std::string error;
        const auto opened = recorder.open(options.record, error);
        if (opened == panel::Recorder::Opened::Exists) {
            std::cerr << "zefo-panel: " << options.record << " exists; not replacing it" << std::endl;
            return 2;
        }
        if (opened == panel::Recorder::Opened::Failed) {
            std::cerr << "zefo-panel: cannot record: " << error << std::endl;
            return 1;
        }
    }
    // A closed stdout (piped to head, say) loses the lines, not the panel; sockets never raise it.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (`ulimit -f`) a write fails with EFBIG, said in one line, not the end.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        const std::string key = panel::makeKey();
        boost::asio::io_context io(1);
        // A closed terminal ends the panel as Ctrl-C does, so an unused score file goes too.
        boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
        signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
        const auto found = panel::interfaces();
        const std::string url = panel::pageUrl(panel::addressToOpen(options.bind, found), options.httpPort, key);
        const std::string note = panel::reachNote(options.bind, found);
        const bool colour = isatty(STDOUT_FILENO) == 1;
        // Again once zefo is heard: zefo's own start-up lines may have pushed it off the screen.
        const auto printAddress = [&] {
            std::cout << "zefo-panel: open " << url << "\n";
            for (const std::string& row : panel::qrRows(url, colour)) std::cout << row << "\n";
            if (!note.empty()) std::cout << note << "\n";
            std::cout << std::flush;
        };
        panel::ServerHooks hooks;
        hooks.firstHeard = [&](const std::vector<ofxOscMessage>& current) {
            printAddress();
            recorder.begin(std::chrono::steady_clock::now(), current);
        };
        hooks.sent = [&](const ofxOscMessage& m) { recorder.sent(std::chrono::steady_clock::now(), m); };
        panel::PanelServer server(io, options, key, hooks);
        panel::Desk desk(io, options, cuesPath, std::move(*book), server.hub());
        if (panel::OscQueryServer* query = server.oscQuery()) query->addBranch(desk.tempoBranch());
        printAddress();
        std::cout << "zefo-panel: waiting for zefo's announcement on UDP port " << options.oscPort
                  << ": start zefo50 or zefo1000" << std::endl;
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "zefo-panel: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
