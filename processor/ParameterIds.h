/*
 * Gives each parameter ID one compile-time constant, so that a misspelt name fails to build
 * instead of looking up nothing at run time. The parameter table creates the parameters with these
 * strings, and the processor finds them again with the same ones. The strings also identify the
 * values in saved state, so changing one cuts existing sessions and presets off from that
 * parameter.
 */
#pragma once

/** The IDs of the 39 parameters; every place in the code refers to a parameter through these. */
namespace ParameterIds
{
// The ID is not the name a host shows: this one appears as "Threshold (db)".
inline constexpr const char* thresholdVolume = "thresholdVolume";
inline constexpr const char* dryVolume = "dryVolume";
inline constexpr const char* wetVolume = "wetVolume";
inline constexpr const char* recordingMode = "recordingMode";
// One of three lengths held as a triple: a free value, a synced choice and a clocked switch that
// selects between them. The looper size and the LFO speed are built the same way.
inline constexpr const char* bufferLengthSeconds = "bufferLengthSeconds";
inline constexpr const char* bufferLengthSynced = "bufferLengthSynced";
inline constexpr const char* clockedBufferLength = "clockedBufferLength";
inline constexpr const char* layer = "layer";
inline constexpr const char* holdTime = "holdTime";
inline constexpr const char* overdubbingMode = "overdubbingMode";
inline constexpr const char* duckingOverdubDepth = "duckingOverdubDepth";
inline constexpr const char* fixedFeedbackOverdubDepth = "fixedFeedbackOverdubDepth";
inline constexpr const char* reversed = "reversed";
inline constexpr const char* looperSize = "looperSize";
inline constexpr const char* looperSizeSynced = "looperSizeSynced";
inline constexpr const char* clockedLooperSize = "clockedLooperSize";
inline constexpr const char* drift = "drift";
inline constexpr const char* semitone = "semitone";
inline constexpr const char* quantization = "quantization";
inline constexpr const char* looperNum = "looperNum";
// Shown as "Blur".
inline constexpr const char* crossfadeAmount = "crossfadeAmount";
inline constexpr const char* randomSkip = "randomSkip";
inline constexpr const char* randomVolume = "randomVolume";
inline constexpr const char* randomType = "randomType";
inline constexpr const char* spread = "spread";
inline constexpr const char* wowSpeed = "wowSpeed";
// Despite its name it holds a time, shown as "Movement time", so a larger value means slower
// movement.
inline constexpr const char* lfoUnsyncedSpeed = "lfoUnsyncedSpeed";
inline constexpr const char* lfoSyncedSpeed = "lfoSyncedSpeed";
inline constexpr const char* clockedLfoSpeed = "clockedLfoSpeed";
inline constexpr const char* motionMode = "motionMode";
inline constexpr const char* motionStart = "motionStart";
inline constexpr const char* motionEnd = "motionEnd";
inline constexpr const char* fadeTime = "fadeTime";
inline constexpr const char* highpassFrequency = "highpassFrequency";
inline constexpr const char* lowpassFrequency = "lowpassFrequency";
inline constexpr const char* externalMotion = "externalMotion";
inline constexpr const char* externalRecord = "externalRecord";
inline constexpr const char* externalPlay = "externalPlay";
inline constexpr const char* externalClear = "externalClear";
} // namespace ParameterIds
