#include <gtest/gtest.h>

#include "processor/ParameterTable.h"
#include "support/EditorFixture.h"

#include <functional>
#include <utility>

namespace
{
/** Stands in for the main view's image cache: it is told of every area that the view or any of its
    children asks to repaint (in the view's coordinates), and lets the request go on as usual. */
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& target) : areas (target) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        add ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        add (area);
        return true;
    }
    void releaseResources() override {}

    /** What was asked to be repainted since the last call. */
    juce::RectangleList<int> takeUnpainted() { return std::exchange (unpainted, {}); }

private:
    void add (juce::Rectangle<int> area)
    {
        areas.push_back (area);
        unpainted.add (area);
    }

    std::vector<juce::Rectangle<int>>& areas;
    juce::RectangleList<int> unpainted;
};

class PollRepaint : public OpenEditorFixture
{
protected:

    /** One tick of the view's timer, after a few blocks of silence as an open editor sees it, and then
        the paint of what it asked to repaint, as its window would do it: a paint may change what the
        next tick finds. */
    void tick (bool afterBlocks = true)
    {
        for (int i = 0; afterBlocks && i < 8; ++i)
            processSilence (*processor, 512);

        view().timerCallback();
        paintWhatWasAsked();
    }

    void paintWhatWasAsked()
    {
        if (recorder == nullptr)
            return;

        const auto unpainted = recorder->takeUnpainted();

        if (! unpainted.isEmpty())
        {
            juce::Graphics g (canvas);
            g.reduceClipRegion (unpainted);
            view().paintEntireComponent (g, true);
        }
    }

    /** Ticks until the view has settled, then records what the next `ticks` ticks repaint. */
    std::vector<juce::Rectangle<int>> settleAndRecord (int ticks, const std::function<void()>& change = {})
    {
        for (int i = 0; i < 4; ++i)
            tick();

        // What the blocks and earlier changes posted (write-backs the controls show) lands before recording.
        EXPECT_TRUE (settle (*processor));
        tick (false);

        std::vector<juce::Rectangle<int>> areas;
        canvas = juce::Image (juce::Image::ARGB, view().getWidth(), view().getHeight(), true);
        recorder = new RepaintRecorder (areas);
        view().setCachedComponentImage (recorder);
        // Setting the recorder repaints the view once: that paint is done before recording starts.
        paintWhatWasAsked();
        areas.clear();

        // A change is followed by the poll alone: a block would write the processor's state again.
        if (change)
            change();

        for (int i = 0; i < ticks; ++i)
            tick (! change);

        view().setCachedComponentImage (nullptr);
        recorder = nullptr;
        return areas;
    }

    RepaintRecorder* recorder = nullptr;
    juce::Image canvas;

    juce::Rectangle<int> boundsInView (juce::Component& c) { return view().getLocalArea (&c, c.getLocalBounds()); }
};

std::string describe (const std::vector<juce::Rectangle<int>>& areas)
{
    std::string text = std::to_string (areas.size()) + " areas: ";

    for (size_t i = 0; i < areas.size() && i < 12; ++i)
        text += areas[i].toString().toStdString() + "; ";

    return text;
}
} // namespace

TEST_F (PollRepaint, AnIdleViewRepaintsNothingOnAnyPageOrSize)
{
    for (const auto mini : { false, true })
    {
        view().setMiniMode (mini);

        for (int page = 0; page <= 3; ++page)
        {
            if (view().getCurrentPage() != page)
                view().setPage (page);

            ASSERT_EQ (view().getCurrentPage(), page);
            const auto areas = settleAndRecord (24);
            EXPECT_TRUE (areas.empty()) << "page " << page << (mini ? " compact" : "") << ": " << describe (areas);
        }

        view().setPage (0);
    }
}

