#include "processor/QuillMoraAudioProcessor.h"
#include "storage/ParameterStateXml.h"
#include "storage/UntrustedXml.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
const char* const localParameterIds[] = { ParameterIds::layer, ParameterIds::externalRecord, ParameterIds::externalPlay, ParameterIds::externalClear };
constexpr int maximumLayerLimit = 100;

void writeLittleEndian (juce::uint8* destination, juce::uint32 value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (destination, &value, 4);
}

/** Hands samples on as little-endian floats: on a little-endian machine straight from the layer. */
bool writeSamples (const float* samples, size_t count, const std::function<bool (const void*, size_t)>& write)
{
#if JUCE_LITTLE_ENDIAN
    return count == 0 || write (samples, count * sizeof (float));
#else
    std::array<juce::uint8, 4 * 4096> chunk;

    for (size_t done = 0; done < count;)
    {
        const auto part = juce::jmin (count - done, chunk.size() / 4);

        for (size_t i = 0; i < part; ++i)
        {
            juce::uint32 raw;
            std::memcpy (&raw, samples + done + i, 4);
            writeLittleEndian (chunk.data() + 4 * i, raw);
        }

        if (! write (chunk.data(), 4 * part))
            return false;

        done += part;
    }

    return true;
#endif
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
juce::StringArray rangedParameterIds (const juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());

    return ids;
}
} // namespace

void QuillMoraAudioProcessor::replaceParameterState (juce::XmlElement& xml)
{
    // Values come from outside: whatever names a parameter is read safely here and written back as
    // a plain number, or its element is dropped (the parameter then keeps its value, below).
    const auto parameterIds = rangedParameterIds (*this);
    ParameterStateXml::sanitise (xml, parameterIds);

    // Parameters that the XML lacks keep their current values: they are added to it, in ascending
    // order of id, before the tree is replaced (the tree would otherwise give them their defaults).
    juce::StringArray missing;
    for (const auto& pid : parameterIds)
        if (xml.getChildByAttribute ("id", pid) == nullptr)
            missing.add (pid);

    missing.sort (false);
    for (const auto& pid : missing)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", pid);
        child->setAttribute ("value", parameterTree.getRawParameterValue (pid)->load());
    }

    parameterTree.replaceState (juce::ValueTree::fromXml (xml));
    applyRestoredValues (xml);
}

void QuillMoraAudioProcessor::removeLocalParameters (juce::XmlElement& xml)
{
    // One pass with the link to each child at hand: a search from the front per removal would
    // walk the list again for every repeated element.
    std::vector<std::unique_ptr<juce::XmlElement>> others;

    while (auto* first = xml.getFirstChildElement())
    {
        xml.removeChildElement (first, false);
        std::unique_ptr<juce::XmlElement> child (first);

        const auto id = child->getStringAttribute ("id");
        bool local = false;

        for (auto* localId : localParameterIds)
            local = local || id == localId;

        if (! local)
            others.push_back (std::move (child));
    }

    for (auto child = others.rbegin(); child != others.rend(); ++child)
        xml.prependChildElement (child->release());
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::createStateXml()
{
    // Built from the parameters' values and the attributes this program reads back, never from what
    // an applied preset or link state left in the tree, so that it always fits its fixed area.
    auto xml = std::make_unique<juce::XmlElement> (stateType);

    auto ids = rangedParameterIds (*this);

    // The order the parameter tree keeps its children in.
    ids.sort (false);

    for (const auto& pid : ids)
    {
        auto* child = xml->createNewChildElement ("PARAM");
        child->setAttribute ("id", pid);
        child->setAttribute ("value", (double) parameterTree.getRawParameterValue (pid)->load());
    }

    return xml;
}

void QuillMoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Written straight into the host's block: no copy of the audio is made on the way. A block
    // that already has the blob's size is reused as it is, every byte overwritten.
    juce::uint8* bytes = nullptr;
    size_t position = 0;

    writeStateBlob (
        [&] (size_t totalBytes) {
            destData.setSize (totalBytes, false);
            bytes = static_cast<juce::uint8*> (destData.getData());
            return true;
        },
        [&] (const void* data, size_t numBytes) {
            if (numBytes > destData.getSize() - position)
                return false;

            std::memcpy (bytes + position, data, numBytes);
            position += numBytes;
            return true;
        });
}

