#include <gtest/gtest.h>

#include "processor/ParameterTable.h"
#include "support/EditorFixture.h"

#include <functional>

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
        areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

private:
    std::vector<juce::Rectangle<int>>& areas;
};

class PollRepaint : public OpenEditorFixture
{
protected:

    /** One tick of the view's timer, after a few blocks of silence as an open editor sees it. */
    void tick (bool afterBlocks = true)
    {
        for (int i = 0; afterBlocks && i < 8; ++i)
            processSilence (*processor, 512);

        view().timerCallback();
    }

    /** Ticks until the view has settled, then records what the next `ticks` ticks repaint. */
    std::vector<juce::Rectangle<int>> settleAndRecord (int ticks, const std::function<void()>& change = {})
    {
        for (int i = 0; i < 4; ++i)
            tick();

        std::vector<juce::Rectangle<int>> areas;
        view().setCachedComponentImage (new RepaintRecorder (areas));
        // Setting the recorder repaints the view once.
        areas.clear();

        // A change is followed by the poll alone: a block would write the processor's state again.
        if (change)
            change();

        for (int i = 0; i < ticks; ++i)
            tick (! change);

        view().setCachedComponentImage (nullptr);
        return areas;
    }

    juce::Rectangle<int> boundsInView (juce::Component& c) { return view().getLocalArea (&c, c.getLocalBounds()); }
};

std::string describe (const std::vector<juce::Rectangle<int>>& areas)
{
    std::string text;

    for (const auto& a : areas)
        text += a.toString().toStdString() + "; ";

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
