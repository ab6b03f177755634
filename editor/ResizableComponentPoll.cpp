/*
 * Brings the view up to date with the processor at each timer tick. pollProcessor turns change
 * flags into rebuilt, refreshed or rearranged layer drawables, sets the transport buttons, counts
 * the timed displays and renews the activity curve; repaintChanges then compares what would be
 * drawn with the last poll and invalidates the parts that differ. Data shared with the processor
 * is copied in short sections under layerLock or voiceLock, and the slower component work follows
 * once the lock is released. Those copies go into vectors whose capacity must be reserved
 * beforehand, because the capacity also limits how much is taken.
 */
#include "editor/ResizableComponent.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

namespace
{
// Progress of a fade as 0 ... 1; a fade of no length counts as done.
float fadeProgress (const QuillMoraAudioProcessor& processor)
{
    const auto length = processor.fadeLengthSamples.load();

    if (length <= 0)
        return 1.0f;

    return juce::jlimit (0.0f, 1.0f, (float) processor.fadeCounter.load() / (float) length);
}
} // namespace

void ResizableComponent::timerCallback()
{
    // Counted before the re-entry test, so the tick advances even when the poll is skipped.
    activity.activityTicks += 1;

    // A poll re-entered through the message loop does nothing.
    if (pollInProgress)
        return;

    pollProcessor();
    // Runs after the poll so that it compares the counters and flags just updated. It runs even
    // when the poll returned early because the processor is not prepared.
    repaintChanges();
}

// The ring has a radius of 16 and a stroke of 3, so it reaches 17.5 below its centre, within the
// 20 added here.
juce::Rectangle<int> ResizableComponent::displayArea() const
{
    // Down to the click marker's ring around a point on the baseline.
    return { 0, 0, metrics.layoutWidth, metrics.visualiserBaseline + 20 };
}

void ResizableComponent::repaintChanges()
{
    const auto record = processor->recordState.load();
    const auto state = processor->playbackState.load();

    DrawnState now;
    // Fading in, playing, fading out and the clear's fade move the curve; stopped and empty do not.
    now.displayMoving = record != 0 || state == 0 || state == 1 || state == 2 || state == 4 || clickMarkerVisible;
    now.hint = currentHint();
    now.updateNotice = updateNoticeTicks > 0;
    // A hold of 0 seconds is a real value, so -1 marks no hold. That way both the start and the
    // end of a hold count as a change.
    now.clearHold = clearHolding ? clearHeldSeconds : -1.0;

    // A display that just stopped moving is painted once more, without the curve.
    if (now.displayMoving || lastDrawn.displayMoving || now.hint != lastDrawn.hint || now.updateNotice != lastDrawn.updateNotice)
        repaint (displayArea());

    // The hold line lies 8 above the button, so the area is extended by 10 to take it in.
    if (! juce::approximatelyEqual (now.clearHold, lastDrawn.clearHold))
        repaint (clearButton.getBounds().expanded (0, 10));

    lastDrawn = now;

    if (auto* panel = dynamic_cast<ControlPanel*> (getPanelForPage (currentPage)))
        panel->pollChanges();

    // The menus and the presets panel show settings that change without notice; while one is open it
    // is painted at every poll.
    for (auto* cover : std::initializer_list<juce::Component*> { overflowMenu.get(), miniOverflowMenu.get(), presetsPanel.get() })
        if (cover->isVisible())
            cover->repaint();
}

void ResizableComponent::readMovementRange (float& start, float& end) const
{
    const auto* motionStart = parameters->getRawParameterValue (ParameterIds::motionStart);
    const auto* motionEnd = parameters->getRawParameterValue (ParameterIds::motionEnd);

    // With the parameters at 0 and 100 the range is returned as exactly 0 to 1, without reading
    // the processor's movement values. Other settings use those values.
    if (std::abs (motionStart->load()) <= std::numeric_limits<float>::epsilon() && juce::approximatelyEqual (motionEnd->load(), 100.0f))
    {
        start = 0.0f;
        end = 1.0f;
        return;
    }

    start = (float) processor->movementStart.load();
    end = (float) processor->movementEnd.load();
}