bool QuillMoraAudioProcessor::writeStateBlob (const std::function<bool (size_t)>& sized, const std::function<bool (const void*, size_t)>& write)
{
    auto xml = createStateXml();
    xml->setAttribute ("maximumBufferCount", maximumBufferCount.load());
    xml->setAttribute ("startRecordingOnTransportStart", startRecordingOnTransportStart ? 1 : 0);
    xml->setAttribute ("playPauseOnTransport", playPauseOnTransport ? 1 : 0);
    xml->setAttribute ("instantPlayback", instantPlayback ? 1 : 0);
    xml->setAttribute ("tavrikId", sequencerHost.instanceId.load());

    auto text = xml->toString();
    if ((int) text.getNumBytesAsUTF8() >= stateXmlAreaSize)
        text = xml->toString (juce::XmlElement::TextFormat().singleLine());

    // Only the list is read under layerLock; the audio is written out after it is released. Committed
    // audio never changes, and the layers read here are not deleted before endLayerRead().
    std::vector<const juce::AudioBuffer<float>*> audio;
    audio.reserve ((size_t) LayerList::capacity);
    int mode = 0, index = 0, length = 0;
    bool writeAudio = false;

    {
        const juce::ScopedLock layerScope (layerLock);
        mode = contentMode;
        index = currentLayerIndex;
        length = bufferLengthSamples;
        writeAudio = mode != 0 && ! layers.isEmpty() && length > 0;

        for (auto* layer : layers)
            writeAudio = writeAudio && layer->currentBuffer().getNumChannels() > 0;

        if (writeAudio)
        {
            for (auto* layer : layers)
                audio.push_back (&layer->currentBuffer());

            beginLayerRead();
        }
    }

    const juce::ScopeGuard readDone { [this, writeAudio] {
        if (writeAudio)
            endLayerRead();
    } };

    size_t size = stateHeaderSize, written = stateHeaderSize;
    if (writeAudio)
    {
        const auto firstChannels = (size_t) audio.front()->getNumChannels();
        size = (size_t) stateHeaderSize + audio.size() * (12 + 4 * (size_t) length * firstChannels);

        for (const auto* buffer : audio)
            written += 8 + 4 * (size_t) length * (size_t) juce::jmin (2, buffer->getNumChannels());
        size = juce::jmax (size, written);
    }

    if (! sized (size))
        return false;

    static const std::array<juce::uint8, 1 << 16> zeros {};
    auto writeZeros = [&] (size_t count) {
        for (size_t done = 0; done < count; done += zeros.size())
            if (! write (zeros.data(), juce::jmin (zeros.size(), count - done)))
                return false;
        return true;
    };

    auto writeInt = [&] (int value) {
        juce::uint8 raw[4];
        writeLittleEndian (raw, (juce::uint32) value);
        return write (raw, sizeof (raw));
    };

    const auto textBytes = juce::jmin ((size_t) stateXmlAreaSize - 1, text.getNumBytesAsUTF8());
    if (! write (text.toRawUTF8(), textBytes) || ! writeZeros ((size_t) stateXmlAreaSize - textBytes))
        return false;

    if (! writeAudio)
        return writeZeros ((size_t) stateHeaderSize - (size_t) stateXmlAreaSize);

    if (! writeInt (mode) || ! writeInt ((int) audio.size()) || ! writeInt (index))
        return false;

    for (size_t layer = 0; layer < audio.size(); ++layer)
    {
        const auto& buffer = *audio[layer];
        const auto channels = juce::jmin (2, buffer.getNumChannels());

        if (! writeInt (channels) || ! writeInt (length))
            return false;

        for (int ch = 0; ch < channels; ++ch)
        {
            // A layer shorter than the common length is written with silence after its end.
            const auto available = (size_t) juce::jlimit (0, length, buffer.getNumSamples());

            if (! writeSamples (buffer.getReadPointer (ch), available, write) || ! writeZeros (4 * ((size_t) length - available)))
                return false;
        }

        if (layer == audio.size() / 2)
            pauseForTest (LongWork::stateSave);
    }

    return writeZeros (size - written);
}

void QuillMoraAudioProcessor::readStateAttributes (const juce::XmlElement& xml)
{
    maximumBufferCount = juce::jlimit (0, maximumLayerLimit, xml.getIntAttribute ("maximumBufferCount", 5));
    startRecordingOnTransportStart = xml.getIntAttribute ("startRecordingOnTransportStart", 1) == 1;
    playPauseOnTransport = xml.getIntAttribute ("playPauseOnTransport", 1) == 1;
    instantPlayback = xml.getIntAttribute ("instantPlayback", 1) == 1;

    // The link id: a restored one renames an open pipe after it (called with no lock held).
    if (xml.hasAttribute ("tavrikId"))
    {
        const auto id = xml.getIntAttribute ("tavrikId", -1);

        if (id >= 0)
        {
            sequencerHost.instanceId = id;
            linkClient.setInstanceId (id);
        }
    }
}

