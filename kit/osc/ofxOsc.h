#pragma once

#include "kit/osc/ofxOscMessage.h"
#include "kit/osc/ofxOscReceiver.h"
#include "kit/osc/ofxOscSender.h"
