#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** One of the framework's parameter classes that reports itself to the host as a meta parameter:
    changing one of ours can move others (drift is parked by the synced looper size, the overdub type
    follows the audio source), so hosts must not assume the parameters are independent.
*/
template <typename ParameterBase>
class MetaParameter : public ParameterBase
{
public:
    using ParameterBase::ParameterBase;

    bool isMetaParameter() const override { return true; }
};