bool QuillMoraAudioProcessor::readStateAudio (const juce::uint8* data, size_t size, const std::function<void()>& beforeChange)
{
    BlobReader header (data, size, stateXmlAreaSize);
    const auto mode = header.readInt();
    const auto count = header.readInt();
    const auto index = header.readInt();
    const auto limit = maximumBufferCount.load();

    if (header.hasRunOut() || mode < 0 || mode > 2 || count < 0 || count > limit || index < 0 || index > limit)
        return false;

    // Check every record before anything is replaced: a blob that claims more audio than it holds,
    // or holds samples that are not finite, is refused as a whole, without allocating for its claims.
    struct Record
    {
        int channels, length;
        const juce::uint8* samples;
    };

    std::vector<Record> records;
    records.reserve ((size_t) count);
    BlobReader scan (data, size, (size_t) stateHeaderSize);
    juce::int64 storedSamples = 0;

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

        for (size_t offset = 0; offset < bytes; offset += 4)
        {
            const auto bits = juce::ByteOrder::littleEndianInt (scan.current() + offset);
            float sample;
            std::memcpy (&sample, &bits, 4);

            if (! std::isfinite (sample))
                return false;
        }

        records.push_back ({ channels, length, scan.current() });
        storedSamples += (juce::int64) channels * length;
        scan.skip (bytes);
    }

    // Every layer plays and records with the common length (the last record's): shorter layers are
    // padded with silence. Padding may not make the layers much larger than the blob itself.
    const auto commonLength = records.empty() ? 0 : records.back().length;
    juce::int64 paddedSamples = 0;
    int commonChannels = 0;

    for (const auto& record : records)
    {
        paddedSamples += (juce::int64) record.channels * commonLength;
        commonChannels = record.channels;
    }

    if (paddedSamples > 2 * storedSamples)
        return false;

    // The saved samples are what the layers played, in the direction that the state's reverse switch
    // (already restored above) names: the loaded layers play them in that direction, whatever the
    // engine's was, so that a reverse posted before the load cannot turn them round afterwards.
    const bool loadedReversed = reversedParameter->get();
    juce::OwnedArray<Layer> newLayers;
    juce::AudioBuffer<float> freshRecordingStorage;

    try
    {
        for (const auto& record : records)
        {
            auto* layer = newLayers.add (new Layer (loadedReversed));
            auto& buffer = layer->currentBuffer();
            buffer.setSize (record.channels, commonLength);
            buffer.clear();

            const auto kept = juce::jmin (record.length, commonLength);

            for (int ch = 0; ch < record.channels; ++ch)
            {
                auto* samples = buffer.getWritePointer (ch);
                const auto* raw = record.samples + (size_t) ch * (size_t) record.length * 4;

                for (int i = 0; i < kept; ++i)
                {
                    const auto bits = juce::ByteOrder::littleEndianInt (raw + (size_t) i * 4);
                    std::memcpy (samples + i, &bits, 4);
                }
            }
        }

        // Recorded content gets a recording layer of its shape, made here rather than under the lock.
        if (mode != 1 && commonLength > 0)
        {
            freshRecordingStorage.setSize (commonChannels, commonLength);
            freshRecordingStorage.clear();
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    beforeChange();
    juce::AudioBuffer<float> releasedStorage;

    {
        const juce::ScopedLock layerScope (layerLock);

        // Whatever pass was running wrote into buffers that are about to change shape.
        abandonRecordingPass();
        deleteAllVoices();

        while (! layers.isEmpty())
            retireLayer (layers.removeAndReturn (layers.size() - 1));

        for (auto* layer : newLayers)
            layers.add (layer);
        newLayers.clearQuick (false);

        if (layersReversed != loadedReversed)
        {
            // As a reverse does: the sized buffers of the layers being recorded stay the written ones.
            const juce::ScopedLock bufferScope (recordingBufferLock);

            for (auto* layer : { recordingLayer.get(), spareLayer.get() })
            {
                if (layer != nullptr)
                {
                    layer->swapBuffers();
                    layer->selectDirection (loadedReversed);
                }
            }

            layersReversed = loadedReversed;
        }

        if (commonLength > 0)
            bufferLengthSamples = commonLength;

        contentMode = mode;

        if (mode != 1 && bufferLengthSamples > 0 && ! layers.isEmpty())
        {
            const juce::ScopedLock bufferScope (recordingBufferLock);

            if (recordingLayer == nullptr)
                recordingLayer = newLayer();

            recordingLayer->selectDirection (layersReversed);
            std::swap (recordingLayer->currentBuffer(), freshRecordingStorage);
            std::swap (recordingLayer->otherBuffer(), releasedStorage);
        }

        currentLayerIndex = juce::jlimit (0, juce::jmax (0, layers.size() - 1), index);
        playbackState = 3;
        layersChanged = true;
    }

    scheduleBarLevels();

    // A reverse switch that changed again while the layers were built is followed as any change is.
    if (reversedParameter->get() != layersReversed)
        postJob ([this] { followReverseParameter(); });

    if (contentMode != 0 && parameterIsOn (*externalPlayParameter))
        playRequest = true;

    return true;
}

void QuillMoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's call cannot report a refusal: a refused blob leaves the state as it is.
    if (sizeInBytes > 0)
        loadStateBlob (data, (size_t) sizeInBytes);
}

