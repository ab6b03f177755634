#include "processor/QuillMoraAudioProcessor.h"

namespace
{
const char* const localParameterIds[] = { ParameterIds::layer, ParameterIds::externalRecord, ParameterIds::externalPlay, ParameterIds::externalClear };
const char* const stateAttributes[] = { "maximumBufferCount", "startRecordingOnTransportStart", "playPauseOnTransport", "instantPlayback", "tavrikId" };
constexpr int maximumLayerLimit = 100;

void writeLittleEndian (juce::uint8* destination, juce::uint32 value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (destination, &value, 4);
}

/** Reads little-endian values from a blob; a read that meets its end gives 0 and marks the reader. */
class BlobReader
{
public:
    BlobReader (const juce::uint8* blobData, size_t blobSize, size_t start) : data (blobData), size (blobSize), position (start) {}

    int readInt()
    {
        if (remaining() < 4)
        {
            position = size;
            exhausted = true;
            return 0;
        }

        const auto value = (int) juce::ByteOrder::littleEndianInt (data + position);
        position += 4;
        return value;
    }

    size_t remaining() const { return size - juce::jmin (position, size); }
    const juce::uint8* current() const { return data + position; }
    void skip (size_t bytes) { position = juce::jmin (size, position + bytes); }
    bool hasRunOut() const { return exhausted; }

private:
    const juce::uint8* data;
    size_t size;
    size_t position;
    bool exhausted = false;
};
} // namespace

void QuillMoraAudioProcessor::replaceParameterState (juce::XmlElement& xml)
{
    // Parameters that the XML lacks keep their current values: they are added to it, in ascending
    // order of id, before the tree is replaced (the tree would otherwise give them their defaults).
    juce::StringArray missing;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (xml.getChildByAttribute ("id", ranged->getParameterID()) == nullptr)
                missing.add (ranged->getParameterID());

    missing.sort (false);
    for (const auto& pid : missing)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", pid);
        child->setAttribute ("value", parameterTree.getRawParameterValue (pid)->load());
    }

    parameterTree.replaceState (juce::ValueTree::fromXml (xml));
}

void QuillMoraAudioProcessor::removeLocalParameters (juce::XmlElement& xml)
{
    for (auto* id : localParameterIds)
        while (auto* child = xml.getChildByAttribute ("id", id))
            xml.removeChildElement (child, true);
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::createStateXml()
{
    auto xml = parameterTree.copyState().createXml();

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (stateType);

    // The tree keeps whatever an applied preset or link state brought along; the saved state holds
    // only what this program reads back, so that it always fits its fixed area.
    for (int i = xml->getNumAttributes(); --i >= 0;)
    {
        const auto name = xml->getAttributeName (i);
        if (std::find_if (std::begin (stateAttributes), std::end (stateAttributes), [&name] (const char* a) { return name == a; }) == std::end (stateAttributes))
            xml->removeAttribute (name);
    }

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (! child->hasTagName ("PARAM") || parameterTree.getParameter (child->getStringAttribute ("id")) == nullptr)
            xml->removeChildElement (child, true);
        child = next;
    }

    return xml;
}

void QuillMoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock layerScope (layerLock);

    auto xml = createStateXml();
    xml->setAttribute ("maximumBufferCount", maximumBufferCount.load());
    xml->setAttribute ("startRecordingOnTransportStart", startRecordingOnTransportStart ? 1 : 0);
    xml->setAttribute ("playPauseOnTransport", playPauseOnTransport ? 1 : 0);
    xml->setAttribute ("instantPlayback", instantPlayback ? 1 : 0);

    auto text = xml->toString();
    if ((int) text.getNumBytesAsUTF8() >= stateXmlAreaSize)
        text = xml->toString (juce::XmlElement::TextFormat().singleLine());

    const auto length = bufferLengthSamples.load();
    bool writeAudio = contentMode != 0 && ! layers.isEmpty() && length > 0;
    for (auto* layer : layers)
        writeAudio = writeAudio && layer->currentBuffer().getNumChannels() > 0;

    size_t size = stateHeaderSize;
    if (writeAudio)
    {
        const auto firstChannels = (size_t) layers.getFirst()->currentBuffer().getNumChannels();
        size = (size_t) stateHeaderSize + (size_t) layers.size() * (12 + 4 * (size_t) length * firstChannels);

        size_t written = stateHeaderSize;
        for (auto* layer : layers)
            written += 8 + 4 * (size_t) length * (size_t) juce::jmin (2, layer->currentBuffer().getNumChannels());
        size = juce::jmax (size, written);
    }

    destData.setSize (size, true);
    auto* bytes = static_cast<juce::uint8*> (destData.getData());
    destData.copyFrom (text.toRawUTF8(), 0, juce::jmin ((size_t) stateXmlAreaSize - 1, text.getNumBytesAsUTF8()));

    if (! writeAudio)
        return;

    size_t position = stateXmlAreaSize;
    auto writeInt = [&] (int value)
    {
        writeLittleEndian (bytes + position, (juce::uint32) value);
        position += 4;
    };

    writeInt (contentMode);
    writeInt (layers.size());
    writeInt (currentLayerIndex);

    for (auto* layer : layers)
    {
        const auto& buffer = layer->currentBuffer();
        const auto channels = juce::jmin (2, buffer.getNumChannels());
        writeInt (channels);
        writeInt (length);

        for (int ch = 0; ch < channels; ++ch)
        {
            // A layer shorter than the common length is written with silence after its end.
            const auto available = juce::jmin (length, buffer.getNumSamples());
            const auto* samples = buffer.getReadPointer (ch);

            for (int i = 0; i < length; ++i)
            {
                const auto value = i < available ? samples[i] : 0.0f;
                juce::uint32 raw;
                std::memcpy (&raw, &value, 4);
                writeLittleEndian (bytes + position, raw);
                position += 4;
            }
        }
    }
}

void QuillMoraAudioProcessor::readStateAttributes (const juce::XmlElement& xml)
{
    maximumBufferCount = juce::jlimit (0, maximumLayerLimit, xml.getIntAttribute ("maximumBufferCount", 5));
    startRecordingOnTransportStart = xml.getIntAttribute ("startRecordingOnTransportStart", 1) == 1;
    playPauseOnTransport = xml.getIntAttribute ("playPauseOnTransport", 1) == 1;
    instantPlayback = xml.getIntAttribute ("instantPlayback", 1) == 1;
}

