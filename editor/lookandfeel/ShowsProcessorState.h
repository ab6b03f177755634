#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A look that draws some of the processor's state besides its control's value (a level, a count,
    the recording state). The editor's poll asks it for a key of what it would draw now and repaints
    the control only when the key differs from the last one. */
class ShowsProcessorState
{
public:
    virtual ~ShowsProcessorState() = default;

    /** Equal keys draw the same picture of the control. */
    virtual juce::int64 shownState (const juce::Component& control) = 0;
};
