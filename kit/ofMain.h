// Everything an application of this kit includes.
#pragma once

#include "kit/app/ofAppRunner.h"
#include "kit/app/ofBaseApp.h"
#include "kit/graphics/ofBitmapFont.h"
#include "kit/graphics/ofGraphics.h"
#include "kit/app/ofSoundStream.h"
#include "kit/text/ofUtils.h"
