#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "MidiNoteInfo.h"
#include "ModulatorProgression.h"
#include "SequencerContext.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/** Settings of the notes a module generates. Copied whole. */
struct GenerateSettings
{
    bool keepOriginalNotes = true;
    bool resetOnMidi = false;
    int gateLengthType = 1; // 1 relative to the step, 2 seconds, 3 note division, 4 and 5 follow the incoming note
    double gateRelativeLength = 1.0;
    double gateSecondsLength = 1.0;
    int gateSyncedLength = 9;
    double velocity = 0.8;
};

/** Settings of Adding mode, where incoming notes start branch copies of the module. Copied whole. */
struct AddingSettings
{
    bool addKeepOriginal = true;
    bool addTransposed = true;
    bool addPolyphonic = true;
    bool addGated = false;
    double addProbability = 1.0;
};

class MidiModule;

/** One parallel copy of a module in Adding mode, started by an incoming note. */
struct AddingBranch
{
    bool active = false;
    MidiNoteInfo source;
    std::unique_ptr<MidiModule> clone;
};

/**
    Base of the modules of the modulation chain. A module has seven lanes (lane i belongs to
    looper i + 1); each class says what pitch a lane has and how it steps on. The base keeps what
    the classes share: the settings, the run state, the step clock with the split of a block at
    step boundaries, the note-triggered advance, the scale-quantised lane pitch, the state as XML
    with its change notices, and the note processing (MidiModuleNotes.cpp, with the held notes in
    MidiModuleHeldNotes.cpp and the Adding-mode branches in MidiModuleAdding.cpp).

    Threads: the audio thread runs the step clock and reads lane pitches while the caller holds
    the chain's outer lock; the link thread applies settings through the setters, which take
    `lock`; the message thread sends the deferred change notice. Lock order: the chain's host lock,
    the manager's locks, then a module's `lock`; a module never takes a lock of its owners.

    The members are open to the chain's manager and host, which read and set them as the chain's
    rules say (settings under `lock`, the clock under their own lock).
*/
class MidiModule
{
public:
    static constexpr int numLanes = 7;
    static constexpr int maxAddingBranches = 10;
    static constexpr int maxEndedPassThroughNotes = 128;
    static constexpr int reservedEntries = 25;
    static constexpr int deferredNoticeMs = 250;

    enum RunState : int
    {
        running = 0,
        stopped = 1,
        stopRequested = 2,
        resetRequested = 3
    };

    enum SequencerMode : int
    {
        generateMode = 1, // notes made from the lanes
        modifyMode = 2,   // incoming notes transposed by the lanes
        addingMode = 3    // incoming notes start branch copies
    };

    enum TransposeType : int
    {
        semitones = 0,
        scaleDegrees = 1
    };

    using ChangeCallback = std::function<void (const juce::String& stateText, const juce::String& description)>;
    using LaneFlags = std::array<bool, numLanes>;
    using ParameterList = std::vector<std::pair<int, juce::String>>;

    /** A null context reads as the default context. The state is not written here: every class
        constructor ends with writeState, once its own record is set up.
    */
    MidiModule (SequencerContext* context, ChangeCallback changeCallback, int defaultProgressionType);

    virtual ~MidiModule();

    /** Stops the deferred notice of this module and of its branch copies, waiting for one that is
        being sent; later notices are dropped. An owner calls it before deleting a module: by the
        time the base destructor runs, a notice being sent could already be reading the members of
        the derived class. Call it holding no lock that a change callback takes, nor `lock`.
        A class that may be deleted on another thread than the message thread calls it first
        thing in its own destructor.
    */
    void detachNotice();

    /** Deletes a module after detaching its notice, on any thread. */
    struct Deleter
    {
        void operator() (MidiModule* module) const
        {
            if (module != nullptr)
            {
                module->detachNotice();
                delete module;
            }
        }
    };

    template <typename ModuleType = MidiModule>
    using Ptr = std::unique_ptr<ModuleType, Deleter>;

    //==============================================================================
    // Setters (link and message threads). Each takes `lock`; a notice follows unless silent.
    virtual void setSequencerMode (int mode, bool unused, bool silent);
    virtual void setTransposeType (int type, bool unused, bool silent);
    void setGenerateSettings (const GenerateSettings& settings);
    void setProgression (const ModulatorProgression& newProgression, bool silent);

