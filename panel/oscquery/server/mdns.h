// Advertising services over mDNS/DNS-SD through the Avahi daemon, so that tools on the network find
// them with no setup. Without a daemon everything else works; a line says so.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panel {

class MdnsAdvert {
public:
    struct Service {
        std::string type;  // "_oscjson._tcp", say
        int port;
    };
    // Called on Avahi's own thread, once for each thing worth a line.
    using Say = std::function<void(const std::string& line)>;

    // Advertises name with every service, on the interface holding bind (every interface when
    // bind is empty), from a thread of its own. Publishes when a daemon appears, and again when
    // it returns.
    MdnsAdvert(std::string name, std::vector<Service> services, const std::string& bind, Say say);
    ~MdnsAdvert();
    MdnsAdvert(const MdnsAdvert&) = delete;
    MdnsAdvert& operator=(const MdnsAdvert&) = delete;

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace panel
