#pragma once

#include "tests/plugins/ClapTestHost.h"
#include "tests/plugins/X11TestDisplay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** The fixture of the tests that load the built CLAP module as a host does: makes hosts, runs
    audio through them and measures what comes out. */
class ClapHost : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    static void SetUpTestSuite();

    /** A new host with the plug-in created and, unless told otherwise, activated. */
    std::unique_ptr<ClapTestHost> makeHost (bool activate = true);

    /** Creates the plug-in's editor at scale 1 (784 x 580) in the display's host window and shows
        it, running the host's loop until it is on screen. The plug-in's own window, or 0 when it
        did not show within seconds. */
    static X11TestDisplay::WindowId openEditor (ClapTestHost& host, X11TestDisplay& display);

    using Signal = std::function<float (std::int64_t sample)>;

    static Signal sine (double frequency, float level);
    static Signal silence();
    static double rms (const std::vector<float>& samples, std::size_t from, std::size_t count);
    static int zeroCrossings (const std::vector<float>& samples, std::size_t from, std::size_t count);

    /** Processes `seconds` of the signal on an audio thread of its own while this thread serves
        the host's timers, as a host's main thread does. `beforeBlock` adds the block's events
        (on the audio thread). Returns the left output channel. */
    static std::vector<float> run (ClapTestHost& host, double seconds, const Signal& signal, std::int64_t& clock,
                                   const std::function<void (int block)>& beforeBlock = {});
};