    void startModule();
    void stopModule();
    void stopAndResetModule();

    /** Back to the first step: lanes reset, clock 0, on a boundary, the next note only marks. */
    void resetStepClock (bool lockHeld);

    void setGateLengthNormalised (float x);
    void setStepSpeedNormalised (float x);

    /** The entries that the lane modules list first: "Note length" (0) and "Velocity" (1) in
        Generate mode when asked for, "Sequence speed" (2) under Timed progression. */
    ParameterList stepParameters (bool includeGenerate) const;

    /** Sets entry 0, 1 or 2 of that list from a normalised value; false for any other id. */
    bool setStepParameter (int id, float x);

    /** In Adding mode: f of the branch started last, as its own class, under `lock`; fallback
        without such a branch. */
    template <typename ModuleType, typename Result, typename Function>
    Result fromLastBranch (Result fallback, Function&& f)
    {
        const juce::ScopedLock sl (lock);

        if (lastBranchIndex < 0 || lastBranchIndex >= (int) addingBranches.size())
            return fallback;

        auto* branch = dynamic_cast<ModuleType*> (addingBranches[(size_t) lastBranchIndex].clone.get());
        return branch != nullptr ? f (*branch) : fallback;
    }

    //==============================================================================
    // Step clock and lanes (audio thread; the caller holds the chain's lock).

    /** Moves the Timed step clock on by numSamples and advances every lane once per step crossed.
        Returns whether the clock stands on a step.
    */
    bool advanceTimedSteps (int numSamples, bool force);

    /** Where inside the coming block of numSamples the clock passes a step, ascending, each below
        numSamples. The clock does not move.
    */
    const std::vector<int>& getStepOffsets (int numSamples);

    /** The step length in samples, never below one sample and never infinite. */
    double getStepLengthSamples() const;

    /** Note-triggered advance: the lanes whose channel filter the note-on passes. After a reset the
        first matching note marks its lanes without moving them.
    */
    virtual LaneFlags handleNoteOn (const juce::MidiMessage& message);

    int getQuantizedLanePitch (int lane);
    int transposeNote (int note);