// Pure geometry without component access. With three layers, current 0 and no recording, the sizes
// are 1, 0.9 and 0.8 and the tops lie 0, 27 and 51 above the baseline layer's top. In a 784 layout
// the second layer is 705 wide and starts at x 39. A count of zero or less gives an empty result.
std::vector<ResizableComponent::LayerPlacement> ResizableComponent::computeLayerPlacements (int count, int current, float progress,
                                                                                            bool recording, const LayoutMetrics& m)
{
    std::vector<LayerPlacement> placements ((size_t) juce::jmax (0, count));

    // Each step back shrinks a layer by a tenth; the first step only by the recording's progress, so
    // older layers slide back as a pass fills. Taken from the distance to the current layer rather
    // than summed step by step, so that the current layer gets exactly the full size.
    const auto sizeOf = [current, progress] (int i) {
        return 1.0f + 0.1f * (float) (current - i) + (i >= 1 ? 0.1f * (1.0f - progress) : 0.0f);
    };

    const auto top = (float) (m.visualiserBaseline - m.layerHeight);
    // Layers newer than the current one start below it. With current 2, layer 0 is placed 72 below
    // the top and layer 1 is 39 below.
    auto y = top + (recording ? 0.0f : sizeOf (0) * 30.0f * (float) current);

    for (int i = 0; i < count; ++i)
    {
        auto& placement = placements[(size_t) i];
        const auto d = sizeOf (i);
        const auto w = (float) m.layoutWidth * d;

        // The steps do not add up exactly: in the case of current 2 they would leave the current
        // layer 9 too low. Setting y here puts it on the baseline, and older layers step up from
        // there.
        if (i == current)
            y = top;

        placement.bounds = { (int) (((float) m.layoutWidth - w) / 2.0f), (int) y, (int) w, (int) ((float) m.layerHeight * d) };
        // Hides layers that are five or more steps newer than the current one. For older layers
        // the difference is negative, so they stay visible.
        placement.visible = current - i < 5;
        placement.isCurrent = recording ? i == 0 : i == current;
        // Layers in front of the current one are thinned out: 0.45 for one step newer, then 0.3,
        // 0.15 and 0. The current layer and older ones keep full strength.
        placement.fillStrength = i < current ? juce::jlimit (0.0f, 1.0f, 0.6f - (float) (current - i) * 0.15f) : 1.0f;
        y -= sizeOf (i + 1) * 30.0f;
    }

    return placements;
}

void ResizableComponent::layoutLayerDrawables (bool recording, float progress, int current)
{
    const auto placements = computeLayerPlacements ((int) layerDrawables.size(), current, progress, recording, metrics);

    for (size_t i = 0; i < layerDrawables.size(); ++i)
    {
        auto& drawable = *layerDrawables[i];
        const auto& placement = placements[i];
        // Layout runs repeatedly during a recording, so a drawable is told to repaint itself only
        // when its look has changed.
        if (drawable.isCurrent != placement.isCurrent || ! juce::approximatelyEqual (drawable.fillStrength, placement.fillStrength))
        {
            drawable.isCurrent = placement.isCurrent;
            drawable.fillStrength = placement.fillStrength;
            drawable.repaint();
        }

        addAndMakeVisible (drawable);
        drawable.setBounds (placement.bounds);

        if (i != 0)
            drawable.toBack();

        // Must follow addAndMakeVisible, which turns visibility on and would otherwise bring back
        // hidden layers.
        drawable.setVisible (placement.visible);

        // The front layer sits behind every control; the others behind everything.
        for (auto* control : std::initializer_list<juce::Component*> { getPanelForPage (currentPage), &dryKnob, &wetKnob, &bufferPageButton,
                                                                       &loopersPageButton, &traversalPageButton, &playButton, &pauseButton,
                                                                       &reverseButton, &clearButton, overflowMenu.get(),
                                                                       miniOverflowMenu.get(), presetsPanel.get() })
            drawable.toBehind (control);

        // Sending layers back in index order leaves each later one behind those sent before it, so
        // older layers lie deeper in the stack.
        if ((int) i != current)
            drawable.toBack();
    }
}

