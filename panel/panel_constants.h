// Every number and fixed text of zefo-panel, in one place.
#pragma once

#include "controls.h"

#include <chrono>
#include <cstddef>

namespace panel {

constexpr int DEFAULT_HTTP_PORT = 8080;
constexpr int DEFAULT_OSC_PORT = CONTROLLER_PORT;  // where zefo announces its inputs
constexpr const char* LOOPBACK = "127.0.0.1";

// The XY pad moves these two inputs: across, then up.
constexpr const char* XY_ACROSS = "zefo_param1";
constexpr const char* XY_UP = "zefo_param3";

// Announced names are outside input.
constexpr std::size_t MAX_NAME_BYTES = 64;
constexpr std::size_t MAX_NAMES = 64;
constexpr const char* NAME_FORBIDDEN = " #*,/?[]{}";

// zefo's own inputs: what each does, and the values that shape the figure. The ratio is value / 3,
// held at 0.05 below 0.15 (zefo's default 0.1 among them), an ellipse at 1.5 and broken past it;
// the pen offset is an affine map of the value that changes sign near -0.34, so the star (-0.40)
// needs negative values; a gain is value / 3 + 0.1.
struct InputRange {
    const char* name;
    const char* meaning;
    double min, max;
};
constexpr InputRange ZEFO_INPUTS[] = {
    {"zefo_param1", "lobes", 0.1, 1.5},
    {"zefo_param2", "pen offset", -2.5, 2.5},
    {"zefo_param3", "X gain", 0.0, 3.0},
    {"zefo_param4", "Y gain", 0.0, 3.0},
};
// Any other announced name.
constexpr double VALUE_MIN = 0.0;
constexpr double VALUE_MAX = 3.0;

constexpr std::size_t KEY_BYTES = 16;  // 128 bits
constexpr const char* KEY_COOKIE = "zefo_key";
constexpr const char* KEY_QUERY = "key";

// What one viewer may send.
constexpr std::size_t MAX_CLIENT_MESSAGE = 4096;
constexpr std::size_t MAX_WS_FRAME_READ = 65536;    // past this the connection ends
constexpr double FLOOD_MESSAGES_PER_SECOND = 600;   // well above 60 a control from every finger
constexpr double FLOOD_BURST = 600;
constexpr double DROPPED_MESSAGE_COST = 10;          // so a viewer gets few error lines a second
constexpr std::size_t MAX_QUEUED_OUT_BYTES = 4u << 20;  // a viewer that reads slower is dropped

// To zefo, per control.
constexpr double SENDS_PER_SECOND = 60;
// The picture to the viewers, all controls together.
constexpr double FIGURES_PER_SECOND = 30;

// Cues and their fades, as the page offers them; a file or a viewer may hold no more.
constexpr double MAX_FADE_SECONDS = 30;
constexpr double FADE_STEP_SECONDS = 0.1;
constexpr std::size_t MAX_CUES = 128;
constexpr std::size_t MAX_CUE_NAME_BYTES = 64;
constexpr std::size_t MAX_CUES_FILE_BYTES = 4u << 20;
constexpr const char* CUES_FILE_DIR = "zefo";
constexpr const char* CUES_FILE_NAME = "cues.json";
// Renaming cues as fast as a viewer may send still writes the file at most this often.
constexpr std::chrono::milliseconds CUES_WRITE_GAP{200};

// MIDI: a port that appears is opened within the scan period; a knob's messages wait in a ring
// of this many per port, and a full ring drops the newest.
constexpr std::chrono::seconds MIDI_SCAN_EVERY{1};
constexpr std::size_t MIDI_QUEUE_PER_PORT = 1024;
constexpr std::chrono::milliseconds MIDI_PAIR_WINDOW{100};  // a pair's low half comes this soon after its high
constexpr const char* MIDI_CLIENT_NAME = "zefo-panel";

// Connections: a neighbour without the key may hold at most the keyless room, never the rest.
constexpr std::size_t MAX_CONNECTIONS = 32;
constexpr std::size_t MAX_KEYLESS_CONNECTIONS = 16;
constexpr std::size_t MAX_KEYLESS_PER_ADDRESS = 8;        // a browser opens up to six at once
constexpr std::chrono::seconds KEYLESS_TIMEOUT{5};        // to the end of the first request
constexpr std::chrono::milliseconds KEYLESS_GRACE{300};   // a phone's request comes well within it
constexpr std::size_t HTTP_HEADER_LIMIT = 8192;
constexpr std::size_t HTTP_BODY_LIMIT = 1024;
constexpr std::chrono::seconds HTTP_TIMEOUT{30};
// The announcement is small; a flood of them may hold no more than this while waiting.
constexpr std::size_t MAX_QUEUED_OSC_BYTES = 4u << 20;
// Refused announcements and connections: the first line at once, then one line a second at most.
constexpr std::chrono::seconds REFUSAL_LINE_EVERY{1};
constexpr std::chrono::milliseconds OSC_POLL{10};
constexpr std::chrono::seconds STATUS_EVERY{1};
// An announcement that changes nothing refreshes the viewers' "heard" at most this often.
constexpr std::chrono::seconds HEARD_REFRESH_EVERY{1};

// OSCQuery: zefo's inputs described to any OSC tool, on a TCP port and the UDP port of that number.
constexpr int DEFAULT_OSCQUERY_PORT = 8081;
constexpr const char* OSCQUERY_SERVICE_PREFIX = "zefo on ";  // then the host's name
constexpr const char* OSCQUERY_HTTP_SERVICE = "_oscjson._tcp";
constexpr const char* OSCQUERY_OSC_SERVICE = "_osc._udp";
constexpr std::size_t MDNS_NAME_MAX_BYTES = 63;  // one DNS label
constexpr const char* OSCQUERY_ROOT_DESCRIPTION = "zefo, steered through zefo-panel";
constexpr const char* OSCQUERY_ZEFO_DESCRIPTION = "zefo";
constexpr const char* OSCQUERY_INPUTS_DESCRIPTION = "the inputs zefo announces";
constexpr const char* OSCQUERY_INPUT_DESCRIPTION = "an input zefo announces";  // one without a meaning of its own
// Without a key, tools have their own room, apart from the page's.
constexpr std::size_t OSCQUERY_MAX_CONNECTIONS = 16;
constexpr std::size_t OSCQUERY_MAX_PER_ADDRESS = 8;
constexpr std::size_t MAX_OSC_WRITE_BYTES = 1024;  // a write is one address and one number

// zefo announces every 101 frames at 20 a second; missing two announcements means it is gone.
constexpr std::chrono::milliseconds ANNOUNCE_PERIOD{5050};
constexpr std::chrono::milliseconds NOT_HEARD_AFTER = 2 * ANNOUNCE_PERIOD;

// The picture: 80 ms of the figure (four turns at 50 Hz), every second frame.
constexpr int FIGURE_FRAMES = 3840;
constexpr int FIGURE_STRIDE = 2;

} // namespace panel
