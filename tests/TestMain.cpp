#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Before the framework first connects to the display.
    const WindowManagerAtoms windowManagerAtoms (::testing::GTEST_FLAG (filter));

    // Parameter trees, timers and message-thread callbacks need a message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