// Replaces the drawables with one per copied layer. While recording, the recording layer takes
// index 0, where refreshRecordingLevels and the placement expect it, and the stored layers follow
// in their own order.
void ResizableComponent::rebuildLayerDrawables()
{
    layerDrawables.clear();

    float start = 0.0f, end = 1.0f;
    readMovementRange (start, end);

    bool recording = false;
    int recordedBars = 0;
    levelCopies.clear();

    const auto copyLevels = [this] (const Layer& layer) {
        LayerLevels copy;
        // A layer with more bars than the fixed array holds is cut to the first 64.
        copy.count = juce::jmin ((int) copy.values.size(), layer.barLevels.size());

        for (int i = 0; i < copy.count; ++i)
            copy.values[(size_t) i] = layer.barLevels.getUnchecked (i);

        levelCopies.push_back (copy);
    };

    {
        // Only copies into storage made ahead happen under the lock; the drawables are built after it.
        const juce::ScopedLock layerScope (processor->layerLock);
        // Clearing the vector kept its capacity, so staying below it means push_back does not
        // allocate while the lock is held. If nothing was reserved, the limit is 0 and no layer is
        // shown.
        const auto limit = juce::jmin ((int) levelCopies.capacity(), juce::jmax (0, processor->maximumBufferCount.load()));
        recording = processor->recordState != 0;

        if (recording && processor->recordingLayer != nullptr && (int) levelCopies.size() < limit)
        {
            recordedBars = processor->recordingLayer->barLevels.size();
            copyLevels (*processor->recordingLayer);
        }

        for (auto* layer : processor->layers)
            if (layer != nullptr && (int) levelCopies.size() < limit)
                copyLevels (*layer);

        // Levels, order and current layer are all taken in by this rebuild, so the three flags are
        // cleared together and the poll does not repeat the work.
        processor->layersChanged = false;
        processor->recordingLevelsChanged = false;
        processor->currentLayerChanged = false;
    }

    for (const auto& copy : levelCopies)
    {
        auto drawable = std::make_unique<BufferDrawable>();
        drawable->setLevels (copy.values.data(), copy.count, start, end);
        layerDrawables.push_back (std::move (drawable));
    }

    // New drawables start opaque. Resetting the remembered value keeps it in step with them, so
    // the next clear fade applies its alpha correctly.
    lastDrawableAlpha = 1.0f;
    const auto progress = recording ? (float) recordedBars / (float) QuillMoraAudioProcessor::barCount : 1.0f;
    layoutLayerDrawables (recording, progress, processor->currentLayerIndex);
}

// The cheaper path during a pass: only the front drawable gets new levels, but all layers are laid
// out again, because their positions depend on the recording's progress.
void ResizableComponent::refreshRecordingLevels()
{
    float start = 0.0f, end = 1.0f;
    readMovementRange (start, end);
    LayerLevels copy;
    bool recording = false;

    {
        const juce::ScopedLock layerScope (processor->layerLock);
        recording = processor->recordState != 0;

        if (auto* layer = processor->recordingLayer.get())
        {
            copy.count = juce::jmin ((int) copy.values.size(), layer->barLevels.size());

            for (int i = 0; i < copy.count; ++i)
                copy.values[(size_t) i] = layer->barLevels.getUnchecked (i);
        }

        processor->recordingLevelsChanged = false;
    }

    // Levels are passed on only while recording, since otherwise the front drawable shows a stored
    // layer.
    if (! layerDrawables.empty() && recording)
        layerDrawables.front()->setLevels (copy.values.data(), copy.count, start, end);

    const auto progress = recording ? (float) copy.count / (float) QuillMoraAudioProcessor::barCount : 1.0f;
    layoutLayerDrawables (recording, progress, processor->currentLayerIndex);
}

void ResizableComponent::updateTransportButtons()
{
    const auto state = processor->playbackState.load();
    const auto record = processor->recordState.load();
    const auto hasContent = processor->contentMode != 0;

    if (hasContent || record != 0)
    {
        // Play and pause are set only when the state changes; reverse and clear, further down, are
        // set at each poll.
        if (state != lastPlaybackState)
        {
            struct Row
            {
                bool playEnabled, pauseEnabled;
                int playLook, pauseLook;
            };

            using B = StandardImageButton;
            static constexpr Row rows[] {
                { false, false, B::litLook, B::dimLook },           // 0 fading in
                { false, true, B::litLook, B::dimLook },            // 1 playing
                { false, false, B::dimLook, B::litLook },           // 2 fading out
                { true, false, B::dimLook, B::litLook },            // 3 stopped
                { false, false, B::disabledLook, B::disabledLook }, // 4, 5
            };

            // The clamp gives states 4 and 5 the same last row, with both buttons disabled.
            const auto& row = rows[juce::jlimit (0, 4, state)];

            for (auto [button, enabled, look] : { std::tuple<StandardImageButton*, bool, int> { &playButton, row.playEnabled, row.playLook },
                                                  std::tuple<StandardImageButton*, bool, int> { &pauseButton, row.pauseEnabled, row.pauseLook } })
            {
                button->setPolledEnabled (enabled);

                if (look == B::litLook)
                    button->showLitLook();
                else if (look == B::dimLook)
                    button->showDimLook();
                else
                    button->showDisabledLook();

                button->interactive = enabled;
            }

            lastPlaybackState = state;
        }
    }
    else
    {
        for (auto* button : { &playButton, &pauseButton })
        {
            button->setPolledEnabled (false);
            button->showDisabledLook();
        }

        // The looks were taken away, so the next state with content must set them again even when
        // it is the state they were last set for (a restore while stopped finds "stopped" again).
        lastPlaybackState = -1;
    }

    const auto reverseEnabled = record != 1;
    reverseButton.setPolledEnabled (reverseEnabled);

    // The look follows the parameter and not the enabled state, so reverse can stay lit while
    // recording state 1 blocks it.
    if (*parameters->getRawParameterValue (ParameterIds::reversed) >= 0.5f)
        reverseButton.showLitLook();
    else
        reverseButton.showDimLook();

    reverseButton.interactive = reverseEnabled;

    // Needs content, and stays off in state 4, while a clear is fading, and in state 5.
    const auto clearEnabled = state != 4 && state != 5 && hasContent;
    clearButton.setPolledEnabled (clearEnabled);

    if (clearEnabled)
        clearButton.showLitLook();
    else
        clearButton.showDisabledLook();

    clearButton.interactive = clearEnabled;
}

