// The sound stream, on RtAudio's ALSA back-end.
#pragma once

class ofBaseApp;

// Prints each device's number, name, default-input flag and channel counts to standard output.
void ofSoundStreamListDevices();
// Opens and starts the default output device for the running application. On failure the
// back-end's message goes to the error stream and the program goes on without sound.
void ofSoundStreamSetup(int nOutputChannels, int nInputChannels, int sampleRate, int bufferSize,
                        int nBuffers);
void ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* app, int sampleRate,
                        int bufferSize, int nBuffers);
// Stops the device and joins the audio thread; no callback runs after it returns.
void ofSoundStreamClose();