bool QuillMoraAudioProcessor::readStateAudio (const juce::uint8* data, size_t size)
{
    BlobReader header (data, size, stateXmlAreaSize);
    const auto mode = header.readInt();
    const auto count = header.readInt();
    const auto index = header.readInt();
    const auto limit = maximumBufferCount.load();

    if (header.hasRunOut() || mode < 0 || mode > 2 || count < 0 || count > limit || index < 0 || index > limit)
        return false;

    // Check every record before anything is replaced: a blob that claims more audio than it holds
    // is refused as a whole, without allocating for its claims.
    struct Record
    {
        int channels, length;
        const juce::uint8* samples;
    };

    std::vector<Record> records;
    BlobReader scan (data, size, (size_t) stateHeaderSize);

    for (int i = 0; i < count; ++i)
    {
        const auto channels = scan.readInt();
        const auto length = scan.readInt();

        // A record of another shape leaves the rest of the blob unreadable: nothing of it is taken.
        if (scan.hasRunOut() || (channels != 1 && channels != 2) || length <= 0)
            return false;

        const auto bytes = (size_t) channels * (size_t) length * 4;
        if (bytes > scan.remaining())
            return false;

        records.push_back ({ channels, length, scan.current() });
        scan.skip (bytes);
    }

    juce::OwnedArray<Layer> newLayers;
    int lastLength = 0, lastChannels = 0;

    for (const auto& record : records)
    {
        auto* layer = newLayers.add (new Layer (layersReversed));
        auto& buffer = layer->currentBuffer();
        buffer.setSize (record.channels, record.length);

        for (int ch = 0; ch < record.channels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            const auto* raw = record.samples + (size_t) ch * (size_t) record.length * 4;

            for (int i = 0; i < record.length; ++i)
            {
                const auto bits = juce::ByteOrder::littleEndianInt (raw + (size_t) i * 4);
                std::memcpy (samples + i, &bits, 4);
            }
        }

        lastLength = record.length;
        lastChannels = record.channels;
    }

    // Every layer plays and records with the common length: layers of other lengths are cut or
    // padded with silence to it.
    for (auto* layer : newLayers)
        layer->currentBuffer().setSize (layer->currentBuffer().getNumChannels(), lastLength, true, true);

    {
        const juce::ScopedLock layerScope (layerLock);
        layers.clear();
        for (auto* layer : newLayers)
            layers.add (layer);
        newLayers.clearQuick (false);

        if (lastLength > 0)
            bufferLengthSamples = lastLength;

        contentMode = mode;

        if (mode != 1 && bufferLengthSamples > 0 && ! layers.isEmpty())
        {
            const juce::ScopedLock bufferScope (recordingBufferLock);

            if (recordingLayer == nullptr)
                recordingLayer = std::make_unique<Layer> (layersReversed);

            recordingLayer->selectDirection (layersReversed);
            recordingLayer->currentBuffer().setSize (lastChannels, bufferLengthSamples);
            recordingLayer->currentBuffer().clear();
            recordingLayer->otherBuffer().setSize (0, 0);
        }

        currentLayerIndex = juce::jlimit (0, juce::jmax (0, layers.size() - 1), index);
    }

    computeBarLevels (true);
    layersChanged = true;
    playbackState = 3;

    if (contentMode != 0 && parameterIsOn (*externalPlayParameter))
        playRequest = true;

    return true;
}

void QuillMoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    stateLoading = true;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto size = (size_t) sizeInBytes;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), juce::jmin (sizeInBytes, (int) stateXmlAreaSize));

    if (auto xml = juce::XmlDocument::parse (text))
    {
        if (xml->hasTagName (parameterTree.state.getType().toString()))
            replaceParameterState (*xml);

        if (parameterIsOn (*externalRecordParameter))
            recordResetRequest = true;

        if (parameterIsOn (*externalClearParameter))
            clearParameterResetRequest = true;

        readStateAttributes (*xml);
    }

    if (size > (size_t) stateXmlAreaSize)
        readStateAudio (bytes, size);
    else if (! layers.isEmpty())
        clearAllLayers();

    stateLoading = false;
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::copyStateTree()
{
    auto xml = parameterTree.copyState().createXml();

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (stateType);

    xml->removeAttribute ("maximumBufferCount");
    xml->removeAttribute ("tavrikId");
    removeLocalParameters (*xml);
    xml->setAttribute ("startRecordingOnTransportStart", startRecordingOnTransportStart ? 1 : 0);
    xml->setAttribute ("playPauseOnTransport", playPauseOnTransport ? 1 : 0);
    xml->setAttribute ("instantPlayback", instantPlayback ? 1 : 0);
    return xml;
}

void QuillMoraAudioProcessor::applyLinkedState (const juce::String& presetName, const juce::String& xmlText)
{
    auto xml = juce::XmlDocument::parse (xmlText);

    if (xml == nullptr || ! xml->hasTagName (parameterTree.state.getType().toString()))
        return;

    xml->removeAttribute ("maximumBufferCount");
    xml->removeAttribute ("tavrikId");
    removeLocalParameters (*xml);

    replaceParameterState (*xml);
    undoManager.clearUndoHistory();

    const juce::ScopedLock nameScope (presetNameLock);
    currentPresetName = presetName;
}

juce::String QuillMoraAudioProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock nameScope (presetNameLock);
    return currentPresetName;
}