    //==============================================================================
    // Note processing (MidiModuleNotes.cpp, MidiModuleHeldNotes.cpp, MidiModuleAdding.cpp).
    // processMidi holds `lock` for its whole run; the helpers expect it held.
    virtual void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes);

    void releasePassThroughNotes();
    void emitNote (juce::MidiBuffer& out, ActiveNote note, int position, bool withSourceNote);
    ActiveNote endHeldNote (juce::MidiBuffer& out, int position, size_t index);
    void generateStepNote (juce::MidiBuffer& out, int position, juce::int64 timeBase);
    void modifyNote (juce::MidiBuffer& out, MidiNoteInfo source, int position, juce::int64 timeBase);
    void releaseDueNotes (int numSamples, juce::int64 timeBase, int startSample);
    void endAllHeldNotes (juce::MidiBuffer& out, int numSamples, juce::int64 timeBase, int startSample);
    void buildEventList (const juce::MidiBuffer& buffer, int numSamples, int startSample);
    bool startAddingBranch (const juce::MidiMessage& noteOn);
    void runAddingBranches (juce::MidiBuffer& out, int from, int to, juce::int64 timeBase);

    /** Removes from the segment of buffer the incoming note-offs of notes that went through
        unchanged and were then ended by this module (or the one it replaced), one note-off each:
        passed on as well, they would end such a note a second time. Each processMidi calls it
        first; it does nothing while there is no such note.
    */
    void dropNoteOffsOfEndedPassThroughs (juce::MidiBuffer& buffer, int numSamples, int startSample);

    /** Whether the next incoming note-off of this note (number and channel) is to be dropped;
        true takes that entry off the list. For a class that drops them as it walks its events.
    */
    bool takeEndedPassThrough (const MidiNoteInfo& info);

    /** Every note of releaseNotes gets its note-off in out at position (at least 0); the list is
        emptied. Each processMidi calls it at the start of its segment, stopped or not, so that the
        notes a module was told to end (a mode change, a replaced module) reach the output.
    */
    void flushReleaseNotes (juce::MidiBuffer& out, int position);

    /** Where a note-off meant for position may go without coming before the note's own note-on:
        never before the note started (its emitted sample position) nor before earliest (0, or the
        segment's start for a class that keeps only its segment's output).
    */
    static int noteOffPosition (const ActiveNote& note, int position, juce::int64 timeBase, int earliest);

    /** What a module hands over when it goes: the notes to end (emitted channel and number), and
        the incoming notes still down that it answered (let through, replaced or held back), whose
        note-offs belong to those notes: the taker drops them rather than pass them on.
    */
    struct SoundingNotes
    {
        std::vector<ActiveNote> notes;
        std::vector<MidiNoteInfo> inputNoteOffsToDrop;
    };

    /** Moves every note this module sounds and still owes a note-off into taken and forgets it, so
        that whoever takes them sends the note-offs. The base gives its held, released and
        passed-through notes and its Adding branches' notes; a class that keeps notes of its own
        adds them. The caller holds `lock`.
    */
    virtual void takeSoundingNotes (SoundingNotes& taken);

    /** Owes the note-offs of every note that `replaced` sounds: they go out at the start of this
        module's next processed segment. Takes each module's lock in turn, never both at once.
    */
    void takeOverNotesOf (MidiModule& replaced);

    /** The timing module's note-off: channel clamped to 1-16, note to 0-127. */
    static void sendNoteOff (MidiModule& module, juce::MidiBuffer& out, int position, int channel, int note);

    static juce::MidiMessage makeNoteOn (int channel, int note, int velocity);
    static juce::MidiMessage makeNoteOff (int channel, int note);

    //==============================================================================
    // State.

    /** Rewrites the sixteen "MODULE_PARAM" entries of moduleState; the caller holds the chain's
        host lock (or the module is in no chain), since the record holds what the audio thread
        advances.
    */
    void writeState();

    /** The same with the record given, copied earlier under the host lock; takes `lock` only. */
    void writeState (const juce::MemoryBlock& moduleData);

    /** Applies the known entries of a module state; see the .cpp for the rules. False for null. */
    bool loadState (const juce::XmlElement* element);

    /** Parses text from outside and loads its root element; false when it does not parse. */
    bool loadStateText (const juce::String& text);

    /** The state as text in the framework's default XML format (declaration, "\r\n", 60 columns). */
    juce::String getStateText();

    /** Writes the state and calls the change callback at once; the caller holds the chain's host
        lock, as the link does when it changes a module. */
    void sendChange (const juce::String& description);
    void sendChange (const juce::String& description, const juce::MemoryBlock& moduleData);
    void notifyChange (const juce::String& description);

    /** Sends the notice 250 ms after the last such call on the message thread; notices within
        that time coalesce into one with the last description. Any thread, under any lock: it only
        stores the time the notice is due, and the notice timer (one for all modules, on the
        message thread) sends it when that time has come. The notice copies the record under the
        context's host lock and the module's `lock` (the audio thread may be advancing the lanes),
        lets the host lock go, and then writes the state and calls back under `lock` alone.
    */
    void notifyChangeDeferred (const juce::String& description);

    /** Starts the notice timer unless it runs. Call it holding no lock (it starts a framework
        timer): a module built on the message thread does, and so does a chain's manager. */
    static void startNoticeTimer();

    /** The clock deferred notices are due by, in milliseconds (steady); null for the system's.
        For tests, which drive the time themselves and then call sendDueNotices. */
    using NoticeClock = juce::int64 (*)();
    static void setNoticeClock (NoticeClock clockToUse);

    /** Message thread: sends every notice that is due now (the notice timer does it every 10 ms). */
    static void sendDueNotices();

    //==============================================================================
    // What each class supplies.
    virtual double getStepLengthFactor() { return 1.0; }
    virtual double getStepVelocityFactor() { return 1.0; }
    virtual bool isProgressionTypeAllowed (int type) = 0;
    virtual int getNumSteps() { return 0; }
    virtual void setStepEnabled (int, bool) {}
    virtual bool isCurrentStepEnabled() { return true; }

    /** The class's settings and runtime state as one block. */
    virtual juce::MemoryBlock serializeModuleData() = 0;

    /** Readers of blocks from outside: they check the size before they read. */
    virtual void restoreModuleData (const juce::MemoryBlock& data) = 0;
    virtual void restoreRuntimeState (const juce::MemoryBlock& data) = 0;

    virtual juce::Array<int> getSupportedSequencerModes() = 0;
    virtual ParameterList getParameterList (bool) { return {}; }
    virtual void setParameter (int, float, int) {}
    virtual bool isRandomWalk() { return false; }
    virtual int getFirstStepPitch() { return 0; }
    virtual double getLanePitch (int lane) = 0;
    virtual void advanceLane (int lane) = 0;
    virtual void resetLanePositions() = 0;

    /** A new module of the same class, sharing the context, never in Adding mode (a copy in Adding
        mode would make branches of its own).
    */
    virtual std::unique_ptr<MidiModule> clone() = 0;

    const SequencerContext& getContext() const noexcept { return *context; }

    //==============================================================================
    std::vector<int> stepOffsets;
    SequencerContext* context;
    ModulatorProgression progression;
    std::atomic<int> runState { stopped }; // set under `lock`, read by the audio thread
    int sequencerMode = generateMode;
    GenerateSettings generateSettings;
    int transposeType = scaleDegrees;
    AddingSettings addingSettings;
    bool restartPending = true;
    double stepClock = 0.0;
    bool onStepBoundary = true;
    int maxSteps = -1;
    juce::uint64 stepsTaken = 0;
    std::vector<AddingBranch> addingBranches;

    /** Guards the settings, the run state and the note lists. Re-entrant; last in the lock order. */
    juce::CriticalSection lock;

    juce::XmlElement moduleState { "MODULE" };
    const ChangeCallback changeCallback;

    //==============================================================================
    // Note processing.
    struct EventRecord
    {
        int position = 0;
        int kind = 0; // 0 an event of the segment, 1 a step mark
        juce::MidiMessage message;
    };

    std::vector<ActiveNote> heldNotes;
    std::vector<ActiveNote> releaseNotes;
    std::vector<juce::MidiMessage> passThroughNotes;
    std::vector<MidiNoteInfo> endedPassThroughNotes; // ended here; their incoming note-offs are not passed on
    std::vector<MidiNoteInfo> heldBackNotes;         // incoming notes answered, not let through, still down
    juce::MidiBuffer outputBuffer;
    std::vector<EventRecord> eventList;
    int soundingNoteCount = 0;
    bool transposeFromNote = false;
    int fixedNote = 0;
    std::optional<int> channelOverride;
    std::optional<int> velocityOverride;
    int lastBranchIndex = 0;

