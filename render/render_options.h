// The command line.
#pragma once

#include "core/figure.h"
#include "render/ilda/ilda.h"
#include "beam/look.h"
#include "beam/phosphor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int DEFAULT_PICTURE_SIZE = 1024;
constexpr int MAX_PICTURE_SIZE = 8192;
// x264 holds some 40 frames ahead: at 4096 a side that is over 3 GB already.
constexpr int MAX_VIDEO_SIZE = 4096;
constexpr int DEFAULT_FPS = 60;
constexpr int MAX_FPS = 240;

struct RenderOptions {
    float carrierHz = ZEFO50_CARRIER_HZ;
    double seconds = 1.0;
    float param1 = DEFAULT_PARAM1, param2 = DEFAULT_PARAM2, param3 = DEFAULT_PARAM3, param4 = DEFAULT_PARAM4;
    std::string scorePath, wavPath, pngPath, videoPath;
    int size = DEFAULT_PICTURE_SIZE;
    bool graticule = false;
    BeamLook look;
    int fps = DEFAULT_FPS;
    int persistenceMs = DEFAULT_PERSISTENCE_MS;
    std::string ildaPath;
    IldaSettings ilda;
};

enum class Action { Render, Help, Version, Usage };

struct ParsedCommand {
    Action action = Action::Render;
    RenderOptions options;
    std::string error;  // for Usage: one line naming the option and value
};

// args without the program name. Each option once; "--name value" or "--name=value".
ParsedCommand parseCommand(const std::vector<std::string>& args);

// The usage error when two outputs are one file, compared by place(path); empty when none are.
std::string sameOutputs(const RenderOptions& o, const std::function<std::string(const std::string&)>& place);

// With the beam's default for a picture of `size`.
std::string helpText(int size = DEFAULT_PICTURE_SIZE);
std::string versionText();
