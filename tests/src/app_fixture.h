// A testApp in its start-up state, with no window, socket or sound device, fed raw datagrams.
#pragma once

#include "tests/support/osc_bytes.h"
#include "src/testApp.h"

#include <gtest/gtest.h>

#include <memory>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<testApp>();
        app->param1 = DEFAULT_PARAM1;
        app->param2 = DEFAULT_PARAM2;
        app->param3 = DEFAULT_PARAM3;
        app->param4 = DEFAULT_PARAM4;
    }

    // As the receive thread then the frame's drain would handle it.
    void deliver(const std::string& datagram) {
        app->receiver.processDatagram(datagram.data(), datagram.size(), "127.0.0.1", 9000);
        drainControlMessages(*app, [this] { return now; });
    }

    int loggedLines() const {
        int n = 0;
        for (const std::string& s : app->msgStrings) n += !s.empty();
        return n;
    }

    std::unique_ptr<testApp> app;
    float now = 1.0f;
};