bool QuillMoraAudioProcessor::loadStateBlob (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    auto xml = parseStateText (bytes, juce::jmin (size, (size_t) stateXmlAreaSize));
    const auto ownXml = xml != nullptr && xml->hasTagName (parameterTree.state.getType().toString());
    const auto hasAudioPart = size > (size_t) stateXmlAreaSize;

    // Text without this program's state element and without an audio part is no state of it
    // (a state saved without audio still has its XML): nothing is touched, not even the host-load
    // bookkeeping, so that echoes and a dirty mark posted before stay valid.
    if (! ownXml && ! hasAudioPart)
        return false;

    bool begun = false;
    const auto begin = [this, &begun] {
        if (std::exchange (begun, true))
            return;

        // Whatever the engine had posted for the host before is void: the host decided every value.
        hostStateLoads = hostStateLoads.load() + 1;
        letEchoBeingWrittenFinish();
        invalidateAllEchoes();
        stateLoading = true;
    };

    const juce::ScopeGuard loaded { [this, &begun] {
        if (! begun)
            return;

        // And so is whatever the load itself posted (a dropped pass, a parked drift).
        invalidateAllEchoes();
        hostStateLoads = hostStateLoads.load() + 1;
        stateLoading = false;
    } };

    if (xml != nullptr)
    {
        begin();

        if (ownXml)
            replaceParameterState (*xml);

        // The rules raised these against the engine as it was before the load; the load sets the
        // playback state itself (below), and a restored switch is no press.
        recordRequest = false;
        playRequest = false;
        clearRequest = false;

        if (parameterIsOn (*externalRecordParameter))
            recordResetRequest = true;

        if (parameterIsOn (*externalClearParameter))
            clearParameterResetRequest = true;

        readStateAttributes (*xml);
    }

    // Without any XML, the blob is a state only if its audio part is read; the load starts when
    // that part has been checked whole.
    if (hasAudioPart)
        return readStateAudio (bytes, size, begin) || xml != nullptr;

    bool hasLayers = false;
    bool passPending = false;
    {
        const juce::ScopedLock layerScope (layerLock);
        hasLayers = ! layers.isEmpty();
        passPending = recordState != 0 || recordAfterResize;
    }

    if (hasLayers)
        clearAllLayers();

    // A pass belongs to the state the load replaced, also a first pass into the empty buffer (no
    // layer to clear yet) and one that only waits for its buffer: left alone, it would record into
    // the loaded state and turn RECORD back on after the host restored it.
    if (passPending)
        abandonRecordingPass();

    // So does a clear that was still fading out: its layers are gone with the load, the engine is
    // empty now, and CLEAR reads as the host restored it instead of as a clear that goes on.
    bool clearEnded = false;
    {
        const juce::ScopedLock layerScope (layerLock);

        if (playbackState == 4)
        {
            playbackState = 5;
            fadeCounter = 0;
            clearEnded = true;
        }
    }

    if (clearEnded)
        postEngineEcho (clearEcho);

    return true;
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::parseStateText (const juce::uint8* bytes, size_t maximumBytes)
{
    // The text ends at the first zero byte of its area.
    const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, maximumBytes));
    const auto length = end != nullptr ? (size_t) (end - bytes) : maximumBytes;
    return parseXmlText (bytes, length);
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
    auto xml = parseXmlText (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());

    if (xml == nullptr || ! xml->hasTagName (parameterTree.state.getType().toString()))
        return;

    xml->removeAttribute ("maximumBufferCount");
    xml->removeAttribute ("tavrikId");
    removeLocalParameters (*xml);

    replaceParameterState (*xml);
    undoManager.clearUndoHistory();

    presetStore.setCurrentPresetName (presetName);
    markStateChanged();
}

juce::String QuillMoraAudioProcessor::getCurrentPresetName() const
{
    return presetStore.getCurrentPresetName();
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::parseXmlText (const void* text, size_t numBytes)
{
    // Project files, presets and link messages come from outside: never straight into the framework's parser.
    return UntrustedXml::parse (text, numBytes);
}
