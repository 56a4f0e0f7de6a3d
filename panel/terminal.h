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

// Rows of text drawing the code's modules two rows to a line in half blocks, dark modules as
// blanks and light ones as ink, with a quiet zone: right for a light-on-dark terminal.
std::vector<std::string> drawModules(const std::vector<std::vector<bool>>& dark);

// The text's QR code as drawModules draws it; empty when it cannot be encoded.
std::vector<std::string> qrRows(const std::string& text);

} // namespace panel