protected:
    // Room for a busy block's events in a class's own event scratch, so that keeping them never allocates.
    static constexpr std::size_t keptEventBytes = 4096;

private:
    class ChangeNotice;
    class NoticeTimer;

    void applyGateRule();
    void endNotesForModeChange();

public:
    /** The next incoming note-off of this note is dropped (see dropNoteOffsOfEndedPassThroughs). */
    void rememberEndedPassThrough (const MidiNoteInfo& info);

    /** An incoming note that this module answers without letting it through (a branch plays in
        its place, or a class sends copies of it): its note-off is taken here, and a module that
        replaces this one drops it. Bounded; the oldest goes first. */
    void keepHeldBackNote (const MidiNoteInfo& info);

    /** The incoming note-off of such a note came: it is forgotten. False when none was kept. */
    bool releaseHeldBackNote (const MidiNoteInfo& info);

    /** keepHeldBackNote for each incoming note-on of the segment, releaseHeldBackNote for each
        note-off: for a mode that replaces the segment's events. */
    void holdBackSegmentNotes (const juce::MidiBuffer& buffer, int numSamples, int startSample);

    /** Moves every held note to releaseNotes, so that it ends at the start of the next segment;
        in Modify mode the incoming note-offs of their sources are then dropped. */
    void endHeldNotesLater();

private:
    void takeGeneratedNotes (std::vector<ActiveNote>& notes);
    void forgetHeldBackNotes();
    void takeBranchNotes (AddingBranch& branch);
    bool applyStateEntry (const juce::String& id, const juce::String& value, bool& keepEntry);
    void processNotesInEventList (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample);
    void processAddingMode (const juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample);
    void endNotesForStop (bool reset);
    void addStepOffset (int offset, int numSamples);

    SequencerContext defaultContext;
    std::shared_ptr<ChangeNotice> notice; // shared with the notice timer, which sends it

    // Scratch of processMidi's segment replacement, sized once, so that it allocates nothing.
    juce::MidiBuffer keptSegmentEvents;
    juce::MidiBuffer keptAfterDrop;
    const juce::MidiBuffer emptyEvents;

    JUCE_DECLARE_NON_COPYABLE (MidiModule)
};
