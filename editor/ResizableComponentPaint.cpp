/*
 * Draws the view's own content in layers at each paint: the cached background and footer first,
 * then at most one hint, the record head and activity curve, the clear-hold line and the update
 * notice. What appears follows from the processor's states and from counters and flags that the
 * timer poll advances. currentHint serves both the painting here and the poll's test for a changed
 * hint. Painting also writes shared state: the static image with its scale, and the activity's
 * curveVisible flag.
 */
#include "editor/ResizableComponent.h"
#include "editor/EditorAssets.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace
{
using Role = EditorAssets::ImageRole;

// State 0 fades in, 2 and 4 fade out, and other states are fully opaque. With 300 of 1200 samples
// done, state 0 gives 0.25 while 2 and 4 give 0.75. Counter and length are separate loads, so
// their ratio can pass 1 when one changes in between; the clamps absorb that.
float fadeAlpha (const QuillMoraAudioProcessor& processor, int state)
{
    const auto length = processor.fadeLengthSamples.load();
    // A fade of no length is over: fully in while fading in, fully out while fading out.
    const auto progress = length > 0 ? (float) processor.fadeCounter.load() / (float) length : 1.0f;

    if (state == 0)
        return juce::jlimit (0.0f, 1.0f, progress);

    if (state == 2 || state == 4)
        return juce::jlimit (0.0f, 1.0f, 1.0f - progress);

    return 1.0f;
}
} // namespace

void ResizableComponent::paint (juce::Graphics& g)
{
    // Must come first: the background and footer would cover what is drawn before them.
    paintStaticLayer (g);
    paintHints (g);
    paintActivity (g);

    if (clearHolding)
    {
        const auto bounds = clearButton.getBounds();
        // The lower limit shows a short stub as soon as the hold starts. With 1 second required,
        // 0.5 seconds held draws half of the line, and a longer hold stops at the full width.
        const auto f = juce::jlimit (0.05, 1.0, clearHeldSeconds / clearHoldRequiredSeconds);
        const auto y = (float) (bounds.getY() - 8);
        g.setColour (palette[0]);
        g.drawLine ((float) (bounds.getX() + 8), y, (float) (bounds.getX() + 8) + (float) (bounds.getWidth() - 16) * (float) f, y, 1.0f);
    }

    paintUpdateNotice (g);
}

void ResizableComponent::paintStaticLayer (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // Tests validity and scale alone, so a change to the palette or the metrics shows only after
    // staticLayer is reset. At a scale of 1.5 the 784 x 580 layout becomes an image of 1176 x 870
    // pixels.
    if (! staticLayer.isValid() || ! juce::approximatelyEqual (scale, staticLayerScale))
    {
        staticLayerScale = scale;
        staticLayer = juce::Image (juce::Image::ARGB, juce::roundToInt ((float) metrics.layoutWidth * scale),
                                   juce::roundToInt ((float) metrics.layoutHeight * scale), true);
        juce::Graphics layer (staticLayer);
        // Lets drawStaticLayer work in layout units whatever the pixel scale.
        layer.addTransform (juce::AffineTransform::scale (scale));
        drawStaticLayer (layer);
    }

    // The layer holds the screen's pixels, so it is copied one to one.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The inverse scale cancels the context's own, so low resampling quality loses nothing.
    g.drawImageTransformed (staticLayer, juce::AffineTransform::scale (1.0f / scale));
}

void ResizableComponent::drawStaticLayer (juce::Graphics& g) const
{
    const auto& m = metrics;

    // The background keeps its proportions, centred in its area and never enlarged.
    const auto backgroundSize = EditorAssets::getImageSize (Role::background).toFloat();
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    EditorAssets::drawInto (Role::background, g,
                            placement.appliedTo (backgroundSize, juce::Rectangle<int> (m.backgroundWidth, m.backgroundHeight).toFloat()));

    g.setColour (palette[1]);
    g.fillRect (0, m.layoutHeight - m.footerHeight, m.layoutWidth, m.footerHeight);

    // The full logo stretched into the small logo's box in the footer.
    const auto logoSize = EditorAssets::getImageSize (Role::smallLogo);
    // Half a margin from the right edge and centred in the footer's height.
    const juce::Rectangle<int> logoBox (m.layoutWidth - m.margin / 2 - logoSize.getWidth(),
                                        m.layoutHeight - m.footerHeight + (m.footerHeight - logoSize.getHeight()) / 2, logoSize.getWidth(),
                                        logoSize.getHeight());
    EditorAssets::drawInto (Role::fullLogo, g, logoBox.toFloat());
}

// The first match wins, so the order of the tests is the priority: a locked source box hides the
// loading text, which hides the drop invitation. A parameter that is missing or not a choice fails
// the cast and gives no hint.
ResizableComponent::Hint ResizableComponent::currentHint() const
{
    if (currentPage == 1 && audioSourceHoveredWhileDisabled != nullptr && audioSourceHoveredWhileDisabled())
        return Hint::audioSourceLocked;

    if (processor->fileLoading)
        return Hint::fileLoading;

    if (processor->contentMode == 0 && ! fileDragOverlay.isVisible())
        if (auto* source = dynamic_cast<juce::AudioParameterChoice*> (parameters->getParameter (ParameterIds::recordingMode)))
            if (source->getCurrentChoiceName().equalsIgnoreCase (ParameterTable::fileImport))
                return Hint::dropSample;

    return Hint::none;
}

