/*
 * Implements the entry points a CLAP host calls by turning C calls into calls on the C++ object
 * stored in the plug-in's pluginData. Result pointers, streams and the process block are tested
 * for null before they are dereferenced, and a failed test is answered with false or a processing
 * error. Window calls take one more step through withEditor, which looks up the instance's editor
 * host and supplies a fallback value if there is none. A few entries answer with constants and
 * never touch the instance. No state is kept here; it lives in the instance until destroy deletes
 * it.
 */
#include "ClapPluginTables.h"
#include "ClapPluginInstance.h"

namespace
{
// The cast from void* is valid only if pluginData holds a ClapPluginInstance pointer. Neither
// plugin nor pluginData is tested, so both must be non-null for every entry that forwards.
ClapPluginInstance& instanceOf (const ClapAbi::Plugin* plugin)
{
    return *static_cast<ClapPluginInstance*> (plugin->pluginData);
}
} // namespace

//==============================================================================
bool ClapPluginTables::init (const ClapAbi::Plugin* p) { return instanceOf (p).init(); }
// The instance is owned through pluginData, so this ends its life; no forwarding entry may be
// called for p afterwards.
void ClapPluginTables::destroy (const ClapAbi::Plugin* p) { delete &instanceOf (p); }

// The unnamed argument is the host's smallest block size; only the largest reaches the instance.
bool ClapPluginTables::activate (const ClapAbi::Plugin* p, double rate, std::uint32_t, std::uint32_t maxFrames)
{
    return instanceOf (p).activate (rate, maxFrames);
}

void ClapPluginTables::deactivate (const ClapAbi::Plugin* p) { instanceOf (p).deactivate(); }
// Starting always succeeds and stopping does nothing, so the instance hears of neither and cannot
// use them to notice a pause.
bool ClapPluginTables::startProcessing (const ClapAbi::Plugin*) { return true; }
void ClapPluginTables::stopProcessing (const ClapAbi::Plugin*) {}
void ClapPluginTables::reset (const ClapAbi::Plugin* p) { instanceOf (p).reset(); }

std::int32_t ClapPluginTables::process (const ClapAbi::Plugin* p, const ClapAbi::Process* process)
{
    // Tested here because the instance takes the block by reference, which has no null state.
    if (process == nullptr)
        return ClapAbi::processError;

    return instanceOf (p).process (*process);
}

const void* ClapPluginTables::getExtension (const ClapAbi::Plugin* p, const char* id) { return instanceOf (p).getExtension (id); }
void ClapPluginTables::onMainThread (const ClapAbi::Plugin* p) { instanceOf (p).onMainThread(); }

//==============================================================================
std::uint32_t ClapPluginTables::audioPortCount (const ClapAbi::Plugin*, bool) { return 1; }

bool ClapPluginTables::audioPortInfo (const ClapAbi::Plugin*, std::uint32_t index, bool isInput, ClapAbi::AudioPortInfo* info)
{
    // Index 0 is the one valid port in either direction, matching the count from audioPortCount;
    // index 1 gets false.
    if (index != 0 || info == nullptr)
        return false;

    *info = {};
    // Input and output can both use id 0, since CLAP port ids need to be unique only within one
    // direction.
    info->id = 0;
    // sizeof is the text's capacity only as long as name is an array member.
    ClapPluginInstance::copyText (info->name, sizeof (info->name), isInput ? "Input" : "Output");
    info->flags = ClapAbi::audioPortIsMain;
    // Has to agree with the port type below: stereo means 2 channels.
    info->channelCount = 2;
    info->portType = ClapAbi::portTypeStereo;
    // Names the port on the opposite side that may share its buffer, so input 0 and output 0 can
    // be the same memory.
    info->inPlacePair = 0;
    return true;
}

std::uint32_t ClapPluginTables::paramCount (const ClapAbi::Plugin* p) { return instanceOf (p).parameterCount(); }

bool ClapPluginTables::paramInfo (const ClapAbi::Plugin* p, std::uint32_t index, ClapAbi::ParamInfo* info)
{
    // The null test stands first so that && stops before *info is formed; the entries below depend
    // on the same order.
    return info != nullptr && instanceOf (p).getParameterInfo (index, *info);
}

bool ClapPluginTables::paramValue (const ClapAbi::Plugin* p, ClapAbi::Id id, double* value)
{
    return value != nullptr && instanceOf (p).getParameterValue (id, *value);
}

bool ClapPluginTables::paramValueToText (const ClapAbi::Plugin* p, ClapAbi::Id id, double value, char* buffer, std::uint32_t capacity)
{
    // A capacity of 0 is refused because not even the terminating zero of an empty text would fit.
    return buffer != nullptr && capacity > 0 && instanceOf (p).parameterValueToText (id, value, buffer, capacity);
}

bool ClapPluginTables::paramTextToValue (const ClapAbi::Plugin* p, ClapAbi::Id id, const char* text, double* value)
{
    return text != nullptr && value != nullptr && instanceOf (p).parameterTextToValue (id, text, *value);
}

void ClapPluginTables::paramFlush (const ClapAbi::Plugin* p, const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out)
{
    // Both lists go on as pointers, so what a missing list means is decided in flushParameters.
    instanceOf (p).flushParameters (in, out);
}

