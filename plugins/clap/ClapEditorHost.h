#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ClapAbi.h"

/** The gui side of a CLAP instance on Linux: the processor's editor embedded into the host's X11
    window. Sizes towards the host are physical pixels (the editor's size times the host's scale).
    Everything here runs on the host's main thread, which is the framework's message thread.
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
    int toLogical (std::uint32_t physical) const;
    std::uint32_t toPhysical (int logical) const;

    juce::AudioProcessor& processor;
    const ClapAbi::Host& host;
    const ClapAbi::HostGui* hostGui;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale = 1.0;
    bool settingSizeFromHost = false;
};