void ResizableComponent::paintHints (juce::Graphics& g)
{
    const auto& m = metrics;
    g.setFont (m.font20);
    const auto hint = currentHint();

    if (hint == Hint::audioSourceLocked)
    {
        const juce::String text ("Clear the loaded file first to change Audio Source.");
        const auto w = (int) std::ceil (m.font20.getStringWidthFloat (text));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa6));
        // Half a margin wider than the text on each side. With a text width of 400 and a margin of
        // 20 in a 784 layout, the box runs from 182 to 602, around the centre at 392.
        g.fillRoundedRectangle ((float) (m.layoutWidth / 2 - m.margin / 2 - w / 2), (float) (m.visualiserBaseline - m.margin / 2 - m.visualiserHeight),
                                (float) (w + m.margin), (float) m.margin + m.font20.getHeight(), 8.0f);
        g.setColour (palette[0]);
        g.drawFittedText (text, 0, m.visualiserBaseline - m.visualiserHeight, m.layoutWidth, m.textSize, juce::Justification::centred, 1);
        return;
    }

    const juce::Rectangle<int> middle (0, m.visualiserBaseline - m.visualiserHeight / 2, m.layoutWidth, m.textSize);
    g.setColour (palette[0]);

    if (hint == Hint::fileLoading)
        g.drawFittedText ("File loading...", middle, juce::Justification::centred, 1);
    else if (hint == Hint::dropSample)
        g.drawFittedText ("Drop sample to load", middle, juce::Justification::centred, 1);
}

void ResizableComponent::paintActivity (juce::Graphics& g)
{
    const auto& m = metrics;
    const auto record = processor->recordState.load();
    const auto state = processor->playbackState.load();

    if (record != 0)
    {
        // The paint never waits for the lock: when it is busy the head is skipped for this frame.
        // Only the length is read under it; the drawing comes after.
        int length = 0;
        {
            const juce::ScopedTryLock layerScope (processor->layerLock);

            if (layerScope.isLocked())
            {
                length = processor->bufferLengthSamples.load();

                // In state 1 the length comes from the layer being recorded, and a layer that does
                // not exist yet gives 0, which skips the head. Other recording states use the
                // buffer length.
                if (record == 1)
                    length = processor->recordingLayer != nullptr ? processor->recordingLayer->currentBuffer().getNumSamples() : 0;
            }
        }

        if (length > 0)
        {
            const auto x = (float) m.layoutWidth * (float) processor->recordHead.load() / (float) length;
            g.setColour (palette[3]);
            g.drawLine (x, 0.0f, x, (float) m.visualiserBaseline, 1.0f);
        }
    }

    // States 2 and 4 leave the flag as it was, so a curve that was showing stays visible while it
    // fades out, and one that was hidden does not appear for the fade.
    if (state == 0 || state == 1)
        activity.curveVisible = true;
    else if (state == 3 || state == 5)
        activity.curveVisible = false;

    if (! activity.curveVisible)
        return;

    const auto mx = (int) ((double) m.layoutWidth * processor->shownMovementPosition.load());
    // Has to run before activityPath is tested and stroked; the height it returns places the ring
    // and the dot on column mx.
    const auto my = activity.buildPath (mx);
    const auto alpha = fadeAlpha (*processor, state);

    if (! g.getClipBounds().isEmpty() && ! activity.activityPath.isEmpty())
    {
        g.setColour (palette[0].withAlpha (alpha));
        g.strokePath (activity.activityPath, juce::PathStrokeType (3.0f));
    }

    if (state == 3)
        return;

    if (clickMarkerVisible)
    {
        g.setColour (palette[0].withAlpha ((juce::uint8) 0xbf));
        g.drawEllipse ((float) (mx - 16), (float) (my - 16), 32.0f, 32.0f, 3.0f);
    }

    g.setColour (palette[3].withAlpha (alpha));
    g.fillEllipse ((float) (mx - 2), (float) (my - 2), 4.0f, 4.0f);
}

void ResizableComponent::paintUpdateNotice (juce::Graphics& g)
{
    if (updateNoticeTicks <= 0)
        return;

    const auto& m = metrics;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbf));
    // Starts 8 above the view, so the rounded top corners, of radius 6, are cut off and the box
    // seems to hang from the edge. The visible part is 3 * textSize high, the same as the text's
    // area.
    g.fillRoundedRectangle ((float) (getWidth() / 2 - 140), -8.0f, 280.0f, (float) (3 * m.textSize + 8), 6.0f);
    g.setColour (palette[0]);
    g.setFont (m.font20);
    g.drawFittedText ("New version available!\nDownload from the settings menu.", getWidth() / 2 - 150, 0, 300, 3 * m.textSize,
                      juce::Justification::centred, 2, 1.0f);
}
