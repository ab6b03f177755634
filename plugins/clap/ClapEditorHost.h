#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ClapAbi.h"
#include "editor/LayoutMetrics.h"

/** The gui side of a CLAP instance on Linux: the processor's editor embedded into the host's X11
    window. Sizes towards the host are physical pixels (the editor's size times the host's scale).
    Everything here runs on the host's main thread, which is the framework's message thread.

    The editor rests only at its scale steps, so the window contract is stated in steps: the hints
    keep the editor's aspect ratio, adjustSize gives the size of the nearest step, setSize takes
    exactly such a size (and refuses any other, changing nothing), and a corner drag asks the host
    for a new size once each time the editor comes to rest at another step.
*/
class ClapEditorHost : private juce::ComponentListener
{
public:
    ClapEditorHost (juce::AudioProcessor& processor, const ClapAbi::Host& host, const ClapAbi::HostGui* hostGui);
    ~ClapEditorHost() override;

    static bool isApiSupported (const char* api, bool isFloating);

    bool create();
    void destroy();
    bool isCreated() const { return editor != nullptr; }

    bool setScale (double newScale);
    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (ClapAbi::GuiResizeHints& hints) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);
    bool setParent (const ClapAbi::Window& window);
    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    std::uint32_t toPhysical (int logical) const;
    /** The step nearest to the scale at which the layout fits into a physical size. */
    double stepForPhysical (std::uint32_t width, std::uint32_t height) const;
    /** The editor's resting size at a step, logical or physical. */
    juce::Rectangle<int> logicalSize (double step) const;
    void physicalSize (double step, std::uint32_t& width, std::uint32_t& height) const;
    /** The step the editor rests at now, or 0 while it passes through a size between steps. */
    double currentStep() const;

    juce::AudioProcessor& processor;
    const ClapAbi::Host& host;
    const ClapAbi::HostGui* hostGui;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const LayoutMetrics metrics;
    double scale = 1.0;
    /** The step whose size the host has: given by it, or asked of it and granted. */
    double hostStep = 1.0;
    bool settingSizeFromHost = false;
};