bool ClapPluginTables::stateSave (const ClapAbi::Plugin* p, const ClapAbi::OutputStream* stream)
{
    // The stream is a C struct with a callback, so one without a write function is refused before
    // the instance starts saving.
    return stream != nullptr && stream->write != nullptr && instanceOf (p).saveState (*stream);
}

bool ClapPluginTables::stateLoad (const ClapAbi::Plugin* p, const ClapAbi::InputStream* stream)
{
    return stream != nullptr && stream->read != nullptr && instanceOf (p).loadState (*stream);
}

// Fixed at 0, so the host compensates nothing; processing that delays the signal would have to be
// reported here.
std::uint32_t ClapPluginTables::latency (const ClapAbi::Plugin*) { return 0; }
std::uint32_t ClapPluginTables::tail (const ClapAbi::Plugin* p) { return instanceOf (p).tailSamples(); }
void ClapPluginTables::onTimer (const ClapAbi::Plugin* p, ClapAbi::Id id) { instanceOf (p).onTimer (id); }
// The event flags are dropped: the instance learns which descriptor woke it, but not for which
// kind of event.
void ClapPluginTables::onFd (const ClapAbi::Plugin* p, int fd, std::uint32_t) { instanceOf (p).onFd (fd); }

//==============================================================================
template <typename Result, typename Call>
Result ClapPluginTables::withEditor (const ClapAbi::Plugin* p, Result otherwise, Call&& call)
{
    auto* editorHost = instanceOf (p).editorHost.get();
    // Result is deduced from otherwise, so passing false makes it bool, and whatever call returns
    // has to convert to that.
    return editorHost != nullptr ? call (*editorHost) : otherwise;
}

bool ClapPluginTables::guiIsApiSupported (const ClapAbi::Plugin*, const char* api, bool isFloating)
{
    // A static query, so the answer does not depend on an editor host existing yet.
    return ClapEditorHost::isApiSupported (api, isFloating);
}

bool ClapPluginTables::guiPreferredApi (const ClapAbi::Plugin*, const char** api, bool* isFloating)
{
    if (api == nullptr || isFloating == nullptr)
        return false;

    *api = ClapAbi::windowApiX11;
    *isFloating = false;
    return true;
}

bool ClapPluginTables::guiCreate (const ClapAbi::Plugin* p, const char* api, bool isFloating)
{
    // The window type is checked before the editor host is looked up, so an unsupported api never
    // reaches create().
    return ClapEditorHost::isApiSupported (api, isFloating) && withEditor (p, false, [] (ClapEditorHost& e) { return e.create(); });
}

void ClapPluginTables::guiDestroy (const ClapAbi::Plugin* p)
{
    // withEditor needs a value to return, hence the true after destroy(); the result is then
    // dropped. Without an editor host nothing happens.
    withEditor (p, false, [] (ClapEditorHost& e) {
        e.destroy();
        return true;
    });
}

bool ClapPluginTables::guiSetScale (const ClapAbi::Plugin* p, double scale)
{
    return withEditor (p, false, [scale] (ClapEditorHost& e) { return e.setScale (scale); });
}

bool ClapPluginTables::guiGetSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
{
    // [=] copies the two pointers, not the sizes, so *width and *height inside the lambda are
    // still the host's variables.
    return width != nullptr && height != nullptr && withEditor (p, false, [=] (ClapEditorHost& e) { return e.getSize (*width, *height); });
}

bool ClapPluginTables::guiCanResize (const ClapAbi::Plugin* p)
{
    return withEditor (p, false, [] (ClapEditorHost& e) { return e.canResize(); });
}

bool ClapPluginTables::guiResizeHints (const ClapAbi::Plugin* p, ClapAbi::GuiResizeHints* hints)
{
    return hints != nullptr && withEditor (p, false, [hints] (ClapEditorHost& e) { return e.getResizeHints (*hints); });
}

bool ClapPluginTables::guiAdjustSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
{
    return width != nullptr && height != nullptr && withEditor (p, false, [=] (ClapEditorHost& e) { return e.adjustSize (*width, *height); });
}

bool ClapPluginTables::guiSetSize (const ClapAbi::Plugin* p, std::uint32_t width, std::uint32_t height)
{
    return withEditor (p, false, [=] (ClapEditorHost& e) { return e.setSize (width, height); });
}

bool ClapPluginTables::guiSetParent (const ClapAbi::Plugin* p, const ClapAbi::Window* window)
{
    return window != nullptr && withEditor (p, false, [window] (ClapEditorHost& e) { return e.setParent (*window); });
}

// In CLAP this concerns floating windows; guiPreferredApi asks for an embedded one, so the request
// is refused.
bool ClapPluginTables::guiSetTransient (const ClapAbi::Plugin*, const ClapAbi::Window*) { return false; }
void ClapPluginTables::guiSuggestTitle (const ClapAbi::Plugin*, const char*) {}
bool ClapPluginTables::guiShow (const ClapAbi::Plugin* p)
{
    return withEditor (p, false, [] (ClapEditorHost& e) { return e.show(); });
}

bool ClapPluginTables::guiHide (const ClapAbi::Plugin* p)
{
    return withEditor (p, false, [] (ClapEditorHost& e) { return e.hide(); });
}
