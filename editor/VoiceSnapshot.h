#pragma once

/** A copy of one unmuted looper voice, taken for the activity curve. */
struct VoiceSnapshot
{
    int start = 0;  // samples
    int length = 0; // samples
    float gain = 0.0f;
};
