// What zefo-panel prints at start: the address to open and that address as a QR code.
#pragma once

#include <string>
#include <vector>

namespace panel {

struct Interface {
    std::string name;
    std::string ipv4;
    bool up = false;
    bool loopback = false;
};

// The machine's IPv4 interfaces.
std::vector<Interface> interfaces();

// The address a phone can open: the bound address when one is given, else the first LAN
// address that is up, else loopback.
std::string addressToOpen(const std::string& bind, const std::vector<Interface>& found);

std::string pageUrl(const std::string& address, int port, const std::string& key);

// One line saying that only this machine can open the page, when no LAN address was found and
// none was given; empty otherwise.
std::string reachNote(const std::string& bind, const std::vector<Interface>& found);

// Rows of text drawing the code's modules two rows to a line in half blocks, light modules as ink
// and dark ones as blanks, with a quiet zone. In colour, each line sets white ink on black from
// the fixed part of the 256-colour table, which no theme changes, so a light theme reads it too;
// plain, it suits a light-on-dark terminal.
std::vector<std::string> drawModules(const std::vector<std::vector<bool>>& dark, bool colour = false);

// The text's QR code as drawModules draws it; empty when it cannot be encoded.
std::vector<std::string> qrRows(const std::string& text, bool colour = false);

} // namespace panel
