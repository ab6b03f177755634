#pragma once

#include <juce_core/juce_core.h>

#ifndef QUILLMORA_FUZZ_CORPUS
 #error "the build gives the replaying test the corpus folder as QUILLMORA_FUZZ_CORPUS"
#endif

/** The checked-in inputs of the fuzz targets (their seeds and every input that once failed them),
    for the unit tests that replay them. */
namespace FuzzCorpus
{
/** The files of one target's corpus, sorted by name. */
inline juce::Array<juce::File> files (const char* target)
{
    auto found = juce::File (QUILLMORA_FUZZ_CORPUS).getChildFile (target).findChildFiles (juce::File::findFiles, false);
    found.sort();
    return found;
}

inline juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
}