TEST_F (PollRepaint, AChangeRepaintsItsControlWithinOnePollAndLittleElse)
{
    struct Case
    {
        const char* what;
        int page;
        std::function<void()> change;
        std::function<juce::Component&()> control;
    };

    const Case cases[] {
        { "dry volume from the host", 0, [this] { setParameter (*processor, ParameterIds::dryVolume, 20.0f); },
          [this]() -> juce::Component& { return view().dryKnob; } },
        { "wet volume from the host", 2, [this] { setParameter (*processor, ParameterIds::wetVolume, 30.0f); },
          [this]() -> juce::Component& { return view().wetKnob; } },
        { "audio source: file import", 0,
          [this] {
              auto* source = dynamic_cast<juce::AudioParameterChoice*> (processor->parameterTree.getParameter (ParameterIds::recordingMode));
              setParameter (*processor, ParameterIds::recordingMode, (float) source->choices.indexOf (ParameterTable::fileImport));
          },
          [this]() -> juce::Component& { return view().basicPanel->openFileButton; } },
        { "blur from the host", 0, [this] { setParameter (*processor, ParameterIds::crossfadeAmount, 77.0f); },
          [this]() -> juce::Component& { return view().basicPanel->blurKnob; } },
        { "hold time from the host", 0, [this] { setParameter (*processor, ParameterIds::holdTime, 5.0f); },
          [this]() -> juce::Component& { return view().basicPanel->holdTimeKnob; } },
        { "pitch from the host", 2, [this] { setParameter (*processor, ParameterIds::semitone, 5.0f); },
          [this]() -> juce::Component& { return view().playbackPanel->pitchKnob; } },
        { "hold time shown as infinite", 0, [this] { processor->holdInfinite = ! processor->holdInfinite.load(); },
          [this]() -> juce::Component& { return view().basicPanel->holdTimeKnob; } },
        { "the semitone the loopers play", 2, [this] { processor->quantizedSemitone = processor->quantizedSemitone.load() + 3; },
          [this]() -> juce::Component& { return view().playbackPanel->pitchKnob; } },
    };

    const auto viewArea = (float) (view().getWidth() * view().getHeight());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (view().getCurrentPage() != c.page)
            view().setPage (c.page);

        const auto areas = settleAndRecord (1, c.change);
        auto& control = c.control();
        ASSERT_TRUE (control.isShowing() || control.isVisible());

        const auto target = boundsInView (control);
        auto hit = false;
        auto painted = 0.0f;

        for (const auto& a : areas)
        {
            hit = hit || a.intersects (target);
            painted += (float) a.getIntersection (view().getLocalBounds()).getWidth() * (float) a.getIntersection (view().getLocalBounds()).getHeight();
        }

        EXPECT_TRUE (hit) << "control at " << target.toString() << ", repainted: " << describe (areas);
        EXPECT_LT (painted, viewArea * 0.5f) << describe (areas);
    }
}

TEST_F (PollRepaint, APlayingViewRepaintsOnlyTheDisplayBandAndKeepsTheLayersPictures)
{
    editor.reset();
    processor = makeRecorder (512, 1.0f);

    for (int pass = 0; pass < 3; ++pass)
        recordPass (*processor, 512, sine (220.0 + 110.0 * pass, 0.5f));

    juce::int64 clock = 0;
    process (*processor, 48000, 512, sine (220.0, 0.0f), clock);
    ASSERT_TRUE (settle (*processor));
    ASSERT_EQ (processor->playbackState.load(), 1) << "playing";

    editor = makeEditor (*processor);
    ASSERT_EQ (view().getLayerDrawables().size(), 3u);

    for (int i = 0; i < 4; ++i)
        tick();

    // Each layer keeps its picture; while the loopers play, nothing asks for it to be drawn again.
    std::vector<juce::Rectangle<int>> layerAreas;

    for (const auto& layer : view().getLayerDrawables())
    {
        EXPECT_NE (layer->getCachedComponentImage(), nullptr);
        layer->setCachedComponentImage (new RepaintRecorder (layerAreas));
    }

    layerAreas.clear();
    const auto areas = settleAndRecord (24);

    for (const auto& layer : view().getLayerDrawables())
        layer->setCachedComponentImage (nullptr);

    EXPECT_TRUE (layerAreas.empty()) << describe (layerAreas);

    // The curve moves at every poll, so its band is repainted, and nothing else is.
    const LayoutMetrics metrics;
    const juce::Rectangle<int> band (0, 0, metrics.layoutWidth, metrics.visualiserBaseline + 20);
    EXPECT_GE (areas.size(), 24u) << describe (areas);

    for (const auto& a : areas)
        EXPECT_TRUE (band.contains (a)) << a.toString() << " of " << describe (areas);
}