void ResizableComponent::pollProcessor()
{
    if (! processor->prepared)
        return;

    pollInProgress = true;

    // Comes before the two narrower updates because a rebuild covers them and clears their flags.
    if (processor->layersChanged)
        rebuildLayerDrawables();

    if (processor->recordingLevelsChanged)
        refreshRecordingLevels();

    if (processor->currentLayerChanged)
    {
        // Cleared before the index is read, so a change arriving during the layout raises the flag
        // again and is handled at the next poll.
        processor->currentLayerChanged = false;
        bool recording = false;
        int recordedBars = 0;

        {
            const juce::ScopedLock layerScope (processor->layerLock);
            recording = processor->recordState != 0;

            if (recording && processor->recordingLayer != nullptr)
                recordedBars = processor->recordingLayer->barLevels.size();
        }

        layoutLayerDrawables (recording, recording ? (float) recordedBars / (float) QuillMoraAudioProcessor::barCount : 1.0f,
                              processor->currentLayerIndex);
    }

    updateTransportButtons();

    // Time is counted in polls, not read from a clock: 12 polls make one second, and late or
    // skipped polls make the hold take longer.
    if (clearHolding)
        clearHeldSeconds += 1.0 / timerHz;

    tooltipsShown = processor->tooltipsEnabled;
    appLookAndFeel.tooltipsEnabled = tooltipsShown;

    if (processor->playbackState == 4)
    {
        // A quarter of the fade done gives an alpha of 0.75. The poll does not raise it again
        // afterwards; the opaque drawables of the next rebuild do.
        const auto alpha = 1.0f - fadeProgress (*processor);

        if (! juce::approximatelyEqual (alpha, lastDrawableAlpha))
        {
            lastDrawableAlpha = alpha;

            for (auto& drawable : layerDrawables)
                drawable->setAlpha (alpha);
        }
    }

    // Counting from 0, the marker goes out at the 13th poll, a little over one second after it
    // appeared.
    if (clickMarkerVisible && ++clickMarkerTicks > timerHz)
        clickMarkerVisible = false;

    const auto swapped = activity.swapIfDue();

    if (processor->updateAvailable && updateNoticeTicks <= 0 && ! updateNoticeShown)
    {
        // At 12 polls a second, 120 ticks show the notice for about ten seconds. updateNoticeShown
        // is set when the count reaches 0 and keeps it from starting again.
        updateNoticeTicks = 120;
    }
    else if (updateNoticeTicks > 0)
    {
        if (--updateNoticeTicks == 0)
            updateNoticeShown = true;
    }

    if (swapped)
    {
        bool anyVoices = false;

        {
            // Held just for this test and released before updateActivityCurve, which takes the
            // same lock for its copy.
            const juce::ScopedLock voiceScope (processor->voiceLock);
            anyVoices = ! processor->voices.empty();
        }

        if (anyVoices)
            updateActivityCurve();
    }

    pollInProgress = false;
}

void ResizableComponent::updateActivityCurve()
{
    // Clearing keeps the reserved storage, and the loop stops adding at that capacity, so nothing
    // is allocated under the lock. Muted voices are left out, and so are voices beyond the
    // capacity.
    voiceSnapshots.clear();

    {
        // Three values per voice into storage made ahead; the curve is computed after the lock.
        const juce::ScopedLock voiceScope (processor->voiceLock);

        for (const auto* voice : processor->voices)
            if (voice != nullptr && ! voice->muted && voiceSnapshots.size() < voiceSnapshots.capacity())
                voiceSnapshots.push_back ({ voice->start, voice->length, voice->gain });
    }

    // In recording state 1 the length comes from the processor's method, otherwise from the stored
    // buffer length.
    const auto bufferLength = processor->recordState == 1 ? processor->getBufferLengthSamples() : processor->bufferLengthSamples.load();
    activity.update (voiceSnapshots, bufferLength);
}
