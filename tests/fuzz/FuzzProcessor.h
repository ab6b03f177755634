#pragma once

#include "processor/QuillMoraAudioProcessor.h"

#include <memory>

/** A processor for a fuzzing program: its per-user folder in the given place, without the version
    check and the link, which would only reach out of the run. */
inline std::unique_ptr<QuillMoraAudioProcessor> makeFuzzProcessor (const juce::File& userDataBase)
{
    QuillMoraAudioProcessor::Options options;
    options.versionCheckEnabled = false;
    options.linkEnabled = false;
    options.userDataBase = userDataBase;
    return std::make_unique<QuillMoraAudioProcessor> (options);
}
