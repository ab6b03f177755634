/*
 * Turns the selected motion mode into one position, taken from the wander walk, the ramp, an
 * external value or the mouse. Parameter changes reach the generators as pending shape, period,
 * recentre and restart requests, and getMovementPosition drains these before it reads anything.
 * The start and end limits are worked out ahead in updateMovementRange, so a read only has to map
 * the raw value between them.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "engine/EngineMath.h"

//==============================================================================
// Movement

// The generators belong to the audio thread, which advances them every block. Other threads (a
// parameter change, a clear) only leave requests, which the audio thread applies before it next
// reads or advances them.

void QuillMoraAudioProcessor::restartMovement (bool keepSyncedRamp)
{
    recentreRequest = true;

    // The ramp runs on only when the caller asks for it, its speed is clocked and the transport
    // plays; a restart there would pull it off the beat.
    if (! (keepSyncedRamp && parameterIsOn (*clockedLfoSpeedParameter) && transportPlaying))
        rampRestartRequest = true;
}

void QuillMoraAudioProcessor::restartMovementRamp()
{
    rampRestartRequest = true;
}

void QuillMoraAudioProcessor::applyMovementRequests()
{
    // The exchange takes a request and clears it in one step. -1 means none, so shape 0 and period
    // 0 remain valid requests, and several changes between two blocks collapse into the last one.
    if (const auto shape = rampShapeRequest.exchange (-1); shape >= 0)
        movementRamp.setShape (shape);

    if (const auto period = rampPeriodRequest.exchange (-1); period >= 0)
        movementRamp.setPeriod (period);

    if (const auto period = wanderPeriodRequest.exchange (-1); period >= 0)
        wanderWalk.setPeriod (period);

    if (recentreRequest.exchange (false))
        wanderWalk.recentre();

    if (rampRestartRequest.exchange (false))
        movementRamp.restart();
}

double QuillMoraAudioProcessor::getMovementPosition()
{
    applyMovementRequests();

    const auto& labels = ParameterTable::movementTypeLabels;
    const auto label = currentLabel (*motionModeParameter);

    // The mouse position is already limited to 0..1 and skips the start and end mapping.
    if (label == labels[4])
        return mousePosition;

    double value = movementRamp.getPosition();

    if (label == labels[0])
        value = wanderWalk.getValue();
    else if (label == labels[5])
        value = externalMotionValue->load();

    return MovementRamp::mapIntoRange (value, movementStart, movementEnd);
}

void QuillMoraAudioProcessor::setMousePosition (double x)
{
    mousePosition = juce::jlimit (0.0, 1.0, x);
}

void QuillMoraAudioProcessor::updateMovementRange()
{
    double margin = 0.0;
    const auto length = bufferLengthSamples.load();

    // The margin is half the width of the whole looper group as a fraction of the buffer, which
    // keeps the outer loopers inside it. With 3 loopers of 1000 samples, spread 100 and a buffer
    // of 10000, total is 3000 and margin 0.15, so 0..100 % becomes 0.15..0.85. An empty buffer
    // would divide by zero and keeps margin 0, as does the mouse mode.
    if (length >= 1 && currentLabel (*motionModeParameter) != ParameterTable::movementTypeLabels[4])
    {
        const auto count = EngineMath::oddLooperCount (looperNumValue->load());
        const auto size = getLooperSizeSamples (pitchRatio, length);
        const auto total = (int) ((count - 1) * (double) size * spreadValue->load() / 100.0 + size);
        margin = total * 0.5 / length;
    }

    movementStart = motionStartValue->load() / 100.0 * (1.0 - 2.0 * margin) + margin;
    movementEnd = motionEndValue->load() / 100.0 * (1.0 - 2.0 * margin) + margin;
    layersChanged = true;
}

void QuillMoraAudioProcessor::updateWanderSpeed()
{
    // A negative period would read as "no request" in applyMovementRequests, so it is raised to 0.
    wanderPeriodRequest = juce::jmax (0, WanderWalk::periodForSpeed (wowSpeedValue->load(), currentSampleRate.load()));
}

void QuillMoraAudioProcessor::updateMovementTiming()
{
    const auto sampleRate = currentSampleRate.load();

    if (! parameterIsOn (*clockedLfoSpeedParameter))
    {
        rampPeriodRequest = juce::jmax (0, MovementRamp::periodForTime (lfoUnsyncedSpeedValue->load(), sampleRate));
        return;
    }

    const auto index = ParameterTable::syncedMovementLabels.indexOf (currentLabel (*lfoSyncedSpeedParameter));
    rampPeriodRequest = juce::jmax (0, MovementRamp::periodForSyncedTime (index, lastHostBpm.load(), sampleRate));
}

void QuillMoraAudioProcessor::applyMotionMode()
{
    const auto label = currentLabel (*motionModeParameter);
    const auto& labels = ParameterTable::movementTypeLabels;

    if (label == labels[0])
    {
        updateWanderSpeed();
        recentreRequest = true;
        return;
    }

    // Labels 1 to 3 are the ramp shapes 0 to 2, so labels[2] requests shape 1. Labels 4 and 5
    // match nothing here and leave the generators alone.
    for (int shape = 0; shape < 3; ++shape)
    {
        if (label == labels[shape + 1])
        {
            rampShapeRequest = shape;
            updateMovementTiming();
            rampRestartRequest = true;
        }
    }
}
