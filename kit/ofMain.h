// Everything an application of this kit includes.
#pragma once

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofBitmapFont.h"
#include "ofGraphics.h"
#include "ofSoundStream.h"
#include "ofUtils.h"
