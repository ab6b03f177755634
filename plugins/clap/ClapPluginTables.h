/*
 * Declares the static functions and the constant function tables through which a C host reaches
 * the plug-in. The functions take the plug-in as their first argument instead of being members of
 * an object, which gives them the plain function type the C structs hold. The constexpr tables at
 * the end group them by CLAP extension. Since the tables are static, their addresses stay valid
 * for as long as the plug-in's binary is loaded, whether or not an instance exists.
 */
#pragma once

#include "ClapAbi.h"

/** The C tables the host calls; each entry forwards to the instance behind the plug-in. */
struct ClapPluginTables
{
    // The functions from here to onMainThread are the plug-in's own entry points and appear in
    // none of the extension tables below.
    static bool init (const ClapAbi::Plugin* p);
    static void destroy (const ClapAbi::Plugin* p);
    static bool activate (const ClapAbi::Plugin* p, double rate, std::uint32_t, std::uint32_t maxFrames);
    static void deactivate (const ClapAbi::Plugin* p);
    static bool startProcessing (const ClapAbi::Plugin*);
    static void stopProcessing (const ClapAbi::Plugin*);
    static void reset (const ClapAbi::Plugin* p);
    // Returns a CLAP status code, not a bool; a null process gives processError.
    static std::int32_t process (const ClapAbi::Plugin* p, const ClapAbi::Process* process);
    static const void* getExtension (const ClapAbi::Plugin* p, const char* id);
    static void onMainThread (const ClapAbi::Plugin* p);

    // audio-ports: one stereo input and one stereo output, processed in place.
    static std::uint32_t audioPortCount (const ClapAbi::Plugin*, bool);
    // Returns false and leaves info untouched for an index other than 0.
    static bool audioPortInfo (const ClapAbi::Plugin*, std::uint32_t index, bool isInput, ClapAbi::AudioPortInfo* info);

    static std::uint32_t paramCount (const ClapAbi::Plugin* p);
    static bool paramInfo (const ClapAbi::Plugin* p, std::uint32_t index, ClapAbi::ParamInfo* info);
    static bool paramValue (const ClapAbi::Plugin* p, ClapAbi::Id id, double* value);
    // capacity counts the bytes of buffer and must be above 0, otherwise the result is false.
    static bool paramValueToText (const ClapAbi::Plugin* p, ClapAbi::Id id, double value, char* buffer, std::uint32_t capacity);
    static bool paramTextToValue (const ClapAbi::Plugin* p, ClapAbi::Id id, const char* text, double* value);
    static void paramFlush (const ClapAbi::Plugin* p, const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out);

    static bool stateSave (const ClapAbi::Plugin* p, const ClapAbi::OutputStream* stream);
    static bool stateLoad (const ClapAbi::Plugin* p, const ClapAbi::InputStream* stream);

    // Has the same name as the CLAP extension's member, which is why the table holding it is
    // called latencyTable; tail and tailTable follow the same pattern.
    static std::uint32_t latency (const ClapAbi::Plugin*);
    static std::uint32_t tail (const ClapAbi::Plugin* p);
    static void onTimer (const ClapAbi::Plugin* p, ClapAbi::Id id);
    static void onFd (const ClapAbi::Plugin* p, int fd, std::uint32_t);

    // gui
    /** Runs `call` on the instance's editor host; `otherwise` when the plug-in has none (its init
        failed or has not run). */
    template <typename Result, typename Call>
    static Result withEditor (const ClapAbi::Plugin* p, Result otherwise, Call&& call);

    // The entries that go through withEditor return false when there is no editor host, so a host
    // sees a refused call and not a crash.
    static bool guiIsApiSupported (const ClapAbi::Plugin*, const char* api, bool isFloating);
    static bool guiPreferredApi (const ClapAbi::Plugin*, const char** api, bool* isFloating);
    static bool guiCreate (const ClapAbi::Plugin* p, const char* api, bool isFloating);
    static void guiDestroy (const ClapAbi::Plugin* p);
    static bool guiSetScale (const ClapAbi::Plugin* p, double scale);
    static bool guiGetSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height);
    static bool guiCanResize (const ClapAbi::Plugin* p);
    static bool guiResizeHints (const ClapAbi::Plugin* p, ClapAbi::GuiResizeHints* hints);
    static bool guiAdjustSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height);
    static bool guiSetSize (const ClapAbi::Plugin* p, std::uint32_t width, std::uint32_t height);
    static bool guiSetParent (const ClapAbi::Plugin* p, const ClapAbi::Window* window);
    static bool guiSetTransient (const ClapAbi::Plugin*, const ClapAbi::Window*);
    static void guiSuggestTitle (const ClapAbi::Plugin*, const char*);
    static bool guiShow (const ClapAbi::Plugin* p);
    static bool guiHide (const ClapAbi::Plugin* p);

    // The tables have to follow the declarations above, because the initialiser of a static member
    // can only use names already declared in the class.
    static constexpr ClapAbi::PluginAudioPorts audioPorts { audioPortCount, audioPortInfo };
    // Filled by position, so the order must match the fields of the ABI struct.
    static constexpr ClapAbi::PluginParams params { paramCount, paramInfo, paramValue, paramValueToText, paramTextToValue, paramFlush };
    static constexpr ClapAbi::PluginState state { stateSave, stateLoad };
    static constexpr ClapAbi::PluginLatency latencyTable { latency };
    static constexpr ClapAbi::PluginTail tailTable { tail };
    static constexpr ClapAbi::PluginTimerSupport timerSupport { onTimer };
    static constexpr ClapAbi::PluginPosixFdSupport fdSupport { onFd };
    // Here a wrong order can go unnoticed by the compiler: guiCanResize, guiShow and guiHide share
    // one signature, as do guiGetSize and guiAdjustSize, so swapping them still builds but sends
    // the host's calls to the wrong function.
    static constexpr ClapAbi::PluginGui gui { guiIsApiSupported, guiPreferredApi, guiCreate, guiDestroy, guiSetScale,
                                              guiGetSize, guiCanResize, guiResizeHints, guiAdjustSize, guiSetSize,
                                              guiSetParent, guiSetTransient, guiSuggestTitle, guiShow, guiHide };
};
