#pragma once

#include "editor/OverflowMenu.h"
#include "editor/lookandfeel/MiniOverflowMenuButtonLookAndFeel.h"

/** The settings menu of the compact editor: the same widgets on five pages with larger fonts and
    shorter description lines; no presets entry and no download. */
class MiniOverflowMenu : public OverflowMenu
{
public:
    MiniOverflowMenu (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, juce::Component* presetsPanel);
    ~MiniOverflowMenu() override;

    void resized() override;
    void nextPage() override;
    void previousPage() override;
    void setPage (int page) override;

    int getCurrentPage() const noexcept override { return currentPage; }

    std::array<juce::Component, 5> miniPageContainers;

private:
    int currentPage = 0;
    RollerKnobLookAndFeel miniRollerLook;
    FrequencyRollerKnobLookAndFeel miniFrequencyRollerLook;
    MiniOverflowMenuButtonLookAndFeel compactButtonLook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
