#include "ClapEditorHost.h"

#include "editor/QuillMoraAudioProcessorEditor.h"

#include <cmath>
#include <cstring>

ClapEditorHost::ClapEditorHost (juce::AudioProcessor& p, const ClapAbi::Host& h, const ClapAbi::HostGui* g)
    : processor (p), host (h), hostGui (g)
{
}

ClapEditorHost::~ClapEditorHost()
{
    destroy();
}

bool ClapEditorHost::isApiSupported (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, ClapAbi::windowApiX11) == 0 && ! isFloating;
}

bool ClapEditorHost::create()
{
    if (editor != nullptr)
        return true;

    if (! processor.hasEditor())
        return false;

    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return false;

    editor->setScaleFactor ((float) scale);
    editor->addComponentListener (this);

    // The host starts from the size the editor opens at (the step kept in the settings).
    if (const auto step = currentStep(); step > 0.0)
        hostStep = step;

    return true;
}

void ClapEditorHost::destroy()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    editor->removeFromDesktop();
    // The editor's destructor tells the processor that its editor is gone.
    editor.reset();
}

bool ClapEditorHost::setScale (double newScale)
{
    if (! (newScale > 0.0) || ! std::isfinite (newScale))
        return false;

    scale = newScale;
    if (editor != nullptr)
        editor->setScaleFactor ((float) scale);

    return true;
}

std::uint32_t ClapEditorHost::toPhysical (int logical) const
{
    return (std::uint32_t) juce::jmax (1, juce::roundToInt ((double) logical * scale));
}

bool ClapEditorHost::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = toPhysical (editor->getWidth());
    height = toPhysical (editor->getHeight());
    return true;
}

double ClapEditorHost::stepForPhysical (std::uint32_t width, std::uint32_t height) const
{
    // The largest scale of the layout that fits into the size, then the step nearest to it (below
    // the smallest step the smallest, above the largest the largest).
    const auto fit = juce::jmin ((double) width / ((double) metrics.layoutWidth * scale),
                                 (double) height / ((double) metrics.layoutHeight * scale));
    return QuillMoraAudioProcessorEditor::startingScale (fit);
}

juce::Rectangle<int> ClapEditorHost::logicalSize (double step) const
{
    return QuillMoraAudioProcessorEditor::restingBounds (step, metrics);
}

void ClapEditorHost::physicalSize (double step, std::uint32_t& width, std::uint32_t& height) const
{
    const auto size = logicalSize (step);
    width = toPhysical (size.getWidth());
    height = toPhysical (size.getHeight());
}

double ClapEditorHost::currentStep() const
{
    if (editor == nullptr)
        return 0.0;

    const auto step = QuillMoraAudioProcessorEditor::nearestScaleStep (editor->getWidth(), editor->getHeight(), metrics);
    return logicalSize (step) == editor->getLocalBounds() ? step : 0.0;
}

bool ClapEditorHost::canResize() const
{
    return editor != nullptr;
}

bool ClapEditorHost::getResizeHints (ClapAbi::GuiResizeHints& hints) const
{
    if (editor == nullptr)
        return false;

    // Every step is the layout's size times the step: the ratio of the layout itself.
    hints.canResizeHorizontally = true;
    hints.canResizeVertically = true;
    hints.preserveAspectRatio = true;
    hints.aspectRatioWidth = (std::uint32_t) metrics.layoutWidth;
    hints.aspectRatioHeight = (std::uint32_t) metrics.layoutHeight;
    return true;
}

bool ClapEditorHost::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    physicalSize (stepForPhysical (width, height), width, height);
    return true;
}

bool ClapEditorHost::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;

    // Only a size that adjustSize gives is taken; any other would be snapped by the editor to a
    // size the host did not ask for.
    const auto step = stepForPhysical (width, height);
    std::uint32_t stepWidth = 0, stepHeight = 0;
    physicalSize (step, stepWidth, stepHeight);

    if (stepWidth != width || stepHeight != height)
        return false;

    const juce::ScopedValueSetter<bool> fromHost (settingSizeFromHost, true);
    const auto size = logicalSize (step);
    editor->setSize (size.getWidth(), size.getHeight());
    hostStep = step;
    return true;
}

bool ClapEditorHost::setParent (const ClapAbi::Window& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, ClapAbi::windowApiX11) != 0 || window.x11 == 0)
        return false;

    editor->addToDesktop (0, (void*) (juce::pointer_sized_uint) window.x11);
    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

void ClapEditorHost::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || settingSizeFromHost || editor == nullptr)
        return;

    // A corner drag passes through many sizes, and the editor snaps each back to a step: only a
    // step other than the host's is asked of the host, once.
    const auto step = currentStep();

    if (step <= 0.0 || step == hostStep)
        return;

    std::uint32_t width = 0, height = 0;
    physicalSize (step, width, height);

    if (hostGui != nullptr && hostGui->requestResize != nullptr && ! hostGui->requestResize (&host, width, height))
    {
        // The host keeps its size, so the editor goes back to the step that fits it.
        const juce::ScopedValueSetter<bool> fromHost (settingSizeFromHost, true);
        const auto size = logicalSize (hostStep);
        editor->setSize (size.getWidth(), size.getHeight());
        return;
    }

    hostStep = step;
}
