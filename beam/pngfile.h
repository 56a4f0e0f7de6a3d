// The picture file: 8-bit RGB PNG through libpng.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// rgb holds size x size pixels, 3 bytes each, row by row from the top. Writes to an open
// descriptor, which stays the caller's; `name` is for messages. `stopped` is asked between rows,
// so a big picture cannot hold up a stop; the file is then left unfinished.
bool writePng(int fd, const std::string& name, const std::vector<std::uint8_t>& rgb, int size, std::string& error,
              const std::function<bool()>& stopped = {});
