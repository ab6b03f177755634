#include "ClapEditorHost.h"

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

int ClapEditorHost::toLogical (std::uint32_t physical) const
{
    return juce::jmax (1, juce::roundToInt ((double) physical / scale));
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

bool ClapEditorHost::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditorHost::getResizeHints (ClapAbi::GuiResizeHints& hints) const
{
    if (editor == nullptr)
        return false;

    const auto resizable = editor->isResizable();
    hints.canResizeHorizontally = resizable;
    hints.canResizeVertically = resizable;
    hints.preserveAspectRatio = false;
    hints.aspectRatioWidth = 0;
    hints.aspectRatioHeight = 0;

    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        hints.preserveAspectRatio = true;
        hints.aspectRatioWidth = (std::uint32_t) juce::roundToInt (constrainer->getFixedAspectRatio() * 1000.0);
        hints.aspectRatioHeight = 1000;
    }

    return true;
}

bool ClapEditorHost::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr || ! editor->isResizable())
        return false;

    auto w = toLogical (width), h = toLogical (height);

    if (auto* constrainer = editor->getConstrainer())
    {
        juce::Rectangle<int> bounds (0, 0, w, h);
        constrainer->checkBounds (bounds, editor->getLocalBounds(), {}, false, false, true, true);
        w = bounds.getWidth();
        h = bounds.getHeight();
    }

    width = toPhysical (w);
    height = toPhysical (h);
    return true;
}

bool ClapEditorHost::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;

    const juce::ScopedValueSetter<bool> fromHost (settingSizeFromHost, true);
    editor->setSize (toLogical (width), toLogical (height));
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
    // A size the editor chose itself (its corner, its own zoom) is asked of the host.
    if (! wasResized || settingSizeFromHost || hostGui == nullptr || hostGui->requestResize == nullptr || editor == nullptr)
        return;

    hostGui->requestResize (&host, toPhysical (editor->getWidth()), toPhysical (editor->getHeight()));
}
