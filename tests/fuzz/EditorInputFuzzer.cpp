#include "editor/QuillMoraAudioProcessorEditor.h"
#include "editor/ResizableComponent.h"
#include "fuzz/FuzzScratchFolder.h"
#include "storage/UserConfigStore.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
juce::File scratchBase()
{
    static const auto base = makeFuzzScratchFolder ("QuillmoraEditorInputFuzzer");
    return base;
}
}

// What the editor takes from outside: the window scale kept in the settings file (the bytes are the
// file) and the path of a dropped file (the bytes as text). The scale always ends at one of the five
// steps, and the drop filter answers for any text.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const UserConfigStore store (scratchBase());
    const auto file = store.getConfigFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);

    const auto scale = QuillMoraAudioProcessorEditor::startingScale (store.getWindowScale());
    const auto& steps = QuillMoraAudioProcessorEditor::windowScaleSteps;

    if (std::find (steps.begin(), steps.end(), scale) == steps.end())
        std::abort();

    const auto path = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min (size, (size_t) 4096));
    const auto accepted = ResizableComponent::hasAcceptedAudioExtension (path);

    // Nothing without a dot after the last separator is taken.
    if (accepted && path.lastIndexOfChar ('.') < std::max (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\')))
        std::abort();

    return 0;
}
